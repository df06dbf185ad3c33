/*
 * Scans the I2C addresses from kFirstAddress to kLastAddress through the camera, reading one byte
 * of the chip-identifier register at each, and sorts the answers into the first deserializer found
 * and an ascending list of serializers. A scope guard keeps logging off for the whole loop, so
 * addresses that do not answer leave no log lines. ModelForChipId is the one table of known
 * identifiers; IsDeserializerId and the scan both rely on it. ConventionalLink maps a serializer
 * address to a link on its own and is not used by the scan.
 */
#include "gmsl/GmslChipScan.h"

#include "cameras/KxKestroCamera.h"
#include "core/KxLogger.h"

namespace {

// The serializer's identifier; every other identifier ModelForChipId knows counts as a
// deserializer.
constexpr uint8_t kSerializerId = 0xBF;

// Switches the logger off for its lifetime and puts the earlier level back, also when the
// scan leaves through an exception.
class SilentLogging {
public:
    // The level is saved before it is switched off, so the destructor puts back exactly what was
    // in force.
    SilentLogging() : saved_(KxLogger::GetLogLevel()) {
        KxLogger::SetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
    }
    ~SilentLogging() { KxLogger::SetLogLevel(saved_); }
    // Copying is removed so that only one guard ever restores the saved level.
    SilentLogging(const SilentLogging&) = delete;
    SilentLogging& operator=(const SilentLogging&) = delete;

private:
    KX_LOG_LEVEL saved_;
};

}  // namespace

GmslChipScan::Result GmslChipScan::Run(KxKestroCamera& camera) {
    Result result;
    const SilentLogging silent;
    // Addresses rise, so the deserializer kept is the lowest one and the serializers come out
    // sorted.
    for (unsigned address = kFirstAddress; address <= kLastAddress; ++address) {
        uint8_t chipId = 0;
        // A two-byte register address and one data byte; a nonzero status means nothing answered
        // or the read failed, and the address is skipped.
        if (camera.GenericI2CRead(static_cast<uint8_t>(address), 2, kChipIdRegister, 1, &chipId) !=
            0) {
            continue;
        }
        if (IsDeserializerId(chipId)) {
            // Only the first deserializer is kept; one at a higher address is ignored.
            if (result.deserializerModel.empty()) {
                result.deserializerAddress = static_cast<uint8_t>(address);
                result.deserializerModel = ModelForChipId(chipId);
            }
        } else if (chipId == kSerializerId) {
            result.serializers.push_back(static_cast<uint8_t>(address));
        }
    }
    return result;
}

std::string GmslChipScan::ModelForChipId(uint8_t chipId) {
    switch (chipId) {
        case 0x94:
            return "MAX9296A";
        case 0xA2:
            return "MAX96724";
        case 0xBE:
            return "MAX96716A";
        case 0xC9:
            return "MAX96714";
        case kSerializerId:
            return kSerializerModel;
        default:
            return "";
    }
}

bool GmslChipScan::IsDeserializerId(uint8_t chipId) {
    // The serializer's identifier is excluded explicitly because ModelForChipId names it too.
    return chipId != kSerializerId && !ModelForChipId(chipId).empty();
}

// For example 0x42 gives link B; an address outside the eight listed gives no link.
std::optional<LinkId> GmslChipScan::ConventionalLink(uint8_t address) {
    switch (address) {
        case 0x31:
        case 0x40:
            return LinkId::A;
        case 0x32:
        case 0x42:
            return LinkId::B;
        case 0x33:
        case 0x44:
            return LinkId::C;
        case 0x34:
        case 0x46:
            return LinkId::D;
        default:
            return std::nullopt;
    }
}
