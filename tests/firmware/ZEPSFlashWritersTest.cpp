/*
 * Tests the flash-writing paths of a camera over McuCameraWorld, which simulates a TI or an NXP
 * MCU together with its bootloader and flash. The tests cover which bootloader client an upgrade
 * uses, given the MCU's type and version answers, and the rejection of bad or mismatched images
 * before any bus traffic. They also check that calibration and product-information sections land
 * at their flash addresses and that a failed upgrade can be rerun. Each test builds its own world
 * from two flags, MIPI and NXP, writes image files into the world's folder and checks flash bytes,
 * bootloader packets and log lines. Return codes differ by failure: -2 for an unusable image file,
 * -8 for a failure during flashing and -1 for other refusals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/usb/video.h>

#include <string>
#include <vector>

#include "firmware/KxZEPSFirmwareUpgrade.h"
#include "McuFlashWorld.h"

namespace {

using mcu_test::McuCameraWorld;

// Compares size, focal length, principal point and all five coefficients exactly; the distortion
// model is not compared.
bool SameIntrinsics(const KxIntrinsics& a, const KxIntrinsics& b) {
    return a.w == b.w && a.h == b.h && a.fx == b.fx && a.fy == b.fy && a.cx == b.cx &&
           a.cy == b.cy && std::equal(a.coeffs, a.coeffs + 5, b.coeffs);
}

}  // namespace

// Which client an upgrade goes through, by what the camera's MCU answers.
TEST(ZEPSFlashWriters, RecoveryMatrix) {
    struct Case {
        const char* name;
        bool nxpMcu;
        bool typeUnreadable;
        bool versionZero;
        uint8_t typeByte;
        int result;
        bool recoveryWarning;
        bool tiTried;
        bool nxpUsed;
    };
    // When the type read fails, the upgrade logs recovery mode and tries TI first. A silent NXP
    // MCU is then reached by falling back to NXP. Version zero also starts with TI, but without
    // the warning. An unknown type is refused with -1 unless the version is zero; in that case the
    // TI path is taken and succeeds.
    const Case cases[] = {
        {"TI answers", false, false, false, 0, 0, false, true, false},
        {"NXP answers", true, false, false, 1, 0, false, false, true},
        {"TI silent", false, true, false, 0, 0, true, true, false},
        {"NXP silent: TI first, then NXP", true, true, false, 1, 0, true, true, true},
        {"NXP with version zero: TI first", true, false, true, 1, 0, false, true, true},
        {"unknown MCU type", false, false, false, 2, -1, false, false, false},
        {"unknown MCU type, version zero", false, false, true, 2, 0, false, true, false},
    };
    for (const Case& c : cases) {
        McuCameraWorld world(false, c.nxpMcu);
        world.mcu->SetMcuType(c.typeByte);
        if (c.typeUnreadable) {
            world.mcu->FailReadsAt(0x3020);
        }
        if (c.versionZero) {
            world.mcu->SetFirmwareVersion({0, 0, 0, 0});
        }
        // The image always matches the simulated MCU, so only the choice of client decides the
        // outcome.
        const sim::McuImage image = c.nxpMcu ? mcu_test::NXPImage() : mcu_test::TIImage();
        sim::LogCapture log;
        EXPECT_EQ(world.camera->UpgradeSensorFW(world.WriteImage(image), nullptr), c.result)
            << c.name;
        EXPECT_EQ(log.Contains("] Upgrade firmware in recovery mode."), c.recoveryWarning)
            << c.name;
        // TI counts as tried if its mode change was logged or its bootloader received packets,
        // because a TI attempt on an NXP MCU may fail before sending any packet.
        const bool tiTried =
            log.Contains("BSL mode") || !world.mcu->TIBootloader().Packets().empty();
        EXPECT_EQ(tiTried, c.tiTried) << c.name;
        EXPECT_EQ(!world.mcu->NXPBootloader().Packets().empty(), c.nxpUsed) << c.name;
    }
}

// After a fallback the camera counts as NXP: the next upgrade goes there directly, unless the
// version still reads zero.
TEST(ZEPSFlashWriters, FallbackTypeIsKept) {
    McuCameraWorld world(false, true);
    world.mcu->FailReadsAt(0x3020);
    const std::string path = world.WriteImage(mcu_test::NXPImage());
    ASSERT_EQ(world.camera->UpgradeSensorFW(path, nullptr), 0);
    // Counts the messages recorded by Sent(12) after the first upgrade, which used the fallback,
    // so the second upgrade can be measured on its own.
    const std::size_t switches = world.Usb().Sent(12).size();
    sim::LogCapture log;
    ASSERT_EQ(world.camera->UpgradeSensorFW(path, nullptr), 0);
    EXPECT_FALSE(log.Contains("retrying BSL mode change"));
    // The NXP client's entry and exit only.
    EXPECT_EQ(world.Usb().Sent(12).size(), switches + 2);
}

TEST(ZEPSFlashWriters, BadImagesNeverReachTheCamera) {
    McuCameraWorld world(false, false);
    sim::McuImage outside = mcu_test::TIImage();
    // Moving the boot data to 0x1FFF0 makes the image fail type detection, like the missing file
    // and the 3-byte file.
    outside.bootdata.address = 0x1FFF0;
    // The third path comes from a lambda that is called at once: it writes a 3-byte file and
    // returns that file's path.
    const std::string files[] = {world.dir / "missing.bin", world.WriteImage(outside, "o.bin"),
                                 [&] {
                                     sim::WriteBytes(world.dir / "short.bin", {1, 2, 3});
                                     return world.dir / "short.bin";
                                 }()};
    sim::LogCapture log;
    for (const std::string& file : files) {
        EXPECT_EQ(world.camera->UpgradeSensorFW(file, nullptr), -2) << file;
        EXPECT_EQ(world.camera->WriteIntrinsicsFromBinary(file), -1) << file;
        EXPECT_EQ(world.camera->FlashProductInfo(file), -1) << file;
    }
    // Three files times three entry points give nine refusals, and each of them is logged once.
    EXPECT_EQ(log.Count("] Failed to detect firmware type from image."), 9);
    // No bus message at all proves that every file was rejected before the camera was contacted.
    EXPECT_TRUE(world.bus->Messages().empty());
}

// The calibration written from a record comes back through the MCU's registers once it runs its
// application again.
TEST(ZEPSFlashWriters, WriteIntrinsicsRoundTrip) {
    for (bool nxp : {false, true}) {
        for (bool mipi : {false, true}) {
            McuCameraWorld world(mipi, nxp);
            const KxIntrinsics written = mcu_test::Calibration(1.5f);
            ASSERT_EQ(world.camera->WriteIntrinsics(written), 0) << nxp << mipi;
            // The calibration block is at 0x3F800 in NXP flash and at 0x1F800 in TI flash, and
            // 1024 bytes of it are compared.
            const std::vector<uint8_t>& flash = nxp ? world.NXPFlash() : world.TIFlash();
            EXPECT_EQ(mcu_test::FlashBytes(flash, nxp ? 0x3F800 : 0x1F800, 1024),
                      mcu_test::BlockBytes(written));
            KxIntrinsics read;
            // Reading back through the registers checks that the MCU runs its application again
            // after the write.
            ASSERT_EQ(world.camera->GetIntrinsics(read), 0) << nxp << mipi;
            EXPECT_TRUE(SameIntrinsics(read, written)) << nxp << mipi;
        }
    }
}

// Written before any image was read, an NXP calibration erase covers the block alone.
TEST(ZEPSFlashWriters, NxpCalibrationEraseWithoutImage) {
    McuCameraWorld world(false, true);
    ASSERT_EQ(world.camera->WriteIntrinsics(mcu_test::Calibration()), 0);
    // A single erase of 0x400 bytes, one 1024-byte block, is expected; no range taken from an
    // image is added.
    EXPECT_THAT(world.mcu->NXPBootloader().Erases(),
                testing::ElementsAre(std::pair{0x3F800u, 0x400u}));
}

TEST(ZEPSFlashWriters, SectionFlashes) {
    for (bool nxp : {false, true}) {
        McuCameraWorld world(false, nxp);
        const sim::McuImage image = nxp ? mcu_test::NXPImage() : mcu_test::TIImage();
        const std::string path = world.WriteImage(image);
        std::vector<uint8_t>& flash = nxp ? world.NXPFlash() : world.TIFlash();
        // These 16 application bytes are saved first, so the test can show that the section writes
        // leave the application untouched.
        const std::vector<uint8_t> application = mcu_test::FlashBytes(flash, nxp ? 0 : 0x8000, 16);
        ASSERT_EQ(world.camera->FlashProductInfo(path), 0) << nxp;
        ASSERT_EQ(world.camera->WriteIntrinsicsFromBinary(path), 0) << nxp;
        EXPECT_EQ(mcu_test::FlashBytes(flash, image.productInfo->address, 16),
                  image.productInfo->data);
        EXPECT_EQ(mcu_test::FlashBytes(flash, image.calibration->address, 1024),
                  image.calibration->data);
        EXPECT_EQ(mcu_test::FlashBytes(flash, nxp ? 0 : 0x8000, 16), application);
        // The MCU must not be left in its bootloader after a section write.
        EXPECT_FALSE(world.mcu->InBootloader());

        // An image of the other MCU, or one without the section, is refused before any client.
        const sim::McuImage other = nxp ? mcu_test::TIImage() : mcu_test::NXPImage();
        sim::McuImage bare = image;
        bare.calibration.reset();
        world.bus->ClearMessages();
        sim::LogCapture log;
        // An image built for the other MCU is refused as incompatible, and an image without a
        // calibration section is refused as lacking one.
        EXPECT_EQ(world.camera->FlashProductInfo(world.WriteImage(other, "other.bin")), -1);
        EXPECT_EQ(world.camera->WriteIntrinsicsFromBinary(world.WriteImage(bare, "bare.bin")), -1);
        EXPECT_TRUE(log.Contains("] Firmware is incompatible with this device."));
        EXPECT_TRUE(log.Contains("] The binary file can't find calibration information."));
        EXPECT_TRUE(world.bus->Messages().empty());
    }
}

TEST(ZEPSFlashWriters, CleanNeedsAClientFromAnEarlierOperation) {
    McuCameraWorld world(false, false);
    KxZEPSFirmwareUpgrade upgrade(world.camera.get(), 0x48);
    sim::LogCapture log;
    // Without an earlier upgrade or flash, no client exists, so the call fails, logs that state
    // and sends no TI packet.
    EXPECT_EQ(upgrade.CleanSensorFW(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION), -1);
    EXPECT_TRUE(log.Contains(
        "] Upgrade instance not initialized. Load firmware binary first via UpgradeSensorFW or "
        "Flash functions."));
    EXPECT_TRUE(world.mcu->TIBootloader().Packets().empty());
    // After an upgrade its client erases; the MCU must be in its bootloader for that.
    ASSERT_EQ(upgrade.UpgradeSensorFW(world.WriteImage(mcu_test::TIImage()), nullptr), 0);
    // Puts the MCU into its bootloader, as the erase requires.
    world.mcu->SetBootloaderSwitch(1);
    EXPECT_EQ(upgrade.CleanSensorFW(KX_FLASH_FW_TYPE::KX_FLASH_FW_PRODUCT_INFO), 0);
    // The product information at 0x1FC00 reads as erased flash, 0xFF in every byte.
    EXPECT_EQ(mcu_test::FlashBytes(world.TIFlash(), 0x1FC00, 16), std::vector<uint8_t>(16, 0xFF));
}

// A failure half-way through leaves the MCU in its bootloader without application; the same
// upgrade run again, on the same handle or on a new one, brings it back.
TEST(ZEPSFlashWriters, FailedUpgradeIsRecoverable) {
    for (bool nxp : {false, true}) {
        for (bool reopen : {false, true}) {
            McuCameraWorld world(false, nxp);
            const sim::McuImage image = nxp ? mcu_test::NXPImage() : mcu_test::TIImage();
            const std::string path = world.WriteImage(image);
            if (nxp) {
                // The injected fault makes each client fail after it has entered the bootloader,
                // so the MCU is left without an application.
                world.mcu->NXPBootloader().FailCommand(0x04, sim::SimNXPBootloader::Fault::Nak);
            } else {
                world.mcu->TIBootloader().FailCommand(0x20, sim::SimTIBootloader::Fault::Message,
                                                      0x05, 2);
            }
            sim::LogCapture log;
            // A failure during flashing returns -8 and logs the recovery hint exactly once.
            EXPECT_EQ(world.camera->UpgradeSensorFW(path, nullptr), -8);
            EXPECT_EQ(log.Count("The MCU stays in its bootloader and the camera does not work "
                                "until its firmware is written; running the upgrade again "
                                "restores it."),
                      1);
            EXPECT_TRUE(world.mcu->InBootloader());
            std::shared_ptr<KxKestroCamera> camera = world.camera;
            if (reopen) {
                // A new camera on the same USB record shows that recovery does not depend on state
                // kept in the old handle.
                camera = std::make_shared<KxQLSCamera>(world.Usb().record);
                ASSERT_EQ(camera->Open(), 0);
            }
            std::vector<int> progress;
            EXPECT_EQ(camera->UpgradeSensorFW(path, [&](int p) { progress.push_back(p); }), 0)
                << nxp << reopen;
            // The rerun reports progress like any successful upgrade, and the version can be read
            // once the application runs.
            mcu_test::ExpectProgressOfASuccess(progress);
            EXPECT_FALSE(world.mcu->InBootloader());
            std::string version;
            EXPECT_EQ(camera->GetZEPSFirmwareVersion(version), 0);
        }
    }
}

TEST(ZEPSFlashWriters, EmptyProgressCallbacksAreNeverCalled) {
    for (bool nxp : {false, true}) {
        McuCameraWorld world(false, nxp);
        const sim::McuImage image = nxp ? mcu_test::NXPImage() : mcu_test::TIImage();
        // Calling an empty std::function throws std::bad_function_call, so the return of 0 shows
        // that the empty callback was never called.
        EXPECT_EQ(
            world.camera->UpgradeSensorFW(world.WriteImage(image), std::function<void(int)>()), 0);
    }
}

// A section the image's bytes do not hold, or a type without a section, is refused by either
// client before the camera is touched.
TEST(ZEPSFlashWriters, SectionFlashRefusesWhatTheImageDoesNotHold) {
    for (bool nxp : {false, true}) {
        McuCameraWorld world(false, nxp);
        sim::McuImage truncated = nxp ? mcu_test::NXPImage() : mcu_test::TIImage();
        // The section claims 4096 bytes, more than the file holds, so the parsed image holds no
        // data for it.
        truncated.productInfo->declaredLength = 4096;  // past the end of the file
        KxMCUFirmwareImage image = KxMCUFirmwareImage::Parse(truncated.Build());
        // Both clients are built directly from the parsed image, without an upgrade, to reach the
        // section flash calls.
        int entryMode = 1;
        KX_MCU_TYPE imageType = nxp ? KX_MCU_TYPE::KX_MCU_TYPE_NXP : KX_MCU_TYPE::KX_MCU_TYPE_TI;
        KxZEPSTIFirmwareUpgrade tiClient(world.camera.get(), world.mcuAddress, image, entryMode,
                                         imageType);
        KxZEPSNXPFirmwareUpgrade nxpClient(world.camera.get(), world.mcuAddress, image, imageType);
        const auto flash = [&](KX_FLASH_FW_TYPE type) {
            return nxp ? nxpClient.FlashSectionRevB(type, true)
                       : tiClient.FlashSectionRevA(type, true);
        };
        world.bus->ClearMessages();
        sim::LogCapture log;
        // Both requests fail: the product information because its data is too short, and the
        // application because that type has no section; the log reports it as type 0.
        EXPECT_EQ(flash(KX_FLASH_FW_TYPE::KX_FLASH_FW_PRODUCT_INFO), -1) << nxp;
        EXPECT_EQ(flash(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION), -1) << nxp;
        EXPECT_TRUE(
            log.Contains("The product information data holds 0 bytes, not the 4096 its "
                         "section needs; nothing was sent."))
            << nxp;
        EXPECT_TRUE(log.Contains("has no section to flash for type 0.")) << nxp;
        // An empty bus log shows that both refusals happened before anything was sent to the
        // camera.
        EXPECT_TRUE(world.bus->Messages().empty()) << nxp;
    }
}
