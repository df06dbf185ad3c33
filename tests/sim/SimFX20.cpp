/*
 * Simulates an FX20 bridge as a set of USB control requests, with its SPI flash, its firmware RAM
 * and a started flag kept in fields that the test reads back afterwards. Requests that the model
 * does not handle, or that come in the wrong direction, fail as a stall (LIBUSB_ERROR_PIPE).
 */
#include "sim/SimFX20.h"

#include <libusb.h>

#include <algorithm>

namespace sim {

int SimFX20::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     uint8_t* data, uint16_t length) {
    const bool in = (requestType & 0x80) != 0;
    switch (request) {
        // Erases the 64 KiB sector `index`, first growing the flash with 0xFF bytes so that the
        // sector fits. For example, index 2 clears bytes 131072 to 196607. Each erase is appended
        // to `erased_`, and repeated erases are recorded again.
        case 0xB4: {
            const std::size_t end = (std::size_t{index} + 1) * 65536;
            if (in || flash_.size() < end) {
                flash_.resize(std::max(flash_.size(), end), 0xFF);
            }
            std::fill_n(flash_.begin() + std::size_t{index} * 65536, 65536, 0xFF);
            erased_.push_back(index);
            return 0;
        }
        // The status read always reports idle (0), so the flash is never busy.
        case 0xB5:
            if (!in || length < 1) {
                return LIBUSB_ERROR_PIPE;
            }
            data[0] = 0;
            return length;
        // Writes a chunk at `index` times 2048. A chunk only fits where an earlier erase has
        // already grown the flash.
        case 0xB2: {
            const std::size_t at = std::size_t{index} * 2048;
            if (in || at + length > flash_.size()) {
                return LIBUSB_ERROR_PIPE;  // written before its sector was erased
            }
            std::copy_n(data, length, flash_.begin() + at);
            return length;
        }
        case 0xB3:
            if (!in) {
                return LIBUSB_ERROR_PIPE;
            }
            std::fill_n(data, length, 0);
            return length;
        case 0xA0: {
            // The 32-bit RAM address is split across the request fields: index gives the high half
            // and value the low half.
            const uint32_t address = static_cast<uint32_t>(index) << 16 | value;
            if (in || address < 0x10008000) {
                return LIBUSB_ERROR_PIPE;
            }
            // For example, address 0x10008010 is stored at firmware offset 16. The buffer grows
            // with zeros to cover the write.
            const std::size_t at = address - 0x10008000;
            if (firmware_.size() < at + length) {
                firmware_.resize(at + length, 0);
            }
            std::copy_n(data, length, firmware_.begin() + at);
            return length;
        }
        case 0xE0:
            started_ = true;
            return 0;
        default:
            return LIBUSB_ERROR_PIPE;
    }
}

}  // namespace sim
