#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cameras/KxKestroCamera.h"
#include "cameras/TestCameras.h"
#include "core/CameraControl.h"
#include "core/CameraStreamer.h"
#include "profiles/ZEPIOSPProfile.h"
#include "profiles/ZEPSOSPProfile.h"
#include "sim/I2cRegisterMap.h"

namespace test {

// A control that takes every V4L2 control write and records it.
class RecordingControl : public CameraControl {
public:
    using CameraControl::CameraControl;
    std::vector<std::pair<uint32_t, int32_t>> writes;

    int SetV4L2Control(v4l2_control* control) override {
        writes.emplace_back(control->id, control->value);
        return 0;
    }
};

// A streamer that only lists formats.
class ListingStreamer : public CameraStreamer {
public:
    explicit ListingStreamer(cameraInfo info) : CameraStreamer(std::move(info)) {}
    std::vector<KxFormat> formats;
    int listCalls = 0;

    int GetFormatList(std::vector<KxFormat>& list) override {
        ++listCalls;
        list = formats;
        return 0;
    }
    int GetImage(uint8_t*, int*, uint16_t) override { return -1; }
    int GetImageBounded(FrameDestination&, int*, uint16_t) override { return -1; }
    int SetFormat(KxFormat) override { return -1; }
    int StartStreaming() override { return -1; }
    int StopStreaming() override { return -1; }
};

// A maker camera for the profile's activations: lists `formats` (or fails to), records the
// formats set and the frame-rate limits, records every ISP control the ISP layer reaches (see
// RecordingCamera), and takes the UVC controls on a recording control.
class ProfileCamera : public RecordingCamera {
public:
    explicit ProfileCamera(cameraInfo info) : RecordingCamera(std::move(info)) {
        control = std::make_shared<RecordingControl>(this->info);
    }

    std::vector<KxFormat> formats;
    bool listFails = false;
    int setFormatResult = -1;
    std::vector<KxFormat> formatsSet;
    std::vector<int> maxFpsSet;

    const RecordingControl& Control() const {
        return static_cast<const RecordingControl&>(*KxCamera::GetControl());
    }

    int GetFormatList(std::vector<KxFormat>& list) override {
        if (listFails) {
            return -1;
        }
        list = formats;
        return 0;
    }
    int SetFormat(KxFormat format) override {
        formatsSet.push_back(format);
        return setFormatResult;
    }
    int SetMaxFPS(uint8_t fps) override {
        maxFpsSet.push_back(fps);
        return 0;
    }
};

// A MIPI maker camera whose I2C operations reach one register map (the MCU at the camera's
// `i2cAddress`) instead of a bus, with its stored-profile reader and, once given, a streamer
// that lists formats. The header version is read as the MIPI cameras read it, at 0x4000.
class MipiProfileCamera : public KxKestroCamera {
public:
    explicit MipiProfileCamera(cameraInfo info)
        : KxKestroCamera(info, info.i2cAddress, info.i2cAddress) {
        ospProfile = std::make_unique<ZEPSOSPProfile>(this);
    }

    // No family gate here: these cameras stand for a family that has passed its own.
    int GetOSPProfileConfig(std::string& json) override { return ReadStoredProfile(json); }
    int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) override {
        return ReadStoredProfileFlag(flag);
    }
    int SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) override {
        return WriteStoredProfileFlag(flag);
    }

    std::shared_ptr<sim::I2cRegisterMap> mcu = std::make_shared<sim::I2cRegisterMap>(2);
    // Which I2C operations fail, counted from 0 over reads and writes together.
    std::set<int> failingCalls;
    int calls = 0;

    ListingStreamer& AttachStreamer() {
        streamer = std::make_unique<ListingStreamer>(info);
        return static_cast<ListingStreamer&>(*streamer);
    }

    int GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* data) override {
        if (!Reachable(address, registerLength)) {
            return -1;
        }
        std::vector<uint8_t> bytes;
        if (!mcu->Write({uint8_t(reg >> 8), uint8_t(reg)}) || !mcu->Read(length, bytes)) {
            return -1;
        }
        std::copy(bytes.begin(), bytes.end(), data);
        return 0;
    }
    int GenericI2CWrite(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                        uint8_t* data) override {
        if (!Reachable(address, registerLength)) {
            return -1;
        }
        std::vector<uint8_t> bytes(2 + std::size_t{length});
        bytes[0] = uint8_t(reg >> 8);
        bytes[1] = uint8_t(reg);
        std::copy(data, data + length, bytes.begin() + 2);
        return mcu->Write(bytes) ? 0 : -1;
    }
    int GetHeaderVersion(uint8_t& version) override {
        return GenericI2CRead(info.i2cAddress, 2, 0x4000, 1, &version);
    }
    uint8_t GetSensorFormatDeviceAddr() override { return info.i2cAddress; }
    uint16_t GetWidthRegisterAddr() const override { return 0x3100; }
    uint16_t GetHeightRegisterAddr() const override { return 0x3102; }
    uint16_t GetFormatRegisterAddr() const override { return 0x3104; }

private:
    bool Reachable(uint8_t address, uint8_t registerLength) {
        const int call = calls++;
        return address == info.i2cAddress && registerLength == 2 && failingCalls.count(call) == 0;
    }
};

// A maker USB camera that keeps a stored profile, laid out as one of the two families keeps it:
// the MCU cameras at the MCU (0x48, header at 0x4000), the AP1302 cameras in the boot-data
// EEPROM (0x54, header at 0). Its control is attached without a streamer.
class StoredProfileUsbCamera : public UvcTestCamera {
public:
    enum class Family { MCU, AP1302 };

    StoredProfileUsbCamera(cameraInfo info, Family family)
        : UvcTestCamera(std::move(info), family == Family::MCU ? 0x48 : 0x3D,
                        family == Family::MCU ? 0x48 : 0x54,
                        family == Family::MCU ? 0x4000 : 0x0000) {
        if (family == Family::MCU) {
            ospProfile = std::make_unique<ZEPSOSPProfile>(this);
        } else {
            ospProfile = std::make_unique<ZEPIOSPProfile>(this);
        }
        AttachControl();
    }

    // No family gate here: these cameras stand for a family that has passed its own.
    int GetOSPProfileConfig(std::string& json) override { return ReadStoredProfile(json); }
    int GetOSPProfileFlag(KX_OSP_PROFILE_FLAG& flag) override {
        return ReadStoredProfileFlag(flag);
    }
    int SetOSPProfileFlag(KX_OSP_PROFILE_FLAG flag) override {
        return WriteStoredProfileFlag(flag);
    }

    // A header version that reads, with a full header that does not.
    bool failFullHeader = false;

    int GetBootdataHeaderV3(std::unique_ptr<KxHeaderV3>& header) override {
        return failFullHeader ? -1 : UvcTestCamera::GetBootdataHeaderV3(header);
    }
};

}  // namespace test
