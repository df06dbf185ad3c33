// Checks this machine against what the library needs from it at run time, with the machine's own
// GStreamer registry and programs (no simulated world): the library's own streamers build the
// pipeline of a USB camera and of a generic MIPI camera (so every element they make is checked,
// whatever they make), and udevadm, which the library starts for a USB camera's speed and
// location, runs. Elements that only some boards need are reported, not required.
// Exit status 0 when everything needed is there, 1 otherwise.

#include <cstdio>
#include <string>

#include "KestroSDK.h"
#include "platform/linux/ChildProcess.h"
#include "platform/linux/KxMIPIDeviceEnumerator.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "platform/linux/PipelineElements.h"
#include "platform/linux/UVCCameraStreamerLinux.h"
#include "platform/linux/UsbSpeedProbe.h"

namespace {

// The pipelines are built, never started, so no device node is opened: the path names none.
constexpr const char* kNoNode = "/dev/kx-machine-check-no-node";

bool Report(const std::string& what, bool present) {
    std::printf("%-68s %s\n", what.c_str(), present ? "ok" : "MISSING");
    return present;
}

KxFormat CheckedFormat() {
    KxFormat format;
    format.width = 640;
    format.height = 480;
    format.framerate = 30;
    format.format = KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2;
    return format;
}

bool UsbPipeline() {
    cameraInfo camera;
    camera.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB;
    camera.devicePath = kNoNode;
    UVCCameraStreamerLinux streamer(camera);
    return streamer.SetFormat(CheckedFormat()) == 0;
}

bool GenericMipiPipeline() {
    cameraInfo camera;
    camera.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    camera.mediaPlatform = MEDIA_PLATFORM_NXP;  // built by the generic V4L2 pipeline
    camera.devicePath = kNoNode;
    camera.sensorEntityName = kNoNode;
    MIPICameraStreamer streamer(camera);
    return streamer.SetFormat(CheckedFormat()) == 0;
}

bool UdevadmRuns() {
    ChildProcessResult result = RunChildProcess({kUdevadmProgram, "--version"});
    return result.started && result.exitedNormally && result.exitCode == 0;
}

bool Available(const PipelineElement& element) {
    GstElement* made = MakePipelineElement(element, nullptr);
    if (made == nullptr) {
        return false;
    }
    gst_object_unref(gst_object_ref_sink(made));
    return true;
}

}  // namespace

int main() {
    bool complete = true;
    complete &= Report("pipeline of a USB camera", UsbPipeline());
    complete &= Report("pipeline of a generic MIPI camera", GenericMipiPipeline());
    complete &=
        Report(std::string("program ") + kUdevadmProgram + " (Debian package udev)", UdevadmRuns());
    const PipelineElement& libcamera = pipeline_elements::kLibcameraSource;
    std::printf("%-68s %s\n",
                (std::string("optional: ") + libcamera.factory + " (" + libcamera.package +
                 ", libcamera boards)")
                    .c_str(),
                Available(libcamera) ? "present" : "absent");
    if (!complete) {
        std::printf("The library cannot stream here: install what the errors above name.\n");
    }
    return complete ? 0 : 1;
}
