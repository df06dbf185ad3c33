/*
 * Test doubles for the camera layer: a bare maker camera that only answers fixed sensor-format
 * register addresses, a recording subclass that logs each image-control get and set and answers
 * from canned values and registers, and a USB camera that installs its control directly and routes
 * AP1302 and flip access through the extension unit. Tests fill the public maps and sets of
 * RecordingCamera first, run the code under test, then inspect calls and registerReads.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cameras/KxKestroCamera.h"
#include "cameras/KxKestroUVCCamera.h"
#include "platform/linux/UVCCameraControlLinux.h"

namespace test {

// A maker camera of no family: the base's own operations and nothing else.
class BareCamera : public KxKestroCamera {
public:
    explicit BareCamera(cameraInfo info) : KxKestroCamera(std::move(info), 0x3D, 0x54) {}
    uint8_t GetSensorFormatDeviceAddr() override { return sensorDeviceAddress; }
    // Fixed register addresses; seeding RecordingCamera::registers at these keys lets
    // GenericI2CRead answer them.
    uint16_t GetWidthRegisterAddr() const override { return 0x3100; }
    uint16_t GetHeightRegisterAddr() const override { return 0x3102; }
    uint16_t GetFormatRegisterAddr() const override { return 0x3104; }
};

// A family stand-in that records every image-control call the ISP layer makes, answers getters
// from `values`, and answers the sensor-format registers from `registers`.
class RecordingCamera : public BareCamera {
public:
    struct Call {
        std::string name;
        double value;
    };

    explicit RecordingCamera(cameraInfo info) : BareCamera(std::move(info)) {}

    // Gets appear only when they succeed; sets appear always, even when they then fail.
    std::vector<Call> calls;
    std::map<std::string, double> values;  // by control name, e.g. "Gamma"
    std::set<std::string> failing;         // operations that answer -1, e.g. "SetGamma"
    std::map<uint16_t, uint16_t> registers;
    // Only successful reads are added, in order.
    std::vector<uint16_t> registerReads;

    // Writes the base's cachedFlipMode directly, so a test can start from any cached mode.
    void SetCachedFlipMode(int mode) { cachedFlipMode = mode; }

    std::vector<std::string> CallNames() const {
        std::vector<std::string> names;
        for (const Call& call : calls) {
            names.push_back(call.name);
        }
        return names;
    }

    int GenericI2CRead(uint8_t address, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* data) override {
        // The lookup uses only the low 16 bits of reg.
        auto found = registers.find(static_cast<uint16_t>(reg));
        // Only a two-byte read of a two-byte register at the sensor's own address is answered;
        // anything else, or an unseeded register, returns -1 without recording.
        if (address != sensorDeviceAddress || registerLength != 2 || length != 2 ||
            found == registers.end()) {
            return -1;
        }
        registerReads.push_back(static_cast<uint16_t>(reg));
        // High byte first: a stored 0x1234 comes back as data[0] = 0x12, data[1] = 0x34.
        data[0] = static_cast<uint8_t>(found->second >> 8);
        data[1] = static_cast<uint8_t>(found->second);
        return 0;
    }

// The getter fails before recording when listed in failing; otherwise it reads values by name (a
// missing name is inserted as 0), converts to Type (an int control truncates 2.7 to 2) and sets
// flag 1. The setter never updates values, so a later get still returns the seeded value.
#define KX_RECORD_CONTROL(Name, Type)                    \
    int Get##Name(Type& value, int& flag) override {     \
        if (failing.count("Get" #Name) != 0) {           \
            return -1;                                   \
        }                                                \
        value = static_cast<Type>(values[#Name]);        \
        flag = 1;                                        \
        calls.push_back({"Get" #Name, double(value)});   \
        return 0;                                        \
    }                                                    \
    int Set##Name(Type value) override {                 \
        calls.push_back({"Set" #Name, double(value)});   \
        return failing.count("Set" #Name) != 0 ? -1 : 0; \
    }

    KX_RECORD_CONTROL(ExposureMode, int)
    KX_RECORD_CONTROL(Exposure, int)
    KX_RECORD_CONTROL(ExposureMinimum, int)
    KX_RECORD_CONTROL(ExposureMaximum, int)
    KX_RECORD_CONTROL(Gain, int)
    KX_RECORD_CONTROL(BacklightCompensation, double)
    KX_RECORD_CONTROL(WhiteBalanceMode, int)
    KX_RECORD_CONTROL(WhiteBalanceTemperature, int)
    KX_RECORD_CONTROL(Brightness, double)
    KX_RECORD_CONTROL(Gamma, double)
    KX_RECORD_CONTROL(Saturation, double)
    KX_RECORD_CONTROL(Contrast, double)
    KX_RECORD_CONTROL(Sharpness, double)
    KX_RECORD_CONTROL(Denoise, double)
    KX_RECORD_CONTROL(DigitalZoom, double)
    KX_RECORD_CONTROL(Pan, double)
    KX_RECORD_CONTROL(Tilt, double)
    KX_RECORD_CONTROL(SpecialEffects, int)
    KX_RECORD_CONTROL(Flip, int)
    KX_RECORD_CONTROL(JPEGQuality, int)
    KX_RECORD_CONTROL(FlickMode, int)
    KX_RECORD_CONTROL(TriggerMode, int)
    KX_RECORD_CONTROL(eHDRMode, int)
    KX_RECORD_CONTROL(eHDRMinimum, int)
    KX_RECORD_CONTROL(eHDRMaximum, int)
    KX_RECORD_CONTROL(eHDRRatioMin, int)
    KX_RECORD_CONTROL(eHDRRatioMax, int)
    KX_RECORD_CONTROL(eHDRAtmWeight, double)
    KX_RECORD_CONTROL(eHDRAtmMax, double)

#undef KX_RECORD_CONTROL
};

// The USB transport with its control attached directly, so tests reach the extension unit
// without a streamer. AP1302 registers go through selector 5 as the AP1302 cameras send them,
// and the flip mode is the MCU's word at 0x3162, so the sensor access and Open have a family's
// answers to work with.
class UvcTestCamera : public KxKestroUVCCamera {
public:
    UvcTestCamera(cameraInfo info, uint8_t sensorAddress, uint8_t headerAddress, uint16_t headerReg)
        : KxKestroUVCCamera(std::move(info), sensorAddress, headerAddress, headerReg) {}

    // Builds a Linux UVC control from the camera's info and installs it, with no streamer
    // involved.
    void AttachControl() { InstallControl(std::make_shared<UVCCameraControlLinux>(info)); }
    bool SmallTunnelPayload() const { return smallTunnelPayload; }
    int CachedFlipMode() const { return cachedFlipMode; }
    void SetCachedFlipMode(int mode) { cachedFlipMode = mode; }
    // Incremented before the read, so failed flip reads are counted too.
    int flipReads = 0;

    int AP1302I2CRead(uint16_t reg, uint16_t& value) override {
        // Byte 0 is 0x01 here and 0x00 in the write; bytes 1 and 2 hold the register high byte
        // first, bytes 3 and 4 the value. Reading 0x0010 sends {0x01, 0x00, 0x10, 0, 0}.
        uint8_t request[5] = {0x01, uint8_t(reg >> 8), uint8_t(reg), 0, 0};
        // A set of the request then a get into the same buffer; either failing returns -1 and
        // leaves value untouched.
        if (SetExtensionUnitCurrent(kSelectorAP1302, request, 5) != 0 ||
            GetExtensionUnitCurrent(kSelectorAP1302, request, 5) != 0) {
            return -1;
        }
        // Answer bytes 0xBE, 0xEF give 0xBEEF.
        value = static_cast<uint16_t>((request[3] << 8) | request[4]);
        return 0;
    }

    int AP1302I2CWrite(uint16_t reg, uint16_t value) override {
        uint8_t request[5] = {0x00, uint8_t(reg >> 8), uint8_t(reg), uint8_t(value >> 8),
                              uint8_t(value)};
        // The extension-unit status is returned unchanged, not mapped to -1.
        return SetExtensionUnitCurrent(kSelectorAP1302, request, 5);
    }

    int GetFlip(int& value, int& flag) override {
        ++flipReads;
        uint8_t word[2] = {};
        // Any nonzero status from the generic read becomes -1; a success always reports flag 0.
        if (GenericI2CRead(0x48, 2, 0x3162, 2, word) != 0) {
            return -1;
        }
        value = (word[0] << 8) | word[1];
        flag = 0;
        return 0;
    }
};

}  // namespace test
