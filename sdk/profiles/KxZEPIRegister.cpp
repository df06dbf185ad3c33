/*
 * Defines the three AP1302 field tables as read-only objects. Each row names a field and gives its
 * register, a start bit and a bit count. The ISP header rows step through the header by their
 * widths.
 */
#include "profiles/KxZEPIRegister.h"

// Rows are listed in the order the tables are built from; it decides their walk order.
namespace KxZEPIRegister {

// Each table is made with new and bound by reference, so no destructor is registered for it and it
// stays readable through static destruction at exit.
const KxDecodeRegister::RegisterTable& CameraProfile = *new KxDecodeRegister::RegisterTable{
    {"Framerate", {0x2020, 15, 8}},   {"Height", {0x2002, 15, 16}},
    {"PixelFormat", {0x2012, 7, 8}},  {"Width", {0x2000, 15, 16}},
    {"Throughput", {0x6132, 15, 10}},
};

const KxDecodeRegister::RegisterTable& ISPCtrl = *new KxDecodeRegister::RegisterTable{
    // Start bit 16, one above the word's top bit: decoded, the value is the word shifted right
    // by 9.
    {"ExposureGain", {0x5006, 16, 8}},
    {"ExposureMode", {0x5002, 3, 4}},
    {"ExposureTime", {0x500C, 15, 32}},
    {"ExposureMinTime", {0x2024, 15, 32}},
    {"ExposureMaxTime", {0x2028, 15, 32}},
    {"WhiteBalanceMode", {0x5100, 3, 4}},
    {"WhiteBalanceTemperature", {0x510A, 15, 16}},
    {"BacklightCompensation", {0x501A, 15, 16}},
    {"Brightness", {0x7000, 15, 16}},
    {"JpegQual", {0x1018, 7, 8}},
    {"Contrast", {0x7002, 15, 16}},
    {"Denoise", {0x700C, 15, 16}},
    {"SpecialEffectMode", {0x1016, 3, 4}},
    {"FlipMode", {0x100C, 2, 3}},
    {"FlickMode", {0x5440, 15, 16}},
    {"Gamma", {0x700A, 15, 16}},
    {"Saturation", {0x7006, 15, 16}},
    {"Sharpness", {0x7010, 15, 16}},
    {"Zoom", {0x1010, 15, 16}},
    {"Pan", {0x118C, 15, 16}},
    {"Tilt", {0x118E, 15, 16}},
    {"MIPIFreq", {0x6034, 15, 16}},
};

// A row's bit count divided by eight gives its byte span: SensorFuseID at 0x04 with 128 bits
// covers 16 bytes, ending just before ProductName at 0x14, whose 512 bits (64 bytes) end at
// LensID's 0x54.
const KxDecodeRegister::RegisterTable& ISPHeader = *new KxDecodeRegister::RegisterTable{
    {"HeaderVersion", {0x00, 15, 8}},   {"ContentOffset", {0x00, 7, 16}},
    {"SensorType", {0x02, 7, 16}},      {"SensorFuseID", {0x04, 7, 128}},
    {"ProductName", {0x14, 7, 512}},    {"LensID", {0x54, 7, 128}},
    {"FixChecksum", {0x64, 7, 16}},     {"KDFWVersion", {0x66, 7, 16}},
    {"VendorFWVersion", {0x68, 7, 16}}, {"CustomNumber", {0x6A, 7, 16}},
    {"BuildDate", {0x6C, 7, 32}},       {"MIPIDataRate", {0x72, 7, 16}},
    {"ContentLength", {0x74, 7, 32}},   {"ContentChecksum", {0x78, 7, 16}},
    {"TotalChecksum", {0x7A, 7, 16}},   {"ProfileCheck", {0x7C, 7, 8}},
};

}  // namespace KxZEPIRegister
