/*
 * Tests the Intel HEX reading of KxFX20ImageBuilder by writing record text to a temporary file,
 * then checking the result code, the laid-out bytes and the last error message. The fixture writes
 * each text, resets the output to a one-byte marker and calls parseIntelHex, so every refusal can
 * be shown to leave the output alone. The last two tests go through loadFx20Firmware instead,
 * covering how a file name selects HEX parsing or raw loading, and that a failed load keeps the
 * firmware loaded before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/KxFX20ImageBuilder.h"
#include "sim/FirmwareFiles.h"
#include "sim/TempDir.h"

namespace {

using Result = KxFX20BuildResult;

class IntelHex : public ::testing::Test {
protected:
    // Parses `text` written to a file; `data` starts as a marker so a refusal can be seen to
    // leave it alone.
    Result Parse(const std::string& text) {
        sim::WriteBytes(dir / "fw.hex", {text.begin(), text.end()});
        data = {0xAB};
        return builder.parseIntelHex(dir / "fw.hex", data);
    }

    sim::TempDir dir;
    KxFX20ImageBuilder builder;
    // Output handed to parseIntelHex; on success it holds the image from the lowest written
    // address to the highest.
    std::vector<uint8_t> data;
};

// One record line, newline included, so records can be joined by plain concatenation.
std::string Line(uint8_t type, uint16_t address, const std::vector<uint8_t>& bytes) {
    return sim::IntelHexRecord(type, address, bytes) + "\n";
}

// End-of-file record: type 1, address 0, no data.
const std::string kEnd = Line(1, 0, {});

}  // namespace

TEST_F(IntelHex, GapsAreFilledAndReported) {
    std::string last;
    // Only the message is kept, so `last` ends up as the final report the parser sent.
    builder.setValidationCallback([&](const std::string& message, bool) { last = message; });
    ASSERT_EQ(Parse(Line(0, 0x0000, {1, 2, 3, 4}) + Line(0, 0x0010, {5, 6}) + kEnd),
              Result::SUCCESS);
    // Bytes 0..3 come from the first record, the twelve gap bytes 4..15 are filled with 0xFF, and
    // 0x10..0x11 hold 5 and 6, so the image is 18 bytes long.
    EXPECT_EQ(sim::HexText(data), "01020304ffffffffffffffffffffffff0506");
    // The count is the 6 data bytes, not the 18-byte image, and the range ends at the last written
    // address, 0x11.
    EXPECT_EQ(last, "Parsed HEX file: 6 bytes, address range 0x0 - 0x11");
}

TEST_F(IntelHex, CaseAndWhiteSpaceDoNotMatter) {
    const std::string upper = Line(0, 0x0100, {0xAB, 0xCD, 0xEF}) + kEnd;
    ASSERT_EQ(Parse(upper), Result::SUCCESS);
    // The upper-case result is the reference that the other two spellings must reproduce.
    const std::vector<uint8_t> expected = data;
    std::string lower;
    for (char c : upper) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(Parse(lower), Result::SUCCESS);
    EXPECT_EQ(data, expected);
    // Spaces inside the record, CRLF endings and a leading tab are all accepted; the checksum 0x95
    // is 0x100 minus the low byte of 03+01+00+00+AB+CD+EF = 0x26B.
    EXPECT_EQ(Parse(":03 0100 00 AB CD EF 95\r\n\t:00000001FF\r\n"), Result::SUCCESS);
    EXPECT_EQ(data, expected);
}

TEST_F(IntelHex, AddressRecordsAndLaterRecordsWin) {
    // The image starts at the lowest address written, 0x10002, not at 0, so only three bytes
    // result.
    ASSERT_EQ(Parse(Line(4, 0, {0x00, 0x01}) +            // base 0x10000
                    Line(0, 0x0002, {1, 2, 3}) +          // 0x10002..0x10004
                    Line(2, 0, {0x10, 0x00}) +            // base 0x1000 * 16 = 0x10000
                    Line(0, 0x0003, {9}) +                // overwrites 0x10003
                    Line(3, 0, {0, 0, 0, 0}) +            // start segment address: ignored
                    Line(5, 0, {0, 0, 0x80, 0}) + kEnd),  // start linear address: ignored
              Result::SUCCESS);
    // The second data record lands on the same absolute address under the segment base and
    // replaces the 2 there.
    EXPECT_EQ(sim::HexText(data), "010903");
}

TEST_F(IntelHex, EndOfFileRecordStopsReading) {
    // Nothing after the end-of-file record is read, so the garbage line is not refused and the
    // record at 1 is dropped.
    ASSERT_EQ(Parse(Line(0, 0, {7}) + kEnd + "garbage\n" + Line(0, 1, {8})), Result::SUCCESS);
    EXPECT_EQ(data, std::vector<uint8_t>{7});
    // Without an end-of-file record the end of the file ends the data.
    ASSERT_EQ(Parse(Line(0, 0, {7, 8})), Result::SUCCESS);
    EXPECT_EQ(data.size(), 2u);
}

TEST_F(IntelHex, MalformedLinesAreRefusedWithTheirLine) {
    const std::string good = Line(0, 0, {1, 2});
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"no colon", good + "\n" + "0200000001020\n", "Invalid HEX format at line 3"},
        {"too short", ":00000001F\n", "Line too short at line 1"},
        {"checksum", good + ":0200000001020A\n", "Checksum error at line 2"},
        {"record type 6", Line(6, 0, {}), "Unknown record type at line 1"},
        {"not hexadecimal", ":0200000001G2FB\n", "Invalid hexadecimal digit at line 1"},
        {"odd digit count", ":020000000102FB0\n", "Odd number of hexadecimal digits at line 1"},
        // Count 0x10 promises 16 data bytes that the line does not have.
        {"data past line end", ":10000000010203EA\n", "Data record longer than its line at line 1"},
        {"short address record", ":00000004FC\n", "Address record too short at line 1"},
        {"no data", kEnd, "No data found in HEX file"},
        {"empty file", "", "No data found in HEX file"},
    };
    for (const auto& c : cases) {
        // Every refusal gives the same result code; only the message tells the cases apart.
        EXPECT_EQ(Parse(c.text), Result::FX20_HEX_PARSE_ERROR) << c.name;
        EXPECT_EQ(builder.getLastError(), c.error) << c.name;
        // A refused file leaves the output buffer as it was.
        EXPECT_EQ(data, std::vector<uint8_t>{0xAB}) << c.name;
    }
}

// A few records far apart would otherwise lay out an image of up to 4 GiB.
TEST_F(IntelHex, SpanLargerThanTheFirmwareLimitIsRefusedBeforeLayout) {
    // The base 0x0008 << 16 puts the second byte at 0x80000, so the span from 0 is 0x80001 =
    // 524289 bytes, one over the limit.
    EXPECT_EQ(Parse(Line(0, 0, {1}) + Line(4, 0, {0x00, 0x08}) + Line(0, 0, {2}) + kEnd),
              Result::FX20_FILE_TOO_LARGE);
    EXPECT_EQ(builder.getLastError(), "FX20 firmware too large: 524289 bytes (max: 524288)");
    // Base 0xFFFF0000 plus 0xFFFF reaches 0xFFFFFFFF, so the span from 0 is 2^32 bytes, which must
    // be counted without 32-bit wrap.
    EXPECT_EQ(Parse(Line(0, 0, {1}) + Line(4, 0, {0xFF, 0xFF}) + Line(0, 0xFFFF, {2}) + kEnd),
              Result::FX20_FILE_TOO_LARGE);
    EXPECT_EQ(builder.getLastError(), "FX20 firmware too large: 4294967296 bytes (max: 524288)");
    EXPECT_EQ(data, std::vector<uint8_t>{0xAB});
}

// Exactly 524288 bytes placed at 0x10000000 are accepted, and the result starts at the lowest
// address; the upper-case .IHEX name is treated as HEX.
TEST_F(IntelHex, FirmwareFileKindFollowsTheName) {
    const std::vector<uint8_t> firmware = sim::PatternBytes(524288, 5);
    const std::string text = sim::IntelHexText(0x10000000, firmware);
    sim::WriteBytes(dir / "FW.IHEX", {text.begin(), text.end()});
    ASSERT_EQ(builder.loadFx20Firmware(dir / "FW.IHEX"), Result::SUCCESS);
    EXPECT_EQ(builder.getFx20Data(), firmware);
    EXPECT_EQ(builder.getFx20Size(), 524288u);

    // Not a HEX name: the text itself is the firmware.
    sim::WriteBytes(dir / "fw.hex.bak", {text.begin(), text.begin() + 1000});
    // The first 1000 characters of the HEX text are loaded unparsed, so the first byte is the
    // record colon.
    ASSERT_EQ(builder.loadFx20Firmware(dir / "fw.hex.bak"), Result::SUCCESS);
    EXPECT_EQ(builder.getFx20Size(), 1000u);
    EXPECT_EQ(builder.getFx20Data()[0], ':');
}

TEST_F(IntelHex, FailedHexLoadKeepsThePreviousFirmware) {
    sim::WriteBytes(dir / "good.bin", sim::PatternBytes(600));
    ASSERT_EQ(builder.loadFx20Firmware(dir / "good.bin"), Result::SUCCESS);
    const std::string bad = ":0200000001020A\n";
    sim::WriteBytes(dir / "bad.hex", {bad.begin(), bad.end()});
    // The bad checksum fails the load without replacing the 600 bytes loaded earlier.
    EXPECT_EQ(builder.loadFx20Firmware(dir / "bad.hex"), Result::FX20_HEX_PARSE_ERROR);
    EXPECT_TRUE(builder.isFx20Loaded());
    EXPECT_EQ(builder.getFx20Data(), sim::PatternBytes(600));
}
