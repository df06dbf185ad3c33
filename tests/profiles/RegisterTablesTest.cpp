/*
 * Pins down the ZEPI and ZEPS register tables, where each row maps a property name to a register
 * address, a start bit and a width in bits. It also checks the address index built from them and
 * which groups each series gets. One test compares every row with a literal copy. Another ties the
 * header rows to the field offsets of KxHeaderV3. A third checks that the control rows have only
 * the shapes the field extraction decodes. The last two check how BuildRegisterIndex collects rows
 * per address and how GroupsForSeries picks tables by exact series name.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "profiles/KxDecodeRegister.h"
#include "profiles/KxZEPIRegister.h"
#include "profiles/KxZEPSRegister.h"

namespace {

using Table = KxDecodeRegister::RegisterTable;

// One expected row, carrying its table pointer and table name so the trace can name the failing
// table.
struct Row {
    const Table* table;
    const char* tableName;
    const char* property;
    uint16_t registerAddress;
    uint8_t startBit;
    uint32_t width;
};

// The ASSERT_NE returns from ExpectRow alone, so a missing property skips only that row's field
// checks and the caller's loop goes on.
void ExpectRow(const Row& row) {
    SCOPED_TRACE(std::string(row.tableName) + " " + row.property);
    auto found = row.table->find(row.property);
    ASSERT_NE(found, row.table->end());
    EXPECT_EQ(found->second.registerAddress, row.registerAddress);
    EXPECT_EQ(found->second.startBit, row.startBit);
    EXPECT_EQ(found->second.width, row.width);
}

}  // namespace

// Every row of the seven tables, copied from the cameras' register documentation: a mistyped
// address, start bit or width, and a row too many or too few, each fail here.
TEST(RegisterTables, EveryRowAsDocumented) {
    // The expected rows are kept literal rather than computed, so a changed address, start bit or
    // width shows up as a plain mismatch.
    struct Expected {
        const char* property;
        uint16_t registerAddress;
        uint8_t startBit;
        uint32_t width;
    };
    struct Rows {
        const char* name;
        const Table* table;
        std::vector<Expected> rows;
    };
    const Rows tables[] = {
        {"ZEPI CameraProfile",
         &KxZEPIRegister::CameraProfile,
         {
             {"Framerate", 0x2020, 15, 8},
             {"Height", 0x2002, 15, 16},
             {"PixelFormat", 0x2012, 7, 8},
             {"Width", 0x2000, 15, 16},
             {"Throughput", 0x6132, 15, 10},
         }},
        {"ZEPI ISPCtrl",
         &KxZEPIRegister::ISPCtrl,
         {
             {"ExposureGain", 0x5006, 16, 8},
             {"ExposureMode", 0x5002, 3, 4},
             {"ExposureTime", 0x500C, 15, 32},
             {"ExposureMinTime", 0x2024, 15, 32},
             {"ExposureMaxTime", 0x2028, 15, 32},
             {"WhiteBalanceMode", 0x5100, 3, 4},
             {"WhiteBalanceTemperature", 0x510A, 15, 16},
             {"BacklightCompensation", 0x501A, 15, 16},
             {"Brightness", 0x7000, 15, 16},
             {"JpegQual", 0x1018, 7, 8},
             {"Contrast", 0x7002, 15, 16},
             {"Denoise", 0x700C, 15, 16},
             {"SpecialEffectMode", 0x1016, 3, 4},
             {"FlipMode", 0x100C, 2, 3},
             {"FlickMode", 0x5440, 15, 16},
             {"Gamma", 0x700A, 15, 16},
             {"Saturation", 0x7006, 15, 16},
             {"Sharpness", 0x7010, 15, 16},
             {"Zoom", 0x1010, 15, 16},
             {"Pan", 0x118C, 15, 16},
             {"Tilt", 0x118E, 15, 16},
             {"MIPIFreq", 0x6034, 15, 16},
         }},
        {"ZEPI ISPHeader",
         &KxZEPIRegister::ISPHeader,
         {
             {"HeaderVersion", 0x0000, 15, 8},
             {"ContentOffset", 0x0000, 7, 16},
             {"SensorType", 0x0002, 7, 16},
             {"SensorFuseID", 0x0004, 7, 128},
             {"ProductName", 0x0014, 7, 512},
             {"LensID", 0x0054, 7, 128},
             {"FixChecksum", 0x0064, 7, 16},
             {"KDFWVersion", 0x0066, 7, 16},
             {"VendorFWVersion", 0x0068, 7, 16},
             {"CustomNumber", 0x006A, 7, 16},
             {"BuildDate", 0x006C, 7, 32},
             {"MIPIDataRate", 0x0072, 7, 16},
             {"ContentLength", 0x0074, 7, 32},
             {"ContentChecksum", 0x0078, 7, 16},
             {"TotalChecksum", 0x007A, 7, 16},
             {"ProfileCheck", 0x007C, 7, 8},
         }},
        {"ZEPS CameraInfo",
         &KxZEPSRegister::CameraInfo,
         {
             {"Year", 0x3000, 15, 8},
             {"Month", 0x3000, 7, 8},
             {"Revision", 0x3002, 15, 8},
             {"Build", 0x3002, 7, 8},
             {"Boot_State", 0x3004, 7, 8},
             {"Check_State", 0x3006, 15, 8},
             {"Check_Setup", 0x3006, 7, 8},
             {"Sensor_Chip_ID", 0x3008, 15, 16},
             {"Sensor_Custom_ID", 0x300A, 15, 16},
         }},
        {"ZEPS CameraProfile",
         &KxZEPSRegister::CameraProfile,
         {
             {"Framerate", 0x310A, 7, 8},
             {"Height", 0x3102, 15, 16},
             {"PixelFormat", 0x3104, 7, 8},
             {"Width", 0x3100, 15, 16},
             {"Throughput", 0x3108, 15, 16},
         }},
        {"ZEPS ISPCtrl",
         &KxZEPSRegister::ISPCtrl,
         {
             {"ExposureGain", 0x3124, 7, 8},
             {"ExposureMode", 0x3116, 7, 8},
             {"ExposureTime", 0x3118, 15, 32},
             {"ExposureMinTime", 0x310C, 15, 32},
             {"ExposureMaxTime", 0x3110, 15, 32},
             {"WhiteBalanceMode", 0x3136, 7, 8},
             {"WhiteBalanceTemperature", 0x3138, 15, 16},
             {"BacklightCompensation", 0x3130, 15, 16},
             {"Brightness", 0x313E, 15, 16},
             {"JpegQual", 0x3180, 7, 8},
             {"Contrast", 0x3144, 15, 16},
             {"Denoise", 0x3156, 15, 16},
             {"SpecialEffectMode", 0x3164, 7, 8},
             {"FlipMode", 0x3162, 7, 8},
             {"FlickMode", 0x317C, 6, 7},
             {"Gamma", 0x3150, 15, 16},
             {"Saturation", 0x314A, 15, 16},
             {"Sharpness", 0x315C, 15, 16},
             {"Zoom", 0x3168, 15, 16},
             {"Pan", 0x316E, 15, 16},
             {"Tilt", 0x3170, 15, 16},
             {"MIPIFreq", 0x317E, 15, 16},
         }},
        {"ZEPS ISPHeader",
         &KxZEPSRegister::ISPHeader,
         {
             {"HeaderVersion", 0x4000, 15, 8},
             {"ContentOffset", 0x4000, 7, 16},
             {"SensorType", 0x4002, 7, 16},
             {"SensorFuseID", 0x4004, 7, 128},
             {"ProductName", 0x4014, 7, 512},
             {"LensID", 0x4054, 7, 128},
             {"FixChecksum", 0x4064, 7, 16},
             {"KDFWVersion", 0x4066, 7, 16},
             {"VendorFWVersion", 0x4068, 7, 16},
             {"CustomNumber", 0x406A, 7, 16},
             {"BuildDate", 0x406C, 7, 32},
             {"MIPIDataRate", 0x4072, 7, 16},
             {"ContentLength", 0x4074, 7, 32},
             {"ContentChecksum", 0x4078, 7, 16},
             {"TotalChecksum", 0x407A, 7, 16},
             {"ProfileCheck", 0x4100, 15, 8},
         }},
    };
    for (const Rows& expected : tables) {
        SCOPED_TRACE(expected.name);
        // ExpectRow only finds the listed properties, so this size check is what catches a row the
        // table has but the list lacks.
        EXPECT_EQ(expected.table->size(), expected.rows.size());
        for (const Expected& row : expected.rows) {
            ExpectRow({expected.table, expected.name, row.property, row.registerAddress,
                       row.startBit, row.width});
        }
    }
}

// Every multi-byte header row starts at bit 7 of the word before its first byte, so register + 1
// must be the field's offset in the version-3 boot-data header, and the width its size.
TEST(RegisterTables, HeaderRowsFollowTheBootDataHeaderLayout) {
    struct Field {
        const char* property;
        std::size_t offset;
        std::size_t size;
    };
    // Each offset comes from offsetof on KxHeaderV3, so a changed header struct breaks the match.
    // For ProductName, register 0x0014 plus 1 gives offset 0x15, and 64 bytes give width 512.
    const Field fields[] = {
        {"ContentOffset", offsetof(KxHeaderV3, contentOffset), 2},
        {"SensorType", offsetof(KxHeaderV3, sensorType), 2},
        {"SensorFuseID", offsetof(KxHeaderV3, sensorFuseId), 16},
        {"ProductName", offsetof(KxHeaderV3, productName), 64},
        {"LensID", offsetof(KxHeaderV3, lensId), 16},
        {"FixChecksum", offsetof(KxHeaderV3, fixChecksum), 2},
        {"KDFWVersion", offsetof(KxHeaderV3, kdFwVersion), 2},
        {"VendorFWVersion", offsetof(KxHeaderV3, vendorFwVersion), 2},
        {"CustomNumber", offsetof(KxHeaderV3, customNumber), 2},
        // Declared 32 bits wide although the date takes six bytes.
        {"BuildDate", offsetof(KxHeaderV3, recordYear), 4},
        {"MIPIDataRate", offsetof(KxHeaderV3, mipiDatarate), 2},
        {"ContentLength", offsetof(KxHeaderV3, contentLen), 4},
        {"ContentChecksum", offsetof(KxHeaderV3, contentChecksum), 2},
        {"TotalChecksum", offsetof(KxHeaderV3, totalChecksum), 2},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.property);
        const auto& zepi = KxZEPIRegister::ISPHeader.at(field.property);
        const auto& zeps = KxZEPSRegister::ISPHeader.at(field.property);
        // A field's bytes begin at the low byte of the word whose high byte is bit 15. That is why
        // register + 1, not the register itself, equals the byte offset.
        EXPECT_EQ(zepi.registerAddress + 1u, field.offset);
        EXPECT_EQ(zepi.startBit, 7);
        EXPECT_EQ(zepi.width, field.size * 8);
        // The ZEPS header rows are the ZEPI rows moved up by 0x4000, with the same start bit and
        // width. For example, SensorType moves from 0x0002 to 0x4002.
        EXPECT_EQ(zeps.registerAddress, zepi.registerAddress + 0x4000);
        EXPECT_EQ(zeps.startBit, zepi.startBit);
        EXPECT_EQ(zeps.width, zepi.width);
    }
    // HeaderVersion shares its word with ContentOffset and is the high byte (bits 15..8, width 8).
    // That puts it at byte 0, just before ContentOffset at byte 1.
    for (const Table* header : {&KxZEPIRegister::ISPHeader, &KxZEPSRegister::ISPHeader}) {
        const auto& version = header->at("HeaderVersion");
        EXPECT_EQ(version.registerAddress, header->at("ContentOffset").registerAddress);
        EXPECT_EQ(version.startBit, 15);
        EXPECT_EQ(version.width, 8u);
    }
}

// The field extraction handles fields inside one word and 32-bit fields over two whole words;
// a row of any other shape would be decoded wrongly.
TEST(RegisterTables, ControlRowsFitOneWordOrTwoWholeWords) {
    // The header tables are left out because their rows span many words, up to 512 bits, and are
    // covered by the layout test above.
    const std::pair<const char*, const Table*> tables[] = {
        {"ZEPI CameraProfile", &KxZEPIRegister::CameraProfile},
        {"ZEPI ISPCtrl", &KxZEPIRegister::ISPCtrl},
        {"ZEPS CameraInfo", &KxZEPSRegister::CameraInfo},
        {"ZEPS CameraProfile", &KxZEPSRegister::CameraProfile},
        {"ZEPS ISPCtrl", &KxZEPSRegister::ISPCtrl},
    };
    for (const auto& [name, table] : tables) {
        for (const auto& [property, info] : *table) {
            SCOPED_TRACE(std::string(name) + " " + property);
            // Registers are 16-bit words addressed by even byte addresses, so an odd address would
            // land inside a word.
            EXPECT_EQ(info.registerAddress % 2, 0);
            // Rows wider than 16 bits must be exactly 32 bits from bit 15, covering two whole
            // words. Only the exposure rows have this shape (ExposureTime, ExposureMinTime and
            // ExposureMaxTime in both families).
            if (info.width > 16u) {
                EXPECT_EQ(info.startBit, 15);
                EXPECT_EQ(info.width, 32u);
                EXPECT_NE(property.find("Exposure"), std::string::npos);
            } else {
                // A narrower field runs from its start bit down, so it needs startBit + 1 bits
                // below. ZEPI FlipMode (bit 2, width 3) uses bits 2..0, and ZEPS FlickMode (bit 6,
                // width 7) uses bits 6..0.
                EXPECT_GE(info.startBit + 1u, info.width);
            }
        }
    }
}

// The index maps each register address to every row that reads it, tagged with its group name.
TEST(RegisterTables, IndexListsEveryRowUnderItsRegisterInGroupOrder) {
    KxDecodeRegister::RegisterIndex index;
    KxDecodeRegister::BuildRegisterIndex(index, KxDecodeRegister::GroupsForSeries("QLS"));
    std::size_t matches = 0;
    for (const auto& [address, list] : index) {
        matches += list.size();
    }
    // The QLS groups hold 9 CameraInfo, 5 CameraProfile, 22 ISPProfiles and 16 ISPHeader rows, 52
    // in all. The sum shows no row is dropped, even where two rows share an address.
    EXPECT_EQ(matches, 9u + 5u + 22u + 16u);

    // 0x3000 holds Year (high byte) and Month (low byte), so both matches come from CameraInfo.
    const auto& shared = index.at(0x3000);
    ASSERT_EQ(shared.size(), 2u);
    for (const auto& match : shared) {
        EXPECT_EQ(match.groupName, "CameraInfo");
    }
    const auto& mipi = index.at(0x317E);
    ASSERT_EQ(mipi.size(), 1u);
    // The ISPCtrl table is listed under the group name "ISPProfiles".
    EXPECT_EQ(mipi[0].groupName, "ISPProfiles");
    EXPECT_EQ(mipi[0].propertyName, "MIPIFreq");
    EXPECT_EQ(mipi[0].startBit, 15);
    EXPECT_EQ(mipi[0].width, 16);

    // Building adds to what the index holds: a second group list appends behind the first.
    KxDecodeRegister::BuildRegisterIndex(
        index, {{"Extra", {{"Shadow", KxDecodeRegister::KxRegisterInfo{0x3000, 3, 4}}}}});
    ASSERT_EQ(index.at(0x3000).size(), 3u);
    EXPECT_EQ(index.at(0x3000).back().groupName, "Extra");
    EXPECT_EQ(index.at(0x3000).back().propertyName, "Shadow");

    // An empty group list adds nothing, so a series with no groups leaves its index empty.
    KxDecodeRegister::RegisterIndex empty;
    KxDecodeRegister::BuildRegisterIndex(empty, {});
    EXPECT_TRUE(empty.empty());
}

TEST(RegisterTables, GroupsBySeries) {
    using Names = std::vector<std::string>;
    auto names = [](const std::string& series) {
        Names result;
        for (const auto& group : KxDecodeRegister::GroupsForSeries(series)) {
            result.push_back(group.first);
        }
        return result;
    };
    const Names mcu = {"CameraInfo", "CameraProfile", "ISPProfiles", "ISPHeader"};
    // All four MCU series get the same four groups in this order. Position 2 is the ZEPS ISPCtrl
    // table, which is told apart by its 7-bit FlickMode.
    for (const char* series : {"ZEPS", "ZEPM", "QLS", "QLM"}) {
        SCOPED_TRACE(series);
        EXPECT_EQ(names(series), mcu);
        EXPECT_EQ(KxDecodeRegister::GroupsForSeries(series)[2].second.at("FlickMode").width, 7u);
    }
    // QLI gets no CameraInfo group, and its ISPProfiles table at position 1 is the ZEPI one, which
    // has a 16-bit FlickMode.
    EXPECT_EQ(names("QLI"), (Names{"CameraProfile", "ISPProfiles", "ISPHeader"}));
    EXPECT_EQ(KxDecodeRegister::GroupsForSeries("QLI")[1].second.at("FlickMode").width, 16u);
    // Series names match exactly. Lowercase, a trailing space, a bare prefix, the empty name and
    // unknown names all get an empty group list.
    for (const char* series : {"", "qls", "QLS ", "RECOVERY", "QL"}) {
        SCOPED_TRACE(series);
        EXPECT_TRUE(names(series).empty());
    }
}
