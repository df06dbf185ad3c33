#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>

// The rest of the Cypress device-table layer: thin libusb pass-throughs on a table handle, two
// stand-alone RAM downloaders and the usage text of a stand-alone FX3 programmer. Nothing in the
// library calls them; they are kept for tools built on the table.

// Prints the text of a libusb error code on standard error.
void cyusb_error(int error);
int cyusb_get_max_packet_size(libusb_device_handle* handle, unsigned char endpoint);
int cyusb_get_max_iso_packet_size(libusb_device_handle* handle, unsigned char endpoint);
int cyusb_get_configuration(libusb_device_handle* handle, int* configuration);
int cyusb_set_configuration(libusb_device_handle* handle, int configuration);
int cyusb_claim_interface(libusb_device_handle* handle, int interface);
int cyusb_release_interface(libusb_device_handle* handle, int interface);
int cyusb_set_interface_alt_setting(libusb_device_handle* handle, int interface, int setting);
int cyusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint);
int cyusb_reset_device(libusb_device_handle* handle);
int cyusb_kernel_driver_active(libusb_device_handle* handle, int interface);
int cyusb_detach_kernel_driver(libusb_device_handle* handle, int interface);
int cyusb_attach_kernel_driver(libusb_device_handle* handle, int interface);
int cyusb_get_active_config_descriptor(libusb_device_handle* handle,
                                       libusb_config_descriptor** descriptor);
int cyusb_get_config_descriptor(libusb_device_handle* handle, uint8_t index,
                                libusb_config_descriptor** descriptor);
int cyusb_get_config_descriptor_by_value(libusb_device_handle* handle, uint8_t value,
                                         libusb_config_descriptor** descriptor);
void cyusb_free_config_descriptor(libusb_config_descriptor* descriptor);
int cyusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                      unsigned char* data, int length);
int cyusb_get_descriptor(libusb_device_handle* handle, uint8_t type, uint8_t index,
                         unsigned char* data, int length);
int cyusb_get_string_descriptor(libusb_device_handle* handle, uint8_t index, uint16_t languageId,
                                unsigned char* data, int length);
int cyusb_control_read(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                       uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                       unsigned int timeout);
int cyusb_control_write(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                        unsigned int timeout);
int cyusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                        int length, int* transferred, unsigned int timeout);
int cyusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint,
                             unsigned char* data, int length, int* transferred,
                             unsigned int timeout);

// Loads an Intel HEX file into an FX2's RAM with `request`, holding its CPU in reset meanwhile; 0,
// or -1 when the file cannot be opened or holds a broken record (the CPU is released again).
int cyusb_download_fx2(libusb_device_handle* handle, const std::string& path, uint8_t request);
// Loads an FX3 image into RAM record by record and starts it: 0, -2 (no file), -22 (not a valid
// image, including records that run past its end), -1 (a write failed).
int cyusb_download_fx3(libusb_device_handle* handle, const std::string& path);

// The usage text of a stand-alone FX3 programmer, on standard output.
void print_usage_info(const char* programName);
