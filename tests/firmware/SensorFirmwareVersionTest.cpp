/*
 * Checks how the sensor firmware version text is formatted from version-2 and version-3 headers,
 * and how ComposeSensorFirmwareVersion picks a header reader from the camera's header version.
 * Headers are built zeroed, with only the fields under test set. The reader lambdas count their
 * calls and return a chosen result, so each case shows which reader ran and whether the output
 * string was written.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "firmware/KxSensorFirmwareVersion.h"
#include "sim/LogCapture.h"

namespace {

// Returns a zeroed version-2 header with only the three product bytes set.
KxHeaderV2 HeaderV2(uint8_t a, uint8_t b, uint8_t c) {
    KxHeaderV2 header{};
    header.headerVersion = 2;
    header.productVersion = a;
    header.productVersion2 = b;
    header.productVersion3 = c;
    return header;
}

// kdFwVersion is two separate bytes, the others little-endian numbers.
KxHeaderV3 HeaderV3(uint8_t kd0, uint8_t kd1, uint16_t vendor, uint16_t custom) {
    KxHeaderV3 header{};
    header.headerVersion = 3;
    // Offsets 103 to 108 are where these fields sit in the header's bytes; everything else stays
    // zero from the value-initialisation.
    auto* bytes = reinterpret_cast<uint8_t*>(&header);
    bytes[103] = kd0;
    bytes[104] = kd1;
    bytes[105] = static_cast<uint8_t>(vendor);
    bytes[106] = static_cast<uint8_t>(vendor >> 8);
    bytes[107] = static_cast<uint8_t>(custom);
    bytes[108] = static_cast<uint8_t>(custom >> 8);
    return header;
}

}  // namespace

TEST(SensorFirmwareVersion, TextOfEachHeaderVersion) {
    EXPECT_EQ(SensorFirmwareVersionText(HeaderV3(24, 7, 1, 0)), "24.07.01.00");
    // Vendor and custom print in decimal without padding, so 300 stays 300 and 0x1234 becomes
    // 4660. The kd bytes keep two digits.
    EXPECT_EQ(SensorFirmwareVersionText(HeaderV3(1, 2, 300, 0x1234)), "01.02.300.4660");
    EXPECT_EQ(SensorFirmwareVersionText(HeaderV2(5, 12, 3)), "05.12.03");
    // Version 2 pads each byte to two digits only: 0 gives 00, while 255 and 100 print in full.
    EXPECT_EQ(SensorFirmwareVersionText(HeaderV2(255, 0, 100)), "255.00.100");
}

// The camera's header version decides which header is read; a version that gives no text must
// not report success.
TEST(SensorFirmwareVersion, ComposedFromTheCameraHeader) {
    int readsV2 = 0;
    int readsV3 = 0;
    int resultV2 = 0;
    int resultV3 = 0;
    // Each reader counts its calls and returns whatever result the current case has set.
    const KxHeaderV2Reader readV2 = [&](std::unique_ptr<KxHeaderV2>& header) {
        ++readsV2;
        header = std::make_unique<KxHeaderV2>(HeaderV2(5, 12, 3));
        return resultV2;
    };
    const KxHeaderV3Reader readV3 = [&](std::unique_ptr<KxHeaderV3>& header) {
        ++readsV3;
        header = std::make_unique<KxHeaderV3>(HeaderV3(24, 7, 1, 0));
        return resultV3;
    };
    // A failing reader leaves the string untouched, and the call returns -1 even when the reader
    // gave -5. Versions 4 and 0xFF log one warning and call no reader.
    const struct {
        int headerVersion;
        int resultV2;
        int resultV3;
        int expected;
        std::string text;
        int readsV2;
        int readsV3;
        int warnings;
    } cases[] = {
        {2, 0, 0, 0, "05.12.03", 1, 0, 0},    {3, 0, 0, 0, "24.07.01.00", 0, 1, 0},
        {2, -1, 0, -1, "untouched", 1, 0, 0}, {3, 0, -5, -1, "untouched", 0, 1, 0},
        {-1, 0, 0, -1, "untouched", 0, 0, 0},  // not readable: the refusal is already logged
        {4, 0, 0, -1, "untouched", 0, 0, 1},  {0xFF, 0, 0, -1, "untouched", 0, 0, 1},
    };
    for (const auto& c : cases) {
        sim::LogCapture log;
        readsV2 = readsV3 = 0;
        resultV2 = c.resultV2;
        resultV3 = c.resultV3;
        // Seeded so that a case can show the string was never written.
        std::string version = "untouched";
        EXPECT_EQ(ComposeSensorFirmwareVersion(c.headerVersion, readV2, readV3, version),
                  c.expected)
            << c.headerVersion;
        EXPECT_EQ(version, c.text) << c.headerVersion;
        EXPECT_EQ(readsV2, c.readsV2) << c.headerVersion;
        EXPECT_EQ(readsV3, c.readsV3) << c.headerVersion;
        EXPECT_EQ(log.Count("] Unsupported header version: " + std::to_string(c.headerVersion)),
                  c.warnings);
    }
}
