/*
 * Exposes the camera's IMU functions: each one forwards to the same-named KxKestroCamera method
 * through WithCameraAs, which logs and returns -1 for an empty pointer or a camera that is not a
 * KxKestroCamera, and otherwise returns the method's result unchanged. __func__ puts the exported
 * function's name in those messages. When the camera is refused, the output parameters are never
 * handed on, so they keep whatever the caller put in them.
 */
#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"

int KxEnableIMUMode(std::shared_ptr<KxCamera> camera, KX_IMU_MODE mode) {
    // The lambda captures by reference, so mode and any outputs reach the camera method directly,
    // and it runs only once the type check has passed.
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.EnableIMUMode(mode); });
}

int KxRebootIMUMode(std::shared_ptr<KxCamera> camera, KX_IMU_MODE mode) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.RebootIMUMode(mode); });
}

int KxGetIMUAccData(std::shared_ptr<KxCamera> camera, std::vector<float>& data,
                    KX_IMU_SELF_TEST_MODE mode) {
    // The vector and the mode go to the camera method as given; this wrapper neither clears nor
    // sizes data.
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetIMUAccData(data, mode); });
}

int KxGetIMUGyrData(std::shared_ptr<KxCamera> camera, std::vector<float>& data,
                    KX_IMU_SELF_TEST_MODE mode) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetIMUGyrData(data, mode); });
}

int KxGetISPUData(std::shared_ptr<KxCamera> camera, KxImuIspu& data) {
    return WithCameraAs<KxKestroCamera>(
        camera, __func__, [&](KxKestroCamera& kestro) { return kestro.GetISPUData(data); });
}

int KxGetIMUTemperature(std::shared_ptr<KxCamera> camera, float& temperature) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetIMUTemperature(temperature);
    });
}

int KxGetIMUSensorTime(std::shared_ptr<KxCamera> camera, float& sensorTime) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetIMUSensorTime(sensorTime);
    });
}

int KxEnableIMUSelfTestMode(std::shared_ptr<KxCamera> camera, KX_IMU_SELF_TEST_MODE mode) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.EnableIMUSelfTestMode(mode);
    });
}

// result is filled only by the camera method; a refused camera leaves it as the caller passed it.
int KxGetIMUSelfTestData(std::shared_ptr<KxCamera> camera, IMUSelfTest& result) {
    return WithCameraAs<KxKestroCamera>(camera, __func__, [&](KxKestroCamera& kestro) {
        return kestro.GetIMUSelfTestData(result);
    });
}
