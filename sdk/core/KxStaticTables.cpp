/*
 * Builds the library's fixed lookup tables once and leaves them on the heap for the life of the
 * process. The ISP ranges are written as one ordered list, and both the lookup map and the default
 * write order are derived from it, so the two cannot disagree about which properties exist. The
 * sensor tables map identifiers to names directly.
 */
#include "core/KxStaticTables.h"

#include <utility>
#include <vector>

namespace {

using P = KX_ISP_IMAGE_PROPERTIES;
using RangeList = std::vector<std::pair<KX_ISP_IMAGE_PROPERTIES, ISPPropertyRange>>;
using TextById = std::unordered_map<unsigned short, std::string>;

// Integer property: every value holds the int alternative, isDouble is 0 and the scale is 1, so
// the interface integer equals the value.
ISPPropertyRange Int(int min, int max, int step, int defaultValue) {
    return {min, max, step, defaultValue, 0, 1};
}

ISPPropertyRange Real(double min, double max, double step, double defaultValue, int scale) {
    return {min, max, step, defaultValue, 1, scale};
}

// The table in its documented order; the default writer walks it backwards.
const RangeList& RangeTable() {
    // A function-local static, so the two globals below find it already built, whatever order they
    // are initialised in.
    static const RangeList& table = *new RangeList{
        {P::ISP_IMAGE_EXPOSURE_MODE, Int(0, 2, 1, 1)},
        {P::ISP_IMAGE_EXPOSURE_TIME, Int(1, 1000000, 1, 33333)},
        {P::ISP_IMAGE_EXPOSURE_MIN_TIME, Int(1, 1000000, 1, 16666)},
        {P::ISP_IMAGE_EXPOSURE_MAX_TIME, Int(1, 1000000, 1, 66666)},
        {P::ISP_IMAGE_EXPOSURE_GAIN, Int(1, 255, 1, 1)},
        {P::ISP_IMAGE_WHITEBALANCE_MODE, Int(0, 1, 1, 1)},
        {P::ISP_IMAGE_WHITEBALANCE_TEMPERATURE, Int(2300, 15000, 1, 5000)},
        {P::ISP_IMAGE_BACKLIGHT_COMPENSATION, Real(-15.0, 15.0, 0.1, 1.0, 10)},
        {P::ISP_IMAGE_BRIGHTNESS, Real(-1.0, 1.0, 0.1, 0.0, 10)},
        {P::ISP_IMAGE_CONTRAST, Real(-5.0, 5.0, 0.1, 0.0, 10)},
        {P::ISP_IMAGE_SATURATION, Real(0.0, 5.0, 0.1, 1.0, 10)},
        {P::ISP_IMAGE_SHARPNESS, Real(-2.0, 2.0, 0.1, 0.0, 10)},
        {P::ISP_IMAGE_DENOISE, Real(-2.0, 2.0, 0.1, 0.0, 10)},
        {P::ISP_IMAGE_FLICK_MODE, Int(0, 3, 1, 0)},
        {P::ISP_IMAGE_JPEG_QUALITY, Int(0, 255, 1, 233)},
        {P::ISP_IMAGE_ZOOM, Real(1.0, 8.0, 0.1, 1.0, 10)},
        {P::ISP_IMAGE_PAN, Real(0.0, 1.0, 0.1, 0.5, 10)},
        {P::ISP_IMAGE_TILT, Real(0.0, 1.0, 0.1, 0.5, 10)},
        {P::ISP_IMAGE_GAMMA, Real(0.4, 7.9, 0.1, 2.2, 10)},
        {P::ISP_IMAGE_SPECIAL_EFFECT_MODE, Int(0, 4, 1, 0)},
        {P::ISP_IMAGE_FLIP_MODE, Int(0, 3, 1, 0)},
        {P::ISP_IMAGE_TRIGGER_MODE, Int(0, 3, 1, 0)},
        {P::ISP_IMAGE_EHDR_MODE, Int(0, 1, 1, 0)},
        {P::ISP_EHDR_EXPOSURE_MIN_NUMBER, Int(1, 4, 1, 1)},
        {P::ISP_EHDR_EXPOSURE_MAX_NUMBER, Int(1, 4, 1, 4)},
        {P::ISP_EHDR_RATIO_MIN, Int(1, 128, 1, 12)},
        {P::ISP_EHDR_RATIO_MAX, Int(1, 128, 1, 24)},
        {P::ISP_EHDR_ATM_WEIGHT, Real(0.0, 4.0, 0.01, 1.0, 25)},
        {P::ISP_EHDR_ATM_MAX, Real(1.0, 8.0, 0.1, 5.0, 10)},
    };
    return table;
}

std::array<KX_ISP_IMAGE_PROPERTIES, 29> ReverseTableOrder() {
    std::array<KX_ISP_IMAGE_PROPERTIES, 29> order{};
    const auto& table = RangeTable();
    // Requires the table to hold 29 entries: order[0] takes the last entry, the eHDR ATM maximum,
    // and order[28] takes the first, the exposure mode.
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = table[table.size() - 1 - i].first;
    }
    return order;
}

}  // namespace

// Keys are unique in the table, so the range constructor keeps every entry; a repeated key would
// keep only its first occurrence.
const std::unordered_map<KX_ISP_IMAGE_PROPERTIES, ISPPropertyRange>& ISPRangesMap =
    *new std::unordered_map<KX_ISP_IMAGE_PROPERTIES, ISPPropertyRange>(RangeTable().begin(),
                                                                       RangeTable().end());

const std::array<KX_ISP_IMAGE_PROPERTIES, 29> ISPDefaultWriteOrder = ReverseTableOrder();

// Allocated and never freed, like the other tables, so lookups made while the program exits still
// find it.
const std::unordered_map<unsigned short, std::string>& SensorProductMap = *new TextById{
    {0x0356, "AR0144"}, {0x1750, "AR0145"}, {0x0A56, "AR0234"}, {0x1850, "AR0235"},
    {0x1F56, "AR0246"}, {0x0457, "AR0521"}, {0x1457, "AR0522"}, {0x0453, "AR0544"},
    {0x2557, "AR0821"}, {0x0F56, "AR0822"}, {0x0553, "AR0830"}, {0x0153, "AR1335"},
    {0x0653, "AR2020"},
};

const std::unordered_map<unsigned short, std::string>& CustomerColorMap = *new TextById{
    {0x0412, "C"}, {0x0432, "M"}, {0x0422, "C"}, {0x0423, "C"}, {0x0012, "M"}, {0x0013, "M"},
    {0x0092, "C"}, {0x0093, "C"}, {0x00A2, "M"}, {0x0091, "C"}, {0x00A1, "M"}, {0x0401, "C"},
    {0x0411, "M"}, {0x0492, "C"}, {0x04A2, "M"}, {0x1002, "C"}, {0x1012, "M"},
};
