#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KxKestroCamera;

// The writer of the sensor binary configuration file that every maker family exports: the
// product-name and library-version fields, then one record per register, each read from the
// camera just before its record is written.
class KxSensorConfigWriter {
public:
    struct Register {
        uint8_t deviceAddress;
        uint16_t address;
    };

    // Reads every register of `registers` in order, 2 bytes with 2-byte register addresses
    // through `camera`'s GenericI2CRead, and writes `path` (replacing it). A failed read ends the
    // export with -1 and leaves the records written so far; a file that cannot be opened or
    // written gives -1 with its message. `productName` is cut to fit its field.
    static int ExportSensorConfig(KxKestroCamera& camera, const std::string& path,
                                  const std::string& productName,
                                  const std::vector<Register>& registers);
};
