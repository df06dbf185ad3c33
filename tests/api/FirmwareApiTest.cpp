/*
 * Checks the V2 and V3 boot-data header readers on files built byte by byte. Helpers build a raw
 * header with a chosen version and a marker in productName[0], or place a header in the boot-data
 * section of an MCU image. A table of cases writes each file to a temporary directory and runs the
 * right reader through RunReader. It then compares the status, the marker left in the record, and
 * the log messages with their prefix removed. Two more tests check the level and prefix of an open
 * failure, and that a failed open leaves the caller's record untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "sim/FirmwareFiles.h"
#include "sim/LogCapture.h"
#include "sim/TempDir.h"

namespace {

template <class Header>
std::vector<uint8_t> HeaderBytes(uint8_t version, uint8_t marker) {
    // Zero-initialized so that only the version and the first name byte vary; the marker is later
    // read back to show which bytes reached the caller's record.
    Header header{};
    header.headerVersion = version;
    header.productName[0] = static_cast<char>(marker);
    std::vector<uint8_t> bytes(sizeof(Header));
    std::memcpy(bytes.data(), &header, sizeof(Header));
    return bytes;
}

// An MCU firmware image whose boot-data section starts with the given bytes.
std::vector<uint8_t> McuImageWithBootdata(std::vector<uint8_t> bootdata, uint32_t controlLength) {
    sim::McuImage image;
    // The control section comes before the boot data, so its length decides where the header
    // starts: a length of 0x100 puts it at 20 + 0x100 = 0x114.
    image.control.data = sim::PatternBytes(controlLength, 7);
    image.control.data[0] = 3;  // the file's first byte must not pass for a version-3 header
    image.bootdata.data = std::move(bootdata);
    return image.Build();
}

// resize drops every byte past size; the cases use this to end a file in the middle of a header.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct HeaderFileCase {
    const char* name;
    // Selects the reader: 2 runs the V2 reader, and any other value runs the V3 reader.
    int headerVersion;          // which reader: 2 or 3
    std::vector<uint8_t> file;  // empty with noFile: the path is empty
    bool noFile;
    // The status the reader must return: 0 on success, and -1 for every failure in this table.
    int result;
    std::vector<std::string> messages;  // in order, each after the "[function][line] " prefix
    int marker;                         // the productName[0] the record must hold; -1: null
};

// Runs one reader and returns the status; `marker` gets the record's first name byte or -1.
int RunReader(int headerVersion, const std::string& path, int& marker) {
    if (headerVersion == 2) {
        std::unique_ptr<KxHeaderV2> header;
        const int result = KxGetBootdataHeaderV2FromFile(path, header);
        // Reading through uint8_t keeps markers above 0x7F positive, so they can never look like
        // -1.
        marker = header ? static_cast<uint8_t>(header->productName[0]) : -1;
        return result;
    }
    std::unique_ptr<KxHeaderV3> header;
    const int result = KxGetBootdataHeaderV3FromFile(path, header);
    marker = header ? static_cast<uint8_t>(header->productName[0]) : -1;
    return result;
}

// The text after the "[function][line] " prefix.
std::string AfterPrefix(const std::string& message) {
    // The first "] " closes the [line] part, because the [function] part is followed by "[" and
    // not by a space; if it is missing, the whole message is returned.
    const std::size_t end = message.find("] ");
    return end == std::string::npos ? message : message.substr(end + 2);
}

}  // namespace

TEST(FirmwareApi, BootdataHeadersFromFiles) {
    // Different markers, 0x21 and 0x31, show whether a record was filled from a V2 or a V3 header.
    const std::vector<uint8_t> v2 = HeaderBytes<KxHeaderV2>(2, 0x21);
    const std::vector<uint8_t> v3 = HeaderBytes<KxHeaderV3>(3, 0x31);
    // A V3 header with two bytes after it, placed in an MCU image whose control section is 0x100
    // bytes long.
    const std::vector<uint8_t> zeps = McuImageWithBootdata(Concat(v3, {0xEE, 0xEE}), 0x100);
    const std::string readFailed = "Failed to read header from file";
    const std::string zepsTry = "Not a valid ZEPI KxHeaderV3, trying ZEPS format";
    const std::string binVersion = "Bin file version: 24.7.1.0";
    // Case "V2 with trailing data" shows the reader stops at the end of the header; a marker of -2
    // skips the marker check.
    const std::vector<HeaderFileCase> cases = {
        {"V2 good", 2, v2, false, 0, {"Valid KxHeaderV2 found"}, 0x21},
        {"V2 with trailing data", 2, Concat(v2, v3), false, 0, {"Valid KxHeaderV2 found"}, 0x21},
        // The record keeps what was read before the file ended.
        {"V2 short", 2, Cut(v2, 100), false, -1, {readFailed}, 0x21},
        {"V2 wrong version",
         2,
         HeaderBytes<KxHeaderV2>(3, 0x22),
         false,
         -1,
         {"Invalid header version: 3"},
         0x22},
        {"V2 empty path", 2, {}, true, -1, {"Open Bootdata File Fail! binfile path="}, -1},
        {"ZEPI good",
         3,
         Concat(v3, sim::PatternBytes(50)),
         false,
         0,
         {"Valid KxHeaderV3 found"},
         0x31},
        {"V3 short", 3, Cut(v3, 124), false, -1, {readFailed}, 0x31},
        {"ZEPS good", 3, zeps, false, 0, {zepsTry, binVersion}, 0x31},
        // The header lies at 20 + controlLength = 0x114.
        {"ZEPS header cut",
         3,
         Cut(zeps, 0x114 + 124),
         false,
         -1,
         {zepsTry, binVersion, "Failed to read header"},
         -2},
        {"ZEPS control length past end",
         3,
         [&] {
             auto bytes = zeps;
             // Offset 8 holds the control length; setting it to 0x10000 moves the header far past
             // the end of the file.
             sim::Put32(bytes, 8, 0x10000);
             return bytes;
         }(),
         false,
         -1,
         {zepsTry, binVersion, "Failed to read header"},
         -2},
        {"ZEPS wrong version",
         3,
         McuImageWithBootdata(HeaderBytes<KxHeaderV3>(2, 0x32), 0x100),
         false,
         -1,
         {zepsTry, binVersion, "Invalid header version: 2"},
         0x32},
        {"V3 empty path", 3, {}, true, -1, {"Open Bootdata File Fail! binfile path="}, -1},
    };
    sim::TempDir dir;
    // Debug level lets every message the readers log, including the success notes, reach the
    // capture.
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    for (const HeaderFileCase& c : cases) {
        // The noFile cases get an empty path; all other cases overwrite the same header.bin in
        // turn.
        const std::string path = c.noFile ? std::string() : dir / "header.bin";
        if (!c.noFile) {
            sim::WriteBytes(path, c.file);
        }
        // A new capture for each case, so each case's messages are compared on their own.
        sim::LogCapture log;
        int marker = 0;
        EXPECT_EQ(RunReader(c.headerVersion, path, marker), c.result) << c.name;
        if (c.marker != -2) {  // -2: whatever the failed read left
            EXPECT_EQ(marker, c.marker) << c.name;
        }
        std::vector<std::string> messages;
        for (const std::string& message : log.Messages()) {
            messages.push_back(AfterPrefix(message));
        }
        EXPECT_EQ(messages, c.messages) << c.name;
    }
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
}

TEST(FirmwareApi, MessagesNameTheReaderAndLevel) {
    sim::LogCapture log;
    std::unique_ptr<KxHeaderV3> header;
    EXPECT_EQ(KxGetBootdataHeaderV3FromFile("/nonexistent/fw.bin", header), -1);
    EXPECT_EQ(header, nullptr);
    const std::vector<sim::LogCapture::Entry> entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the reader's name in brackets.
    EXPECT_EQ(entries[0].message.rfind("[KxGetBootdataHeaderV3FromFile][", 0), 0u);
    EXPECT_NE(
        entries[0].message.find("] Open Bootdata File Fail! binfile path=/nonexistent/fw.bin"),
        std::string::npos);
}

// A failed open returns -1 before the record is touched; unlike a short read, the same object
// keeps productVersion 9.
TEST(FirmwareApi, FailedOpenLeavesTheCallersRecord) {
    auto header = std::make_unique<KxHeaderV2>();
    header->productVersion = 9;
    KxHeaderV2* before = header.get();
    EXPECT_EQ(KxGetBootdataHeaderV2FromFile("", header), -1);
    EXPECT_EQ(header.get(), before);
    EXPECT_EQ(header->productVersion, 9);
}
