/*
 * Defines the four MCU register tables as read-only objects, each row naming a field with its
 * register, start bit and bit count. The camera-profile, ISP and header tables carry the same
 * field names as the AP1302 tables, placed at MCU registers instead.
 */
#include "profiles/KxZEPSRegister.h"

// Rows are listed in the order the tables are built from; it decides their walk order.
namespace KxZEPSRegister {

// Pairs of rows split one 16-bit register by start bit, reading the start bit as ExposureGain's
// AP1302 row does: Year takes bits 15 to 8 of 0x3000 and Month bits 7 to 0. Revision and Build
// split 0x3002 the same way, and Check_State and Check_Setup split 0x3006.
const KxDecodeRegister::RegisterTable& CameraInfo = *new KxDecodeRegister::RegisterTable{
    {"Year", {0x3000, 15, 8}},
    {"Month", {0x3000, 7, 8}},
    {"Revision", {0x3002, 15, 8}},
    {"Build", {0x3002, 7, 8}},
    {"Boot_State", {0x3004, 7, 8}},
    {"Check_State", {0x3006, 15, 8}},
    {"Check_Setup", {0x3006, 7, 8}},
    {"Sensor_Chip_ID", {0x3008, 15, 16}},
    {"Sensor_Custom_ID", {0x300A, 15, 16}},
};

const KxDecodeRegister::RegisterTable& CameraProfile = *new KxDecodeRegister::RegisterTable{
    {"Framerate", {0x310A, 7, 8}},    {"Height", {0x3102, 15, 16}},
    {"PixelFormat", {0x3104, 7, 8}},  {"Width", {0x3100, 15, 16}},
    {"Throughput", {0x3108, 15, 16}},
};

const KxDecodeRegister::RegisterTable& ISPCtrl = *new KxDecodeRegister::RegisterTable{
    {"ExposureGain", {0x3124, 7, 8}},
    {"ExposureMode", {0x3116, 7, 8}},
    {"ExposureTime", {0x3118, 15, 32}},
    {"ExposureMinTime", {0x310C, 15, 32}},
    {"ExposureMaxTime", {0x3110, 15, 32}},
    {"WhiteBalanceMode", {0x3136, 7, 8}},
    {"WhiteBalanceTemperature", {0x3138, 15, 16}},
    {"BacklightCompensation", {0x3130, 15, 16}},
    {"Brightness", {0x313E, 15, 16}},
    {"JpegQual", {0x3180, 7, 8}},
    {"Contrast", {0x3144, 15, 16}},
    {"Denoise", {0x3156, 15, 16}},
    {"SpecialEffectMode", {0x3164, 7, 8}},
    {"FlipMode", {0x3162, 7, 8}},
    {"FlickMode", {0x317C, 6, 7}},
    {"Gamma", {0x3150, 15, 16}},
    {"Saturation", {0x314A, 15, 16}},
    {"Sharpness", {0x315C, 15, 16}},
    {"Zoom", {0x3168, 15, 16}},
    {"Pan", {0x316E, 15, 16}},
    {"Tilt", {0x3170, 15, 16}},
    {"MIPIFreq", {0x317E, 15, 16}},
};

// Every row but ProfileCheck is the AP1302 header row moved up by 0x4000, e.g. LensID from 0x54 to
// 0x4054 and KDFWVersion from 0x66 to 0x4066.
const KxDecodeRegister::RegisterTable& ISPHeader = *new KxDecodeRegister::RegisterTable{
    {"HeaderVersion", {0x4000, 15, 8}},
    {"ContentOffset", {0x4000, 7, 16}},
    {"SensorType", {0x4002, 7, 16}},
    {"SensorFuseID", {0x4004, 7, 128}},
    {"ProductName", {0x4014, 7, 512}},
    {"LensID", {0x4054, 7, 128}},
    {"FixChecksum", {0x4064, 7, 16}},
    {"KDFWVersion", {0x4066, 7, 16}},
    {"VendorFWVersion", {0x4068, 7, 16}},
    {"CustomNumber", {0x406A, 7, 16}},
    {"BuildDate", {0x406C, 7, 32}},
    {"MIPIDataRate", {0x4072, 7, 16}},
    {"ContentLength", {0x4074, 7, 32}},
    {"ContentChecksum", {0x4078, 7, 16}},
    {"TotalChecksum", {0x407A, 7, 16}},
    // The flag byte of the camera-stored profile, outside the header proper.
    {"ProfileCheck", {0x4100, 15, 8}},
};

}  // namespace KxZEPSRegister
