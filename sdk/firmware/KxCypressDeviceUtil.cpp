/*
 * Sorts a vendor's USB devices into three firmware-loading kinds and picks a display name for
 * each. Lowercase search terms are matched against the joined product and manufacturer strings,
 * with the product id as a second test. KxClassifyCypressDevice tries the kinds in a fixed order
 * and stops at the first match. KxSelectCypressDeviceName prefers the device's own strings and
 * falls back to KxGetCypressDeviceTypeName.
 */
#include "firmware/KxCypressDeviceUtil.h"

#include <cctype>

namespace {

constexpr uint16_t kSD3BootProductId = 0x0053;
constexpr uint16_t kFX3BootLoaderProductId = 0x00F3;
constexpr uint16_t kFX3ProgrammerProductId = 0x4720;

std::string Lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

bool ContainsAllTerms(const std::string& text, std::initializer_list<const char*> terms) {
    for (const char* term : terms) {
        if (text.find(term) == std::string::npos) {
            return false;
        }
    }
    return true;
}

bool KxClassifyCypressDevice(uint16_t productId, const std::string& product,
                             const std::string& manufacturer, KxCypressDeviceType& type) {
    type = KxCypressDeviceType::Unknown;
    // The space keeps a term from matching across the seam between the two strings, and lowering
    // makes matching case-free because every term is lowercase: "FX3 BootLoader" and "Cypress"
    // give "fx3 bootloader cypress", which holds both "fx3" and "bootloader".
    const std::string text = Lowered(product + " " + manufacturer);
    // The first rule that applies wins.
    if (ContainsAllTerms(text, {"sd3", "boot"}) ||
        (productId == kSD3BootProductId && ContainsAllTerms(text, {"westbridge"}))) {
        // Also reached for text holding "sd3" and "bootloader", since "bootloader" contains "boot"
        // and this rule comes first. The SD3 id needs "westbridge" as well, so a device with
        // unread strings is never SD3Boot.
        type = KxCypressDeviceType::SD3Boot;
    } else if (ContainsAllTerms(text, {"fx3", "bootloader"}) ||
               productId == kFX3BootLoaderProductId) {
        type = KxCypressDeviceType::FX3BootLoader;
    } else if (ContainsAllTerms(text, {"fx3", "programmer"}) ||
               productId == kFX3ProgrammerProductId) {
        type = KxCypressDeviceType::FX3Programmer;
    }
    return type != KxCypressDeviceType::Unknown;
}

std::string KxGetCypressDeviceTypeName(KxCypressDeviceType type) {
    switch (type) {
        case KxCypressDeviceType::SD3Boot:
            return "SD3 Boot";
        case KxCypressDeviceType::FX3BootLoader:
            return "FX3 BootLoader";
        case KxCypressDeviceType::FX3Programmer:
            return "FX3 Programmer";
        default:
            return "Unknown Cypress Device";
    }
}

std::string KxSelectCypressDeviceName(const std::string& product, const std::string& manufacturer,
                                      KxCypressDeviceType type) {
    // An empty string counts as absent, so a device whose strings were not read is named by its
    // kind.
    if (!product.empty()) {
        return product;
    }
    if (!manufacturer.empty()) {
        return manufacturer;
    }
    return KxGetCypressDeviceTypeName(type);
}
