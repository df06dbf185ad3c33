/*
 * Puts the MCU into or out of its bootloader for a camera known only by I2C bus and address. The
 * sensor driver's BSL-mode control is tried first. Entering the bootloader then falls back to the
 * configured hook command, which runs without a shell and learns the bus through I2C_BUS.
 */
#include "cameras/KxZEPSI2CUpgradeCamera.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/CameraControl.h"
#include "core/KxLogger.h"
#include "platform/linux/ChildProcess.h"

namespace {

constexpr int kTimeoutExitStatus = 124;

// Splits at runs of spaces and tabs and never yields empty words: " a  b" gives a and b, and blank
// text gives nothing. When the last word runs to the end, at becomes npos and the next search ends
// the loop.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string::npos) {
            break;
        }
        const std::size_t end = text.find_first_of(" \t", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

}  // namespace

// The parameter was moved into the base, so the bus is read from the member this->info, and only
// its low byte is kept.
KxZEPSI2CUpgradeCamera::KxZEPSI2CUpgradeCamera(cameraInfo info, unsigned char i2cAddress,
                                               const std::string& hookCommand)
    : KxKestroMIPICamera(std::move(info), i2cAddress, i2cAddress),
      hookCommand(hookCommand),
      i2cBusNumber(static_cast<unsigned char>(this->info.i2cBus & 0xFF)) {}

KxZEPSI2CUpgradeCamera::~KxZEPSI2CUpgradeCamera() = default;

bool KxZEPSI2CUpgradeCamera::HasControlRoute() const {
    return control != nullptr && !info.sensorEntityName.empty();
}

int KxZEPSI2CUpgradeCamera::GetBSLMode(unsigned char& mode) {
    mode = 0;
    if (HasControlRoute()) {
        v4l2_control request{kControlBSLMode, 0};
        if (control->GetV4L2Control(&request) == 0) {
            // Only the low byte counts; a failed read leaves mode at 0.
            mode = static_cast<unsigned char>(request.value & 0xFF);
        }
    }
    return 0;
}

int KxZEPSI2CUpgradeCamera::SetBSLMode(unsigned char mode) {
    if (HasControlRoute()) {
        v4l2_control request{kControlBSLMode, mode};
        if (control->SetV4L2Control(&request) == 0) {
            return 0;
        }
        KXLOG_WARN("Failed to set BSL mode via subdev, fallback to hook.");
    }
    // Only entering the bootloader (mode 1) has a fallback; a failed control write for mode 0 is
    // just logged.
    if (mode == 1 && !hookCommand.empty() && !RunBSLHookCommand()) {
        KXLOG_WARN(
            "BSL hook command failed, continue and rely on subsequent ping to verify BSL "
            "state.");
    }
    return 0;
}

bool KxZEPSI2CUpgradeCamera::RunBSLHookCommand() {
    ChildProcessOptions options;
    options.captureOutput = false;
    options.environment = {{"I2C_BUS", std::to_string(i2cBusNumber)}};
    const ChildProcessResult result = RunChildProcess(SplitWords(hookCommand), options);
    if (!result.started) {
        KXLOG_ERROR("BSL hook command failed to execute: {}. command: {}",
                    std::strerror(result.startError), hookCommand);
        return false;
    }
    // A hook ended by a signal is reported before its exit code is looked at.
    if (result.signal != 0) {
        KXLOG_ERROR("BSL hook command terminated by signal {}. command: {}", result.signal,
                    hookCommand);
        return false;
    }
    if (result.exitCode == 0) {
        return true;
    }
    // Every non-zero status counts as failure; the timeout status only lowers the log level.
    if (result.exitCode == kTimeoutExitStatus) {
        KXLOG_WARN("BSL hook command exited with timeout code {}. command: {}", result.exitCode,
                   hookCommand);
    } else {
        KXLOG_ERROR("BSL hook command exited with code {}. command: {}", result.exitCode,
                    hookCommand);
    }
    return false;
}
