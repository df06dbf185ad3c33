#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "KestroSDK.h"
#include "profiles/KxDecodeRegister.h"
#include "profiles/KxZEPIRegister.h"
#include "profiles/KxZEPSRegister.h"

namespace {

using Table = KxDecodeRegister::RegisterTable;

struct Row {
    const Table* table;
    const char* tableName;
    const char* property;
    uint16_t registerAddress;
    uint8_t startBit;
    uint32_t width;
};

void ExpectRow(const Row& row) {
    SCOPED_TRACE(std::string(row.tableName) + " " + row.property);
    auto found = row.table->find(row.property);
    ASSERT_NE(found, row.table->end());
    EXPECT_EQ(found->second.registerAddress, row.registerAddress);
    EXPECT_EQ(found->second.startBit, row.startBit);
    EXPECT_EQ(found->second.width, row.width);
}

}  // namespace

TEST(RegisterTables, RowCounts) {
    EXPECT_EQ(KxZEPIRegister::CameraProfile.size(), 5u);
    EXPECT_EQ(KxZEPIRegister::ISPCtrl.size(), 22u);
    EXPECT_EQ(KxZEPIRegister::ISPHeader.size(), 16u);
    EXPECT_EQ(KxZEPSRegister::CameraInfo.size(), 9u);
    EXPECT_EQ(KxZEPSRegister::CameraProfile.size(), 5u);
    EXPECT_EQ(KxZEPSRegister::ISPCtrl.size(), 22u);
    EXPECT_EQ(KxZEPSRegister::ISPHeader.size(), 16u);
}

// Rows whose unusual layout the decoder's rules depend on.
TEST(RegisterTables, DistinctiveRows) {
    const Row rows[] = {
        {&KxZEPIRegister::ISPCtrl, "ZEPI ISPCtrl", "MIPIFreq", 0x6034, 15, 16},
        {&KxZEPSRegister::ISPCtrl, "ZEPS ISPCtrl", "MIPIFreq", 0x317E, 15, 16},
        {&KxZEPSRegister::CameraInfo, "CameraInfo", "Year", 0x3000, 15, 8},
        {&KxZEPSRegister::CameraInfo, "CameraInfo", "Month", 0x3000, 7, 8},
        {&KxZEPIRegister::ISPCtrl, "ZEPI ISPCtrl", "ExposureGain", 0x5006, 16, 8},
        {&KxZEPIRegister::ISPCtrl, "ZEPI ISPCtrl", "FlickMode", 0x5440, 15, 16},
        {&KxZEPSRegister::ISPCtrl, "ZEPS ISPCtrl", "FlickMode", 0x317C, 6, 7},
        {&KxZEPIRegister::ISPCtrl, "ZEPI ISPCtrl", "FlipMode", 0x100C, 2, 3},
        {&KxZEPIRegister::CameraProfile, "ZEPI CameraProfile", "Throughput", 0x6132, 15, 10},
        {&KxZEPSRegister::ISPCtrl, "ZEPS ISPCtrl", "ExposureTime", 0x3118, 15, 32},
        {&KxZEPIRegister::ISPCtrl, "ZEPI ISPCtrl", "ExposureTime", 0x500C, 15, 32},
        {&KxZEPIRegister::ISPHeader, "ZEPI ISPHeader", "ProfileCheck", 0x7C, 7, 8},
        {&KxZEPSRegister::ISPHeader, "ZEPS ISPHeader", "ProfileCheck", 0x4100, 15, 8},
    };
    for (const Row& row : rows) {
        ExpectRow(row);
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
        EXPECT_EQ(zepi.registerAddress + 1u, field.offset);
        EXPECT_EQ(zepi.startBit, 7);
        EXPECT_EQ(zepi.width, field.size * 8);
        EXPECT_EQ(zeps.registerAddress, zepi.registerAddress + 0x4000);
        EXPECT_EQ(zeps.startBit, zepi.startBit);
        EXPECT_EQ(zeps.width, zepi.width);
    }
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
            EXPECT_EQ(info.registerAddress % 2, 0);
            if (info.width > 16u) {
                EXPECT_EQ(info.startBit, 15);
                EXPECT_EQ(info.width, 32u);
                EXPECT_NE(property.find("Exposure"), std::string::npos);
            } else {
                EXPECT_GE(info.startBit + 1u, info.width);
            }
        }
    }
}

TEST(RegisterTables, IndexListsEveryRowUnderItsRegisterInGroupOrder) {
    KxDecodeRegister::RegisterIndex index;
    KxDecodeRegister::BuildRegisterIndex(index, KxDecodeRegister::GroupsForSeries("QLS"));
    std::size_t matches = 0;
    for (const auto& [address, list] : index) {
        matches += list.size();
    }
    EXPECT_EQ(matches, 9u + 5u + 22u + 16u);

    const auto& shared = index.at(0x3000);
    ASSERT_EQ(shared.size(), 2u);
    for (const auto& match : shared) {
        EXPECT_EQ(match.groupName, "CameraInfo");
    }
    const auto& mipi = index.at(0x317E);
    ASSERT_EQ(mipi.size(), 1u);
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
    for (const char* series : {"ZEPS", "ZEPM", "QLS", "QLM"}) {
        SCOPED_TRACE(series);
        EXPECT_EQ(names(series), mcu);
        EXPECT_EQ(KxDecodeRegister::GroupsForSeries(series)[2].second.at("FlickMode").width, 7u);
    }
    EXPECT_EQ(names("QLI"), (Names{"CameraProfile", "ISPProfiles", "ISPHeader"}));
    EXPECT_EQ(KxDecodeRegister::GroupsForSeries("QLI")[1].second.at("FlickMode").width, 16u);
    for (const char* series : {"", "qls", "QLS ", "RECOVERY", "QL"}) {
        SCOPED_TRACE(series);
        EXPECT_TRUE(names(series).empty());
    }
}
