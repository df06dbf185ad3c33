#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Downloads of an FX3 image into the bridge's RAM, its boot EEPROM or its SPI flash, over the
// device table of KxCyUsb.h. "Info:" reports go to standard output, "Error:" reports to standard
// error; `progress` (may be empty) receives percentages on the caller's thread.

constexpr std::size_t kFX3MaxImageSize = 524288;

// Reads an FX3 image of at most kFX3MaxImageSize bytes into `buffer` (which holds that many) after
// checking its four head bytes. `eepromSize` (may be null) receives the EEPROM size the control
// byte selects, `fileSize` the file's size. 0, or -1 (no size), -2 (too large), -3 (cannot be
// opened or read), -4 (no "CY"), -5 (no executable code), -6 (not a normal image with checksum).
int read_firmware_image(const std::string& path, uint8_t* buffer, int* eepromSize, int* fileSize);

// Walks the records of an image read by read_firmware_image: 0 when every record and the closing
// record with its checksum lie inside `size` bytes and the checksum matches; -1 (structure) or
// -2 (checksum) after its error report otherwise.
int fx3_check_image(const uint8_t* image, std::size_t size);

int fx3_usbboot_download(libusb_device_handle* handle, const std::string& path,
                         std::function<void(int)> progress);
// Makes `*handle` a handle to the flash programmer on the same USB port, downloading the programmer
// first when the device does not run it: 0, -1 (programmer image missing or not downloaded), -2
// (programmer not found after 5 tries).
int get_fx3_prog_handle(libusb_device_handle** handle);
int fx3_i2cboot_download(libusb_device_handle* handle, const std::string& path,
                         std::function<void(int)> progress);
int fx3_i2c_read_verify(libusb_device_handle* handle, const uint8_t* expected, int device,
                        int length);
int fx3_spiboot_download(libusb_device_handle* handle, const std::string& path,
                         std::function<void(int)> progress);
