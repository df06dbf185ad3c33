// Fuzzes the reader of /etc/cyusb.conf with arbitrary file contents, read twice in a row as two
// enumerations of one process would.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "firmware/KxCyUsbConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KxCyUsbConfig config;
    for (int reading = 0; reading < 2; ++reading) {
        std::string badLine;
        if (!config.Read(text, badLine) && badLine.size() >= KxCyUsbConfig::kLineBuffer) {
            std::abort();
        }
    }
    // What the reader promises its users: bounded lists and values.
    if (config.Devices().size() > KxCyUsbConfig::kMaxDevices ||
        config.LogFile().size() >= KxCyUsbConfig::kPathBuffer ||
        config.PidFile().size() >= KxCyUsbConfig::kPathBuffer) {
        std::abort();
    }
    for (const KxCyUsbConfig::Device& device : config.Devices()) {
        if (device.description.empty() ||
            device.description.size() > KxCyUsbConfig::kDescriptionLength) {
            std::abort();
        }
    }
    return 0;
}
