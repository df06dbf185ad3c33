/*
 * Converts the 80-byte profile record a camera stores into a camera-profile JSON text. Fields are
 * read by byte offset through Byte, Word and Long, which decode little-endian and bounds-check
 * through std::array::at. SensorProfileToJson streams the output with a rapidjson Writer, so
 * member order is exactly the call order: the fixed header members, CameraProfile, UVCProfiles,
 * then one of two ISPProfiles writers chosen by the camera family. The same raw fields are
 * reported twice, in UVC units and in ISP tenths, through separate conversions.
 */
#include "profiles/KxSensorProfile.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// Where the fields are in the record.
enum Offset : std::size_t {
    kWidth = 3,
    kHeight = 5,
    kPixelFormat = 7,
    kThroughput = 9,
    kFramerate = 11,
    // Long fields take four bytes: 12 to 15 and 16 to 19 for the exposure limits, and 23 to 26 for
    // the exposure time. Word fields take their offset and the next byte.
    kExposureMin = 12,
    kExposureMax = 16,
    kExposureMode = 22,
    kExposureTime = 23,
    kExposureGain = 27,
    kBacklight = 28,
    kWhiteBalanceMode = 30,
    kWhiteBalanceTemperature = 31,
    kBrightness = 33,
    kContrast = 35,
    kSaturation = 37,
    kGamma = 39,
    kDenoise = 41,
    kSharpness = 43,
    kFlip = 45,
    kSpecialEffect = 46,
    kZoom = 49,
    kPan = 51,
    kTilt = 53,
    kTriggerMode = 55,
    kFlickMode = 57,
    kJpegQuality = 59,
    kEhdrMode = 60,
    kEhdrExposureCounts = 62,
    kEhdrRatioMin = 64,
    kEhdrRatioMax = 66,
    kEhdrAtmWeight = 68,
    kEhdrAtmMax = 70,
};

constexpr uint8_t kCodeYuv422 = 80;
constexpr uint8_t kCodeMjpeg = 1;
// The UVC group reports only auto versus not, while the ISP exposure mode also tells code 9 apart.
constexpr uint8_t kCodeExposureAuto = 12;
constexpr uint8_t kCodeExposureSecond = 9;
constexpr uint8_t kCodeWhiteBalanceAuto = 15;

// The fixed-point readings are exact binary fractions, so integer division (which truncates
// toward zero) gives the truncated product without any rounding in between.
int Signed4Dot12(uint16_t raw, int scale, uint16_t bias = 0) {
    // The bias is subtracted modulo 2^16 before the signed reading. Raw 0x1800 with bias 0x1000
    // and scale 10 gives 2048 * 10 / 4096 = 5, and raw 0x0800 gives -2048, so -5. The 64-bit
    // product keeps 32767 * scale from overflowing.
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(raw - bias));
    return static_cast<int>(int64_t{value} * scale / 4096);
}

int Signed8Dot8(uint16_t raw, int scale, uint16_t bias = 0) {
    // Raw 0x0F80 with bias 0x0F00 and scale 10 gives 128 * 10 / 256 = 5. Without a bias, 0x0180
    // gives 15.
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(raw - bias));
    return static_cast<int>(int64_t{value} * scale / 256);
}

// Pan and tilt of the UVC group in arc-seconds; the camera's own tools compute it in single
// precision, and the values must agree with theirs.
int ArcSeconds(uint16_t raw) {
    // Raw 128 is 0 degrees. Raw 129 gives 1.40625 degrees and 5062.5 seconds, returned as 5063.
    // Adding 0.5 and then truncating moves negative values toward zero: raw 0 gives -647999.5,
    // returned as -647999.
    const float degrees = static_cast<float>(raw) * 360.0f * (1.0f / 256.0f) - 180.0f;
    const float seconds = degrees * 3600.0f;
    return static_cast<int>(static_cast<double>(seconds) + 0.5);
}

int ExposureModeIsp(uint8_t code) {
    // Code 12 gives 1, code 9 gives 2, and every other code gives 0.
    if (code == kCodeExposureAuto) {
        return 1;
    }
    return code == kCodeExposureSecond ? 2 : 0;
}

int SpecialEffectMode(uint8_t code) {
    // Only the low four bits count: 0x13 gives 3, and so 1.
    switch (code & 0x0F) {
        case 3:
            return 1;
        case 6:
            return 2;
        case 7:
            return 3;
        case 15:
            return 4;
        default:
            return 0;
    }
}

int FlickMode(uint16_t code) {
    // The whole 16-bit code must match: 0x3201 gives 1, and any unlisted code gives 0.
    switch (code) {
        case 0x3201:
            return 1;
        case 0x3C01:
            return 2;
        case 14:
            return 3;
        default:
            return 0;
    }
}

int TriggerMode(uint16_t code) {
    // Codes 0x380 to 0x383 give 0 to 3, so 0x382 gives 2; anything else gives 0.
    return code >= 0x380 && code <= 0x383 ? code - 0x380 : 0;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Member(JsonWriter& writer, const char* key, int value) {
    writer.Key(key);
    writer.Int(value);
}

void UnsignedMember(JsonWriter& writer, const char* key, unsigned value) {
    writer.Key(key);
    writer.Uint(value);
}

void TextMember(JsonWriter& writer, const char* key, const char* value) {
    writer.Key(key);
    writer.String(value);
}

void WriteCameraProfile(JsonWriter& w, const KxSensorProfile& r, bool yuy2Listed) {
    // Codes other than 80 and 1 report NONE.
    const uint8_t code = r.Byte(kPixelFormat);
    const char* pixelFormat = "NONE";
    if (code == kCodeYuv422) {
        pixelFormat = yuy2Listed ? "YUY2" : "UYVY";
    } else if (code == kCodeMjpeg) {
        pixelFormat = "MJPG";
    }
    w.Key("CameraProfile");
    w.StartObject();
    UnsignedMember(w, "Width", r.Word(kWidth));
    UnsignedMember(w, "Height", r.Word(kHeight));
    UnsignedMember(w, "Framerate", r.Byte(kFramerate));
    TextMember(w, "PixelFormat", pixelFormat);
    UnsignedMember(w, "Throughput", r.Word(kThroughput));
    w.EndObject();
}

// The UVC group holds the values in the units of the UVC controls.
void WriteUvcProfiles(JsonWriter& w, const KxSensorProfile& r) {
    // backlight is the word's top 12 bits (0 to 4095). Values from 241 up are moved down by 3856
    // and the rest up by 240, so 0x0100 gives 16 and then 256.
    const int backlight = r.Word(kBacklight) >> 4;
    // Brightness, saturation and sharpness use only the high byte of their words.
    const int brightness = r.Byte(kBrightness + 1);
    // Contrast keeps only the top four bits: 0x5000 gives 5 and then 10, while 0xF000 gives 15 and
    // then 4.
    const int contrast = r.Word(kContrast) >> 12;
    const int sharpness = r.Byte(kSharpness + 1);
    const int gamma = r.Word(kGamma);
    const int zoom = r.Word(kZoom);
    w.Key("UVCProfiles");
    w.StartObject();
    UnsignedMember(w, "ExposureTime", r.Long(kExposureTime));
    UnsignedMember(w, "ExposureGain", r.Byte(kExposureGain));
    // The UVC ExposureMode is 1 only for auto; code 9 reports 0 here.
    Member(w, "ExposureMode", r.Byte(kExposureMode) == kCodeExposureAuto ? 1 : 0);
    Member(w, "WhiteBalanceMode", r.Byte(kWhiteBalanceMode) == kCodeWhiteBalanceAuto ? 1 : 0);
    UnsignedMember(w, "WhiteBalanceTemperature", r.Word(kWhiteBalanceTemperature));
    Member(w, "BacklightCompensation", backlight >= 241 ? backlight - 3856 : backlight + 240);
    // A high byte of 16 gives 32, and 240 gives 0.
    Member(w, "Brightness", brightness >= 17 ? brightness - 240 : brightness + 16);
    Member(w, "Contrast", contrast >= 6 ? contrast - 11 : contrast + 5);
    UnsignedMember(w, "Saturation", r.Byte(kSaturation + 1));
    // The integer nibble and the 12-bit fraction are taken in thousandths, 399 is subtracted, and
    // the result is truncated to hundreds: 0x2000 gives (2000 - 399) / 100 = 16.
    Member(w, "Gamma", ((gamma >> 12) * 1000 + (((gamma & 0xFFF) * 1000) >> 12) - 399) / 100);
    Member(w, "Sharpness", sharpness >= 33 ? sharpness - 224 : sharpness + 32);
    // Zoom in hundredths of an 8.8 value: 0x0180 gives 100 + 50 = 150.
    Member(w, "Zoom", (zoom >> 8) * 100 + (((zoom & 0xFF) * 100) >> 8));
    Member(w, "Pan", ArcSeconds(r.Word(kPan)));
    Member(w, "Tilt", ArcSeconds(r.Word(kTilt)));
    w.EndObject();
}

// The groups of ISP values that both families store alike.
void WriteIspExposure(JsonWriter& w, const KxSensorProfile& r) {
    UnsignedMember(w, "ExposureTime", r.Long(kExposureTime));
    UnsignedMember(w, "ExposureMinTime", r.Long(kExposureMin));
    UnsignedMember(w, "ExposureMaxTime", r.Long(kExposureMax));
    UnsignedMember(w, "ExposureGain", r.Byte(kExposureGain));
    Member(w, "ExposureMode", ExposureModeIsp(r.Byte(kExposureMode)));
    Member(w, "WhiteBalanceMode", r.Byte(kWhiteBalanceMode) == kCodeWhiteBalanceAuto ? 1 : 0);
    UnsignedMember(w, "WhiteBalanceTemperature", r.Word(kWhiteBalanceTemperature));
}

void WriteIspImageModes(JsonWriter& w, const KxSensorProfile& r) {
    // Only the low two bits of the flip byte count.
    Member(w, "FlipMode", r.Byte(kFlip) & 0x03);
    Member(w, "SpecialEffectMode", SpecialEffectMode(r.Byte(kSpecialEffect)));
    // Zoom, pan and tilt here are signed 8.8 values in tenths, unlike the hundredths and
    // arc-seconds of the UVC group.
    Member(w, "Zoom", Signed8Dot8(r.Word(kZoom), 10));
    Member(w, "Pan", Signed8Dot8(r.Word(kPan), 10));
    Member(w, "Tilt", Signed8Dot8(r.Word(kTilt), 10));
    Member(w, "FlickMode", FlickMode(r.Word(kFlickMode)));
    UnsignedMember(w, "JpegQual", r.Byte(kJpegQuality));
}

void WriteIspEhdr(JsonWriter& w, const KxSensorProfile& r) {
    const uint16_t exposureCounts = r.Word(kEhdrExposureCounts);
    // eHDR is on only for the exact word 0x7FFF.
    Member(w, "eHDRMode", r.Word(kEhdrMode) == 0x7FFF ? 1 : 0);
    Member(w, "eHDRRatioMin", Signed8Dot8(r.Word(kEhdrRatioMin), 1));
    Member(w, "eHDRRatioMax", Signed8Dot8(r.Word(kEhdrRatioMax), 1));
    // For example, 0x1000 (1.0) reads as 25 here and as 10 for eHDRAtmMax.
    Member(w, "eHDRAtmWeight", Signed4Dot12(r.Word(kEhdrAtmWeight), 25));
    Member(w, "eHDRAtmMax", Signed4Dot12(r.Word(kEhdrAtmMax), 10));
    // Bits 0 to 2 and bits 3 to 5 of one word: 0x0011 gives minimum 1 and maximum 2.
    Member(w, "eHDRExposureMinNumber", exposureCounts & 0x07);
    Member(w, "eHDRExposureMaxNumber", (exposureCounts >> 3) & 0x07);
}

// The MCU keeps the tone values with a bias, and also stores the trigger mode.
void WriteMcuIspProfiles(JsonWriter& w, const KxSensorProfile& r) {
    w.Key("ISPProfiles");
    w.StartObject();
    // The member order differs from the AP1302 writer: saturation and gamma come before the image
    // modes, and the biased tone values follow them.
    WriteIspExposure(w, r);
    Member(w, "Saturation", Signed4Dot12(r.Word(kSaturation), 10));
    Member(w, "Gamma", Signed4Dot12(r.Word(kGamma), 10));
    WriteIspImageModes(w, r);
    // The biases are 15.0 in 8.8 and 1.0, 5.0, 2.0 and 2.0 in 4.12. These are the same offsets
    // CalculateProperties subtracts from registers other than 0x7000, 0x7002, 0x700C and 0x7010.
    // For example, Brightness 0x1000 reports 0.
    Member(w, "BacklightCompensation", Signed8Dot8(r.Word(kBacklight), 10, 0x0F00));
    Member(w, "Brightness", Signed4Dot12(r.Word(kBrightness), 10, 0x1000));
    Member(w, "Contrast", Signed4Dot12(r.Word(kContrast), 10, 0x5000));
    Member(w, "Denoise", Signed4Dot12(r.Word(kDenoise), 10, 0x2000));
    Member(w, "Sharpness", Signed4Dot12(r.Word(kSharpness), 10, 0x2000));
    Member(w, "TriggerMode", TriggerMode(r.Word(kTriggerMode)));
    WriteIspEhdr(w, r);
    w.EndObject();
}

void WriteAp1302IspProfiles(JsonWriter& w, const KxSensorProfile& r) {
    w.Key("ISPProfiles");
    w.StartObject();
    WriteIspExposure(w, r);
    // The same fields with no bias, and no TriggerMode member.
    Member(w, "BacklightCompensation", Signed8Dot8(r.Word(kBacklight), 10));
    Member(w, "Brightness", Signed4Dot12(r.Word(kBrightness), 10));
    Member(w, "Contrast", Signed4Dot12(r.Word(kContrast), 10));
    Member(w, "Saturation", Signed4Dot12(r.Word(kSaturation), 10));
    Member(w, "Gamma", Signed4Dot12(r.Word(kGamma), 10));
    Member(w, "Denoise", Signed4Dot12(r.Word(kDenoise), 10));
    Member(w, "Sharpness", Signed4Dot12(r.Word(kSharpness), 10));
    WriteIspImageModes(w, r);
    WriteIspEhdr(w, r);
    w.EndObject();
}

}  // namespace

uint16_t KxSensorProfile::Word(std::size_t offset) const {
    // Little-endian. at throws std::out_of_range when offset + 1 is past byte 79.
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

uint32_t KxSensorProfile::Long(std::size_t offset) const {
    // Low word first: the bytes 10 27 00 00 give 10000.
    return uint32_t{Word(offset)} | (uint32_t{Word(offset + 2)} << 16);
}

int KxSensorProfile::ComputeChecksum() const {
    int sum = 0;
    // The sum is at most 78 * 255 = 19890, so it fits an int and also a 16-bit stored checksum;
    // nothing here compares the two.
    for (std::size_t i = 0; i < kChecksumOffset; ++i) {
        sum += bytes[i];
    }
    return sum;
}

std::string SensorProfileToJson(const KxSensorProfile& record, KxSensorProfileSource source,
                                bool yuy2Listed) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    // ProductName and GenerateDate are always empty, and ProfileVersion is always 2.
    TextMember(w, "ProfileName", "OSPProfile");
    TextMember(w, "ProductName", "");
    TextMember(w, "GenerateDate", "");
    TextMember(w, "ControlMode", "ISP");
    TextMember(w, "ProfileVersion", "2");
    WriteCameraProfile(w, record, yuy2Listed);
    WriteUvcProfiles(w, record);
    // Any source other than MCU takes the AP1302 layout.
    if (source == KxSensorProfileSource::MCU) {
        WriteMcuIspProfiles(w, record);
    } else {
        WriteAp1302IspProfiles(w, record);
    }
    w.EndObject();
    // The Writer adds no whitespace, and GetSize gives the exact length of the text.
    return std::string(buffer.GetString(), buffer.GetSize());
}
