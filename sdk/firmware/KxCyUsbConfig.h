#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The device list and the two file names of "/etc/cyusb.conf". Reading appends to what earlier
// readings found, so devices once named stay known for the life of the table.
class KxCyUsbConfig {
public:
    struct Device {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        std::string description;
    };

    static constexpr std::size_t kMaxDevices = 99;
    static constexpr std::size_t kDescriptionLength = 29;
    // The file is read through a line buffer of this size, so longer lines come in pieces.
    static constexpr std::size_t kLineBuffer = 120;
    // Values of LogFile and PIDFile must fit a buffer of this size with their terminator.
    static constexpr std::size_t kPathBuffer = 256;

    // Appends the file's devices and takes its LogFile and PIDFile values. On a line that is not
    // understood nothing is kept, false is returned and `badLine` holds the line cut after its
    // first word.
    bool Read(const std::string& text, std::string& badLine);

    const std::vector<Device>& Devices() const { return devices_; }
    const std::string& LogFile() const { return logFile_; }
    const std::string& PidFile() const { return pidFile_; }

private:
    std::vector<Device> devices_;
    std::string logFile_;
    std::string pidFile_;
};
