/*
 * Drives an FX20 firmware download. Each Start call loads one kind of input into the shared
 * KxFX20ImageBuilder. Impl::programDevice then opens the bridge by vendor and product id and sends
 * whatever pieces the builder holds, bitstream before firmware. Impl carries the device, the
 * builder and the last error across calls. Failures set that error and return -1, and progress
 * runs from 0 to 100 over the whole download.
 */
#include "firmware/KxFX20FirmwareUpgrade.h"

#include <chrono>
#include <utility>

#include "core/KxClock.h"
#include "core/KxLogger.h"
#include "firmware/KxFX20ImageBuilder.h"
#include "firmware/KxFX20LinuxUsbDevice.h"

namespace {

constexpr uint16_t kVendorId = 0x04B4;
constexpr uint16_t kProductId = 0x00E1;
constexpr int kOpenAttempts = 10;

}  // namespace

class KxFX20FirmwareUpgrade::Impl {
public:
    Impl() : device(std::make_unique<KxFX20Internal::LinuxUsbDevice>()) {}

    // Keeps the message as the last error and logs it.
    int Fail(const std::string& message) {
        lastError = message;
        KxLogger::error("[KxFX20] {}", lastError);
        return -1;
    }

    int programDevice(std::function<void(int)> progress);

    std::unique_ptr<KxFX20Internal::UsbDevice> device;
    KxFX20ImageBuilder builder;
    std::string targetSerial;
    uint32_t timeout = 5000;
    std::string lastError;
};

int KxFX20FirmwareUpgrade::Impl::programDevice(std::function<void(int)> progress) {
    int attempt = 1;
    // Tries to open up to kOpenAttempts times with a one-second sleep between tries: 10 opens and
    // 9 seconds of waiting before it gives up.
    while (!device->open(kVendorId, kProductId)) {
        if (attempt == kOpenAttempts) {
            return Fail("Failed to open device after " + std::to_string(kOpenAttempts) +
                        " attempts: " + device->getLastError());
        }
        KxLogger::info("[KxFX20] Device not found, retrying... ({}/{})", attempt, kOpenAttempts);
        kx::SleepFor(std::chrono::seconds(1));
        ++attempt;
    }
    KxLogger::info("[KxFX20] Device opened successfully on attempt {}", attempt);

    // What is sent depends on what the builder holds, including pieces loaded by
    // LoadFromSeparateFiles or an earlier Start call.
    const bool withFpga = builder.isFpgaLoaded();
    if (withFpga) {
        KxLogger::info("[KxFX20] Programming FPGA bitstream...");
        // With a bitstream the range is split: its 0–100 becomes 0–50 and the firmware's becomes
        // 50–100, so firmware at 40 reports 70; integer halving makes 99 report 49. The wrappers
        // test for an empty progress, so the device can call them whether or not one was given.
        auto half = [&progress](int value) {
            if (progress) {
                progress(value / 2);
            }
        };
        if (device->transferFpgaBitstream(builder.getFpgaData().data(), builder.getFpgaSize(),
                                          half) != 0) {
            lastError = "FPGA programming failed: " + device->getLastError();
            // Every return after a successful open closes the device, on failure as on success.
            device->close();
            return -1;
        }
    }
    if (builder.isFx20Loaded()) {
        KxLogger::info("[KxFX20] Programming FX20 firmware...");
        auto upper = [&progress, withFpga](int value) {
            if (progress) {
                progress(withFpga ? value / 2 + 50 : value);
            }
        };
        if (device->transferFx20Firmware(builder.getFx20Data().data(), builder.getFx20Size(),
                                         upper) != 0) {
            lastError = "FX20 programming failed: " + device->getLastError();
            device->close();
            return -1;
        }
    }
    device->close();
    // 100 is sent only after close, once every transfer is done.
    if (progress) {
        progress(100);
    }
    KxLogger::info("[KxFX20] Firmware upgrade completed successfully");
    return 0;
}

KxFX20FirmwareUpgrade::KxFX20FirmwareUpgrade() : impl(std::make_unique<Impl>()) {}

KxFX20FirmwareUpgrade::~KxFX20FirmwareUpgrade() = default;

void KxFX20FirmwareUpgrade::setTargetSerial(const std::string& serial) {
    impl->targetSerial = serial;
}

void KxFX20FirmwareUpgrade::setTimeout(uint32_t timeoutMs) {
    impl->timeout = timeoutMs;
}

std::string KxFX20FirmwareUpgrade::getLastError() const {
    return impl->lastError;
}

// An empty path skips that piece, so two empty paths load nothing and return 0; a bitstream
// failure returns before the firmware is tried.
int KxFX20FirmwareUpgrade::LoadFromSeparateFiles(std::string fpgaPath, std::string fx20Path) {
    if (!fpgaPath.empty()) {
        const KxFX20BuildResult result = impl->builder.loadFpgaBitstream(fpgaPath);
        if (result != KxFX20BuildResult::SUCCESS) {
            impl->lastError = "Failed to load FPGA bitstream: " +
                              KxFX20ImageBuilder::buildResultToString(result);
            return -1;
        }
    }
    if (fx20Path.empty()) {
        return 0;
    }
    const KxFX20BuildResult result = impl->builder.loadFx20Firmware(fx20Path);
    if (result != KxFX20BuildResult::SUCCESS) {
        impl->lastError =
            "Failed to load FX20 firmware: " + KxFX20ImageBuilder::buildResultToString(result);
        return -1;
    }
    return 0;
}

int KxFX20FirmwareUpgrade::StartFX20FWUpgrade(std::string path,
                                              std::function<void(int)> progress) {
    KxLogger::info("[KxFX20] Starting firmware upgrade from combined image: {}", path);
    const KxFX20BuildResult result = impl->builder.loadCombinedImage(path);
    if (result != KxFX20BuildResult::SUCCESS) {
        return impl->Fail("Failed to load combined image: " +
                          KxFX20ImageBuilder::buildResultToString(result));
    }
    // Only the combined-image path runs validateAll, which also applies the size limits that
    // pieces taken from an image are otherwise not held to.
    if (!impl->builder.validateAll()) {
        return impl->Fail("Firmware validation failed");
    }
    return impl->programDevice(progress);
}

int KxFX20FirmwareUpgrade::StartFPGAUpgrade(std::string path, std::function<void(int)> progress) {
    KxLogger::info("[KxFX20] Starting FPGA upgrade: {}", path);
    const KxFX20BuildResult result = impl->builder.loadFpgaBitstream(path);
    if (result != KxFX20BuildResult::SUCCESS) {
        return impl->Fail("Failed to load FPGA bitstream: " +
                          KxFX20ImageBuilder::buildResultToString(result));
    }
    return impl->programDevice(progress);
}

int KxFX20FirmwareUpgrade::StartFX20OnlyUpgrade(std::string path,
                                                std::function<void(int)> progress) {
    // The format follows the extension, ignoring case: "fw.HEX" or "fw.ihx" is parsed as Intel
    // HEX, and anything else is read raw.
    const bool intelHex = KxFX20ImageBuilder::isHexFile(path);
    return StartFX20OnlyUpgrade(std::move(path), std::move(progress), intelHex);
}

int KxFX20FirmwareUpgrade::StartFX20OnlyUpgrade(std::string path,
                                                std::function<void(int)> progress,
                                                bool intelHex) {
    KxLogger::info("[KxFX20] Starting FX20-only upgrade: {}", path);
    const KxFX20BuildResult result = impl->builder.loadFx20Firmware(path, intelHex);
    if (result != KxFX20BuildResult::SUCCESS) {
        return impl->Fail("Failed to load FX20 firmware: " +
                          KxFX20ImageBuilder::buildResultToString(result));
    }
    return impl->programDevice(progress);
}
