#include "ArrayWrappers.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "FrameArray.h"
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

// The frame's memory, from malloc at the frame's own size once the library knows it. The library
// asks for it with the interpreter lock released and the streamer's lock held, so it takes
// nothing from the interpreter.
class FrameMemory final : public FrameDestination {
public:
    explicit FrameMemory(std::size_t capacity) : FrameDestination(capacity) {}

    uint8_t* Reserve(std::size_t bytes) override {
        // malloc(0) may answer null; an empty frame gets a byte.
        data.reset(static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes)));
        if (!data) {
            throw std::bad_alloc();
        }
        reserved = bytes;
        return data.get();
    }

    MallocBytes data;
    std::size_t reserved = 0;
};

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
    FrameMemory frame(capacity);
    int size = 0;
    // Memory that cannot be had leaves the library as std::bad_alloc, raised as MemoryError once
    // the locks are given back; the frame is taken then, as a refused one is.
    const int result =
        CallLibrary(camera, [&] { return KxGetImageBounded(camera, frame, &size, timeoutMs); });
    if (result != static_cast<int>(KX_CAPTURE_RESULT::KX_SUCCESS) || !frame.data || size < 0 ||
        static_cast<std::size_t>(size) != frame.reserved) {
        const auto capture = result == static_cast<int>(KX_CAPTURE_RESULT::KX_SUCCESS)
                                 ? KX_CAPTURE_RESULT::KX_OTHER_ERROR
                                 : static_cast<KX_CAPTURE_RESULT>(result);
        return {capture, EmptyArray<uint8_t>()};
    }
    py::object array = AdoptFrameArray(std::move(frame.data), frame.reserved);
    return {KX_CAPTURE_RESULT::KX_SUCCESS,
            py::reinterpret_steal<py::array_t<uint8_t>>(array.release())};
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
