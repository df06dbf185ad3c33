#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// MD5 message digest (RFC 1321). The calibration block carries one over its payload, and a digest
// of our own keeps the library free of a crypto dependency for this one checksum.
class KxMD5 {
public:
    using Digest = std::array<uint8_t, 16>;

    KxMD5();
    void Update(const uint8_t* data, std::size_t length);
    // The digest in the standard byte order; the object must not be updated afterwards.
    Digest Final();

    static Digest Compute(const uint8_t* data, std::size_t length);

private:
    void Transform(const uint8_t block[64]);

    uint32_t state[4];
    uint64_t totalLength = 0;  // bytes fed in so far
    uint8_t buffer[64];
    std::size_t buffered = 0;
};
