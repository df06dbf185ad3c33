#pragma once

#include <cstdint>
#include <functional>

// The eHDR (extended dynamic range) controls that the AP1302 keeps for sensors that have them:
// mode, minimum and maximum exposure number, minimum and maximum exposure ratio, ATM weight and
// ATM maximum. Ranges, encodings, cross-checks and messages are the same on every family; the
// families differ in where a value is stored, in which cameras offer which value, and in one
// message's spacing, which `Family` supplies.
class KxEHDRControls {
public:
    // Each value's storage, by its AP1302 register and the MCU register newer MCU firmware
    // keeps it in.
    struct Location {
        uint16_t ap1302Register;
        uint16_t mcuRegister;
    };

    enum class Value { Mode, ExposureNumbers, RatioMin, RatioMax, AtmWeight, AtmMax };

    struct Family {
        // 0 or -1, as the camera's register access answers.
        std::function<int(Location, uint16_t&)> read;
        std::function<int(Location, uint16_t)> write;
        // Whether the camera offers `value`.
        std::function<bool(Value)> supported;
        // The QLS firmware's message has no space after its location prefix.
        bool atmWeightMessageSpaced = true;
    };

    explicit KxEHDRControls(Family family);

    int GeteHDRMode(int& value, int& flag);
    int SeteHDRMode(int value);
    int GeteHDRMinimum(int& value, int& flag);
    int SeteHDRMinimum(int value);
    int GeteHDRMaximum(int& value, int& flag);
    int SeteHDRMaximum(int value);
    int GeteHDRRatioMin(int& value, int& flag);
    int SeteHDRRatioMin(int value);
    int GeteHDRRatioMax(int& value, int& flag);
    int SeteHDRRatioMax(int value);
    int GeteHDRAtmWeight(double& value, int& flag);
    int SeteHDRAtmWeight(double value);
    int GeteHDRAtmMax(double& value, int& flag);
    int SeteHDRAtmMax(double value);

    // Word encodings: the ratio in signed 8.8 (rounded to the nearest whole ratio when read),
    // the ATM values in signed 4.12; both saturate at 0x7FFF when written.
    static int DecodeRatio(uint16_t word);
    static uint16_t EncodeRatio(int ratio);
    static double DecodeAtm(uint16_t word);
    static uint16_t EncodeAtm(double value);

private:
    int ReadRatio(Location location, int& ratio);
    int ReadAtm(Location location, double& value);

    Family family;
};
