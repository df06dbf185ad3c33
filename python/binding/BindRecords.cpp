#include "PyKestroSDKRegistration.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include <pybind11/numpy.h>

#include "InterpreterExit.h"
#include "KestroSDK.h"
#include "NumpyImport.h"
#include "SystemText.h"

namespace pykx {

using Coefficients = py::array_t<float, py::array::c_style | py::array::forcecast>;

// The value given to the coeffs setter, converted as Coefficients is, once NumPy is made ready:
// pybind11 would import NumPy on its first use of an array, even to make the empty array its
// conversion starts from, before any code of the setter runs (see NumpyImport.h). NumPy may let go
// of the interpreter lock while it converts (to cast or copy the values), so the conversion is
// work the interpreter's exit waits for (see InterpreterExit.h).
struct CoefficientValues {
    std::optional<Coefficients> values;  // empty until converted: no array before NumPy is ready
};

}  // namespace pykx

namespace pybind11::detail {

template <>
struct type_caster<pykx::CoefficientValues> {
    PYBIND11_TYPE_CASTER(pykx::CoefficientValues, make_caster<pykx::Coefficients>::name);

    bool load(handle source, bool convert) {
        const pykx::InterpreterWork work;
        pykx::ImportNumpy();
        make_caster<pykx::Coefficients> array;
        if (!array.load(source, convert)) {
            return false;
        }
        value.values = cast_op<pykx::Coefficients&&>(std::move(array));
        return true;
    }
};

}  // namespace pybind11::detail

namespace pykx {
namespace {

// The boot-data headers are packed wire layouts, so their fields can't be bound by reference:
// every accessor copies the field's bytes out, in the little-endian order the headers are stored
// in, whatever the host's byte order.
template <typename Value, typename Header>
Value LittleEndianField(const Header& header, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header) + offset;
    Value value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        value = static_cast<Value>(value | (static_cast<Value>(bytes[i]) << (8 * i)));
    }
    return value;
}

#define KX_HEADER_FIELD(Header, field)                                                      \
    [](const Header& header) {                                                              \
        return LittleEndianField<decltype(Header::field)>(header, offsetof(Header, field)); \
    }

// The product name up to its first zero byte (all 64 bytes without one), as the camera or the
// file holds it: bytes that are not UTF-8 read as U+FFFD.
template <typename Header>
DisplayText ProductText(const Header& header) {
    const char* name = header.productName;
    return {std::string(name, strnlen(name, sizeof(header.productName)))};
}

template <typename Header>
py::bytes RawBytes(const Header& header, std::size_t offset, std::size_t size) {
    return py::bytes(reinterpret_cast<const char*>(&header) + offset, size);
}

// The maker's firmware version: each of its two bytes as a decimal number of at least two digits.
std::string VersionDigits(const KxHeaderV3& header) {
    const auto* bytes =
        reinterpret_cast<const uint8_t*>(&header) + offsetof(KxHeaderV3, kdFwVersion);
    char text[8];
    std::snprintf(text, sizeof(text), "%02u%02u", static_cast<unsigned>(bytes[0]),
                  static_cast<unsigned>(bytes[1]));
    return text;
}

}  // namespace

// Objects come from the module's functions only, hence no constructor.
void BindKxFormat(py::module_& module) {
    py::class_<KxFormat>(module, "KxFormat")
        .def_readonly("width", &KxFormat::width)
        .def_readonly("height", &KxFormat::height)
        .def_readonly("framerate", &KxFormat::framerate)
        // By value: a member object referring into the record would change along with it.
        .def_property_readonly("format", [](const KxFormat& format) { return format.format; });
}

void BindKxHeaderV2(py::module_& module) {
    py::class_<KxHeaderV2>(module, "KxHeaderV2")
        .def_property_readonly("headerVersion", KX_HEADER_FIELD(KxHeaderV2, headerVersion))
        .def_property_readonly("contentOffset", KX_HEADER_FIELD(KxHeaderV2, contentOffset))
        .def_property_readonly("productName", &ProductText<KxHeaderV2>)
        .def_property_readonly("productVersion", KX_HEADER_FIELD(KxHeaderV2, productVersion));
}

void BindKxHeaderV3(py::module_& module) {
    using H = KxHeaderV3;
    py::class_<H>(module, "KxHeaderV3")
        .def_property_readonly("headerVersion", KX_HEADER_FIELD(H, headerVersion))
        .def_property_readonly("contentOffset", KX_HEADER_FIELD(H, contentOffset))
        .def_property_readonly("productName", &ProductText<H>)
        .def_property_readonly("sensorType", KX_HEADER_FIELD(H, sensorType))
        .def_property_readonly("sensorFuseId",
                               [](const H& header) {
                                   return RawBytes(header, offsetof(H, sensorFuseId),
                                                   sizeof(header.sensorFuseId));
                               })
        .def_property_readonly("lensId",
                               [](const H& header) {
                                   return RawBytes(header, offsetof(H, lensId),
                                                   sizeof(header.lensId));
                               })
        .def_property_readonly("fixChecksum", KX_HEADER_FIELD(H, fixChecksum))
        .def_property_readonly("kdFwVersion", &VersionDigits)
        .def_property_readonly("vendorFwVersion", KX_HEADER_FIELD(H, vendorFwVersion))
        .def_property_readonly("customNumber", KX_HEADER_FIELD(H, customNumber))
        .def_property_readonly("recordYear", KX_HEADER_FIELD(H, recordYear))
        .def_property_readonly("recordMonth", KX_HEADER_FIELD(H, recordMonth))
        .def_property_readonly("recordDay", KX_HEADER_FIELD(H, recordDay))
        .def_property_readonly("recordHour", KX_HEADER_FIELD(H, recordHour))
        .def_property_readonly("recordMinute", KX_HEADER_FIELD(H, recordMinute))
        .def_property_readonly("recordSecond", KX_HEADER_FIELD(H, recordSecond))
        .def_property_readonly("mipiDatarate", KX_HEADER_FIELD(H, mipiDatarate))
        .def_property_readonly("contentLen", KX_HEADER_FIELD(H, contentLen))
        .def_property_readonly("contentChecksum", KX_HEADER_FIELD(H, contentChecksum))
        .def_property_readonly("totalChecksum", KX_HEADER_FIELD(H, totalChecksum));
}

#undef KX_HEADER_FIELD

void BindKxImuIspu(py::module_& module) {
    py::class_<KxImuIspu>(module, "KxImuIspu")
        .def_readonly("x", &KxImuIspu::x)
        .def_readonly("y", &KxImuIspu::y)
        .def_readonly("z", &KxImuIspu::z)
        .def_readonly("w", &KxImuIspu::w)
        .def_readonly("yaw", &KxImuIspu::yaw)
        .def_readonly("pitch", &KxImuIspu::pitch)
        .def_readonly("roll", &KxImuIspu::roll);
}

// NumPy is imported by the first coeffs access, not when the module is imported.
void BindKxIntrinsics(py::module_& module) {
    constexpr std::size_t kCoefficients = std::size(KxIntrinsics{}.coeffs);
    py::class_<KxIntrinsics>(module, "KxIntrinsics")
        // Every member has a zero initializer and the record has no padding: all bytes zero.
        .def(py::init<>())
        .def_readwrite("w", &KxIntrinsics::w)
        .def_readwrite("h", &KxIntrinsics::h)
        .def_readwrite("fx", &KxIntrinsics::fx)
        .def_readwrite("fy", &KxIntrinsics::fy)
        .def_readwrite("cx", &KxIntrinsics::cx)
        .def_readwrite("cy", &KxIntrinsics::cy)
        .def_property(
            "model", [](const KxIntrinsics& intrinsics) { return intrinsics.model; },
            [](KxIntrinsics& intrinsics, KX_DISTORTION_MODEL model) { intrinsics.model = model; })
        .def_property(
            "coeffs",
            [](const KxIntrinsics& intrinsics) {
                ImportNumpy();
                // Filled here: NumPy's own copy would let go of the interpreter lock.
                py::array_t<float> coeffs(static_cast<py::ssize_t>(kCoefficients));
                std::copy_n(intrinsics.coeffs, kCoefficients, coeffs.mutable_data());
                return coeffs;
            },
            // C order whatever the array's layout, so a reversed view stores its reversed values.
            [](KxIntrinsics& intrinsics, const CoefficientValues& given) {
                const Coefficients& values = *given.values;
                if (values.size() != static_cast<py::ssize_t>(kCoefficients)) {
                    throw std::runtime_error("coeffs must have 5 elements");
                }
                std::copy_n(values.data(), kCoefficients, intrinsics.coeffs);
            });
}

}  // namespace pykx
