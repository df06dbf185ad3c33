#pragma once

// The wrappers that return NumPy arrays. Internal to the module: they build Python objects.

#include <cstdint>
#include <memory>
#include <tuple>

#include <pybind11/numpy.h>

#include "KestroSDK.h"

namespace pykx {

// The frame copied once, by the library, straight into the memory of the array that is returned,
// allocated at the frame's own size once the library knows it. The bound comes from `format`: 4
// bytes per pixel for BGRA and BGRX, 3 otherwise; a larger frame is refused (KX_OTHER_ERROR)
// before anything is allocated. Other results than KX_SUCCESS come with an empty array.
std::tuple<KX_CAPTURE_RESULT, pybind11::array_t<uint8_t>> PyKxGetImage(
    std::shared_ptr<KxCamera> camera, uint16_t timeoutMs, KxFormat format);

// One element per value the library appended; empty unless the status is 0.
std::tuple<int, pybind11::array_t<float>> PyKxGetIMUAccData(std::shared_ptr<KxCamera> camera,
                                                            KX_IMU_SELF_TEST_MODE mode);
std::tuple<int, pybind11::array_t<float>> PyKxGetIMUGyrData(std::shared_ptr<KxCamera> camera,
                                                            KX_IMU_SELF_TEST_MODE mode);

}  // namespace pykx
