/*
 * Tests the Linux UVC control path. UVCCameraControlLinux opens the camera's node when it is built
 * and keeps it for its whole life. It passes V4L2 control requests and extension-unit queries to a
 * simulated node that records what reached it. Extension-unit gets pass only UVC_GET_CUR and sets
 * pass only UVC_SET_CUR, so refused queries never reach the driver, and a node that cannot be
 * opened makes every request fail quietly with EBADF. The last test checks which control and
 * streamer the transport factory builds for each interface type.
 */
#include <gtest/gtest.h>
#include <linux/usb/video.h>

#include <cerrno>
#include <variant>

#include "core/CameraStreamer.h"
#include "platform/linux/KxTransportFactory.h"
#include "platform/linux/MIPICameraControl.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "platform/linux/UVCCameraControlLinux.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/UvcCamera.h"

namespace {

// Each test gets a simulated UVC camera with default settings, reached at /dev/video0; `node` lets
// a test install handlers and read what the control sent.
class UvcControl : public ::testing::Test {
protected:
    UvcControl() {
        node = sim::AddUvcCamera(system, {}).Node(0);
        info.devicePath = "/dev/video0";
    }

    sim::SimSystem system;
    std::shared_ptr<sim::SimV4L2Device> node;
    cameraInfo info;
};

// Builds an extension-unit query for one fixed unit and selector; only the query code, size and
// data pointer change between calls.
uvc_xu_control_query Query(uint8_t code, uint8_t* data, uint16_t size) {
    uvc_xu_control_query query{};
    query.unit = 3;
    query.selector = 7;
    query.query = code;
    query.size = size;
    query.data = data;
    return query;
}

}  // namespace

TEST_F(UvcControl, V4L2RequestsReachTheNode) {
    UVCCameraControlLinux control(info);
    v4l2_control set{V4L2_CID_BRIGHTNESS, 12};
    EXPECT_EQ(control.SetV4L2Control(&set), 0);
    v4l2_control get{V4L2_CID_BRIGHTNESS, 0};
    EXPECT_EQ(control.GetV4L2Control(&get), 0);
    EXPECT_EQ(get.value, 12);
    v4l2_queryctrl query{};
    query.id = V4L2_CID_CONTRAST;
    EXPECT_EQ(control.QueryV4L2Control(&query), 0);
    EXPECT_EQ(query.maximum, 64);

    v4l2_control unknown{0x9999, 0};
    EXPECT_EQ(control.GetV4L2Control(&unknown), -1);
    EXPECT_EQ(errno, EINVAL);  // the driver's answer, unchanged
    // Null requests are refused with -1.
    EXPECT_EQ(control.SetV4L2Control(nullptr), -1);
    EXPECT_EQ(control.QueryV4L2Control(nullptr), -1);
}

TEST_F(UvcControl, OnlyCurrentValueQueriesPass) {
    // The handler fills the first byte only for a current-value read, so 0x5a in `data` proves the
    // get reached the node.
    node->SetExtensionUnitHandler([](uvc_xu_control_query& query) {
        if (query.query == UVC_GET_CUR) {
            query.data[0] = 0x5a;
        }
        return 0;
    });
    UVCCameraControlLinux control(info);
    uint8_t data[2] = {1, 2};
    uvc_xu_control_query set = Query(UVC_SET_CUR, data, 2);
    EXPECT_EQ(control.SetExtensionUnit(&set), 0);
    uvc_xu_control_query get = Query(UVC_GET_CUR, data, 1);
    EXPECT_EQ(control.GetExtensionUnit(&get), 0);
    EXPECT_EQ(data[0], 0x5a);

    // A get accepts only UVC_GET_CUR: the length, info and set codes are refused with -1.
    for (uint8_t code : {UVC_GET_LEN, UVC_GET_INFO, UVC_SET_CUR}) {
        uvc_xu_control_query refused = Query(code, data, 1);
        EXPECT_EQ(control.GetExtensionUnit(&refused), -1) << int(code);
    }
    // A set accepts only UVC_SET_CUR.
    for (uint8_t code : {UVC_GET_CUR, UVC_GET_LEN}) {
        uvc_xu_control_query refused = Query(code, data, 1);
        EXPECT_EQ(control.SetExtensionUnit(&refused), -1) << int(code);
    }
    std::vector<sim::SimV4L2Device::ExtensionUnitQuery> sent = node->ExtensionUnitQueries();
    ASSERT_EQ(sent.size(), 2u);  // nothing of the refused queries reached the driver
    EXPECT_EQ(sent[0].query, UVC_SET_CUR);
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(sent[1].query, UVC_GET_CUR);
    // The cast makes the null pointer the uvc_xu_control_query alternative instead of an ambiguous
    // nullptr.
    EXPECT_EQ(control.SetExtensionUnit(static_cast<uvc_xu_control_query*>(nullptr)), -1);
}

TEST_F(UvcControl, TheI2CAlternativeIsAProgrammingError) {
    UVCCameraControlLinux control(info);
    i2c_rdwr_ioctl_data transfer{};
    // The extension-unit calls take a variant and read the UVC query alternative out of it.
    // Handing them the I2C transfer throws std::bad_variant_access instead of returning a status,
    // while the I2C calls of a UVC control just return -1.
    EXPECT_THROW(control.SetExtensionUnit(&transfer), std::bad_variant_access);
    EXPECT_THROW(control.GetExtensionUnit(&transfer), std::bad_variant_access);
    EXPECT_EQ(control.I2CRead(&transfer), -1);
    EXPECT_EQ(control.I2CWrite(&transfer), -1);
}

TEST_F(UvcControl, NodeThatCannotBeOpenedFailsEveryRequestQuietly) {
    // The open in the constructor fails with EACCES; later requests report EBADF, the error of an
    // invalid descriptor, not the open's error.
    system.SetOpenError("/dev/video0", EACCES);
    sim::LogCapture capture;
    UVCCameraControlLinux control(info);
    v4l2_control request{V4L2_CID_BRIGHTNESS, 1};
    v4l2_queryctrl query{};
    uint8_t data[1] = {};
    uvc_xu_control_query get = Query(UVC_GET_CUR, data, 1);
    EXPECT_EQ(control.SetV4L2Control(&request), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(control.GetV4L2Control(&request), -1);
    EXPECT_EQ(control.QueryV4L2Control(&query), -1);
    EXPECT_EQ(control.GetExtensionUnit(&get), -1);
    // Failures here write no log message and send no control write to the node.
    EXPECT_TRUE(capture.Empty());
    EXPECT_TRUE(node->ControlWrites().empty());
}

TEST_F(UvcControl, KeepsTheNodeOpenForItsLifeAndClosesIt) {
    {
        UVCCameraControlLinux control(info);
        // The constructor opens the node once; destroying the control closes it.
        EXPECT_EQ(system.OpenDeviceDescriptors(), 1u);
    }
    EXPECT_EQ(system.OpenDeviceDescriptors(), 0u);
}

TEST_F(UvcControl, TransportFactoryBuildsTheMipiPairOnlyForMipi) {
    using I = KX_CAMERA_INTERFACE_TYPE;
    // USB, Ethernet and the unlisted value 7 all get the UVC control; only MIPI CSI-2 gets the
    // MIPI control and streamer.
    for (I type : {I::INTERFACE_USB, I::INTERFACE_ETHERNET, static_cast<I>(7)}) {
        info.interfaceType = type;
        std::shared_ptr<CameraControl> control = MakeCameraControl(info);
        EXPECT_NE(dynamic_cast<UVCCameraControlLinux*>(control.get()), nullptr)
            << static_cast<int>(type);
    }
    info.interfaceType = I::INTERFACE_MIPI_CSI2;
    EXPECT_NE(dynamic_cast<MIPICameraControl*>(MakeCameraControl(info).get()), nullptr);
    EXPECT_NE(dynamic_cast<MIPICameraStreamer*>(MakeCameraStreamer(info).get()), nullptr);
}
