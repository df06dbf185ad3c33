#pragma once

#include <cstddef>

// The sensor binary configuration file that the camera families export and the interface
// decodes: a product-name text field, a library-version text field (both NUL-padded, the last
// byte always NUL when written), then 4-byte records {register, little-endian; value, 2 bytes as
// the device holds them}.
namespace kx {

inline constexpr std::size_t kSensorConfigProductNameSize = 20;
inline constexpr std::size_t kSensorConfigVersionSize = 15;
inline constexpr std::size_t kSensorConfigHeadSize =
    kSensorConfigProductNameSize + kSensorConfigVersionSize;
inline constexpr std::size_t kSensorConfigRecordSize = 4;

}  // namespace kx
