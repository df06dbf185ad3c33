/*
 * Puts a camera's FX3 bridge into its boot loader. A UVC SET_CUR query writes the single byte 1 to
 * selector 2 of extension unit 3 through the camera's control.
 */
#include "firmware/KxFX3FirmwareUpgrade.h"

#include <linux/usb/video.h>

#include <cstdint>
#include <memory>

#include "core/CameraControl.h"
#include "core/KxGenericCamera.h"

namespace {

constexpr uint8_t kExtensionUnit = 3;
constexpr uint8_t kSelectorBootloader = 2;

}  // namespace

int KxFX3FirmwareUpgrade::GotoFX3ProgramMode(KxGenericCamera* camera) {
    if (camera == nullptr) {
        return -1;
    }
    // The qualified call runs KxCamera's GetControl even if KxGenericCamera overrides it.
    const std::shared_ptr<CameraControl>& control = camera->KxCamera::GetControl();
    if (!control) {
        return -1;
    }
    uint8_t data = 1;
    uvc_xu_control_query query{};
    query.unit = kExtensionUnit;
    query.selector = kSelectorBootloader;
    query.query = UVC_SET_CUR;
    query.size = 1;
    query.data = &data;
    return control->SetExtensionUnit(&query) >= 0 ? 0 : -1;
}
