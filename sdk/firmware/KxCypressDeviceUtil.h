#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// The kinds of Cypress USB devices that can take USB-bridge firmware.
enum class KxCypressDeviceType : int {
    Unknown = 0,
    SD3Boot = 1,
    FX3BootLoader = 2,
    FX3Programmer = 3,
};

// Whether every term occurs in `text` (byte-exact; an empty term always occurs).
bool ContainsAllTerms(const std::string& text, std::initializer_list<const char*> terms);

// The kind of a vendor-0x04B4 device from its product id and its product and manufacturer
// strings, matched without regard to case; false (and Unknown) for a device of none of the
// kinds.
bool KxClassifyCypressDevice(uint16_t productId, const std::string& product,
                             const std::string& manufacturer, KxCypressDeviceType& type);

// "SD3 Boot", "FX3 BootLoader", "FX3 Programmer", or "Unknown Cypress Device".
std::string KxGetCypressDeviceTypeName(KxCypressDeviceType type);

// The product string, else the manufacturer string, else the kind's name.
std::string KxSelectCypressDeviceName(const std::string& product, const std::string& manufacturer,
                                      KxCypressDeviceType type);
