/*
 * Checks the library's static lookup tables against literal copies kept in this test. The ISP
 * range map is compared row by row with kRanges, and its size is compared too, so a missing, extra
 * or changed property fails. The default write order must be kRanges walked backwards. The sensor
 * and customer maps are each compared whole against a literal map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "core/KxStaticTables.h"

namespace {

using P = KX_ISP_IMAGE_PROPERTIES;

// One expected row of the ISP range map, with every number written as a double whatever the
// property's kind, and `real` choosing which variant alternative to read.
struct Expected {
    P property;
    bool real;
    double min, max, step, defaultValue;
    int scale;
};

// In the documented table order.
const Expected kRanges[] = {
    {P::ISP_IMAGE_EXPOSURE_MODE, false, 0, 2, 1, 1, 1},
    {P::ISP_IMAGE_EXPOSURE_TIME, false, 1, 1000000, 1, 33333, 1},
    {P::ISP_IMAGE_EXPOSURE_MIN_TIME, false, 1, 1000000, 1, 16666, 1},
    {P::ISP_IMAGE_EXPOSURE_MAX_TIME, false, 1, 1000000, 1, 66666, 1},
    {P::ISP_IMAGE_EXPOSURE_GAIN, false, 1, 255, 1, 1, 1},
    {P::ISP_IMAGE_WHITEBALANCE_MODE, false, 0, 1, 1, 1, 1},
    {P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE, false, 2300, 15000, 1, 5000, 1},
    {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, true, -15.0, 15.0, 0.1, 1.0, 10},
    {P::ISP_IMAGE_BRIGHTNESS, true, -1.0, 1.0, 0.1, 0.0, 10},
    {P::ISP_IMAGE_CONTRAST, true, -5.0, 5.0, 0.1, 0.0, 10},
    {P::ISP_IMAGE_SATURATION, true, 0.0, 5.0, 0.1, 1.0, 10},
    {P::ISP_IMAGE_SHARPNESS, true, -2.0, 2.0, 0.1, 0.0, 10},
    {P::ISP_IMAGE_DENOISE, true, -2.0, 2.0, 0.1, 0.0, 10},
    {P::ISP_IMAGE_FLICK_MODE, false, 0, 3, 1, 0, 1},
    {P::ISP_IMAGE_JPEG_QUALITY, false, 0, 255, 1, 233, 1},
    {P::ISP_IMAGE_ZOOM, true, 1.0, 8.0, 0.1, 1.0, 10},
    {P::ISP_IMAGE_PAN, true, 0.0, 1.0, 0.1, 0.5, 10},
    {P::ISP_IMAGE_TILT, true, 0.0, 1.0, 0.1, 0.5, 10},
    {P::ISP_IMAGE_GAMMA, true, 0.4, 7.9, 0.1, 2.2, 10},
    {P::ISP_IMAGE_SPECIAL_EFFECT_MODE, false, 0, 4, 1, 0, 1},
    {P::ISP_IMAGE_FLIP_MODE, false, 0, 3, 1, 0, 1},
    {P::ISP_IMAGE_TRIGGER_MODE, false, 0, 3, 1, 0, 1},
    {P::ISP_IMAGE_EHDR_MODE, false, 0, 1, 1, 0, 1},
    {P::ISP_EHDR_EXPOSURE_MIN_NUMBER, false, 1, 4, 1, 1, 1},
    {P::ISP_EHDR_EXPOSURE_MAX_NUMBER, false, 1, 4, 1, 4, 1},
    {P::ISP_EHDR_RATIO_MIN, false, 1, 128, 1, 12, 1},
    {P::ISP_EHDR_RATIO_MAX, false, 1, 128, 1, 24, 1},
    {P::ISP_EHDR_ATM_WEIGHT, true, 0.0, 4.0, 0.01, 1.0, 25},
    {P::ISP_EHDR_ATM_MAX, true, 1.0, 8.0, 0.1, 5.0, 10},
};

// Reads the alternative that `real` names, so one row type serves both int and double properties;
// an int held where a double is expected throws std::bad_variant_access and fails the test.
double AsDouble(const std::variant<int, double>& value, bool real) {
    return real ? std::get<double>(value) : static_cast<double>(std::get<int>(value));
}

}  // namespace

TEST(StaticTables, IspRangesEntryForEntry) {
    // With the size equal and every one of the 29 expected keys found below, the map can hold no
    // other key.
    ASSERT_EQ(ISPRangesMap.size(), std::size(kRanges));
    for (const Expected& e : kRanges) {
        SCOPED_TRACE(static_cast<int>(e.property));
        auto it = ISPRangesMap.find(e.property);
        ASSERT_NE(it, ISPRangesMap.end());
        const ISPPropertyRange& r = it->second;
        // isDouble is compared as the integer 1 or 0, not as a bool.
        EXPECT_EQ(r.isDouble, e.real ? 1 : 0);
        // The held alternative is the one isDouble names (std::get throws otherwise).
        EXPECT_EQ(AsDouble(r.min, e.real), e.min);
        EXPECT_EQ(AsDouble(r.max, e.real), e.max);
        EXPECT_EQ(AsDouble(r.step, e.real), e.step);
        EXPECT_EQ(AsDouble(r.defaultValue, e.real), e.defaultValue);
        EXPECT_EQ(r.scale, e.scale);
    }
    // The sentinel ISP_IMAGE_PROP_MAX is never given a range.
    EXPECT_EQ(ISPRangesMap.count(P::ISP_IMAGE_PROP_MAX), 0u);
    // An integer property stores int, so asking for its double alternative must throw.
    EXPECT_THROW((void)std::get<double>(ISPRangesMap.at(P::ISP_IMAGE_EXPOSURE_MODE).min),
                 std::bad_variant_access);
}

TEST(StaticTables, DefaultWriteOrderIsTheTableReversed) {
    ASSERT_EQ(ISPDefaultWriteOrder.size(), std::size(kRanges));
    for (std::size_t i = 0; i < ISPDefaultWriteOrder.size(); ++i) {
        // Element i matches row 28 - i, so with 29 rows element 0 is the last row and element 28
        // the first.
        EXPECT_EQ(ISPDefaultWriteOrder[i], kRanges[std::size(kRanges) - 1 - i].property) << i;
    }
    // The two ends are checked by name as well, so they still fail if kRanges itself is reordered.
    EXPECT_EQ(ISPDefaultWriteOrder.front(), P::ISP_EHDR_ATM_MAX);
    EXPECT_EQ(ISPDefaultWriteOrder.back(), P::ISP_IMAGE_EXPOSURE_MODE);
}

TEST(StaticTables, SensorAndCustomerMaps) {
    const std::unordered_map<unsigned short, std::string> sensors = {
        {0x0356, "AR0144"}, {0x1750, "AR0145"}, {0x0A56, "AR0234"}, {0x1850, "AR0235"},
        {0x1F56, "AR0246"}, {0x0457, "AR0521"}, {0x1457, "AR0522"}, {0x0453, "AR0544"},
        {0x2557, "AR0821"}, {0x0F56, "AR0822"}, {0x0553, "AR0830"}, {0x0153, "AR1335"},
        {0x0653, "AR2020"}};
    // Whole-map equality, so any extra, missing or renamed id fails.
    EXPECT_EQ(SensorProductMap, sensors);
    EXPECT_EQ(SensorProductMap.count(0x0000), 0u);

    const std::unordered_map<unsigned short, std::string> colours = {
        {0x0412, "C"}, {0x0432, "M"}, {0x0422, "C"}, {0x0423, "C"}, {0x0012, "M"}, {0x0013, "M"},
        {0x0092, "C"}, {0x0093, "C"}, {0x00A2, "M"}, {0x0091, "C"}, {0x00A1, "M"}, {0x0401, "C"},
        {0x0411, "M"}, {0x0492, "C"}, {0x04A2, "M"}, {0x1002, "C"}, {0x1012, "M"}};
    // Keys with the same value are still listed one by one; equality checks every key.
    EXPECT_EQ(CustomerColorMap, colours);
}
