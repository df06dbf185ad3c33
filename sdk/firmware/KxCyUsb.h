#pragma once

#include <libusb.h>

#include <cstdint>
#include "firmware/KxCyUsbConfig.h"
#include "firmware/KxCyUsbEnumeration.h"

// The process-wide table of the Cypress devices opened for an FX3 download. Not locked: one FX3
// download at a time per process, and nothing else uses these functions meanwhile.

// Reads "/etc/cyusb.conf" (under the system root), initialises libusb, lists the bus and opens
// every device the file names, up to 10. The number opened (0 for none); -2 when the file is
// missing or has a line that is not understood, -13 when libusb cannot be initialised or a device
// cannot be opened, -19 when the bus cannot be listed. On a negative result the table is empty.
int cyusb_open();
// Opens the first device with these ids as the table's only entry: 1, or -13 (libusb) or -19 (no
// such device).
int cyusb_open(uint16_t vendorId, uint16_t productId);
// The handle of a table entry; null for an index outside the table.
libusb_device_handle* cyusb_gethandle(int index);
// Closes the table's handles, frees its device list and releases its libusb initialisation.
void cyusb_close();

int cyusb_get_device_descriptor(libusb_device_handle* handle, libusb_device_descriptor* descriptor);
uint16_t cyusb_getvendor(libusb_device_handle* handle);
uint16_t cyusb_getproduct(libusb_device_handle* handle);
uint8_t cyusb_get_busnumber(libusb_device_handle* handle);
uint8_t cyusb_get_devaddr(libusb_device_handle* handle);
int cyusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                           uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                           unsigned int timeout);

// What cyusb_open() opened, taken out of the table for a caller that keeps using the handles while
// the table is closed and refilled (the flash-programmer search does that). Releases the handles,
// the list and the libusb initialisation when it goes away.
KxCyUsbEnumeration cyusb_take_enumeration();

// The configuration read so far.
const KxCyUsbConfig& cyusb_config();
// Forgets the configuration read so far, so the next cyusb_open() reads the file as the first one
// in a process does. For tests.
void cyusb_forget_config();
