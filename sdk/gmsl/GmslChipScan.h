#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gmsl/GmslTypes.h"

class KxKestroCamera;

// Finds the GMSL chips a camera's I2C path reaches by asking every 7-bit address for its chip
// identifier, with the library's logging switched off meanwhile so the empty addresses print
// nothing. The level in force before is back in place however the scan ends.
class GmslChipScan {
public:
    static constexpr uint16_t kChipIdRegister = 0x000D;
    static constexpr uint8_t kFirstAddress = 0x03;
    static constexpr uint8_t kLastAddress = 0x77;
    static constexpr const char* kSerializerModel = "MAX96717";

    struct Result {
        // The lowest address that answered a deserializer identifier; empty model: none.
        uint8_t deserializerAddress = 0;
        std::string deserializerModel;
        // Every address that answered the serializer identifier, ascending.
        std::vector<uint8_t> serializers;
    };

    static Result Run(KxKestroCamera& camera);

    // The model name of a chip identifier (serializer included); empty for an unknown one.
    static std::string ModelForChipId(uint8_t chipId);
    static bool IsDeserializerId(uint8_t chipId);
    // The link the usual address assignment gives a serializer at `address`, if any.
    static std::optional<LinkId> ConventionalLink(uint8_t address);
};
