#pragma once

#include <cstdint>

#include "KestroSDK.h"

// The flash region a bootloader client erases or programs; the clients turn it into exact bounds.
enum class KX_FLASH_FW_TYPE : int {
    KX_FLASH_FW_APPLICATION = 0,   // control and boot data, below calibration and product info
    KX_FLASH_FW_CALIBRATION = 1,   // from calibrationAddress
    KX_FLASH_FW_PRODUCT_INFO = 2,  // from productInfoAddress
    KX_FLASH_FW_FIRST_PAGE = 3,    // the first 1024 bytes of flash (NXP only)
};

// The first 20 bytes of an MCU firmware image, little-endian in the file.
struct FirmwareHeader {
    uint8_t version[4];  // first part first
    uint32_t controlAddress;
    uint32_t controlLength;
    uint32_t bootdataAddress;
    uint32_t bootdataLength;
};

static_assert(sizeof(FirmwareHeader) == 20, "FirmwareHeader is the image's 20-byte head");

// The upgrader's "camera MCU not identified yet". Kept out of the public enumeration: no caller
// is ever handed it.
inline constexpr KX_MCU_TYPE kMcuTypeNotRead = static_cast<KX_MCU_TYPE>(3);
