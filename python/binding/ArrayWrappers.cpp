#include "ArrayWrappers.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "LibraryCall.h"
#include "NumpyImport.h"
#include "api/KestroSDKApiInternal.h"

namespace pykx {

namespace py = pybind11;

namespace {

template <class T>
py::array_t<T> EmptyArray() {
    ImportNumpy();
    return py::array_t<T>(py::ssize_t{0});
}

std::size_t FrameCapacity(const KxFormat& format) {
    const std::size_t pixels = std::size_t{format.width} * format.height;
    const bool fourBytes = format.format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA ||
                           format.format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX;
    return pixels * (fourBytes ? 4 : 3);
}

template <class Library>
std::tuple<int, py::array_t<float>> ImuSamples(Library library,
                                               const std::shared_ptr<KxCamera>& camera,
                                               KX_IMU_SELF_TEST_MODE mode) {
    ImportNumpy();
    std::vector<float> samples;
    const int status = CallLibrary(camera, [&] { return library(camera, samples, mode); });
    if (status != 0) {
        return {status, EmptyArray<float>()};
    }
    py::array_t<float> array(static_cast<py::ssize_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), array.mutable_data());
    return {status, std::move(array)};
}

}  // namespace

std::tuple<KX_CAPTURE_RESULT, py::array_t<uint8_t>> PyKxGetImage(std::shared_ptr<KxCamera> camera,
                                                                 uint16_t timeoutMs,
                                                                 KxFormat format) {
    ImportNumpy();
    const std::size_t capacity = FrameCapacity(format);
    if (capacity == 0) {
        // No frame fits: refused before the library would take the newest frame and drop it.
        return {KX_CAPTURE_RESULT::KX_OTHER_ERROR, EmptyArray<uint8_t>()};
    }
    // Uninitialised: the library writes the frame, and only its bytes are kept.
    py::array_t<uint8_t> frame(static_cast<py::ssize_t>(capacity));
    uint8_t* buffer = frame.mutable_data();
    int size = 0;
    const int result = CallLibrary(
        camera, [&] { return KxGetImageBounded(camera, buffer, capacity, &size, timeoutMs); });
    if (result != static_cast<int>(KX_CAPTURE_RESULT::KX_SUCCESS) || size < 0 ||
        static_cast<std::size_t>(size) > capacity) {
        const auto capture = result == static_cast<int>(KX_CAPTURE_RESULT::KX_SUCCESS)
                                 ? KX_CAPTURE_RESULT::KX_OTHER_ERROR
                                 : static_cast<KX_CAPTURE_RESULT>(result);
        return {capture, EmptyArray<uint8_t>()};
    }
    // Shortening keeps the data where it is: the array still owns it, nothing is copied again.
    frame.resize({static_cast<py::ssize_t>(size)}, false);
    return {KX_CAPTURE_RESULT::KX_SUCCESS, std::move(frame)};
}

std::tuple<int, py::array_t<float>> PyKxGetIMUAccData(std::shared_ptr<KxCamera> camera,
                                                      KX_IMU_SELF_TEST_MODE mode) {
    return ImuSamples(&KxGetIMUAccData, camera, mode);
}

std::tuple<int, py::array_t<float>> PyKxGetIMUGyrData(std::shared_ptr<KxCamera> camera,
                                                      KX_IMU_SELF_TEST_MODE mode) {
    return ImuSamples(&KxGetIMUGyrData, camera, mode);
}

}  // namespace pykx
