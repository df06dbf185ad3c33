// The eHDR operations, one table run on every family: the USB MCU camera (AP1302 behind the MCU),
// the MIPI camera on older MCU firmware (AP1302) and on newer (MCU registers), and the AP1302
// USB camera.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cameras/KxZEPSCamera.h"
#include "cameras/MakerCameraRigs.h"
#include "sim/LogCapture.h"
#include "sim/VirtualClock.h"

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

using Bytes = std::vector<uint8_t>;
using Product = KX_CAMERA_PRODUCT_TYPE;
using Camera = KxKestroCamera;

// Where each value lives: the AP1302's register and the MCU's.
struct Value {
    // Register of the value when the AP1302 stores it.
    uint16_t ap1302;
    // Register of the value when the MCU stores it, used by families with valuesInMcu.
    uint16_t mcu;
};
// Each value has an AP1302 register and an MCU register; Reg() picks one per family.
constexpr Value kMode{0x52DE, 0x3190};
constexpr Value kNumbers{0x71EA, 0x3192};
constexpr Value kRatioMin{0x71EC, 0x3194};
constexpr Value kRatioMax{0x71EE, 0x3196};
constexpr Value kAtmWeight{0x532E, 0x3198};
constexpr Value kAtmMax{0x5342, 0x319A};

// One camera family under test; the parameterized suite runs each test once per family.
struct Family {
    std::string name;
    // A camera whose eHDR support is decided by `id` (see MakerCameraRigs.h).
    std::function<std::unique_ptr<test::MakerCameraRig>(const std::string& id)> make;
    // True when the eHDR words live in the MCU's registers rather than the AP1302's.
    bool valuesInMcu;
    // The QLS family gives "" and the others " ", because only the QLS ATM weight cross-check
    // message lacks the space.
    const char* atmWeightPrefix;  // what follows "[function][line]" in that message
};

// Makes gtest print a family by its name rather than its bytes.
void PrintTo(const Family& family, std::ostream* out) {
    *out << family.name;
}

std::vector<Family> Families() {
    return {
        {"QLS",
         [](const std::string& id) {
             return test::MakeQLSRig(Product::KXCAM_PRODUCT_TYPE_ZEPS, id);
         },
         false, ""},
        {"ZEPS_AP1302",
         [](const std::string& id) {
             return test::MakeZEPSRig(Product::KXCAM_PRODUCT_TYPE_ZEPS, id,
                                      sim::MakerMipiCamera().McuFirmware({26, 3, 0, 0}));
         },
         false, " "},
        {"ZEPS_MCU",
         [](const std::string& id) {
             return test::MakeZEPSRig(Product::KXCAM_PRODUCT_TYPE_ZEPS, id,
                                      sim::MakerMipiCamera().McuFirmware({26, 3, 0, 1}));
         },
         true, " "},
        {"QLI", [](const std::string& id) { return test::MakeQLIRig(id); }, false, " "},
    };
}

class EHDR : public ::testing::TestWithParam<Family> {
protected:
    // "0821" gives a camera with every eHDR value; tests needing an unsupported camera call
    // Build("0234").
    void SetUp() override { Build("0821"); }

    // Replacing rig also replaces store, so store never points into a destroyed rig. The cleared
    // accesses keep construction traffic out of what a test counts.
    void Build(const std::string& id) {
        rig = GetParam().make(id);
        // Mcu() and Ap1302() give different types; the cast brings both to the common register-map
        // pointer.
        store = GetParam().valuesInMcu ? static_cast<sim::I2cRegisterMap*>(&rig->Mcu())
                                       : &rig->Ap1302();
        store->ClearAccesses();
    }

    Camera& C() { return *rig->camera; }
    uint16_t Reg(Value value) const { return GetParam().valuesInMcu ? value.mcu : value.ap1302; }
    void Set(Value value, uint16_t word) { store->SetWord(Reg(value), word); }
    uint16_t Word(Value value) const { return store->Word(Reg(value)); }

    // The words written to the value's register since the last ClearAccesses.
    std::vector<uint16_t> Writes(Value value) const {
        // Only two-byte writes count, each taken big-endian: {0x40, 0x23} becomes 0x4023.
        std::vector<uint16_t> words;
        for (const Bytes& bytes : store->WritesAt(Reg(value))) {
            if (bytes.size() == 2) {
                words.push_back(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
            }
        }
        return words;
    }

    bool AnyWrite() const {
        for (const auto& access : store->Accesses()) {
            if (access.write) {
                return true;
            }
        }
        return false;
    }

    // Declared before rig, so the clock exists before any rig is built and is destroyed after it.
    sim::VirtualClock clock;
    std::unique_ptr<test::MakerCameraRig> rig;
    // Points into rig and is set again by every Build.
    sim::I2cRegisterMap* store = nullptr;
};

// Uses the family name as the suffix of each test instance's name, for example
// "Families/EHDR.RefusalsWriteNothing/QLS".
std::string FamilyName(const testing::TestParamInfo<Family>& info) {
    return info.param.name;
}

}  // namespace

TEST_P(EHDR, SettersEncodeAndGettersDecode) {
    Set(kRatioMax, 0x7FFF);
    Set(kAtmMax, 0x4000);
    Set(kNumbers, 0x4021);  // minimum 1, maximum 4, another bit that must stay
    struct Case {
        const char* name;
        std::function<int()> set;
        Value value;
        uint16_t word;
    };
    // Cases run in order on the same store, so the number settings build on each other. Minimum 3
    // turns 0x4021 into 0x4023, and maximum 3 then gives 0x4000 | 3 << 3 | 3 = 0x401B. Ratios are
    // scaled by 256, so 100 becomes 0x6400, and ATM values by 4096, so 1.5 becomes 0x1800 and 2.3
    // becomes 0x24CC (9420.8, cut to 9420). Overflow is clamped: 128 × 256 and 8 × 4096 would be
    // 0x8000 and become 0x7FFF.
    const Case cases[] = {
        {"mode on", [&] { return C().SeteHDRMode(1); }, kMode, 0x7FFF},
        {"mode off", [&] { return C().SeteHDRMode(0); }, kMode, 0x0001},
        {"minimum 3", [&] { return C().SeteHDRMinimum(3); }, kNumbers, 0x4023},
        {"maximum 3", [&] { return C().SeteHDRMaximum(3); }, kNumbers, 0x401B},
        {"ratio min 64", [&] { return C().SeteHDRRatioMin(64); }, kRatioMin, 0x4000},
        {"ratio max 128", [&] { return C().SeteHDRRatioMax(128); }, kRatioMax, 0x7FFF},
        {"ratio max 100", [&] { return C().SeteHDRRatioMax(100); }, kRatioMax, 0x6400},
        {"atm weight 1.5", [&] { return C().SeteHDRAtmWeight(1.5); }, kAtmWeight, 0x1800},
        {"atm max 8", [&] { return C().SeteHDRAtmMax(8.0); }, kAtmMax, 0x7FFF},
        {"atm max 2.3", [&] { return C().SeteHDRAtmMax(2.3); }, kAtmMax, 0x24CC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so Writes shows only this call's writes.
        store->ClearAccesses();
        ASSERT_EQ(c.set(), 0);
        EXPECT_THAT(Writes(c.value), ElementsAre(c.word));
    }

    // Sentinels: value and flag start at -9 and real at -99 before each read.
    int value = -9;
    int flag = -9;
    double real = 0;
    struct Read {
        Value value;
        uint16_t word;
        std::function<int()> get;
        double expected;
    };
    // Reads decode the same way. In 0xFFE2, minimum 2 sits in the low three bits and maximum 4 in
    // the next three. Ratio words are signed and rounded to the nearest integer with halves away
    // from zero: 0x0280 is 2.5, which gives 3; 0xFE80 is -1.5, which gives -2; 0x0A7F is 10.496,
    // which gives 10. 0x7FFF read as a ratio is 127.996, which gives 128.
    const Read reads[] = {
        {kMode, 0x0001, [&] { return C().GeteHDRMode(value, flag); }, 0},
        {kMode, 0x7FFF, [&] { return C().GeteHDRMode(value, flag); }, 1},
        {kNumbers, 0xFFE2, [&] { return C().GeteHDRMinimum(value, flag); }, 2},
        {kNumbers, 0xFFE2, [&] { return C().GeteHDRMaximum(value, flag); }, 4},
        {kRatioMax, 0x7FFF, [&] { return C().GeteHDRRatioMax(value, flag); }, 128},
        {kRatioMin, 0x0280, [&] { return C().GeteHDRRatioMin(value, flag); }, 3},   // 2.5
        {kRatioMin, 0xFE80, [&] { return C().GeteHDRRatioMin(value, flag); }, -2},  // -1.5
        {kRatioMin, 0x0A7F, [&] { return C().GeteHDRRatioMin(value, flag); }, 10},
        {kAtmMax, 0x7FFF, [&] { return C().GeteHDRAtmMax(real, flag); }, 7.999755859375},
        {kAtmWeight, 0x1800, [&] { return C().GeteHDRAtmWeight(real, flag); }, 1.5},
        {kAtmWeight, 0xF800, [&] { return C().GeteHDRAtmWeight(real, flag); }, -0.5},  // -1 + .5
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(testing::Message() << std::hex << Reg(r.value) << " = " << r.word);
        Set(r.value, r.word);
        value = -9;
        real = -99;
        flag = -9;
        ASSERT_EQ(r.get(), 0);
        // A real-valued getter changes real, and an integer one leaves real at -99, so the
        // comparison picks whichever output the getter set.
        EXPECT_EQ(real == -99 ? value : real, r.expected);
        EXPECT_EQ(flag, 0);
    }
}

TEST_P(EHDR, RefusalsWriteNothing) {
    // In the same scaled form: ratio min 20, ratio max 64, ATM weight 2, ATM max 2.
    Set(kRatioMin, 0x1400);   // 20
    Set(kRatioMax, 0x4000);   // 64
    Set(kAtmWeight, 0x2000);  // 2
    Set(kAtmMax, 0x2000);     // 2
    const std::string atmPrefix = GetParam().atmWeightPrefix;
    struct Case {
        std::function<int()> set;
        uint16_t numbers;  // the exposure-number word
        std::string message;
        bool numbersRead;
        bool atmCross = false;
    };
    // The number word holds minimum and maximum as in the set-up test: 0x0011 is min 1 and max 2,
    // 0x0021 is min 1 and max 4, 0x0012 is min 2 and max 2. Only the number setters read that word
    // before refusing.
    const Case cases[] = {
        {[&] { return C().SeteHDRMode(2); }, 0, "eHDR Mode out of range: 2 (valid range: 0 ~ 1)",
         false},
        {[&] { return C().SeteHDRMinimum(3); }, 0x0011,
         "eHDR Exposure Min Number can't set value 3 upper than eHDR Exposure Max Number value 2",
         true},
        {[&] { return C().SeteHDRMinimum(0); }, 0x0021,
         "eHDR Exposure Min Number out of range: 0 (valid range: 1 ~ 4)", true},
        {[&] { return C().SeteHDRMaximum(1); }, 0x0012,
         "eHDR Exposure Max Number can't set value 1 lower than eHDR Exposure Min Number value 2",
         true},
        {[&] { return C().SeteHDRMaximum(5); }, 0x0012,
         "eHDR Exposure Max Number out of range: 5 (valid range: 1 ~ 4)", true},
        {[&] { return C().SeteHDRRatioMin(100); }, 0,
         "eHDR Ratio Min (100) cannot exceed eHDR Ratio Max (64)", false},
        {[&] { return C().SeteHDRRatioMin(129); }, 0,
         "eHDR Ratio Min out of range: 129 (valid range: 1 ~ 128)", false},
        {[&] { return C().SeteHDRRatioMax(10); }, 0,
         "eHDR Ratio Max (10) cannot be less than eHDR Ratio Min (20)", false},
        {[&] { return C().SeteHDRAtmWeight(2.5); }, 0,
         "eHDR ATM Weight (2.5) cannot exceed eHDR ATM Max (2)", false, true},
        {[&] { return C().SeteHDRAtmWeight(4.5); }, 0,
         "eHDR ATM Weight out of range: 4.5 (valid range: 0 ~ 4)", false},
        {[&] { return C().SeteHDRAtmWeight(std::nan("")); }, 0,
         "eHDR ATM Weight out of range: nan (valid range: 0 ~ 4)", false},
        {[&] { return C().SeteHDRAtmMax(1.5); }, 0,
         "eHDR ATM Max (1.5) cannot be less than eHDR ATM Weight (2)", false},
        {[&] { return C().SeteHDRAtmMax(0.5); }, 0,
         "eHDR ATM Max out of range: 0.5 (valid range: 1 ~ 8)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The number word is set before the accesses are cleared, so this preset write is not
        // counted by AnyWrite.
        Set(kNumbers, c.numbers);
        store->ClearAccesses();
        sim::LogCapture log;
        EXPECT_EQ(c.set(), -1);
        EXPECT_FALSE(AnyWrite());
        // A number setter reads the word exactly once before refusing; the other setters never
        // read it.
        EXPECT_EQ(store->ReadsAt(Reg(kNumbers)), c.numbersRead ? 1 : 0);
        ASSERT_FALSE(log.Messages().empty());
        const std::string message = log.Messages().back();
        // Each refusal message starts with "[SeteHDR<name>][<line>]".
        EXPECT_THAT(message, testing::MatchesRegex(R"(\[SeteHDR[A-Za-z]+\]\[[0-9]+\].*)"));
        // The QLS camera's cross-check of the ATM weight has no space after its prefix.
        EXPECT_THAT(message, testing::EndsWith("]" + (c.atmCross ? atmPrefix : std::string(" ")) +
                                               c.message));
        EXPECT_EQ(log.Entries().back().level, KX_LOG_LEVEL::KX_LOG_LEVEL_ERROR);
    }
}

TEST_P(EHDR, UnknownModeWordAndFailedPartnerRead) {
    // 0x0002 is neither the 0x0001 nor the 0x7FFF that mode words take.
    Set(kMode, 0x0002);
    int value = 5;
    int flag = 0;
    {
        sim::LogCapture log;
        EXPECT_EQ(C().GeteHDRMode(value, flag), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("Invalid eHDR mode value: 0x0002"));
        EXPECT_EQ(value, 5);
    }
    // Setting ratio min needs ratio max for its cross-check, so with that read failing the setter
    // fails too, and writes nothing.
    store->FailReadsAt(Reg(kRatioMax));
    store->ClearAccesses();
    EXPECT_EQ(C().SeteHDRRatioMin(2), -1);
    EXPECT_EQ(C().GeteHDRRatioMax(value, flag), -1);
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(AnyWrite());
}

// Build("0234") makes a camera with no eHDR, so each of the 14 calls fails with its own message.
// Neither the store nor, where one exists, the USB MCU sees any access.
TEST_P(EHDR, UnsupportedCamerasAreRefusedWithoutTraffic) {
    Build("0234");
    int value = 0;
    int flag = 0;
    double real = 0;
    const struct {
        std::function<int()> call;
        const char* value;
    } cases[] = {
        {[&] { return C().GeteHDRMode(value, flag); }, "Mode"},
        {[&] { return C().SeteHDRMode(1); }, "Mode"},
        {[&] { return C().GeteHDRMinimum(value, flag); }, "Min Number"},
        {[&] { return C().SeteHDRMinimum(1); }, "Min Number"},
        {[&] { return C().GeteHDRMaximum(value, flag); }, "Max Number"},
        {[&] { return C().SeteHDRMaximum(1); }, "Max Number"},
        {[&] { return C().GeteHDRRatioMin(value, flag); }, "Ratio Min"},
        {[&] { return C().SeteHDRRatioMin(1); }, "Ratio Min"},
        {[&] { return C().GeteHDRRatioMax(value, flag); }, "Ratio Max"},
        {[&] { return C().SeteHDRRatioMax(1); }, "Ratio Max"},
        {[&] { return C().GeteHDRAtmWeight(real, flag); }, "ATM Weight"},
        {[&] { return C().SeteHDRAtmWeight(1); }, "ATM Weight"},
        {[&] { return C().GeteHDRAtmMax(real, flag); }, "ATM Max"},
        {[&] { return C().SeteHDRAtmMax(1); }, "ATM Max"},
    };
    for (const auto& c : cases) {
        sim::LogCapture log;
        EXPECT_EQ(c.call(), -1) << c.value;
        EXPECT_THAT(log.Texts(), ElementsAre(std::string("eHDR ") + c.value +
                                             " is not supported on this device."));
    }
    EXPECT_TRUE(store->Accesses().empty());
    // MIPI families have no USB part, so rig->usb or its mcu may be null.
    if (rig->usb && rig->usb->mcu) {
        EXPECT_TRUE(rig->usb->mcu->Accesses().empty());
    }
}

// Runs every TEST_P above once for each of the four families.
INSTANTIATE_TEST_SUITE_P(Families, EHDR, testing::ValuesIn(Families()), FamilyName);

// ---------------------------------------------------------------------------------------------
// Family specifics
// ---------------------------------------------------------------------------------------------

TEST(EHDRQLI, ModeAndNumbersNeedTheAR0821OrAR0822) {
    // "55ed" has eHDR, but only the ratio and ATM values.
    sim::VirtualClock clock;
    // On "55ed" the ratio and ATM values work while mode and exposure numbers are refused; 0x0400
    // at ratio min reads back as 4.
    auto rig = test::MakeQLIRig("55ed");
    rig->Ap1302().SetWord(0x71EC, 0x0400);
    int value = 0;
    int flag = 0;
    {
        sim::LogCapture log;
        EXPECT_EQ(rig->camera->GeteHDRMode(value, flag), -1);
        EXPECT_EQ(rig->camera->SeteHDRMaximum(2), -1);
        EXPECT_THAT(log.Texts(), ElementsAre("eHDR Mode is not supported on this device.",
                                             "eHDR Max Number is not supported on this device."));
    }
    EXPECT_EQ(rig->camera->GeteHDRRatioMin(value, flag), 0);
    EXPECT_EQ(value, 4);
    // And the AR0822 camera has all of them.
    auto ar0822 = test::MakeQLIRig("0822");
    ar0822->Ap1302().SetWord(0x52DE, 0x7FFF);
    EXPECT_EQ(ar0822->camera->GeteHDRMode(value, flag), 0);
    EXPECT_EQ(value, 1);
}

TEST(EHDRZEPS, StoragePlaceFollowsTheMcuFirmwareAtEveryAccess) {
    sim::VirtualClock clock;
    auto rig = test::MakeZEPSRig(Product::KXCAM_PRODUCT_TYPE_ZEPS, "0821",
                                 sim::MakerMipiCamera().McuFirmware({26, 3, 0, 0}));
    auto& zeps = static_cast<KxZEPSCamera&>(*rig->camera);
    sim::SimMcu& mcu = rig->Mcu();
    sim::SimAP1302& ap1302 = rig->Ap1302();
    mcu.SetWord(0x3196, 0x0200);
    ap1302.SetWord(0x71EE, 0x0300);

    int value = 0;
    int flag = 0;
    EXPECT_FALSE(zeps.GeteHDRFromMCU());
    ASSERT_EQ(zeps.GeteHDRRatioMax(value, flag), 0);
    EXPECT_EQ(value, 3);
    // Each AP1302 access pauses for the MCU's relay; the cross-check reads and writes both.
    clock.ClearSleeps();
    ASSERT_EQ(zeps.SeteHDRRatioMin(2), 0);
    EXPECT_EQ(ap1302.Word(0x71EC), 0x0200);
    const auto sleeps = clock.Sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), KxClock::Duration(200ms)), 2);
    // Two version reads, one per access.
    EXPECT_EQ(mcu.ReadsAt(0x3000), 4);

    mcu.SetFirmwareVersion({26, 3, 0, 1});
    EXPECT_TRUE(zeps.GeteHDRFromMCU());
    ASSERT_EQ(zeps.GeteHDRRatioMax(value, flag), 0);
    EXPECT_EQ(value, 2);

    // An unreadable version counts as new firmware.
    mcu.FailReadsAt(0x3000);
    mcu.ClearAccesses();
    sim::LogCapture log(KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    ASSERT_EQ(zeps.SeteHDRMode(1), 0);
    EXPECT_EQ(mcu.Word(0x3190), 0x7FFF);
    EXPECT_TRUE(log.Contains("Get ZEPS firmware version failed. Get Data from MCU register."));
    EXPECT_EQ(log.Entries().back().level, KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
}
