// Test-only module: builds the binding's record objects from raw bytes and values, and exposes the
// interpreter-version comparison of the module entry. Import it after pykestrosdk: the records it
// returns are the classes that pyKestroSDK registered.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "InterpreterVersion.h"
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
    m.def("interpreter_version_refusal",
          [](const std::string& compiledFor, const std::string& version) -> py::object {
              const std::string refusal = InterpreterVersionRefusal(compiledFor, version);
              if (refusal.empty()) {
                  return py::none();
              }
              return py::str(refusal);
          });
}
