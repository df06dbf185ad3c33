/*
 * Forwards the image-control, gain, exposure, frame-rate, throughput, timestamp and frame-counter
 * calls of the library interface to the camera object that implements them. UVC controls go to the
 * KxGenericCamera that RequireUsbCamera hands back. The ISP controls, counters and rates go
 * through WithCameraAs to a KxKestroCamera, and the UVC reset to a KxKestroUVCCamera. Each
 * function takes the camera by shared pointer and returns the camera method's status; out-values
 * are written by that method through the caller's references. The file keeps no state of its own
 * and needs no order of calls.
 */
#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"
#include "cameras/KxKestroUVCCamera.h"

// ---------------------------------------------------------------------------------------------
// UVC image controls: any camera on USB
// ---------------------------------------------------------------------------------------------

int KxGetUVCImageProcessingRange(std::shared_ptr<KxCamera> camera, KX_UVC_IMAGE_PROPERTIES prop,
                                 long& min, long& max, long& step, long& defaultValue) {
    // A null result means this camera cannot serve UVC controls, and -1 comes back before min,
    // max, step or defaultValue is touched, so they keep whatever the caller put in them.
    std::shared_ptr<KxGenericCamera> generic = RequireUsbCamera(camera, __func__);
    if (!generic) {
        return -1;
    }
    // The four outs are filled by the camera method itself, and its status is passed back
    // unchanged.
    return generic->GetUVCImageProcessingRange(prop, min, max, step, defaultValue);
}

int KxGetUVCImageProcessing(std::shared_ptr<KxCamera> camera, KX_UVC_IMAGE_PROPERTIES prop,
                            long& value, int& flag) {
    // As for the range: on refusal value and flag are left as the caller gave them.
    std::shared_ptr<KxGenericCamera> generic = RequireUsbCamera(camera, __func__);
    if (!generic) {
        return -1;
    }
    // The flag read here is the same kind of value the setter below takes together with the value.
    return generic->GetUVCImageProcessing(prop, value, flag);
}

int KxSetUVCImageProcessing(std::shared_ptr<KxCamera> camera, KX_UVC_IMAGE_PROPERTIES prop,
                            long value, int flag) {
    // Nothing is sent to the camera when the UVC check fails.
    std::shared_ptr<KxGenericCamera> generic = RequireUsbCamera(camera, __func__);
    if (!generic) {
        return -1;
    }
    return generic->SetUVCImageProcessing(prop, value, flag);
}

// ---------------------------------------------------------------------------------------------
// ISP image controls: maker cameras
// ---------------------------------------------------------------------------------------------

int KxGetISPImageProcessingRange(std::shared_ptr<KxCamera> camera, KX_ISP_IMAGE_PROPERTIES prop,
                                 int& min, int& max, int& step, int& defaultValue) {
    // The lambda captures by reference, so the camera method writes straight into the caller's
    // min, max, step and defaultValue rather than into copies.
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetISPImageProcessingRange(prop, min, max, step, defaultValue);
    });
}

int KxGetISPImageProcessing(std::shared_ptr<KxCamera> camera, KX_ISP_IMAGE_PROPERTIES prop,
                            int& value, int& flag) {
    // Unlike the UVC getter, the value here is an int, not a long.
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetISPImageProcessing(prop, value, flag);
    });
}

int KxSetISPImageProcessing(std::shared_ptr<KxCamera> camera, KX_ISP_IMAGE_PROPERTIES prop,
                            int value) {
    // The ISP setter takes no flag, unlike SetUVCImageProcessing.
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.SetISPImageProcessing(prop, value);
    });
}

int KxSetISPImageProcessingDefault(std::shared_ptr<KxCamera> camera) {
    // Nothing from the caller is needed, hence the empty capture list.
    return WithCameraAs<KxKestroCamera>(camera, __func__, [](KxKestroCamera& kestro) {
        return kestro.SetISPImageProcessingDefault();
    });
}

// Gain comes back as one byte, 0 to 255.
int KxGetCurrentGain(std::shared_ptr<KxCamera> camera, uint8_t& gain) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetCurrentGain(gain); });
}

// Exposure is a 32-bit unsigned value, written only by the camera method.
int KxGetCurrentExposure(std::shared_ptr<KxCamera> camera, uint32_t& exposure) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetCurrentExposure(exposure);
    });
}

// The frame-rate limit is one byte, so it reads and sets values from 0 to 255.
int KxGetMaxFPS(std::shared_ptr<KxCamera> camera, uint8_t& fps) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetMaxFPS(fps); });
}

// fps is passed by value, so no capture by reference is needed for it, though [&] is used.
int KxSetMaxFPS(std::shared_ptr<KxCamera> camera, uint8_t fps) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.SetMaxFPS(fps); });
}

// Throughput is read and set as a 16-bit unsigned value, 0 to 65535.
int KxGetThroughPut(std::shared_ptr<KxCamera> camera, uint16_t& value) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetThroughPut(value); });
}

int KxSetThroughPut(std::shared_ptr<KxCamera> camera, uint16_t value) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.SetThroughPut(value); });
}

// ---------------------------------------------------------------------------------------------
// Timestamps, frame counter and the USB reset
// ---------------------------------------------------------------------------------------------

int KxGetTimestamp(std::shared_ptr<KxCamera> camera, float& seconds) {
    // The camera's timestamp comes back as a float in seconds.
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetTimestamp(seconds); });
}

int KxResetTimestamp(std::shared_ptr<KxCamera> camera) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [](KxKestroCamera& kestro) { return kestro.ResetTimestamp(); });
}

// The counter is one byte, 0 to 255.
int KxGetFrameCount(std::shared_ptr<KxCamera> camera, uint8_t& count) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetFrameCount(count); });
}

int KxResetFrameCount(std::shared_ptr<KxCamera> camera) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [](KxKestroCamera& kestro) { return kestro.ResetFrameCount(); });
}

// The reset needs a KxKestroUVCCamera, a different class from the KxKestroCamera the calls above
// ask for.
int KxResetUVC(std::shared_ptr<KxCamera> camera) {
    return WithCameraAs<KxKestroUVCCamera>(camera, __func__,
                                           [](KxKestroUVCCamera& uvc) { return uvc.ResetUVC(); });
}
