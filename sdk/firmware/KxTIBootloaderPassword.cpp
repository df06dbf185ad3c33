/*
 * Loads the TI bootloader password from the first configuration file that exists. It falls back to
 * all 0xFF whenever the file, the section or the setting is missing or unreadable, and fails only
 * for a value that is present but malformed.
 */
#include "firmware/KxTIBootloaderPassword.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/KxLogger.h"
#include "core/KxReadConfig.h"

namespace {

constexpr const char* kSection = "FIRMWARE";
constexpr const char* kSetting = "TIBootloaderPassword";

// Returns the value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The first configuration file of the look-up that exists. A missing file is normal here (the
// default applies), so nothing is logged for it.
std::string FindConfigFile() {
    KxReadConfig reader;
    // Candidates are tried in the order GetConfigPath returns them. The error_code overload keeps
    // a filesystem failure from throwing and just skips that candidate.
    for (const std::string& candidate : reader.GetConfigPath("KxConfig")) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && !error) {
            return candidate;
        }
    }
    return {};
}

}  // namespace

int KxTIBootloaderPassword::Load(Bytes& password) {
    // Filled with the default first, so every early return below leaves the all-0xFF password.
    password.fill(0xFF);
    std::string path = FindConfigFile();
    if (path.empty()) {
        return 0;
    }
    ConfigMap config;
    KxReadConfig reader;
    if (reader.ReadConfigFile(path, config) != 0) {
        return 0;
    }
    auto section = config.find(kSection);
    if (section == config.end()) {
        return 0;
    }
    auto setting = section->second.find(kSetting);
    if (setting == section->second.end()) {
        return 0;
    }
    const std::vector<std::string>& values = setting->second;
    bool wellFormed = values.size() == 1 && values[0].size() == 2 * password.size();
    for (std::size_t i = 0; wellFormed && i < password.size(); ++i) {
        const int high = HexDigit(values[0][2 * i]);
        const int low = HexDigit(values[0][2 * i + 1]);
        wellFormed = high >= 0 && low >= 0;
        // Each byte comes from two digits, high digit first, so "A1" gives 0xA1. The loop stops at
        // the first bad pair, and the bytes it already wrote are reset to 0xFF below.
        password[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (!wellFormed) {
        password.fill(0xFF);
        KXLOG_ERROR(
            "{} in [{}] of {} must be 64 hexadecimal digits; nothing was sent to the camera.",
            kSetting, kSection, path);
        return -1;
    }
    return 0;
}
