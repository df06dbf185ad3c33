/*
 * Drives the FX20 bridge over libusb. The constructor creates a private context, and open takes
 * the first device with the given ids, detaches any kernel driver from interface 0 and claims it.
 * The transfer methods then send vendor control requests. The FPGA path erases every 64 KiB flash
 * sector the bitstream covers, then sends zero-padded 2048-byte chunks, each followed by a status
 * read. The firmware path writes up to 512 bytes per request at a rising RAM address and ends with
 * a start request. Failures go through setError, and the method returns -1 or false.
 */
#include "firmware/KxFX20LinuxUsbDevice.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/KxLogger.h"

namespace KxFX20Internal {

namespace {

// The bmRequestType values for a vendor request to the device (0x40) and from it (0xC0).
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kFlashErase = 0xB4;
constexpr uint8_t kEraseStatus = 0xB5;
constexpr uint8_t kBitstreamChunk = 0xB2;
constexpr uint8_t kChunkStatus = 0xB3;
constexpr uint8_t kFirmwareWrite = 0xA0;
constexpr uint8_t kFirmwareStart = 0xE0;
constexpr unsigned int kTimeout = 5000;
constexpr unsigned int kStartTimeout = 1000;
constexpr uint32_t kSector = 65536;
constexpr uint32_t kChunk = 2048;
constexpr uint32_t kFirmwareChunk = 512;
// Each firmware write splits this base plus its offset into wValue (low 16 bits) and wIndex (high
// 16 bits).
constexpr uint32_t kFirmwareAddress = 0x10008000;
constexpr int kInterface = 0;

}  // namespace

LinuxUsbDevice::LinuxUsbDevice() {
    // A failed init is kept in contextError so open can give libusb's reason rather than "not
    // found".
    contextError = libusb_init(&context);
    if (contextError != 0) {
        context = nullptr;
    }
}

LinuxUsbDevice::~LinuxUsbDevice() {
    // The handle is closed before libusb_exit because it belongs to the context.
    close();
    if (context != nullptr) {
        libusb_exit(context);
    }
}

bool LinuxUsbDevice::open(uint16_t vendorId, uint16_t productId) {
    if (context == nullptr) {
        // Without a context nothing can be found; say why instead of "not found".
        setError(std::string("libusb context not available: ") + libusb_error_name(contextError));
        return false;
    }
    // Closing first releases any device held from an earlier open.
    close();
    handle = libusb_open_device_with_vid_pid(context, vendorId, productId);
    if (handle == nullptr) {
        KxLogger::warn("[KxFX20] Device not found");
        return false;
    }
    // A kernel driver still bound to interface 0 would stop the claim below, so it is detached
    // when libusb reports one as active.
    if (libusb_kernel_driver_active(handle, kInterface) == 1) {
        libusb_detach_kernel_driver(handle, kInterface);
    }
    if (libusb_claim_interface(handle, kInterface) != 0) {
        libusb_close(handle);
        handle = nullptr;
        setError("Failed to claim interface");
        return false;
    }
    opened = true;
    KxLogger::info("[KxFX20] Device opened successfully");
    return true;
}

void LinuxUsbDevice::close() {
    if (handle != nullptr) {
        libusb_release_interface(handle, kInterface);
        libusb_close(handle);
        handle = nullptr;
    }
    opened = false;
}

bool LinuxUsbDevice::isOpen() const {
    return opened;
}

int LinuxUsbDevice::transferFpgaBitstream(const uint8_t* data, uint32_t size,
                                          std::function<void(int)> progress) {
    if (!opened) {
        setError("Device not open");
        return -1;
    }
    KxLogger::info("[KxFX20] Starting FPGA bitstream transfer: {} bytes", size);
    // Computed in 64 bits so a size near 4 GiB cannot wrap; for example, 100000 bytes gives
    // (100000 + 65535) / 65536 = 2 sectors.
    const uint64_t sectors = (uint64_t{size} + kSector - 1) / kSector;
    for (uint64_t sector = 0; sector < sectors; ++sector) {
        // The sector number goes in wIndex, which is 16 bits wide.
        const auto index = static_cast<uint16_t>(sector);
        if (libusb_control_transfer(handle, kVendorOut, kFlashErase, 0, index, nullptr, 0,
                                    kTimeout) < 0) {
            setError("Flash erase (B4) failed at sector " + std::to_string(sector));
            return -1;
        }
        unsigned char status = 0;
        if (libusb_control_transfer(handle, kVendorIn, kEraseStatus, 1, index, &status, 1,
                                    kTimeout) < 0) {
            setError("Flash erase status (B5) failed at sector " + std::to_string(sector));
            return -1;
        }
    }

    std::array<unsigned char, kChunk> chunk{};
    std::array<unsigned char, kChunk> status{};
    // For 100000 bytes there are 49 chunks, and the last one carries 100000 - 48 * 2048 = 1696
    // bytes.
    const uint64_t chunks = (uint64_t{size} + kChunk - 1) / kChunk;
    uint64_t sent = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
        const uint64_t offset = c * kChunk;
        const uint64_t length = std::min<uint64_t>(kChunk, size - offset);
        // Clearing the buffer pads the last short chunk with zeros, because every request is sent
        // at the full 2048 bytes.
        chunk.fill(0);
        std::copy_n(data + offset, length, chunk.begin());
        const auto index = static_cast<uint16_t>(c);
        if (libusb_control_transfer(handle, kVendorOut, kBitstreamChunk, 0, index, chunk.data(),
                                    kChunk, kTimeout) < 0) {
            setError("FPGA transfer (B2) failed at offset " + std::to_string(offset));
            return -1;
        }
        if (libusb_control_transfer(handle, kVendorIn, kChunkStatus, 0, index, status.data(),
                                    kChunk, kTimeout) < 0) {
            setError("FPGA status (B3) failed after offset " + std::to_string(offset));
            return -1;
        }
        sent += length;
        // Progress is reported on chunks 0, 10, 20 and so on. With 100000 bytes, chunk 0 reports
        // 2048 * 100 / 100000 = 2.
        if (c % 10 == 0 && progress) {
            progress(static_cast<int>(sent * 100 / size));
        }
    }
    // 100 is reported even when size is 0 and no chunk was sent.
    if (progress) {
        progress(100);
    }
    KxLogger::info("[KxFX20] FPGA bitstream transfer complete");
    return 0;
}

int LinuxUsbDevice::transferFx20Firmware(const uint8_t* data, uint32_t size,
                                         std::function<void(int)> progress) {
    if (!opened) {
        setError("Device not open");
        return -1;
    }
    KxLogger::info("[KxFX20] Starting FX20 firmware transfer: {} bytes", size);
    std::array<unsigned char, kFirmwareChunk> chunk{};
    uint64_t sent = 0;
    // With size 0 nothing is written, but the start request still follows.
    for (uint64_t c = 0; sent < size; ++c) {
        const uint64_t length = std::min<uint64_t>(kFirmwareChunk, size - sent);
        std::copy_n(data + sent, length, chunk.begin());
        // For example, after 1024 bytes the address is 0x10008400, sent as wValue 0x8400 and
        // wIndex 0x1000.
        const uint32_t address = kFirmwareAddress + static_cast<uint32_t>(sent);
        if (libusb_control_transfer(handle, kVendorOut, kFirmwareWrite,
                                    static_cast<uint16_t>(address & 0xFFFF),
                                    static_cast<uint16_t>(address >> 16), chunk.data(),
                                    static_cast<uint16_t>(length), kTimeout) < 0) {
            setError("FX20 transfer failed");
            return -1;
        }
        sent += length;
        if (c % 10 == 0 && progress) {
            progress(static_cast<int>(sent * 100 / size));
        }
    }
    if (progress) {
        progress(100);
    }
    // The bridge restarts into the new firmware; whether it acknowledges first does not matter.
    libusb_control_transfer(handle, kVendorOut, kFirmwareStart, 0, 0, nullptr, 0, kStartTimeout);
    KxLogger::info("[KxFX20] FX20 firmware transfer complete");
    return 0;
}

std::string LinuxUsbDevice::getLastError() const {
    return lastError;
}

void LinuxUsbDevice::setError(const std::string& message) {
    lastError = message;
    KxLogger::error("[KxFX20] {}", message);
}

}  // namespace KxFX20Internal
