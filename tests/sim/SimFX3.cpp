/*
 * Simulates an FX3 or SD3 boot loader. It can download images into sparse RAM and start them, and
 * it recognises the programmer image by matching it against RAM when started. Once in the
 * programmer state it also serves the boot EEPROMs and the SPI flash. A start that switches to the
 * programmer bumps `generation_`, so the device reads as re-enumerated. Only the download, start
 * and close requests work outside the programmer state.
 */
#include "sim/SimFX3.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

namespace {

// Reads four bytes as a little-endian word. For example, 78 56 34 12 gives 0x12345678.
uint32_t Word(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

SimFX3::SimFX3(std::vector<uint8_t> programmerImage, uint16_t bootId, std::size_t flashSize)
    : programmerImage_(std::move(programmerImage)), bootId_(bootId), flash_(flashSize, 0xFF) {}

// The image is empty and the state is set directly, so the device answers as the programmer
// without any download.
SimFX3 SimFX3::Programmer(std::size_t flashSize) {
    SimFX3 device({}, kBootLoaderId, flashSize);
    device.state_ = State::Programmer;
    return device;
}

uint16_t SimFX3::ProductId() const {
    // A running image keeps reporting the boot ID; only the programmer state changes the product
    // ID.
    return state_ == State::Programmer ? kProgrammerId : bootId_;
}

std::string SimFX3::Product() const {
    return state_ == State::Programmer ? "FX3 Programmer" : "FX3 BootLoader";
}

// Bytes that were never downloaded read as zero.
std::vector<uint8_t> SimFX3::Ram(uint32_t address, std::size_t size) const {
    std::vector<uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < size; ++i) {
        auto it = ram_.find(address + static_cast<uint32_t>(i));
        if (it != ram_.end()) {
            bytes[i] = it->second;
        }
    }
    return bytes;
}

// The EEPROM is created on first use as 64 KiB of 0xFF bytes.
const std::vector<uint8_t>& SimFX3::Eeprom(int device) {
    std::vector<uint8_t>& eeprom = eeproms_[device];
    if (eeprom.empty()) {
        eeprom.assign(kEepromSize, 0xFF);
    }
    return eeprom;
}

// Walks the image records that follow its 4-byte header. Each record is a word count, a load
// address and that many words of data. The image counts as loaded only if every record's bytes
// match RAM and the zero-count record at the end names `entry` as its address.
bool SimFX3::ProgrammerLoaded(uint32_t entry) const {
    const std::vector<uint8_t>& image = programmerImage_;
    if (image.size() < 16) {
        return false;
    }
    for (std::size_t offset = 4; offset + 8 <= image.size();) {
        const uint32_t words = Word(image, offset);
        const uint32_t address = Word(image, offset + 4);
        if (words == 0) {
            return address == entry;
        }
        // The count is in 32-bit words. For example, 3 words means 12 data bytes.
        const std::size_t length = std::size_t{words} * 4;
        if (offset + 8 + length > image.size()) {
            return false;
        }
        if (Ram(address, length) !=
            std::vector<uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(offset + 8),
                                 image.begin() + static_cast<std::ptrdiff_t>(offset + 8 + length))) {
            return false;
        }
        offset += 8 + length;
    }
    return false;
}

int SimFX3::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                    uint8_t* data, uint16_t length) {
    const bool in = (requestType & 0x80) != 0;
    // For example, index 0x1000 and value 0x8000 give address 0x10008000.
    const uint32_t address = static_cast<uint32_t>(index) << 16 | value;
    if (request == 0xA0 && !in) {
        // A zero-length download is the start request. It only changes the state from the boot
        // loader; in other states it just records the entry.
        if (length == 0) {
            startedEntry_ = address;
            if (state_ == State::BootLoader && ProgrammerLoaded(address)) {
                state_ = State::Programmer;
                ++generation_;
            } else if (state_ == State::BootLoader) {
                state_ = State::Running;
            }
            return 0;
        }
        for (uint16_t i = 0; i < length; ++i) {
            ram_[address + i] = data[i];
        }
        return length;
    }
    // Marks the device closed in any state.
    if (request == 0xB1 && !in) {
        closed_ = true;
        return length;
    }
    if (state_ != State::Programmer) {
        return LIBUSB_ERROR_PIPE;  // only the programmer knows the requests below
    }
    switch (request) {
        case 0xB0:
            if (!in || length < 8) {
                return LIBUSB_ERROR_PIPE;
            }
            std::memcpy(data, "FX3PROG", 8);
            return 8;
        // 0xBA writes and 0xBB reads EEPROM `value` (0 to 15), at byte offset `index`.
        case 0xBA:
        case 0xBB: {
            if (value > 15) {
                return LIBUSB_ERROR_PIPE;
            }
            Eeprom(value);
            std::vector<uint8_t>& eeprom = eeproms_[value];
            if (std::size_t{index} + length > eeprom.size()) {
                return LIBUSB_ERROR_PIPE;
            }
            if (request == 0xBA) {
                std::copy_n(data, length, eeprom.begin() + index);
            } else {
                std::copy_n(eeprom.begin() + index, length, data);
            }
            return length;
        }
        case 0xC4:
            // A status poll answers busy while polls remain after an erase, counting them down.
            // For example, BusyPolls(2) makes the polls read 1, 1, 0.
            if (in) {
                if (length != 1) {
                    return LIBUSB_ERROR_PIPE;
                }
                data[0] = busyLeft_ > 0 ? 1 : 0;
                busyLeft_ = std::max(0, busyLeft_ - 1);
                return 1;
            }
            // Value 1 erases the 64 KiB sector `index`, but only if that sector lies inside the
            // flash.
            if (value != 1 || (std::size_t{index} + 1) * 65536 > flash_.size()) {
                return LIBUSB_ERROR_PIPE;
            }
            std::fill_n(flash_.begin() + std::size_t{index} * 65536, 65536, 0xFF);
            erased_.push_back(index);
            busyLeft_ = busyPolls_;
            return 0;
        case 0xC2:
            // Writes a page at `index` times 256. For example, index 3 writes from byte 768.
            if (in || std::size_t{index} * 256 + length > flash_.size()) {
                return LIBUSB_ERROR_PIPE;
            }
            std::copy_n(data, length, flash_.begin() + std::size_t{index} * 256);
            return length;
        default:
            return LIBUSB_ERROR_PIPE;
    }
}

}  // namespace sim
