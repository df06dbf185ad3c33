// Test-only module: builds the binding's record objects from raw bytes and values, exposes the
// interpreter-version comparison of the module entry, and captures the library's log through its
// own callback. Import it after pykestrosdk: the records it returns are the classes that
// pyKestroSDK registered, and it binds to the libKestroSDK.so the package loaded.

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "InterpreterVersion.h"
#include "core/KxCamera.h"
#include "ProgressBridge.h"
#include "KestroSDK.h"

namespace py = pybind11;

namespace {

template <typename Record>
std::unique_ptr<Record> RecordFromBytes(const py::bytes& raw) {
    const std::string_view bytes = raw;
    if (bytes.size() != sizeof(Record)) {
        throw py::value_error("expected " + std::to_string(sizeof(Record)) + " bytes");
    }
    auto record = std::make_unique<Record>();
    std::memcpy(static_cast<void*>(record.get()), bytes.data(), sizeof(Record));
    return record;
}

template <typename Record>
py::bytes RecordBytes(const Record& record) {
    return py::bytes(reinterpret_cast<const char*>(&record), sizeof(Record));
}

// The log lines the library reported since the capture started, from any thread.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
};

LogLines& CapturedLog() {
    static auto* log = new LogLines();  // the callback may run until the process ends
    return *log;
}

void OnLogLine(KX_LOG_LEVEL, const char* line, void* userData) {
    auto* log = static_cast<LogLines*>(userData);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->lines.emplace_back(line);
}

}  // namespace

PYBIND11_MODULE(kx_binding_test_hooks, m) {
    m.def("header_v2", &RecordFromBytes<KxHeaderV2>);
    m.def("header_v3", &RecordFromBytes<KxHeaderV3>);
    m.def("imu_ispu", [](const py::bytes& raw) { return *RecordFromBytes<KxImuIspu>(raw); });
    m.def("format",
          [](uint16_t width, uint16_t height, uint16_t framerate, KX_IMAGE_FORMAT format) {
              KxFormat record;
              record.width = width;
              record.height = height;
              record.framerate = framerate;
              record.format = format;
              return record;
          });
    m.def("intrinsics_bytes", &RecordBytes<KxIntrinsics>);
    m.def("start_log_capture", [] {
        {
            std::lock_guard<std::mutex> lock(CapturedLog().mutex);
            CapturedLog().lines.clear();
        }
        KxSetLogCallback(&OnLogLine, &CapturedLog());
    });
    m.def("stop_log_capture", [] { KxClearLogCallback(); });
    m.def("captured_log", [] {
        std::lock_guard<std::mutex> lock(CapturedLog().mutex);
        py::list lines;
        for (const std::string& line : CapturedLog().lines) {
            lines.append(py::str(line));
        }
        return lines;
    });
    // Stands in for a library upgrade: reports each of `values` through the progress bridge with
    // the interpreter lock released, from the calling thread, then returns `result` as the
    // library would.
    m.def("run_progress_bridge",
          [](std::function<void(int)> progress, const std::vector<int>& values, int result) {
              pykx::ProgressBridge bridge(std::move(progress));
              {
                  py::gil_scoped_release release;
                  std::function<void(int)> callback = bridge.Callback();
                  for (int value : values) {
                      if (callback) {
                          callback(value);
                      }
                  }
              }
              bridge.RaiseKeptError("the upgrade returned " + std::to_string(result));
              return result;
          });
    // The capture benchmark's reference: what a C++ program's capture loop costs, with one buffer
    // for all frames. Returns the number of frames captured.
    m.def("capture_loop", [](std::shared_ptr<KxCamera> camera, int frames, uint16_t timeoutMs,
                             std::size_t capacity) {
        py::gil_scoped_release release;
        std::vector<uint8_t> buffer(capacity);
        int captured = 0;
        for (int i = 0; i < frames; ++i) {
            int size = 0;
            if (KxGetImage(camera, buffer.data(), &size, timeoutMs) == 0) {
                ++captured;
            }
        }
        return captured;
    });
    m.def("interpreter_version_refusal",
          [](const std::string& compiledFor, const std::string& version) -> py::object {
              const std::string refusal = InterpreterVersionRefusal(compiledFor, version);
              if (refusal.empty()) {
                  return py::none();
              }
              return py::str(refusal);
          });
}
