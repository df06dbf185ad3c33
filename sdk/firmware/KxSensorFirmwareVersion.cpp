/*
 * Formats the sensor firmware version from a V2 or V3 boot-data header, and picks the formatter by
 * header version, fetching the header through a reader supplied by the caller.
 */
#include "firmware/KxSensorFirmwareVersion.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "core/KxLogger.h"

namespace {

// Header fields are little-endian in storage whatever the host's order.
uint16_t LittleEndian16(const void* field) {
    uint8_t bytes[2];
    // memcpy copies the field byte by byte, so neither its alignment inside the header nor the
    // host's byte order matters: bytes 07 00 give 7.
    std::memcpy(bytes, field, 2);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

std::string SensorFirmwareVersionText(const KxHeaderV2& header) {
    return fmt::format("{:02d}.{:02d}.{:02d}", header.productVersion, header.productVersion2,
                       header.productVersion3);
}

std::string SensorFirmwareVersionText(const KxHeaderV3& header) {
    uint8_t kdFwVersion[2];
    // The two bytes of kdFwVersion are printed as two separate numbers, in storage order.
    std::memcpy(kdFwVersion, &header.kdFwVersion, 2);
    return fmt::format("{:02d}.{:02d}.{:02d}.{:02d}", kdFwVersion[0], kdFwVersion[1],
                       LittleEndian16(&header.vendorFwVersion),
                       LittleEndian16(&header.customNumber));
}

int ComposeSensorFirmwareVersion(int headerVersion, const KxHeaderV2Reader& readV2,
                                 const KxHeaderV3Reader& readV3, std::string& version) {
    if (headerVersion == 2) {
        std::unique_ptr<KxHeaderV2> header;
        if (readV2(header) != 0 || !header) {
            return -1;
        }
        version = SensorFirmwareVersionText(*header);
        return 0;
    }
    if (headerVersion == 3) {
        std::unique_ptr<KxHeaderV3> header;
        if (readV3(header) != 0 || !header) {
            return -1;
        }
        version = SensorFirmwareVersionText(*header);
        return 0;
    }
    // A negative version is taken as a read that already failed, so it returns -1 without a
    // warning.
    if (headerVersion >= 0) {
        KXLOG_WARN("Unsupported header version: {}", headerVersion);
    }
    return -1;
}
