/*
 * Thin libusb pass-throughs on table handles, plus two RAM loaders. The FX2 loader parses Intel
 * HEX lines, checks each record's checksum and writes the data records with a caller-given vendor
 * request while the CPU control byte is set. The FX3 loader reads a whole binary image, checks its
 * four-byte header, then walks records of word count, address and data, summing data words into a
 * checksum. It sends each record in chunks, and at the closing record compares the checksum and
 * issues a zero-length write to the entry address. Descriptor and packet-size queries go through
 * the libusb_device behind the handle.
 */
#include "firmware/KxCyUsbWrappers.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/KxClock.h"
#include "core/KxInputFile.h"
#include "firmware/KxCyUsb.h"

namespace {

constexpr uint16_t kFx2CpuControl = 0xE600;
// libusb timeouts are in milliseconds, so this is one second.
constexpr unsigned int kShortTimeout = 1000;
// Largest data length of one FX3 control write; longer records are split.
constexpr std::size_t kFx3Chunk = 4096;

libusb_device* DeviceOf(libusb_device_handle* handle) {
    return libusb_get_device(handle);
}

// Returns -1 for any non-hex character, which makes HexRecord reject the line.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of one Intel HEX line after ":" (count, address, type, data, checksum); false for a
// line that is not a whole record with a matching checksum.
bool HexRecord(const std::string& line, std::vector<uint8_t>& bytes) {
    // 11 is the colon plus ten hex digits for count, two address bytes, type and checksum. For
    // example, ":00000001FF" gives bytes 00 00 00 01 FF, which sum to 0x100, i.e. 0 in 8 bits, and
    // 5 bytes equals count 0 + 5, so it is accepted.
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() < 11 || text[0] != ':' || (text.size() - 1) % 2 != 0) {
        return false;
    }
    bytes.clear();
    uint8_t sum = 0;
    // The odd-length check above guarantees text[i + 1] exists.
    for (std::size_t i = 1; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        sum = static_cast<uint8_t>(sum + bytes.back());
    }
    // The data count byte must agree with the decoded length, and all bytes including the checksum
    // must sum to 0 modulo 256.
    return sum == 0 && bytes.size() == static_cast<std::size_t>(bytes[0]) + 5;
}

// A one-byte vendor write (0x40: vendor type, host to device) to kFx2CpuControl; true only when
// exactly one byte went out.
bool WriteFx2Cpu(libusb_device_handle* handle, uint8_t value) {
    return cyusb_control_transfer(handle, 0x40, 0xA0, kFx2CpuControl, 0, &value, 1,
                                  kShortTimeout) == 1;
}

// Little-endian: bytes 00 14 00 00 give 0x1400.
uint32_t Word(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Only codes -1 to -12 have their own text; 0, positive values and other negatives all print the
// unknown-error text.
void cyusb_error(int error) {
    const char* text = "Unknown internal error\n";
    switch (error) {
        case -1: text = "Input/output error\n"; break;
        case -2: text = "Invalid parameter\n"; break;
        case -3: text = "Access denied (insufficient permissions)\n"; break;
        case -4: text = "No such device. Disconnected...?\n"; break;
        case -5: text = "Entity not found\n"; break;
        case -6: text = "Resource busy\n"; break;
        case -7: text = "Operation timed out\n"; break;
        case -8: text = "Overflow\n"; break;
        case -9: text = "Pipe error\n"; break;
        case -10: text = "System call interrupted, ( due to signal ? )\n"; break;
        case -11: text = "Insufficient memory\n"; break;
        case -12: text = "Operation not supported/implemented\n"; break;
        default: break;
    }
    std::fputs(text, stderr);
}

int cyusb_get_max_packet_size(libusb_device_handle* handle, unsigned char endpoint) {
    return libusb_get_max_packet_size(DeviceOf(handle), endpoint);
}

int cyusb_get_max_iso_packet_size(libusb_device_handle* handle, unsigned char endpoint) {
    return libusb_get_max_iso_packet_size(DeviceOf(handle), endpoint);
}

int cyusb_get_configuration(libusb_device_handle* handle, int* configuration) {
    return libusb_get_configuration(handle, configuration);
}

int cyusb_set_configuration(libusb_device_handle* handle, int configuration) {
    return libusb_set_configuration(handle, configuration);
}

int cyusb_claim_interface(libusb_device_handle* handle, int interface) {
    return libusb_claim_interface(handle, interface);
}

int cyusb_release_interface(libusb_device_handle* handle, int interface) {
    return libusb_release_interface(handle, interface);
}

int cyusb_set_interface_alt_setting(libusb_device_handle* handle, int interface, int setting) {
    return libusb_set_interface_alt_setting(handle, interface, setting);
}

int cyusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint) {
    return libusb_clear_halt(handle, endpoint);
}

int cyusb_reset_device(libusb_device_handle* handle) {
    return libusb_reset_device(handle);
}

int cyusb_kernel_driver_active(libusb_device_handle* handle, int interface) {
    return libusb_kernel_driver_active(handle, interface);
}

int cyusb_detach_kernel_driver(libusb_device_handle* handle, int interface) {
    return libusb_detach_kernel_driver(handle, interface);
}

int cyusb_attach_kernel_driver(libusb_device_handle* handle, int interface) {
    return libusb_attach_kernel_driver(handle, interface);
}

int cyusb_get_active_config_descriptor(libusb_device_handle* handle,
                                       libusb_config_descriptor** descriptor) {
    return libusb_get_active_config_descriptor(DeviceOf(handle), descriptor);
}

int cyusb_get_config_descriptor(libusb_device_handle* handle, uint8_t index,
                                libusb_config_descriptor** descriptor) {
    return libusb_get_config_descriptor(DeviceOf(handle), index, descriptor);
}

int cyusb_get_config_descriptor_by_value(libusb_device_handle* handle, uint8_t value,
                                         libusb_config_descriptor** descriptor) {
    return libusb_get_config_descriptor_by_value(DeviceOf(handle), value, descriptor);
}

void cyusb_free_config_descriptor(libusb_config_descriptor* descriptor) {
    libusb_free_config_descriptor(descriptor);
}

int cyusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                      unsigned char* data, int length) {
    return libusb_get_string_descriptor_ascii(handle, index, data, length);
}

// wValue holds the descriptor type in its high byte and the index in its low byte, e.g. type 2,
// index 1 gives 0x0201.
int cyusb_get_descriptor(libusb_device_handle* handle, uint8_t type, uint8_t index,
                         unsigned char* data, int length) {
    return libusb_control_transfer(handle, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                   static_cast<uint16_t>(type << 8 | index), 0, data,
                                   static_cast<uint16_t>(length), kShortTimeout);
}

// Type 3 (string) goes in the high byte of wValue and the language id in wIndex.
int cyusb_get_string_descriptor(libusb_device_handle* handle, uint8_t index, uint16_t languageId,
                                unsigned char* data, int length) {
    return libusb_control_transfer(handle, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                   static_cast<uint16_t>(0x0300 + index), languageId, data,
                                   static_cast<uint16_t>(length), kShortTimeout);
}

int cyusb_control_read(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                       uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                       unsigned int timeout) {
    // Sets the direction bit so the request reads from the device; cyusb_control_write clears it.
    return cyusb_control_transfer(handle, requestType | 0x80, request, value, index, data, length,
                                  timeout);
}

int cyusb_control_write(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                        unsigned int timeout) {
    return cyusb_control_transfer(handle, requestType & 0x7F, request, value, index, data, length,
                                  timeout);
}

int cyusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                        int length, int* transferred, unsigned int timeout) {
    return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeout);
}

int cyusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint,
                             unsigned char* data, int length, int* transferred,
                             unsigned int timeout) {
    return libusb_interrupt_transfer(handle, endpoint, data, length, transferred, timeout);
}

// Writes 1 to the CPU control byte, loads, then writes 0 with a one-second pause on each side. The
// release write is reached after a bad record too, because that case only breaks out of the loop.
int cyusb_download_fx2(libusb_device_handle* handle, const std::string& path, uint8_t request) {
    KxInputFile file(path);
    if (!file.IsOpen()) {
        return -1;
    }
    WriteFx2Cpu(handle, 1);
    kx::SleepFor(std::chrono::seconds(1));
    int total = 0;
    int result = 0;
    std::string line;
    std::vector<uint8_t> record;
    while (std::getline(file, line)) {
        // Blank lines, including ones holding only a carriage return left by getline, are skipped
        // rather than treated as broken records.
        if (line.empty() || line == "\r") {
            continue;
        }
        if (!HexRecord(line, record)) {
            result = -1;
            break;
        }
        // Record layout: [0] data count, [1..2] address, [3] type, [4..] data. Type 1 ends the
        // load; types other than 0 and 1 are skipped.
        const uint8_t type = record[3];
        if (type == 1) {
            break;
        }
        if (type != 0) {
            continue;
        }
        // The address is big-endian: bytes 0x12 and 0x34 give 0x1234.
        const uint16_t address = static_cast<uint16_t>(record[1] << 8 | record[2]);
        const uint16_t count = record[0];
        cyusb_control_transfer(handle, 0x40, request, address, 0, record.data() + 4, count,
                               kShortTimeout);
        // Counts the data bytes of each data record handed to the control write.
        total += count;
    }
    std::printf("Total bytes downloaded = %d\n", total);
    kx::SleepFor(std::chrono::seconds(1));
    WriteFx2Cpu(handle, 0);
    return result;
}

// Returns -2 before any header check when the file cannot be opened; every format problem returns
// -22.
int cyusb_download_fx3(libusb_device_handle* handle, const std::string& path) {
    KxInputFile file(path);
    if (!file.IsOpen()) {
        std::printf("File not found\n");
        return -2;
    }
    std::printf("File successfully opened\n");
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    // The image must hold at least the four header bytes, start with 'C' 'Y', have bit 0 of its
    // third byte clear and have 0xB0 as its fourth byte.
    if (image.size() < 4 || image[0] != 'C' || image[1] != 'Y') {
        std::printf("Image does not have 'CY' at start. aborting\n");
        return -22;
    }
    if (image[2] & 0x01) {
        std::printf("Image does not contain executable code\n");
        return -22;
    }
    if (image[3] != 0xB0) {
        std::printf("Not a normal FW binary with checksum\n");
        return -22;
    }
    uint32_t checksum = 0;
    uint64_t offset = 4;
    // A record needs its full 8-byte header of word count and address; a shorter tail ends the
    // loop and reaches the -22 return.
    while (offset + 8 <= image.size()) {
        const uint64_t words = Word(image.data() + offset);
        uint32_t address = Word(image.data() + offset + 4);
        // A zero word count is the closing record: its address is the entry point and the word
        // after it must equal the running checksum.
        if (words == 0) {
            if (offset + 12 > image.size() || Word(image.data() + offset + 8) != checksum) {
                std::printf("Error in checksum\n");
                return -22;
            }
            kx::SleepFor(std::chrono::seconds(1));
            // Zero-length write carrying the entry address split as in the data writes; its
            // failure is only printed and 0 is still returned.
            const int started = cyusb_control_transfer(
                handle, 0x40, 0xA0, static_cast<uint16_t>(address & 0xFFFF),
                static_cast<uint16_t>(address >> 16), nullptr, 0, kShortTimeout);
            if (started != 0) {
                std::printf("Ignored error in control_transfer: %d\n", started);
            }
            return 0;
        }
        // words comes from a 32-bit value, so words * 4 fits in 64 bits. For example, 0x500 words
        // give 5120 bytes, sent as 4096 and then 1024 with the address advanced by 4096 between
        // them.
        const uint64_t length = words * 4;
        // A record that runs past the end of the image stops the walk and ends at the -22 return.
        if (offset + 8 + length > image.size()) {
            break;
        }
        uint8_t* data = image.data() + offset + 8;
        // Sums every 32-bit data word with wraparound, over the whole record before any of it is
        // sent.
        for (uint64_t i = 0; i < length; i += 4) {
            checksum += Word(data + i);
        }
        for (uint64_t sent = 0; sent < length;) {
            // The address's low 16 bits go in wValue and its high 16 bits in wIndex.
            const uint64_t chunk = std::min<uint64_t>(length - sent, kFx3Chunk);
            const int written = cyusb_control_transfer(
                handle, 0x40, 0xA0, static_cast<uint16_t>(address & 0xFFFF),
                static_cast<uint16_t>(address >> 16), data + sent, static_cast<uint16_t>(chunk),
                kShortTimeout);
            // A short or failed write ends the load with -1; records already sent stay in device
            // RAM.
            if (written != static_cast<int>(chunk)) {
                std::printf("Error in control_transfer\n");
                return -1;
            }
            address += static_cast<uint32_t>(chunk);
            sent += chunk;
        }
        // Steps past the 8-byte header and the data to the next record.
        offset += 8 + length;
    }
    // Records ran out before the closing record.
    std::printf("Error in checksum\n");
    return -22;
}

// Prints to standard output; the targets listed are RAM, I2C and SPI.
void print_usage_info(const char* programName) {
    std::printf("Usage:\n");
    std::printf("\t%s -h\n", programName);
    std::printf("\t\tPrint this help message\n\n");
    std::printf("\t%s -t <target> -i <img filename>\n", programName);
    std::printf("\t\tProgram the firmware binary into the selected target\n");
    std::printf("\t\t<target>: RAM, I2C or SPI\n\n");
    std::printf("FX3 firmware programmer\n");
}
