/*
 * Loads FX3 firmware images beginning with "CY", checks their record structure and checksum, and
 * sends them to a Cypress FX3 either straight into RAM or into its I2C EEPROM or SPI flash. Each
 * download first reads the whole image into a zero-filled buffer of kFX3MaxImageSize bytes and
 * checks it, so a broken image sends nothing. EEPROM and flash writes need the flash programmer
 * running on the device. get_fx3_prog_handle first asks the device; if the programmer is not
 * running, it loads the programmer into RAM and then searches the same USB port for the
 * re-enumerated device, whose handle replaces the caller's. Progress goes to an optional callback
 * and ends at 100.
 */
#include "firmware/KxFX3Download.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/KxClock.h"
#include "core/KxInputFile.h"
#include "firmware/KxCyUsb.h"
#include "platform/linux/UsbSpeedProbe.h"

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kRamWrite = 0xA0;
constexpr uint8_t kProgrammerQuery = 0xB0;
constexpr uint8_t kEepromWrite = 0xBA;
constexpr uint8_t kEepromRead = 0xBB;
// One request code does two jobs: sent out with wValue 1 it erases a sector, and read in it
// returns the erase status.
constexpr uint8_t kFlashErase = 0xC4;
constexpr uint8_t kFlashWrite = 0xC2;
constexpr unsigned int kTimeout = 5000;
constexpr std::size_t kChunk = 2048;
constexpr int kEepromDeviceSize = 65536;
constexpr int kFlashSector = 65536;
constexpr int kFlashPage = 256;
// Up to 10 status polls, one second apart, per erased sector.
constexpr int kStatusPolls = 10;
constexpr int kProgrammerSearches = 5;
constexpr uint16_t kCypressVendorId = 0x04B4;

// Indexed by bits 1 to 3 of the image's third byte.
constexpr int kEepromSizes[8] = {1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};

// Little-endian: the bytes 01 02 00 00 give 0x0201.
uint32_t Word(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void Report(const std::function<void(int)>& progress, int value) {
    if (progress) {
        progress(value);
    }
}

// The zero-filled image buffer; empty when it cannot be allocated.
std::vector<uint8_t> ImageBuffer() {
    // Catching bad_alloc lets callers detect the failure as an empty buffer instead of an
    // exception.
    try {
        return std::vector<uint8_t>(kFX3MaxImageSize, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Reads and checks the whole image before anything is sent. -1 when it cannot be read, -2 when its
// records are broken, -3 when its checksum differs.
int LoadCheckedImage(const std::string& path, std::vector<uint8_t>& buffer, int* eepromSize,
                     int& size) {
    if (read_firmware_image(path, buffer.data(), eepromSize, &size) != 0) {
        return -1;
    }
    const int check = fx3_check_image(buffer.data(), static_cast<std::size_t>(size));
    // Maps the check's -1 (structure) to -2 and its -2 (checksum) to -3.
    return check == 0 ? 0 : check - 1;
}

// The port a device hangs on, which it keeps when it re-enumerates.
std::string PortOf(libusb_device_handle* handle) {
    return handle == nullptr ? std::string() : UsbLocationText(libusb_get_device(handle));
}

bool RunsProgrammer(libusb_device_handle* handle) {
    // The programmer answers this query with 8 bytes beginning "FX3PROG" in any letter case. A
    // failed or short reply counts as "not the programmer".
    unsigned char answer[8] = {};
    const int received =
        cyusb_control_transfer(handle, kVendorIn, kProgrammerQuery, 0, 0, answer, 8, kTimeout);
    return received == 8 && strncasecmp(reinterpret_cast<const char*>(answer), "FX3PROG", 7) == 0;
}

std::string ProgrammerImagePath() {
    // When CYUSB_ROOT is set, the programmer image is found under it; otherwise the path is
    // relative to the working directory.
    const char* root = std::getenv("CYUSB_ROOT");
    if (root != nullptr) {
        return std::string(root) + "/fx3_images/cyfxflashprog.img";
    }
    return "fx3_images/cyfxflashprog.img";
}

// Writes `length` bytes to one EEPROM device from offset 0; false after a short chunk.
bool WriteEeprom(libusb_device_handle* handle, uint8_t* data, int device, int length) {
    // The device number goes in wValue and the offset in wIndex. Callers pass at most 65536 bytes
    // per device, so every offset fits in 16 bits.
    for (int offset = 0; offset < length; offset += static_cast<int>(kChunk)) {
        const int chunk = std::min(length - offset, static_cast<int>(kChunk));
        const int sent = cyusb_control_transfer(
            handle, kVendorOut, kEepromWrite, static_cast<uint16_t>(device),
            static_cast<uint16_t>(offset), data + offset, static_cast<uint16_t>(chunk), kTimeout);
        if (sent != chunk) {
            std::fprintf(stderr, "Error: I2C write failed\n");
            return false;
        }
    }
    return true;
}

// Writes and verifies one EEPROM device: 0, -4 (write short), -3 (verification failed).
int ProgramEeprom(libusb_device_handle* handle, uint8_t* data, int device, int length) {
    // Each device is written in full and then read back against the same bytes.
    if (!WriteEeprom(handle, data, device, length)) {
        std::fprintf(stderr, "Error: Write to I2C EEPROM failed\n");
        return -4;
    }
    if (fx3_i2c_read_verify(handle, data, device, length) != 0) {
        std::fprintf(stderr, "Error: Read-verify from I2C EEPROM failed\n");
        return -3;
    }
    return 0;
}

int EraseSector(libusb_device_handle* handle, int sector) {
    // The erase request must move no data; any other result counts as failure.
    if (cyusb_control_transfer(handle, kVendorOut, kFlashErase, 1, static_cast<uint16_t>(sector),
                               nullptr, 0, kTimeout) != 0) {
        std::fprintf(stderr, "Error: SPI sector erase failed\n");
        return -1;
    }
    for (int poll = 0; poll < kStatusPolls; ++poll) {
        unsigned char status = 0xFF;
        if (cyusb_control_transfer(handle, kVendorIn, kFlashErase, 0, 0, &status, 1, kTimeout) !=
            1) {
            std::fprintf(stderr, "Error: SPI status read failed\n");
            return -1;
        }
        // The sleep comes after each read, so even an immediate success waits one second. A sector
        // is given up after about 10 seconds.
        kx::SleepFor(std::chrono::seconds(1));
        if (status == 0) {
            return 0;
        }
    }
    std::fprintf(stderr, "Error: Timed out on SPI status read\n");
    return -1;
}

}  // namespace

// Returns 0, -1 (no stat), -2 (too large), -3 (cannot open or read), -4 (no "CY"), -5 (no code) or
// -6 (wrong image type). The buffer must hold kFX3MaxImageSize bytes.
int read_firmware_image(const std::string& path, uint8_t* buffer, int* eepromSize, int* fileSize) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        std::fprintf(stderr, "Error: Failed to stat file %s\n", path.c_str());
        return -1;
    }
    if (fileSize != nullptr) {
        *fileSize = status.st_size > static_cast<off_t>(kFX3MaxImageSize)
                        ? static_cast<int>(kFX3MaxImageSize) + 1
                        : static_cast<int>(status.st_size);
    }
    if (status.st_size > static_cast<off_t>(kFX3MaxImageSize)) {
        std::fprintf(stderr, "Error: File size exceeds maximum firmware image size\n");
        return -2;
    }
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    KxInputFile file(path);
    if (!file.IsOpen()) {
        std::fprintf(stderr, "Error: File not found\n");
        return -3;
    }
    // Read first, then checked: bytes a short file lacks count as zero.
    std::fill_n(buffer, kFX3MaxImageSize, 0);
    if (!file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size))) {
        std::fprintf(stderr, "Error: Failed to read file %s\n", path.c_str());
        return -3;
    }
    if (buffer[0] != 'C' || buffer[1] != 'Y') {
        std::fprintf(stderr, "Error: Image does not have 'CY' at start.\n");
        return -4;
    }
    // Bit 0 of the third byte set marks an image without executable code.
    if (buffer[2] & 0x01) {
        std::fprintf(stderr, "Error: Image does not contain executable code\n");
        return -5;
    }
    if (eepromSize != nullptr) {
        *eepromSize = kEepromSizes[(buffer[2] >> 1) & 0x07];
    }
    if (buffer[3] != 0xB0) {
        std::fprintf(stderr, "Error: Not a normal FW binary with checksum\n");
        return -6;
    }
    return 0;
}

int fx3_check_image(const uint8_t* image, std::size_t size) {
    // Records start after the 4-byte header. Each record is a word count, a load address, then
    // that many 32-bit words, which are added into the checksum modulo 2^32. A record with 0 words
    // closes the image, and the word after its address must equal the sum. Returns 0, -1 for
    // broken structure or -2 for a checksum mismatch.
    uint64_t offset = 4;
    uint32_t checksum = 0;
    while (offset + 8 <= size) {
        const uint64_t words = Word(image + offset);
        if (words == 0) {
            if (offset + 12 > size) {
                break;
            }
            if (Word(image + offset + 8) != checksum) {
                std::fprintf(stderr, "Error: Checksum error in firmware binary\n");
                return -2;
            }
            return 0;
        }
        // Kept in 64 bits so a huge word count cannot wrap past the size check. For example, a
        // 2-word record at offset 4 ends at 20, and the closing record there needs a size of at
        // least 32.
        const uint64_t end = offset + 8 + words * 4;
        if (end > size) {
            std::fprintf(stderr, "Error: Image record runs past the end of the file\n");
            return -1;
        }
        for (uint64_t at = offset + 8; at < end; at += 4) {
            checksum += Word(image + at);
        }
        offset = end;
    }
    std::fprintf(stderr, "Error: Image has no complete closing record\n");
    return -1;
}

// Returns 0, -1 when the buffer cannot be allocated, -2 when the image cannot be read or is
// malformed, -4 on a checksum error, or -3 when a RAM write fails.
int fx3_usbboot_download(libusb_device_handle* handle, const std::string& path,
                         std::function<void(int)> progress) {
    std::vector<uint8_t> buffer = ImageBuffer();
    if (buffer.empty()) {
        std::fprintf(stderr, "Error: Failed to allocate buffer to store firmware binary\n");
        return -1;
    }
    int size = 0;
    switch (LoadCheckedImage(path, buffer, nullptr, size)) {
        case 0:
            break;
        case -3:
            return -4;  // the checksum error is reported by the check
        default:
            std::fprintf(stderr, "Error: Failed to read firmware file %s\n", path.c_str());
            return -2;
    }

    // The image was checked whole: every record lies inside it and the closing record is there.
    std::size_t offset = 4;
    std::size_t done = 0;
    while (offset < static_cast<std::size_t>(size)) {
        const uint32_t words = Word(buffer.data() + offset);
        uint32_t address = Word(buffer.data() + offset + 4);
        if (words == 0) {
            // The closing record's address is where the image starts running. The device may
            // restart before answering the zero-length write, so a failure here is only printed.
            const int started = cyusb_control_transfer(
                handle, kVendorOut, kRamWrite, static_cast<uint16_t>(address & 0xFFFF),
                static_cast<uint16_t>(address >> 16), nullptr, 0, kTimeout);
            if (started != 0) {
                std::printf("Info: Ignored error in control transfer: %d\n", started);
            }
            break;
        }
        uint8_t* data = buffer.data() + offset + 8;
        const std::size_t length = static_cast<std::size_t>(words) * 4;
        for (std::size_t sent = 0; sent < length;) {
            // Records longer than 2048 bytes go out in pieces, and the address moves forward with
            // each piece.
            const std::size_t chunk = std::min(length - sent, kChunk);
            const int written = cyusb_control_transfer(
                handle, kVendorOut, kRamWrite, static_cast<uint16_t>(address & 0xFFFF),
                static_cast<uint16_t>(address >> 16), data + sent, static_cast<uint16_t>(chunk),
                kTimeout);
            if (written != static_cast<int>(chunk)) {
                std::fprintf(stderr, "Error: Vendor write to FX3 RAM failed\n");
                std::fprintf(stderr, "Error: Failed to download data to FX3 RAM\n");
                return -3;
            }
            address += static_cast<uint32_t>(chunk);
            sent += chunk;
        }
        offset += length + 8;
        done += length + 8;
        // Record headers count toward done, and only values up to 98 are reported, so 100 comes
        // only at the end. For example, with a 1004-byte image, a first record of 100 words gives
        // 408 * 99 / 1000 = 40.
        const int percent = static_cast<int>(static_cast<double>(done) * 99.0 / (size - 4));
        if (percent <= 98) {
            Report(progress, percent);
        }
    }
    Report(progress, 100);
    return 0;
}

int get_fx3_prog_handle(libusb_device_handle** handle) {
    // Returns 0 with *handle pointing at the programmer, -1 when its image is missing or its
    // download fails, or -2 when it never appears. In the -2 case *handle is left null.
    if (RunsProgrammer(*handle)) {
        std::printf("Info: Found FX3 flash programmer\n");
        return 0;
    }
    std::printf("Info: Current device is not the FX3 flash programmer\n");
    std::printf("Info: Trying to download flash programmer to RAM\n");
    const std::string programmer = ProgrammerImagePath();
    struct stat status {};
    if (::stat(programmer.c_str(), &status) != 0) {
        std::fprintf(stderr, "Error: Failed to find cyfxflashprog.img file\n");
        return -1;
    }
    if (fx3_usbboot_download(*handle, programmer, nullptr) != 0) {
        std::fprintf(stderr, "Error: Failed to download flash prog utility\n");
        return -1;
    }

    // The device comes back on the same port running the programmer; only that port is searched,
    // so the image never goes to another bridge on the bus.
    const std::string port = PortOf(*handle);
    // The device list is closed and *handle cleared before searching, so the caller's old handle
    // must not be used after this point.
    cyusb_close();
    *handle = nullptr;
    for (int search = 0; search < kProgrammerSearches; ++search) {
        kx::SleepFor(std::chrono::seconds(1));
        const int found = cyusb_open();
        for (int i = 0; i < found; ++i) {
            libusb_device_handle* candidate = cyusb_gethandle(i);
            // Only Cypress-vendor devices on the remembered port are considered.
            if (cyusb_getvendor(candidate) != kCypressVendorId || PortOf(candidate) != port) {
                continue;
            }
            if (RunsProgrammer(candidate)) {
                std::printf("Info: Found FX3 flash programmer\n");
                std::printf("Info: Got handle to FX3 flash programmer\n");
                *handle = candidate;
                return 0;
            }
            std::printf("Info: Current device is not the FX3 flash programmer\n");
            // The device on that port is not yet running the programmer, so this search stops and
            // the next one starts a second later.
            break;
        }
        cyusb_close();
    }
    std::fprintf(stderr, "Error: Failed to get handle to flash programmer\n");
    return -2;
}

// Returns 0, -2 when the image cannot be allocated or is invalid, -1 when the programmer is not
// found, or -4 or -3 from ProgramEeprom.
int fx3_i2cboot_download(libusb_device_handle* handle, const std::string& path,
                         std::function<void(int)> progress) {
    std::vector<uint8_t> buffer = ImageBuffer();
    if (buffer.empty()) {
        std::fprintf(stderr, "Error: Failed to allocate buffer to store firmware binary\n");
        return -2;
    }
    int eepromSize = 0;
    int size = 0;
    if (LoadCheckedImage(path, buffer, &eepromSize, size) != 0) {
        std::fprintf(stderr, "Error: File %s does not contain valid FX3 firmware image\n",
                     path.c_str());
        return -2;
    }
    if (get_fx3_prog_handle(&handle) != 0) {
        std::fprintf(stderr, "Error: FX3 flash programmer not found\n");
        return -1;
    }
    std::printf("Info: Writing firmware image to I2C EEPROM\n");
    Report(progress, 0);

    // For example, a 1000-byte image becomes 1024 bytes written.
    const int total = (size + 63) / 64 * 64;  // the buffer's zero bytes pad it
    int remaining = total;
    int offset = 0;
    int device = 0;
    while (remaining > 0) {
        // Each EEPROM device takes up to eepromSize bytes, and the device number rises by one each
        // time. With eepromSize 32768 and 40000 bytes, device 0 gets 32768 and device 1 gets 7232.
        const int count = std::min(remaining, eepromSize);
        uint8_t* data = buffer.data() + offset;
        if (count <= kEepromDeviceSize) {
            const int result = ProgramEeprom(handle, data, device, count);
            if (result != 0) {
                return result;
            }
        } else {
            // A 128 KiB EEPROM answers as two devices, the upper half 4 numbers above the lower.
            int result = ProgramEeprom(handle, data, device, kEepromDeviceSize);
            if (result == 0) {
                result = ProgramEeprom(handle, data + kEepromDeviceSize, device + 4,
                                       count - kEepromDeviceSize);
            }
            if (result != 0) {
                return result;
            }
        }
        offset += count;
        remaining -= count;
        ++device;
        const int percent =
            static_cast<int>(static_cast<double>(total - remaining) * 99.0 / total);
        if (percent <= 98) {
            Report(progress, percent);
        }
    }
    std::printf("Info: I2C programming completed\n");
    Report(progress, 100);
    return 0;
}

int fx3_i2c_read_verify(libusb_device_handle* handle, const uint8_t* expected, int device,
                        int length) {
    unsigned char chunkBuffer[kChunk];
    for (int offset = 0; offset < length; offset += static_cast<int>(kChunk)) {
        const int chunk = std::min(length - offset, static_cast<int>(kChunk));
        const int received = cyusb_control_transfer(
            handle, kVendorIn, kEepromRead, static_cast<uint16_t>(device),
            static_cast<uint16_t>(offset), chunkBuffer, static_cast<uint16_t>(chunk), kTimeout);
        if (received != chunk) {
            std::fprintf(stderr, "Error: I2C read failed\n");
            return -1;
        }
        if (!std::equal(chunkBuffer, chunkBuffer + chunk, expected + offset)) {
            std::fprintf(stderr, "Error: Failed to read expected data from I2C EEPROM\n");
            return -2;
        }
    }
    return 0;
}

int fx3_spiboot_download(libusb_device_handle* handle, const std::string& path,
                         std::function<void(int)> progress) {
    std::vector<uint8_t> buffer = ImageBuffer();
    if (buffer.empty()) {
        std::fprintf(stderr, "Error: Failed to allocate buffer to store firmware binary\n");
        return -2;
    }
    int size = 0;
    if (LoadCheckedImage(path, buffer, nullptr, size) != 0) {
        std::fprintf(stderr, "Error: File %s does not contain valid FX3 firmware image\n",
                     path.c_str());
        return -3;
    }
    if (get_fx3_prog_handle(&handle) != 0) {
        std::fprintf(stderr, "Error: FX3 flash programmer not found\n");
        return -1;
    }

    // Rounded up to whole 256-byte pages, then to 64 KiB sectors. For example, 70000 bytes gives
    // 70144 bytes and 2 sectors.
    const int total = (size + kFlashPage - 1) / kFlashPage * kFlashPage;
    const int sectors = (total + kFlashSector - 1) / kFlashSector;
    for (int sector = 0; sector < sectors; ++sector) {
        if (EraseSector(handle, sector) != 0) {
            std::fprintf(stderr, "Error: Failed to erase SPI flash\n");
            return -4;
        }
        std::printf("Info: Erased sector %d of SPI flash\n", sector);
        // Erasing covers progress from 0 to 29; writing then covers 31 to 99.
        Report(progress, sector * 30 / sectors);
    }

    int page = 0;
    for (int written = 0; written < total;) {
        // wIndex carries the page number, so every chunk starts on a page boundary. Because total
        // is a multiple of 256, each chunk is too, and a full chunk advances the page by 8.
        const int chunk = std::min(total - written, static_cast<int>(kChunk));
        const int sent = cyusb_control_transfer(handle, kVendorOut, kFlashWrite, 0,
                                                static_cast<uint16_t>(page), buffer.data() + written,
                                                static_cast<uint16_t>(chunk), kTimeout);
        if (sent != chunk) {
            std::fprintf(stderr, "Error: Write to SPI flash failed\n");
            std::fprintf(stderr, "Error: SPI write failed\n");
            return -1;
        }
        written += chunk;
        page += chunk / kFlashPage;
        const int percent = static_cast<int>(static_cast<double>(written) * 68.0 / total) + 31;
        if (percent <= 99) {
            Report(progress, percent);
        }
    }
    std::printf("Info: SPI flash programming completed\n");
    Report(progress, 100);
    return 0;
}
