#pragma once

// Shared pieces of the MCU flash-writing tests: images for each MCU, the maker cameras with the
// simulated MCU in front, and flash comparisons.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cameras/KxQLSCamera.h"
#include "cameras/KxZEPSCamera.h"
#include "firmware/KxCalibrationBlock.h"
#include "sim/FakeUdevadm.h"
#include "sim/FirmwareFiles.h"
#include "sim/LogCapture.h"
#include "sim/MakerMipiCamera.h"
#include "sim/MakerUsbCamera.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"
#include "sim/VirtualClock.h"

namespace mcu_test {

inline KxIntrinsics Calibration(float scale = 1.0f) {
    KxIntrinsics intrinsics;
    intrinsics.w = 1920;
    intrinsics.h = 1080;
    intrinsics.fx = 1000.5f * scale;
    intrinsics.fy = 999.25f * scale;
    intrinsics.cx = 960.0f;
    intrinsics.cy = 540.0f;
    intrinsics.coeffs[0] = -0.25f;
    intrinsics.coeffs[1] = 0.125f;
    intrinsics.coeffs[2] = 0.0f;
    intrinsics.coeffs[3] = 0.001f;
    intrinsics.coeffs[4] = -0.002f;
    return intrinsics;
}

inline std::vector<uint8_t> BlockBytes(const KxIntrinsics& intrinsics) {
    const KxCalibrationBlock::Block block = KxCalibrationBlock::Build(intrinsics);
    return {block.begin(), block.end()};
}

// A TI image: control at 0x8000, boot data at 0x1E000, product information at 0x1FC00 and the
// calibration block at 0x1F800.
inline sim::McuImage TIImage(std::size_t controlLength = 300, std::size_t bootdataLength = 200,
                             uint32_t bootdataAddress = 0x1E000) {
    sim::McuImage image;
    image.control = {0x8000, sim::PatternBytes(controlLength, 11), {}};
    image.bootdata = {bootdataAddress, sim::PatternBytes(bootdataLength, 12), {}};
    image.productInfo = sim::McuImageSection{0x1FC00, sim::PatternBytes(16, 13), {}};
    image.calibration = sim::McuImageSection{0x1F800, BlockBytes(Calibration(2.0f)), {}};
    return image;
}

// An NXP image: control from 0 (over the first page and the protected gap), boot data at
// 0x3E000, product information at 0x3FC00 and the calibration block at 0x3F800.
inline sim::McuImage NXPImage(std::size_t controlLength = 0x900, std::size_t bootdataLength = 100) {
    sim::McuImage image;
    image.control = {0x0, sim::PatternBytes(controlLength, 21), {}};
    image.bootdata = {0x3E000, sim::PatternBytes(bootdataLength, 22), {}};
    image.productInfo = sim::McuImageSection{0x3FC00, sim::PatternBytes(16, 23), {}};
    image.calibration = sim::McuImageSection{0x3F800, BlockBytes(Calibration(3.0f)), {}};
    return image;
}

inline std::vector<uint8_t> FlashBytes(const std::vector<uint8_t>& flash, uint32_t address,
                                       std::size_t length) {
    return {flash.begin() + address, flash.begin() + address + length};
}

// Distinct bytes in the product-information and calibration areas, which an upgrade must keep.
inline void FillKeptAreas(std::vector<uint8_t>& flash, uint32_t calibrationAddress) {
    const std::vector<uint8_t> kept = sim::PatternBytes(0x800, 99);
    std::copy(kept.begin(), kept.end(), flash.begin() + calibrationAddress);
}

// A QLS (USB) or ZEPS (MIPI) camera over the simulated MCU, opened, with the TI or NXP MCU.
class McuCameraWorld {
public:
    McuCameraWorld(bool mipi, bool nxp) : mipi_(mipi) {
        if (mipi) {
            mipiWorld_ = sim::AddMakerMipiCamera(system_);
            mcu = mipiWorld_.mcu;
            bus = mipiWorld_.bus;
            camera = std::make_shared<KxZEPSCamera>(mipiWorld_.record);
            camera->InstallControl(mipiWorld_.MakeControl());
            mcuAddress = mipiWorld_.record.i2cAddress;
        } else {
            usbWorld_ = sim::AddMakerUsbCamera(system_);
            mcu = usbWorld_.mcu;
            bus = usbWorld_.bus;
            auto qls = std::make_shared<KxQLSCamera>(usbWorld_.record);
            EXPECT_EQ(qls->Open(), 0);
            camera = qls;
            mcuAddress = 0x48;
        }
        mcu->SetMcuType(nxp ? 1 : 0);
        clock.ClearSleeps();
        bus->ClearMessages();
        mcu->ClearAccesses();
    }

    std::string WriteImage(const sim::McuImage& image, const std::string& name = "image.bin") {
        sim::WriteBytes(dir / name, image.Build());
        return dir / name;
    }

    std::vector<uint8_t>& TIFlash() { return mcu->TIBootloader().Flash(); }
    std::vector<uint8_t>& NXPFlash() { return mcu->NXPBootloader().Flash(); }
    bool Mipi() const { return mipi_; }
    sim::MakerUsbCameraWorld& Usb() { return usbWorld_; }
    sim::MakerMipiCameraWorld& MipiWorld() { return mipiWorld_; }

    sim::SimSystem system_;
    sim::EmptyPath noUdevadm;
    sim::VirtualClock clock;
    sim::TempDir dir;
    std::shared_ptr<sim::SimMcu> mcu;
    std::shared_ptr<sim::I2cBus> bus;
    std::shared_ptr<KxKestroCamera> camera;
    uint8_t mcuAddress = 0;

private:
    bool mipi_;
    sim::MakerUsbCameraWorld usbWorld_;
    sim::MakerMipiCameraWorld mipiWorld_;
};

// The progress values a flow reported: each greater than the one before, the first (0) once,
// 100 last.
inline void ExpectProgressOfASuccess(const std::vector<int>& values) {
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 100);
    for (std::size_t i = 1; i < values.size(); ++i) {
        EXPECT_GT(values[i], values[i - 1]) << "at " << i;
    }
}

}  // namespace mcu_test
