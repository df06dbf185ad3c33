/*
 * Writes the sensor binary configuration file. It creates or truncates `path` and writes two
 * NUL-padded text fields: the product name, then the library version. For each register it then
 * reads two bytes from the camera over I2C and appends one 4-byte record. Stream exceptions are
 * switched on, so any failed write or close also ends in -1.
 */
#include "cameras/KxSensorConfigWriter.h"

#include <array>
#include <exception>
#include <fstream>

#include "cameras/KxKestroCamera.h"
#include "cameras/KxSensorConfigFile.h"
#include "core/KxLogger.h"
#include "core/KxVersion.h"

namespace {

constexpr uint8_t kRegisterLength = 2;

// A text field of the file: `text` cut to leave room for the terminating NUL, padded with NUL.
void WriteTextField(std::ofstream& file, const std::string& text, std::size_t width) {
    // `width` must be at least 1. With the 20-byte name field, a 25-character name keeps 19
    // characters plus one NUL, and a 5-character name gets 15 NULs.
    std::string field = text.substr(0, width - 1);
    field.resize(width, '\0');
    file.write(field.data(), static_cast<std::streamsize>(field.size()));
}

}  // namespace

int KxSensorConfigWriter::ExportSensorConfig(KxKestroCamera& camera, const std::string& path,
                                             const std::string& productName,
                                             const std::vector<Register>& registers) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        KXLOG_ERROR(
            "Fail to write the sensor binary config file. Please ensure the config path is "
            "correct.");
        return -1;
    }
    try {
        // A write that does not reach the file (a full disk) must not end in success.
        file.exceptions(std::ios::failbit | std::ios::badbit);
        WriteTextField(file, productName, kx::kSensorConfigProductNameSize);
        WriteTextField(file, kKestroSDKVersion, kx::kSensorConfigVersionSize);
        for (const Register& reg : registers) {
            std::array<uint8_t, 2> value{};
            if (camera.GenericI2CRead(reg.deviceAddress, kRegisterLength, reg.address, value.size(),
                                      value.data()) != 0) {
                return -1;
            }
            // The address goes out low byte first; the value bytes keep the order they were read
            // in. Register 0x4002 read as {0x12, 0x34} becomes 02 40 12 34.
            const std::array<char, kx::kSensorConfigRecordSize> record = {
                static_cast<char>(reg.address & 0xFF), static_cast<char>(reg.address >> 8),
                static_cast<char>(value[0]), static_cast<char>(value[1])};
            file.write(record.data(), record.size());
        }
        // Closing inside the try means a failed final flush throws and is reported here. Left to
        // the destructor, it would be silently lost.
        file.close();
    } catch (const std::exception&) {
        KXLOG_ERROR("Fail to write binary file.");
        return -1;
    }
    return 0;
}
