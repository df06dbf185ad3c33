/*
 * Implements the reader's shared steps: the boot-data header version gate, writing the profile
 * flag, and turning a stored record into profile JSON. Writing first checks the version, then goes
 * through the USB extension unit on USB cameras or does a read-modify-write of one MCU register
 * otherwise. BuildOSPProfileConfig probes the stream formats once, asks the family's
 * GetOSPProfilePrivate for the record, and hands it with the YUY2 finding to SensorProfileToJson.
 */
#include "profiles/OSPProfile.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "cameras/KxKestroCamera.h"
#include "cameras/KxKestroUVCCamera.h"
#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"

namespace {

// The MCU register of a MIPI camera whose first byte is the profile flag; the second byte
// belongs to other settings and must survive the write.
constexpr uint32_t kMipiFlagRegister = 0x3178;
constexpr uint8_t kMinimumHeaderVersion = 3;

}  // namespace

OSPProfile::OSPProfile(KxKestroCamera* camera) : camera(camera) {}

OSPProfile::~OSPProfile() = default;

bool OSPProfile::HeaderSupportsProfile(const char* function, int line) {
    uint8_t version = 0;
    // Set back to 0 on failure, so a value the failed call may have left behind cannot pass the
    // check.
    if (camera->GetHeaderVersion(version) < 0) {
        version = 0;
    }
    if (version < kMinimumHeaderVersion) {
        KxLogger::error("[{}][{}] OSP profile only support header v3 or higher.", function, line);
        return false;
    }
    return true;
}

int OSPProfile::SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) {
    if (!HeaderSupportsProfile(__func__, __LINE__)) {
        return -1;
    }
    // Any interface other than USB takes the I2C path, not only MIPI.
    if (camera->GetInfo().interfaceType != KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB) {
        return SetOSPProfileFlagMIPI(flag);
    }
    return SetOSPProfileFlagUVC(flag);
}

int OSPProfile::SetOSPProfileFlagUVC(KX_OSP_PROFILE_FLAG flag) {
    uint8_t data = static_cast<uint8_t>(static_cast<int>(flag));
    uvc_xu_control_query query{};
    query.unit = KxKestroUVCCamera::kExtensionUnit;
    query.selector = KxKestroUVCCamera::kSelectorProfileFlag;
    query.query = UVC_SET_CUR;
    query.size = 1;
    query.data = &data;
    // The qualified name calls KxCamera's GetControl directly, skipping any override in the
    // camera's own class; a null control fails like a refused query.
    const std::shared_ptr<CameraControl>& control = camera->KxCamera::GetControl();
    if (!control || control->SetExtensionUnit(&query) < 0) {
        KXLOG_ERROR("Set OSP profile flag failed.");
        return -1;
    }
    kx::SleepFor(std::chrono::milliseconds(100));
    return 0;
}

int OSPProfile::SetOSPProfileFlagMIPI(KX_OSP_PROFILE_FLAG flag) {
    const uint8_t address = camera->GetInfo().i2cAddress;
    uint8_t word[2] = {};
    if (camera->GenericI2CRead(address, 2, kMipiFlagRegister, 2, word) != 0) {
        KXLOG_ERROR("Check Profile Fail!");
        return -1;
    }
    // Only byte 0 is replaced. A failed first read returns before any write, so byte 1 is never
    // written from a guess.
    word[0] = static_cast<uint8_t>(static_cast<int>(flag));
    if (camera->GenericI2CWrite(address, 2, kMipiFlagRegister, 2, word) != 0) {
        KXLOG_ERROR("Set Profile Fail!");
        return -1;
    }
    kx::SleepFor(std::chrono::milliseconds(50));
    uint8_t readBack[2] = {};
    if (camera->GenericI2CRead(address, 2, kMipiFlagRegister, 2, readBack) != 0) {
        KXLOG_ERROR("Readback Profile Fail!");
        return -1;
    }
    // The read-back is only logged: a byte that differs from flag still returns 0, and only a
    // failed read fails.
    KXLOG_DEBUG("readback 0x3178:0x{:02x}{:02x}", readBack[0], readBack[1]);
    kx::SleepFor(std::chrono::milliseconds(100));
    return 0;
}

void OSPProfile::ProbeFormats() {
    if (probed ||
        camera->GetInfo().interfaceType != KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        return;
    }
    CameraStreamer* streamer = camera->GetStreamer();
    if (streamer == nullptr) {
        return;
    }
    // Marked only once a streamer exists, so a call made before the streamer is set up probes
    // again later; an empty format list leaves yuy2 false.
    probed = true;
    std::vector<KxFormat> formats;
    streamer->GetFormatList(formats);
    yuy2 = std::any_of(formats.begin(), formats.end(), [](const KxFormat& format) {
        return format.format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
    });
}

int OSPProfile::BuildOSPProfileConfig(std::string& json, KxSensorProfileSource source) {
    ProbeFormats();
    std::unique_ptr<KxSensorProfile> record;
    // A failed read or an empty record leaves json unchanged.
    if (GetOSPProfilePrivate(record) != 0 || !record) {
        return -1;
    }
    json = SensorProfileToJson(*record, source, yuy2);
    return 0;
}
