/*
 * Programs the FX3 bridges of the Cypress device table with one image, into RAM, I2C EEPROM or SPI
 * flash. Both StartFX3FWUpgrade overloads forward to Upgrade, and the second one narrows the run
 * to one USB location. Upgrade checks the path and target, then opens the process-wide table with
 * retries and takes its handles so later table refills cannot close them. It runs the target's
 * download on each accepted device and sends a close request after each success.
 */
#include "firmware/KxFX3FirmwareUpgradeLinux.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/KxClock.h"
#include "core/KxInputFile.h"
#include "core/KxLogger.h"
#include "firmware/KxCyUsb.h"
#include "firmware/KxCypressDeviceUtilLinux.h"
#include "firmware/KxFX3Download.h"

// Every message of the download names the interface operation, whichever helper logs it.
#define FX3_ERROR(format, ...) \
    ::KxLogger::error("[{}][{}] " format, "StartFX3FWUpgrade", __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define FX3_INFO(format, ...) \
    ::KxLogger::info("[{}][{}] " format, "StartFX3FWUpgrade", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

// cyusb_open is tried this many times with a one-second sleep after each failure, so a missing
// device costs about five seconds before -19. A negative count, such as a library error, is
// retried as well and also ends as -19.
constexpr int kEnumerationAttempts = 5;
constexpr uint16_t kCypressVendorId = 0x04B4;
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kCloseRequest = 0xB1;

// Product ids of the bridges to program; any other device in the table is passed over without an
// error.
bool Accepted(uint16_t productId) {
    return productId == 0x4720 || productId == 0x00F3 || productId == 0x0053;
}

}  // namespace

int KxFX3FirmwareUpgradeLinux::StartFX3FWUpgrade(KX_FX3_FW_TARGET target, std::string path,
                                                 std::function<void(int)> progress) {
    return Upgrade(target, path, progress, nullptr);
}

int KxFX3FirmwareUpgradeLinux::StartFX3FWUpgrade(KX_FX3_FW_TARGET target, std::string path,
                                                 std::function<void(int)> progress,
                                                 const std::string& location) {
    return Upgrade(target, path, progress, &location);
}

int KxFX3FirmwareUpgradeLinux::Upgrade(KX_FX3_FW_TARGET target, const std::string& path,
                                       const std::function<void(int)>& progress,
                                       const std::string* location) {
    if (path.empty()) {
        FX3_ERROR("Firmware binary or target not specified");
        return -1;
    }
    {
        // Opened only to learn whether the file can be read; the scope closes it before the
        // download helpers open the path again. errno is copied before logging can change it.
        KxInputFile file(path);
        if (!file.IsOpen()) {
            const int error = errno;
            FX3_ERROR("Cannot open firmware file '{}': {}", path, std::strerror(error));
            return -1;
        }
    }
    if (target == KX_FX3_FW_TARGET::FW_TARGET_NONE) {
        FX3_ERROR("Firmware binary or target not specified");
        return -1;
    }

    int count = 0;
    for (int attempt = 1; attempt <= kEnumerationAttempts; ++attempt) {
        count = cyusb_open();
        if (count > 0) {
            break;
        }
        cyusb_close();
        FX3_ERROR("No devices found, attempt {} of {}", attempt, kEnumerationAttempts);
        kx::SleepFor(std::chrono::seconds(1));
    }
    if (count <= 0) {
        return -19;
    }
    FX3_INFO("Found {} device(s)", count);
    // The handles stay ours while the programmer search closes and refills the table.
    const KxCyUsbEnumeration enumeration = cyusb_take_enumeration();

    int result = 0;
    bool programmedAny = false;
    for (int index = 0; index < count; ++index) {
        libusb_device_handle* handle = enumeration.Handles()[static_cast<std::size_t>(index)];
        if (handle == nullptr) {
            FX3_ERROR("Error: Failed to get device");
            continue;
        }
        FX3_INFO("Found device {}", index);
        const uint16_t productId = cyusb_getproduct(handle);
        if (!Accepted(productId)) {
            continue;
        }
        // With a location, only the device whose KxCypressDeviceLocation string equals it is
        // programmed.
        if (location != nullptr && KxCypressDeviceLocation(libusb_get_device(handle)) != *location) {
            continue;
        }
        // Set once a device passes the filters, even if its download later fails; at the end it
        // decides between -19 and `result`.
        programmedAny = true;

        // A second open by vendor and product id, closed again at once, only confirms that the
        // library and the device are reachable; -13 or -19 from it ends the whole run.
        const int check = cyusb_open(kCypressVendorId, productId);
        cyusb_close();
        if (check == -13) {
            FX3_ERROR("Error in initializing libusb library");
            return -13;
        }
        if (check == -19) {
            FX3_ERROR("No devices found");
            return -19;
        }

        int code = 0;
        switch (target) {
            case KX_FX3_FW_TARGET::FW_TARGET_I2C:
                code = fx3_i2cboot_download(handle, path, progress);
                break;
            case KX_FX3_FW_TARGET::FW_TARGET_SPI:
                code = fx3_spiboot_download(handle, path, progress);
                break;
            case KX_FX3_FW_TARGET::FW_TARGET_RAM:
                code = fx3_usbboot_download(handle, path, progress);
                break;
            // An invalid target is seen only once a device has matched, so with no accepted device
            // the result is -19 rather than -22.
            default:
                FX3_ERROR("Error: Invalid target specified");
                cyusb_close();
                return -22;
        }
        if (code != 0) {
            FX3_ERROR("Error: FX3 firmware programming failed");
            // Codes 1 to 9 are printed as they are and any other code as -1, but `result` keeps
            // the real code.
            if (code >= 1 && code <= 9) {
                FX3_ERROR("Error: Firmware download failed unexpectedly with error code: {}", code);
            } else {
                FX3_ERROR("Error: Firmware download failed unexpectedly with error code: -1 "
                          "(unknown error)");
            }
            // One failed bridge does not stop the others; the caller learns of the first failure.
            if (result == 0) {
                result = code;
            }
            continue;
        }
        FX3_INFO("FX3 firmware programming completed");
        // After a successful download comes a 100 ms pause, then a vendor OUT request
        // kCloseRequest with one zero byte and a 1000 ms timeout; its outcome is not checked.
        kx::SleepFor(std::chrono::milliseconds(100));
        unsigned char data = 0;
        cyusb_control_transfer(handle, kVendorOut, kCloseRequest, 0, 0, &data, 1, 1000);
    }
    cyusb_close();
    // A count above 0 with no accepted device, or none at `location`, also gives -19.
    if (!programmedAny) {
        FX3_ERROR("No devices found");
        return -19;
    }
    return result;
}
