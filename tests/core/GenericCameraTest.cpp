/*
 * Tests KxGenericCamera against a simulated system: a fake udevadm, a fake libusb, simulated V4L2
 * nodes and a log capture. Identity texts come from the record's vendor and product ids alone,
 * while the USB speed comes from running udevadm during construction to learn the node's device
 * path, then picking the libusb device at that location with the record's ids. UVC property calls
 * go through a UVCCameraControlLinux that ControlledCamera attaches by hand; each call becomes
 * V4L2 control writes and reads on the node. The tests also check which failures are logged, with
 * what text and at what level, and that no libusb context or child process outlives a lookup.
 */
#include <gtest/gtest.h>
#include <libusb.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "core/KxGenericCamera.h"
#include "platform/linux/UVCCameraControlLinux.h"
#include "sim/FakeUdevadm.h"
#include "sim/FakeUsb.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"
#include "sim/UvcCamera.h"

namespace {

using Prop = KX_UVC_IMAGE_PROPERTIES;
using Speed = KX_USB_DEVICE_SPEED;
using Write = sim::SimV4L2Device::ControlWrite;

// A generic camera whose control is the node's UVC control without opening a streamer.
class ControlledCamera : public KxGenericCamera {
public:
    explicit ControlledCamera(const cameraInfo& info) : KxGenericCamera(info) {}
    // Without this call the camera has no control, as in
    // ClosedCameraAnswersWithoutTouchingTheDevice, and every UVC call returns -1 without opening
    // the node.
    void AttachUvcControl() { control = std::make_shared<UVCCameraControlLinux>(info); }
};

// Builds a USB record for /dev/videoN whose default ids match the ones most tests register with
// FakeUsb. interfaceType keeps its default; MipiRecord is the only helper that changes it.
cameraInfo UsbRecord(int node, uint16_t vendorId = 0x0c45, uint16_t productId = 0x6366) {
    cameraInfo info;
    info.index = node;
    info.devicePath = "/dev/video" + std::to_string(node);
    info.deviceName = "Camera " + std::to_string(node);
    info.vendorId = vendorId;
    info.productId = productId;
    return info;
}

// The ids copied from UsbRecord stay set, yet the MIPI camera still reports an empty hardware id,
// product "0000", speed -1, and refuses every UVC control.
cameraInfo MipiRecord() {
    cameraInfo info = UsbRecord(0);
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    return info;
}

// No child of this process is left unreaped.
bool NoChildLeft() {
    // With WNOHANG, waitpid returns 0 for a child that is still running and the child's pid for a
    // zombie. Only a process with no children at all gets -1 with ECHILD.
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

Speed SpeedOf(KxGenericCamera& camera) {
    Speed speed = Speed::USB_DEVICE_SPEED_UNKNOWN;
    // Folds a failed call into UNKNOWN, so tests that use this helper cannot tell -1 from an
    // unknown speed. The MIPI case calls GetUSBDeviceSpeed directly for that reason.
    return camera.GetUSBDeviceSpeed(speed) == 0 ? speed : Speed::USB_DEVICE_SPEED_UNKNOWN;
}

class UsbWorld : public ::testing::Test {
protected:
    sim::SimSystem system;
    // Declared after system, so it is constructed after the system it is bound to and destroyed
    // before it.
    sim::FakeUdevadm udevadm{system};
    sim::FakeUsb usb;
};

class ControlWorld : public UsbWorld {
protected:
    // node is declared before camera, so the simulated /dev/video0 exists before the camera's
    // control is attached to it.
    ControlWorld() : node(sim::AddUvcCamera(system, {}).Node(0)), camera(UsbRecord(0)) {
        camera.AttachUvcControl();
    }
    std::shared_ptr<sim::SimV4L2Device> node;
    ControlledCamera camera;
};

}  // namespace

TEST(GenericCamera, UsbIdentityTexts) {
    sim::EmptyPath noPrograms;
    struct Case {
        cameraInfo info;
        std::string hardwareId;
        std::string productId;
    };
    // Ids are written as four lowercase hex digits, for example 0x2B03 and 0x00E1 giving
    // "vid_2b03&pid_00e1". The hardware id is empty when either id is zero, while the product id
    // still prints "0000".
    const Case cases[] = {
        {UsbRecord(0, 0x0c45, 0x6366), "vid_0c45&pid_6366", "6366"},
        {UsbRecord(0, 0x2B03, 0x00E1), "vid_2b03&pid_00e1", "00e1"},
        {UsbRecord(0, 0x0c45, 0), "", "0000"},
        {UsbRecord(0, 0, 0x6366), "", "6366"},
        {MipiRecord(), "", "0000"},
    };
    for (const Case& c : cases) {
        KxGenericCamera camera(c.info);
        EXPECT_EQ(camera.GetHardwareID(), c.hardwareId);
        EXPECT_EQ(camera.GetProductID(), c.productId);
    }
}

TEST_F(UsbWorld, SpeedComesFromTheDeviceAtTheNodesLocation) {
    // The last pair passes a value outside the listed libusb speeds, which must map to unknown
    // rather than to any named speed.
    const std::pair<int, Speed> speeds[] = {
        {LIBUSB_SPEED_LOW, Speed::USB_DEVICE_SPEED_LOW},
        {LIBUSB_SPEED_FULL, Speed::USB_DEVICE_SPEED_FULL},
        {LIBUSB_SPEED_HIGH, Speed::USB_DEVICE_SPEED_HIGH},
        {LIBUSB_SPEED_SUPER, Speed::USB_DEVICE_SPEED_SUPER},
        {LIBUSB_SPEED_SUPER_PLUS, Speed::USB_DEVICE_SPEED_SUPER_PLUS},
        {LIBUSB_SPEED_UNKNOWN, Speed::USB_DEVICE_SPEED_UNKNOWN},
        {6, Speed::USB_DEVICE_SPEED_UNKNOWN},
    };
    for (std::size_t i = 0; i < std::size(speeds); ++i) {
        // Camera i sits at port "3-(i+1)" with node i: camera 0 at 3-1, camera 6 at 3-7.
        const std::string port = "3-" + std::to_string(i + 1);
        sim::AddUvcCamera(system, sim::UvcCamera().Port(port).Nodes({static_cast<int>(i)}));
        usb.AddDevice(port, 0x0c45, 0x6366, speeds[i].first);
    }
    // Camera 0 must still read LOW, not FULL, so a device at the right location with other ids is
    // not taken.
    usb.AddDevice("3-1", 0x0c45, 0x9999, LIBUSB_SPEED_FULL);  // other ids at a node's location
    for (std::size_t i = 0; i < std::size(speeds); ++i) {
        KxGenericCamera camera(UsbRecord(static_cast<int>(i)));
        EXPECT_EQ(SpeedOf(camera), speeds[i].second) << speeds[i].first;
    }
    // Every libusb context opened during the seven lookups has been closed, and every udevadm run
    // has been reaped.
    EXPECT_EQ(usb.OpenContexts(), 0);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(UsbWorld, LocationsMatchWholePathComponents) {
    // Two cameras of one model at 1-1 and 1-10, and libusb lists the one at 1-1 first: the text
    // "1-1" also occurs in the udev path of the camera at 1-10.
    sim::AddUvcCamera(system, sim::UvcCamera().Port("1-1").Nodes({0}));
    sim::AddUvcCamera(system, sim::UvcCamera().Port("1-10").Nodes({1}));
    usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
    usb.AddDevice("1-10", 0x0c45, 0x6366, LIBUSB_SPEED_SUPER);

    KxGenericCamera atTen(UsbRecord(1));
    KxGenericCamera atOne(UsbRecord(0));
    // A plain substring match on "1-1" would return HIGH here, from the device libusb lists first.
    EXPECT_EQ(SpeedOf(atTen), Speed::USB_DEVICE_SPEED_SUPER);
    EXPECT_EQ(SpeedOf(atOne), Speed::USB_DEVICE_SPEED_HIGH);
}

TEST_F(UsbWorld, CameraBehindAHubFindsItsOwnDevice) {
    sim::AddUvcCamera(system, sim::UvcCamera().Port("2-1.4"));
    // The hub's port 2-1 is itself a component of the camera's path 2-1.4, so only the device
    // whose own port is 2-1.4 gives the expected SUPER.
    usb.AddDevice("2-1", 0x05e3, 0x0610, LIBUSB_SPEED_HIGH);  // the hub
    usb.AddDevice("2-1.4", 0x0c45, 0x6366, LIBUSB_SPEED_SUPER);
    KxGenericCamera generic(UsbRecord(0));
    EXPECT_EQ(SpeedOf(generic), Speed::USB_DEVICE_SPEED_SUPER);
}

TEST_F(UsbWorld, UdevadmRunsOnceWithAnArgumentVectorAndNoInheritedDescriptor) {
    sim::AddUvcCamera(system, {});
    usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
    sim::TempDir scratch;
    const std::string marker = scratch / "marker";
    cameraInfo odd = UsbRecord(0);
    // If this path reached a shell, either touch would create the marker file checked below.
    odd.devicePath = "/dev/video0; touch " + marker + " $(touch " + marker + ")";

    KxGenericCamera camera(UsbRecord(0));
    KxGenericCamera oddCamera(odd);
    // Two speed queries add no udevadm run: the speed was found when the camera was constructed.
    SpeedOf(camera);
    SpeedOf(camera);
    std::vector<sim::FakeUdevadm::Invocation> calls = udevadm.Invocations();
    ASSERT_EQ(calls.size(), 2u);  // once per camera, at construction
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"info", "-q", "path", "-n", "/dev/video0"}));
    EXPECT_EQ(calls[0].stdoutPipeDescriptors, 1);          // our end of the pipe is close-on-exec
    EXPECT_EQ(calls[1].arguments.back(), odd.devicePath);  // one argument, never a command
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Passed as one argument, the odd path names no node, so no location is found and the speed
    // stays unknown.
    EXPECT_EQ(SpeedOf(oddCamera), Speed::USB_DEVICE_SPEED_UNKNOWN);
    EXPECT_TRUE(NoChildLeft());
}

// An application that ignores SIGCHLD has its children reaped by the kernel: the probe cannot
// collect udevadm's status, yet the answer it read is good.
TEST_F(UsbWorld, SpeedIsFoundWhenTheApplicationIgnoresChildren) {
    sim::AddUvcCamera(system, {});
    usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    // The probe runs during construction, so ignoring SIGCHLD only around it is enough. The
    // previous disposition is restored right after so later tests reap children normally.
    KxGenericCamera camera(UsbRecord(0));
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(SpeedOf(camera), Speed::USB_DEVICE_SPEED_HIGH);
}

TEST_F(UsbWorld, SpeedStaysUnknownWhenAProbeFails) {
    sim::AddUvcCamera(system, {});
    usb.AddDevice("1-1", 0x0c45, 0x6366, LIBUSB_SPEED_HIGH);
    {
        // With udevadm unfindable there is no location to look for, so libusb is never initialised
        // (InitCount stays 0). The same holds when udevadm exits with status 1.
        SCOPED_TRACE("udevadm absent");
        sim::EmptyPath noPrograms;
        KxGenericCamera camera(UsbRecord(0));
        EXPECT_EQ(SpeedOf(camera), Speed::USB_DEVICE_SPEED_UNKNOWN);
        EXPECT_EQ(usb.InitCount(), 0);
    }
    {
        SCOPED_TRACE("udevadm fails");
        udevadm.SetExitCode(1);
        KxGenericCamera camera(UsbRecord(0));
        EXPECT_EQ(SpeedOf(camera), Speed::USB_DEVICE_SPEED_UNKNOWN);
        EXPECT_EQ(usb.InitCount(), 0);
        udevadm.SetExitCode(0);
    }
    {
        SCOPED_TRACE("libusb cannot start");
        usb.FailInit(LIBUSB_ERROR_NO_MEM);
        KxGenericCamera camera(UsbRecord(0));
        EXPECT_EQ(SpeedOf(camera), Speed::USB_DEVICE_SPEED_UNKNOWN);
        // Passing 0 lets libusb start again for the later blocks.
        usb.FailInit(0);
    }
    {
        SCOPED_TRACE("no device with the ids");
        KxGenericCamera camera(UsbRecord(0, 0x0c45, 0x1234));
        EXPECT_EQ(SpeedOf(camera), Speed::USB_DEVICE_SPEED_UNKNOWN);
    }
    {
        SCOPED_TRACE("MIPI camera");
        KxGenericCamera camera(MipiRecord());
        // The temporary from make_unique is an lvalue that binds to the reference parameter. The
        // call itself returns -1, unlike the USB failures above, which only leave the speed
        // unknown.
        EXPECT_EQ(camera.GetUSBDeviceSpeed(*std::make_unique<Speed>()), -1);
    }
    // Three runs come from the failing, libusb and unknown-id blocks. With udevadm absent no run
    // is recorded.
    EXPECT_EQ(udevadm.Invocations().size(), 3u);  // never for the MIPI camera
    EXPECT_EQ(usb.OpenContexts(), 0);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ControlWorld, EachPropertyReachesItsV4L2Control) {
    // Property numbers 7 and 14, white balance and exposure as the log texts below show, are
    // missing here because they write mode sequences. They are checked in the lines after the
    // loop.
    const std::pair<int, uint32_t> table[] = {
        {0, 0x980900},  {1, 0x980901},  {2, 0x980903},  {3, 0x980902},  {4, 0x98091b},
        {5, 0x980910},  {6, 0x98092a},  {8, 0x98091c},  {9, 0x980913},  {10, 0x9a0908},
        {11, 0x9a0909}, {12, 0x980922}, {13, 0x9a090d}, {15, 0x9a0911}, {16, 0x9a090a},
    };
    for (auto [prop, id] : table) {
        SCOPED_TRACE(prop);
        EXPECT_EQ(PropIdToV4L2Control(static_cast<Prop>(prop)), id);
        const int32_t wanted = id == V4L2_CID_GAMMA ? 120 : 2;  // inside every simulated range
        node->ClearRecords();
        EXPECT_EQ(camera.SetUVCImageProcessing(static_cast<Prop>(prop), wanted, 1), 0);  // no auto
        EXPECT_EQ(node->ControlWrites(), (std::vector<Write>{Write{id, wanted}}));
        long value = 0;
        // flag starts at 7 so the read must overwrite it. Properties without an automatic mode
        // read back 0.
        int flag = 7;
        EXPECT_EQ(camera.GetUVCImageProcessing(static_cast<Prop>(prop), value, flag), 0);
        EXPECT_EQ(value, wanted);
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(PropIdToV4L2Control(Prop::UVC_IMAGE_WHITEBALANCE), 0x98091au);
    EXPECT_EQ(PropIdToV4L2Control(Prop::UVC_IMAGE_EXPOSURE), 0x9a0902u);
    // PROP_MAX and negative numbers fall back to the same control as property 0, so mapping alone
    // never rejects a bad property. The Set, Get and Range calls reject it instead, as
    // RefusalsAndBadPropertiesGiveTheirMessages shows.
    EXPECT_EQ(PropIdToV4L2Control(Prop::UVC_IMAGE_PROP_MAX), 0x980900u);
    EXPECT_EQ(PropIdToV4L2Control(static_cast<Prop>(-1)), 0x980900u);
}

TEST_F(ControlWorld, AutomaticModesWriteTheirSequences) {
    struct Case {
        Prop prop;
        long value;
        int flag;
        std::vector<Write> writes;
    };
    // Order matters within each sequence: the mode is written before the value. For exposure, flag
    // 1 writes only the mode while flag 2 also writes the value, so only exactly 1 skips the
    // value.
    const Case cases[] = {
        {Prop::UVC_IMAGE_WHITEBALANCE, 4600, 1, {{V4L2_CID_AUTO_WHITE_BALANCE, 1}}},
        {Prop::UVC_IMAGE_WHITEBALANCE,
         4600,
         0,
         {{V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600}}},
        {Prop::UVC_IMAGE_EXPOSURE, 300, 1, {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO}}},
        {Prop::UVC_IMAGE_EXPOSURE,
         300,
         0,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, {V4L2_CID_EXPOSURE_ABSOLUTE, 300}}},
        // Any other non-zero flag selects automatic exposure and still writes the value.
        {Prop::UVC_IMAGE_EXPOSURE,
         200,
         2,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO}, {V4L2_CID_EXPOSURE_ABSOLUTE, 200}}},
        // 32-bit control values: the rest is cut off.
        {Prop::UVC_IMAGE_BRIGHTNESS, (1L << 32) + 5, 0, {{V4L2_CID_BRIGHTNESS, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.prop) << " flag " << c.flag);
        node->ClearRecords();
        EXPECT_EQ(camera.SetUVCImageProcessing(c.prop, c.value, c.flag), 0);
        EXPECT_EQ(node->ControlWrites(), c.writes);
    }
}

TEST_F(ControlWorld, AutomaticModesReadBackAsTheFlag) {
    struct Case {
        uint32_t modeControl;
        int32_t mode;
        Prop prop;
        int flag;
    };
    const Case cases[] = {
        {V4L2_CID_AUTO_WHITE_BALANCE, 1, Prop::UVC_IMAGE_WHITEBALANCE, 1},
        {V4L2_CID_AUTO_WHITE_BALANCE, 0, Prop::UVC_IMAGE_WHITEBALANCE, 0},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO, Prop::UVC_IMAGE_EXPOSURE, 1},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, Prop::UVC_IMAGE_EXPOSURE, 0},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_SHUTTER_PRIORITY, Prop::UVC_IMAGE_EXPOSURE, 0},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY, Prop::UVC_IMAGE_EXPOSURE, 0},
    };
    // A second control on the same node sets the mode behind the camera's back, so the camera's
    // read must query the node each time. Only EXPOSURE_AUTO reads back as 1; the shutter and
    // aperture priority modes read back as 0.
    UVCCameraControlLinux direct(UsbRecord(0));
    for (const Case& c : cases) {
        v4l2_control set{c.modeControl, c.mode};
        ASSERT_EQ(direct.SetV4L2Control(&set), 0);
        long value = 0;
        int flag = -1;
        EXPECT_EQ(camera.GetUVCImageProcessing(c.prop, value, flag), 0);
        EXPECT_EQ(flag, c.flag) << c.modeControl << " = " << c.mode;
    }
}

TEST_F(ControlWorld, RangeComesFromTheControlQuery) {
    long min = 0, max = 0, step = 0, def = 0;
    EXPECT_EQ(camera.GetUVCImageProcessingRange(Prop::UVC_IMAGE_BRIGHTNESS, min, max, step, def),
              0);
    // These are the simulated node's defaults for brightness; pan's range is larger and steps by
    // 3600.
    EXPECT_EQ(std::vector<long>({min, max, step, def}), std::vector<long>({-64, 64, 1, 0}));
    EXPECT_EQ(camera.GetUVCImageProcessingRange(Prop::UVC_IMAGE_PAN, min, max, step, def), 0);
    EXPECT_EQ(std::vector<long>({min, max, step, def}),
              std::vector<long>({-36000, 36000, 3600, 0}));
}

TEST_F(ControlWorld, RefusalsAndBadPropertiesGiveTheirMessages) {
    sim::SimV4L2Device::Control exposureMode;
    exposureMode.id = V4L2_CID_EXPOSURE_AUTO;
    exposureMode.maximum = 3;
    exposureMode.value = V4L2_EXPOSURE_APERTURE_PRIORITY;
    // The node now refuses EXPOSURE_AUTO, so setting exposure with flag 1 fails on the mode write.
    // The current mode stays aperture priority.
    exposureMode.refused = {V4L2_EXPOSURE_AUTO};  // many webcams offer no fully automatic mode
    node->AddControl(exposureMode);

    sim::LogCapture capture(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    long value = 11, min = 1, max = 2, step = 3, def = 4;
    int flag = 0;
    EXPECT_EQ(camera.SetUVCImageProcessing(Prop::UVC_IMAGE_EXPOSURE, 100, 1), -1);
    EXPECT_EQ(camera.SetUVCImageProcessing(Prop::UVC_IMAGE_PROP_MAX, 1, 0), -1);
    EXPECT_EQ(camera.GetUVCImageProcessing(Prop::UVC_IMAGE_PROP_MAX, value, flag), -1);
    // A bad property fails before any entry line is logged: only its failure line appears below.
    EXPECT_EQ(camera.GetUVCImageProcessingRange(static_cast<Prop>(-2), min, max, step, def), -1);
    // 500 lies outside the gain range the node reports. The Range query right after succeeds and
    // logs nothing, which is why it has no line in the expected list.
    EXPECT_EQ(camera.SetUVCImageProcessing(Prop::UVC_IMAGE_GAIN, 500, 0), -1);  // out of range
    EXPECT_EQ(camera.GetUVCImageProcessingRange(Prop::UVC_IMAGE_GAIN, min, max, step, def), 0);
    // The failed exposure and gain calls left the exposure value at the node's default.
    EXPECT_EQ(node->ControlValue(V4L2_CID_EXPOSURE_ABSOLUTE), 157);  // untouched

    const std::vector<std::string> expected = {
        "SetUVCImageProcessing: PropID: 14, Value: 100, Flag: 1",
        "SetUVCImageProcessing failed: Auto Exposure: 1",
        "SetUVCImageProcessing failed: PropID: 17",
        "GetUVCImageProcessing failed: PropID: 17",
        "GetUVCImageProcessingRange failed: PropID: -2",
        "SetUVCImageProcessing: PropID: 9, Value: 500, Flag: 0",
        "SetUVCImageProcessing failed: PropID: 9, Value: 500, Flag: 0",
    };
    EXPECT_EQ(capture.Texts(), expected);
    std::vector<sim::LogCapture::Entry> entries = capture.Entries();
    ASSERT_EQ(entries.size(), expected.size());
    // Entry lines are TRACE, the refused automatic mode is DEBUG, and an unknown property is
    // ERROR.
    EXPECT_EQ(entries[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    EXPECT_EQ(entries[1].level, KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    EXPECT_EQ(entries[2].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
    // Texts hold the bare text, while the formatted message starts with the method name in
    // brackets.
    EXPECT_EQ(capture.Messages()[1].rfind("[SetUVCImageProcessing][", 0), 0u);
}

TEST_F(UsbWorld, ClosedCameraAnswersWithoutTouchingTheDevice) {
    std::shared_ptr<sim::SimV4L2Device> node = sim::AddUvcCamera(system, {}).Node(0);
    KxGenericCamera camera(UsbRecord(0));
    sim::LogCapture capture(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    long value = 5, min = 1, max = 2, step = 3, def = 4;
    int flag = 9;
    // A camera that was never opened fails each call before opening the node, and leaves the
    // caller's outputs as they were.
    EXPECT_EQ(camera.SetUVCImageProcessing(Prop::UVC_IMAGE_WHITEBALANCE, 4000, 0), -1);
    EXPECT_EQ(camera.GetUVCImageProcessing(Prop::UVC_IMAGE_CONTRAST, value, flag), -1);
    EXPECT_EQ(camera.GetUVCImageProcessingRange(Prop::UVC_IMAGE_HUE, min, max, step, def), -1);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(std::vector<long>({min, max, step, def}), std::vector<long>({1, 2, 3, 4}));
    EXPECT_EQ(system.OpenCount("/dev/video0"), 0);
    EXPECT_EQ(capture.Texts(),
              (std::vector<std::string>{
                  "SetUVCImageProcessing: PropID: 7, Value: 4000, Flag: 0",
                  "SetUVCImageProcessing failed: Auto White Balance: 0",
                  "GetUVCImageProcessing: PropID: 1",
                  "GetUVCImageProcessing failed: PropID: 1, Value: 5, Flag: 0",
                  "GetUVCImageProcessingRange failed: PropID: 2, Min: 1, Max: 2, Step: 3, Def: 4",
              }));

    std::vector<KxFormat> formats;
    uint8_t buffer[4];
    int size = 0;
    EXPECT_EQ(camera.GetFormatList(formats), -1);
    EXPECT_EQ(camera.SetFormat(KxFormat{}), -1);
    EXPECT_EQ(camera.StartStreaming(), -1);
    EXPECT_EQ(camera.StopStreaming(), -1);
    // The image calls fail with -3, while the format and streaming calls return -1.
    EXPECT_EQ(camera.GetImage(buffer, &size, 10), -3);
    EXPECT_EQ(camera.GetImageFd(&size, 10), -3);
}

TEST(GenericCamera, MipiCameraRefusesUvcControls) {
    KxGenericCamera camera(MipiRecord());
    // DEBUG is the lowest level captured: the Range refusal is logged at DEBUG, below the ERROR of
    // Set and Get.
    sim::LogCapture capture(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    long value = 0, min = 0, max = 0, step = 0, def = 0;
    int flag = 0;
    EXPECT_EQ(camera.SetUVCImageProcessing(Prop::UVC_IMAGE_GAIN, 1, 0), -1);
    EXPECT_EQ(camera.GetUVCImageProcessing(Prop::UVC_IMAGE_GAIN, value, flag), -1);
    EXPECT_EQ(camera.GetUVCImageProcessingRange(Prop::UVC_IMAGE_GAIN, min, max, step, def), -1);
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{
                                   "SetUVCImageProcessing failed: Interface Type: 1",
                                   "GetUVCImageProcessing failed: Interface Type: 1",
                                   "GetUVCImageProcessingRange failed: Interface Type: 1",
                               }));
    std::vector<sim::LogCapture::Entry> entries = capture.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
    EXPECT_EQ(entries[1].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
    EXPECT_EQ(entries[2].level, KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
}
