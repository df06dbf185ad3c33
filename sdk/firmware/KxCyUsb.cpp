/*
 * Keeps one process-wide table of up to ten opened libusb handles. The table is filled either from
 * the bus devices whose vendor/product pair appears in the config file, or from a single
 * vendor/product pair. Each open first calls cyusb_close, so the previous handles, device list and
 * libusb initialisation are released before a new enumeration starts, and any failure part-way
 * closes again. cyusb_take_enumeration moves those same three resources into a KxCyUsbEnumeration
 * and empties the table, so a later close cannot release them a second time. The parsed
 * configuration stays in the table across opens until cyusb_forget_config.
 */
#include "firmware/KxCyUsb.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "platform/linux/SystemCalls.h"

namespace {

// cyusb_open stops once ten devices are open, so further matching devices on the bus are left
// unopened.
constexpr int kMaxTableEntries = 10;
constexpr const char* kConfigPath = "/etc/cyusb.conf";

// A default-constructed entry marks an empty slot; cyusb_close and cyusb_take_enumeration reset
// entries to it.
struct CyDevice {
    libusb_device* device = nullptr;
    libusb_device_handle* handle = nullptr;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t isOpen = 0;
    uint8_t busNumber = 0;
    uint8_t deviceAddress = 0;
};

// Slots [0, count) are filled and the rest are empty. `list` is the device list kept until close,
// and `libusbInitialised` records whether a libusb_exit is still owed.
struct DeviceTable {
    std::array<CyDevice, kMaxTableEntries> devices{};
    int count = 0;
    libusb_device** list = nullptr;
    bool libusbInitialised = false;
    KxCyUsbConfig config;
};

DeviceTable& Table() {
    // Never destroyed: a download may still be using it on another thread while the program ends.
    static auto* table = new DeviceTable();
    return *table;
}

// Vendor and product come from the device descriptor, so a failed descriptor read leaves both as
// 0.
void FillEntry(CyDevice& entry, libusb_device_handle* handle) {
    entry.handle = handle;
    entry.device = libusb_get_device(handle);
    entry.vendorId = cyusb_getvendor(handle);
    entry.productId = cyusb_getproduct(handle);
    entry.isOpen = 1;
    entry.busNumber = cyusb_get_busnumber(handle);
    entry.deviceAddress = cyusb_get_devaddr(handle);
}

// Reads the whole file, located through SystemPath, into one string. Because Read commits only on
// success, a parse error leaves `config` as it was.
bool ReadConfig(KxCyUsbConfig& config) {
    std::ifstream file(SystemPath(kConfigPath), std::ios::binary);
    if (!file) {
        std::printf("%s file not found. Exiting\n", kConfigPath);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::string badLine;
    if (!config.Read(text, badLine)) {
        // Fails this enumeration like a missing file; the caller decides whether to try again.
        std::printf("Error in config file %s: %s \n", kConfigPath, badLine.c_str());
        return false;
    }
    return true;
}

// Linear scan of the configured pairs; a pair listed twice still matches once per bus device.
bool Listed(const KxCyUsbConfig& config, const libusb_device_descriptor& descriptor) {
    for (const KxCyUsbConfig::Device& device : config.Devices()) {
        if (device.vendorId == descriptor.idVendor && device.productId == descriptor.idProduct) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The config is read before libusb_init, so the -2 path has nothing to clean up. For example, with
// 15 bus devices of which 12 are listed, the loop stops when count reaches 10 and returns 10.
int cyusb_open() {
    cyusb_close();
    DeviceTable& table = Table();
    if (!ReadConfig(table.config)) {
        return -2;
    }
    if (libusb_init(nullptr) != 0) {
        std::printf("Error in initializing libusb library...\n");
        return -13;
    }
    table.libusbInitialised = true;
    libusb_device** list = nullptr;
    // The list is kept in the table rather than freed here, and is released only in cyusb_close or
    // by the enumeration that takes it.
    const ssize_t listed = libusb_get_device_list(nullptr, &list);
    if (listed < 0) {
        std::printf("Library: Error in enumerating devices...\n");
        cyusb_close();
        return -19;
    }
    table.list = list;
    table.count = 0;
    for (ssize_t i = 0; i < listed && table.count < kMaxTableEntries; ++i) {
        libusb_device_descriptor descriptor{};
        // A device whose descriptor cannot be read is skipped like an unlisted one.
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            !Listed(table.config, descriptor)) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        // count is raised only after FillEntry, so cyusb_close here closes exactly the handles
        // already opened.
        if (libusb_open(list[i], &handle) != 0) {
            std::printf("Error in opening device\n");
            cyusb_close();
            return -13;
        }
        FillEntry(table.devices[table.count], handle);
        ++table.count;
    }
    return table.count;
}

// Reads no config and keeps no device list; only slot 0 is filled.
int cyusb_open(uint16_t vendorId, uint16_t productId) {
    cyusb_close();
    DeviceTable& table = Table();
    if (libusb_init(nullptr) != 0) {
        std::printf("Error in initializing libusb library...\n");
        return -13;
    }
    table.libusbInitialised = true;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(nullptr, vendorId, productId);
    if (handle == nullptr) {
        std::printf("Device not found\n");
        cyusb_close();
        return -19;
    }
    FillEntry(table.devices[0], handle);
    table.count = 1;
    return 1;
}

// Returns null for a negative index or one at or past count.
libusb_device_handle* cyusb_gethandle(int index) {
    const DeviceTable& table = Table();
    if (index < 0 || index >= table.count) {
        return nullptr;
    }
    return table.devices[static_cast<std::size_t>(index)].handle;
}

// Handles are closed first, then the list is freed with its devices unreferenced, and libusb_exit
// comes last. Every step is guarded by count, null or the flag, so a second call does nothing.
void cyusb_close() {
    DeviceTable& table = Table();
    for (int i = 0; i < table.count; ++i) {
        CyDevice& entry = table.devices[static_cast<std::size_t>(i)];
        if (entry.handle != nullptr) {
            libusb_close(entry.handle);
        }
        entry = CyDevice{};
    }
    table.count = 0;
    if (table.list != nullptr) {
        libusb_free_device_list(table.list, 1);
        table.list = nullptr;
    }
    if (table.libusbInitialised) {
        libusb_exit(nullptr);
        table.libusbInitialised = false;
    }
}

// Handles are moved out in slot order and the list and flag are swapped for null/false. Afterwards
// the table owns nothing, and the returned object releases the resources when it goes away.
KxCyUsbEnumeration cyusb_take_enumeration() {
    DeviceTable& table = Table();
    std::vector<libusb_device_handle*> handles;
    for (int i = 0; i < table.count; ++i) {
        CyDevice& entry = table.devices[static_cast<std::size_t>(i)];
        handles.push_back(entry.handle);
        entry = CyDevice{};
    }
    table.count = 0;
    KxCyUsbEnumeration taken(std::move(handles), std::exchange(table.list, nullptr),
                             std::exchange(table.libusbInitialised, false));
    return taken;
}

int cyusb_get_device_descriptor(libusb_device_handle* handle,
                                libusb_device_descriptor* descriptor) {
    return libusb_get_device_descriptor(libusb_get_device(handle), descriptor);
}

// The descriptor is zero-initialised and the read's result is ignored, so a failed read yields 0.
uint16_t cyusb_getvendor(libusb_device_handle* handle) {
    libusb_device_descriptor descriptor{};
    cyusb_get_device_descriptor(handle, &descriptor);
    return descriptor.idVendor;
}

uint16_t cyusb_getproduct(libusb_device_handle* handle) {
    libusb_device_descriptor descriptor{};
    cyusb_get_device_descriptor(handle, &descriptor);
    return descriptor.idProduct;
}

uint8_t cyusb_get_busnumber(libusb_device_handle* handle) {
    return libusb_get_bus_number(libusb_get_device(handle));
}

uint8_t cyusb_get_devaddr(libusb_device_handle* handle) {
    return libusb_get_device_address(libusb_get_device(handle));
}

// Returns the byte count transferred or a negative libusb error code.
int cyusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                           uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                           unsigned int timeout) {
    return libusb_control_transfer(handle, requestType, request, value, index, data, length,
                                   timeout);
}

const KxCyUsbConfig& cyusb_config() {
    return Table().config;
}

// After this the next cyusb_open parses into an empty config instead of appending to the old one.
void cyusb_forget_config() {
    Table().config = KxCyUsbConfig{};
}
