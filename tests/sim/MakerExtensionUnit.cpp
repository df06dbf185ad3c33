/*
 * Simulates the extension unit's control queries. Handle checks the unit, selector, query kind and
 * size, applies any injected fault, and then dispatches by selector. Version and BSL-mode queries
 * use stored state, and the SET-only selectors are recorded, with selector 7 also writing its byte
 * to the MCU. The AP1302 and tunnel selectors turn a SET_CUR into I2C traffic and store an answer
 * that the next GET_CUR copies out, so a read is a SET followed by a GET. One mutex guards all
 * stored state, and it is released before any bus access or listener call.
 */
#include "sim/MakerExtensionUnit.h"

#include <linux/usb/video.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kBootloader = 2;
constexpr uint8_t kResetUvc = 3;
constexpr uint8_t kAp1302 = 5;
constexpr uint8_t kTunnel = 6;
constexpr uint8_t kProfileFlag = 7;
constexpr uint8_t kResetIsp = 9;
constexpr uint8_t kBslMode = 12;

constexpr std::size_t kTunnelHeader = 4;

// size is the exact query size the selector accepts; get and set say whether GET_CUR and SET_CUR
// are allowed on it.
struct Selector {
    std::size_t size;  // 0: the tunnel's, by version
    bool get;
    bool set;
};

// Returns false for selectors the unit lacks, and Handle turns that into ENOENT.
bool Describe(uint8_t selector, Selector& out) {
    switch (selector) {
        case kVersion:
            out = {4, true, false};
            return true;
        case kBootloader:
        case kResetUvc:
        case kProfileFlag:
        case kResetIsp:
            out = {1, false, true};
            return true;
        case kAp1302:
            out = {5, true, true};
            return true;
        case kTunnel:
            out = {0, true, true};
            return true;
        case kBslMode:
            out = {1, true, true};
            return true;
        default:
            return false;
    }
}

// Sets errno and returns -1, the way an ioctl fails, so callers read the error from errno.
int Fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

MakerExtensionUnit::MakerExtensionUnit(std::shared_ptr<I2cBus> bus) : bus_(std::move(bus)) {}

void MakerExtensionUnit::SetFirmwareVersion(std::array<uint8_t, 4> version) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
}

std::size_t MakerExtensionUnit::TunnelPayloadSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Example: the default {24, 7, 3, 0} has 24 > 23, so the tunnel is 256 bytes. {23, 11, ...}
    // gives 512 and {23, 12, ...} gives 256.
    return version_[0] > 23 || version_[1] > 11 ? 256 : 512;
}

void MakerExtensionUnit::SetBslMode(uint8_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    bslMode_ = mode;
}

void MakerExtensionUnit::SetBslModeListener(std::function<void(uint8_t)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    bslModeListener_ = std::move(listener);
}

uint8_t MakerExtensionUnit::BslMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bslMode_;
}

std::vector<uint8_t> MakerExtensionUnit::Received(uint8_t selector) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = received_.find(selector);
    return found == received_.end() ? std::vector<uint8_t>{} : found->second;
}

void MakerExtensionUnit::FailQuery(uint8_t selector, uint8_t query, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An error of 0 removes the entry, so queries of that selector and kind are served normally
    // again.
    if (error == 0) {
        faults_.erase({selector, query});
    } else {
        faults_[{selector, query}] = error;
    }
}

int MakerExtensionUnit::Handle(uvc_xu_control_query& query) {
    Selector selector{};
    if (query.unit != kUnit || !Describe(query.selector, selector)) {
        return Fail(ENOENT);
    }
    const bool isGet = query.query == UVC_GET_CUR;
    const bool isSet = query.query == UVC_SET_CUR;
    // Only GET_CUR and SET_CUR are served. Any other kind gets EBADRQC, and so does a kind the
    // selector lacks, such as GET_CUR on selector 2.
    if ((!isGet && !isSet) || (isGet && !selector.get) || (isSet && !selector.set)) {
        return Fail(EBADRQC);
    }
    // A size of 0 in the table marks the tunnel, whose size follows the firmware version. With the
    // default version, a 512-byte tunnel query fails with ENOBUFS.
    const std::size_t size = selector.size != 0 ? selector.size : TunnelPayloadSize();
    if (query.size != size) {
        return Fail(ENOBUFS);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Faults are checked only after validation, so an injected error never replaces the errno
        // of a malformed query.
        auto fault = faults_.find({query.selector, query.query});
        if (fault != faults_.end()) {
            return Fail(fault->second);
        }
    }
    switch (query.selector) {
        case kVersion: {
            std::lock_guard<std::mutex> lock(mutex_);
            std::copy(version_.begin(), version_.end(), query.data);
            return 0;
        }
        case kBslMode: {
            std::function<void(uint8_t)> listener;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // GET_CUR returns the stored mode. SET_CUR stores the mode and then passes it to
                // the listener outside the lock.
                if (!isSet) {
                    query.data[0] = bslMode_;
                    return 0;
                }
                bslMode_ = query.data[0];
                listener = bslModeListener_;
            }
            if (listener) {
                listener(query.data[0]);
            }
            return 0;
        }
        case kAp1302:
            return Ap1302(query);
        case kTunnel:
            return Tunnel(query);
        default: {
            // Only selectors 2, 3, 7 and 9 reach this branch, all of them SET-only; each byte is
            // appended in arrival order for Received.
            const uint8_t value = query.data[0];
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_[query.selector].push_back(value);
            }
            if (query.selector == kProfileFlag) {
                // The register goes big-endian ahead of the value, so 0x4100 becomes bytes 0x41,
                // 0x00 followed by the flag byte.
                bus_->Write(kMcuAddress,
                            {static_cast<uint8_t>(kProfileFlagRegister >> 8),
                             static_cast<uint8_t>(kProfileFlagRegister & 0xFF), value});
            }
            return 0;
        }
    }
}

void MakerExtensionUnit::CorruptAnswer(uint8_t selector, std::size_t offset, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruptions_[selector] = {offset, value};
}

// The stored answer is resized to the query size, so before any request it reads as zeros. A
// corruption whose offset is at or past the size is ignored.
int MakerExtensionUnit::GetAnswer(uvc_xu_control_query& query) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t>& answer = answers_[query.selector];
    answer.resize(query.size);
    std::memcpy(query.data, answer.data(), query.size);
    auto corruption = corruptions_.find(query.selector);
    if (corruption != corruptions_.end() && corruption->second.first < query.size) {
        query.data[corruption->second.first] = corruption->second.second;
    }
    return 0;
}

int MakerExtensionUnit::Ap1302(uvc_xu_control_query& query) {
    if (query.query == UVC_GET_CUR) {
        return GetAnswer(query);
    }
    const uint8_t* request = query.data;
    // Request layout: byte 0 is 0x01 for a read and anything else for a write, bytes 1-2 hold the
    // register address and bytes 3-4 the 16-bit value.
    const bool read = request[0] == 0x01;
    std::vector<uint8_t> address = {request[1], request[2]};
    std::vector<uint8_t> answer(request, request + query.size);
    // A read writes the two address bytes, reads two bytes back and places them at 3 and 4 of the
    // answer. A write sends address and value as one message. In both cases the resulting request
    // copy becomes the next GET_CUR answer.
    if (read) {
        std::vector<uint8_t> value;
        if (!bus_->Write(kAp1302Address, address) || !bus_->Read(kAp1302Address, 2, value)) {
            return Fail(EPIPE);
        }
        answer[3] = value[0];
        answer[4] = value[1];
    } else if (!bus_->Write(kAp1302Address, {request[1], request[2], request[3], request[4]})) {
        return Fail(EPIPE);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[kAp1302] = std::move(answer);
    return 0;
}

int MakerExtensionUnit::Tunnel(uvc_xu_control_query& query) {
    if (query.query == UVC_GET_CUR) {
        return GetAnswer(query);
    }
    const uint8_t* request = query.data;
    // Byte 0 holds the 7-bit address shifted left, with the read flag in bit 0; for example, 0x91
    // is a read from 0x48. Byte 1 is the register length, followed by the register bytes and then
    // a big-endian data length.
    const uint8_t address = request[0] >> 1;
    const bool read = (request[0] & 1) != 0;
    const std::size_t registerLength = request[1];
    if (registerLength != 0 && registerLength != 1 && registerLength != 2 && registerLength != 4) {
        return Fail(EPIPE);
    }
    // A plain read keeps its length one byte further on (byte 2 is not used).
    const std::size_t lengthAt = read && registerLength == 0 ? 3 : 2 + registerLength;
    // Example: a write with register length 2 has its length at bytes 4-5 and its data from byte
    // 6. A plain read has its length at bytes 3-4 and its data from byte 4.
    const std::size_t length = (std::size_t{request[lengthAt]} << 8) | request[lengthAt + 1];
    const std::size_t dataAt = kTunnelHeader + registerLength;
    // A length reaching past the query buffer fails with EPIPE before any bus traffic.
    if (dataAt + length > query.size) {
        return Fail(EPIPE);
    }
    std::vector<uint8_t> message(request + 2, request + 2 + registerLength);
    if (!read) {
        message.insert(message.end(), request + dataAt, request + dataAt + length);
        return bus_->Write(address, message) ? 0 : Fail(EPIPE);
    }
    std::vector<uint8_t> data;
    // A read with register bytes first writes them to set the chip's register pointer and then
    // reads. The data read back overwrites a copy of the request from dataAt on, and GET_CUR
    // returns that copy.
    if ((registerLength != 0 && !bus_->Write(address, message)) ||
        !bus_->Read(address, length, data)) {
        return Fail(EPIPE);
    }
    std::vector<uint8_t> answer(request, request + query.size);
    std::copy(data.begin(), data.end(), answer.begin() + static_cast<std::ptrdiff_t>(dataAt));
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[kTunnel] = std::move(answer);
    return 0;
}

}  // namespace sim
