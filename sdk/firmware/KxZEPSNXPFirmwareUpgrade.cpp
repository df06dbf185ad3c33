/*
 * Uses the NXP MCU bootloader's framed packet protocol over I2C to erase, write, read back and
 * start the MCU's flash. A command goes out as a 0xA4 framing packet with a CRC. The MCU answers
 * with an ACK and an 18-byte response, and each response is ACKed back. Memory reads and writes
 * add a data phase of 0xA5 packets no larger than maxPacketSize. InitBSLModeRevB must run first:
 * it switches the camera to bootloader mode, pings (possibly moving mcuAddress to
 * kBootloaderAddress) and reads maxPacketSize, without which no data phase starts.
 */
#include "firmware/KxZEPSNXPFirmwareUpgrade.h"

#include <algorithm>
#include <cstring>

#include "cameras/KxKestroCamera.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"

namespace {

using namespace std::chrono_literals;

// Second byte of every packet, after kStartByte; an ACK and a ping are bare two-byte packets with
// no length or CRC.
constexpr uint8_t kStartByte = 0x5A;
constexpr uint8_t kAckPacket = 0xA1;
constexpr uint8_t kCommandPacket = 0xA4;
constexpr uint8_t kDataPacket = 0xA5;
constexpr uint8_t kPingPacket = 0xA6;
constexpr uint8_t kPingResponsePacket = 0xA7;

// First byte of a command header; kFlagHasDataPhase goes in the second byte of a write-memory
// header to announce the 0xA5 packets that follow.
constexpr uint8_t kTagReadMemory = 0x03;
constexpr uint8_t kTagWriteMemory = 0x04;
constexpr uint8_t kTagFlashEraseRegion = 0x02;
constexpr uint8_t kTagExecute = 0x09;
constexpr uint8_t kTagReset = 0x0B;
constexpr uint8_t kTagFlashEraseAllUnsecure = 0x0D;
constexpr uint8_t kFlagHasDataPhase = 0x01;

constexpr uint32_t kPropertyDeviceId = 0x10;
constexpr uint32_t kPropertyVersion = 0x01;
constexpr uint32_t kPropertyMaxPacketSize = 0x0B;
constexpr uint32_t kLargestPacketSize = 65535;

// Flash layout used here: first page 0x000-0x3FF, gap 0x400-0x7FF, application from 0x800, so
// 0x400 + 0x400 reaches kApplicationStart exactly; the marker at 0x40C, inside the gap, decides
// whether the gap is kept.
constexpr uint32_t kApplicationStart = 0x800;
constexpr uint32_t kStackPointer = 0x1FFFE000;
constexpr uint32_t kFirstPageLength = 0x400;
constexpr uint32_t kGapStart = 0x400;
constexpr uint32_t kGapLength = 0x400;
constexpr uint32_t kGapMarkerAddress = 0x40C;
constexpr uint8_t kGapMarker[2] = {0xFE, 0x3D};
// An erase is checked by reading back at most this many bytes from the region's start.
constexpr uint32_t kEraseReadBack = 256;

// An 18-byte response: start, type, 16-bit length and CRC in bytes 0-5, a 4-byte command header in
// 6-9, a little-endian status in 10-13 and one parameter in 14-17, where GetProperty finds its
// value.
constexpr std::size_t kResponseSize = 18;
constexpr int kWriteAttempts = 3;
// WriteTo tries kWriteAttempts times with this pause between tries, so a write that never gets
// through costs 400 ms of pauses before it fails.
constexpr auto kWriteRetryPause = 200ms;
constexpr auto kShortWait = 1ms;
// Erase commands wait kEraseWait plus kShortWait before reading the response.
constexpr auto kEraseWait = 2s;
constexpr auto kReadChunkPause = 200ms;
constexpr auto kEraseAllWait = 200ms;

constexpr int kSuccess = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_SUCCESS);
constexpr int kMismatch = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_MCU_MISMATCH);
constexpr int kInitFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_INIT_FAIL);
constexpr int kEraseFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_ERASE_FAIL);
constexpr int kProgramFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_PROGRAM_FAIL);
constexpr int kVerifyFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_VERIFY_FAIL);
// No member of KX_UPGRADE_RESULT: the application was written but could not be started.
constexpr int kExecuteFail = -11;

// Appends four bytes, least significant first: 0x800 becomes 00 08 00 00.
void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint32_t LittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A framing packet: start byte, type, 16-bit length, CRC over those four bytes and the payload.
std::vector<uint8_t> FramingPacket(uint8_t type, std::span<const uint8_t> payload) {
    // The length is stored low byte first, so a 16-byte payload gives 0x10, 0x00; the two zero
    // bytes are the CRC slots filled below.
    std::vector<uint8_t> packet = {kStartByte,
                                   type,
                                   static_cast<uint8_t>(payload.size()),
                                   static_cast<uint8_t>(payload.size() >> 8),
                                   0,
                                   0};
    packet.insert(packet.end(), payload.begin(), payload.end());
    // The CRC covers bytes 0-3 and the payload but skips its own two slots, the same span that
    // CheckCommand and ReadMemoryChunkByBSL check on received packets.
    std::vector<uint8_t> covered(packet.begin(), packet.begin() + 4);
    covered.insert(covered.end(), payload.begin(), payload.end());
    KxZEPSNXPFirmwareUpgrade::CRC16(static_cast<uint32_t>(covered.size()), covered.data(),
                                    &packet[4]);
    return packet;
}

// Appends each parameter little-endian after the 4-byte header; in every use here the header's
// fourth byte equals the number of parameters appended, such as {0x07, 0, 0, 1} with one property
// tag.
std::vector<uint8_t> CommandPayload(std::vector<uint8_t> header,
                                    std::initializer_list<uint32_t> parameters) {
    for (uint32_t parameter : parameters) {
        PutLittleEndian32(header, parameter);
    }
    return header;
}

void ReportProgress(const std::function<void(int)>& progress, int progressStart, int progressEnd,
                    uint32_t done, uint32_t length, int& lastReported) {
    if (!progress || length == 0) {
        return;
    }
    // Maps done/length onto progressStart..progressEnd: with 30 and 50, 512 of 1024 bytes give 30
    // + 20 × 512 / 1024 = 40. A value is reported only when it rises above the last one, and
    // lastReported starts at progressStart, so the start value itself is never reported here.
    const uint32_t percent = static_cast<uint32_t>(progressStart) +
                             static_cast<uint32_t>(progressEnd - progressStart) * done / length;
    if (static_cast<int>(percent) > lastReported) {
        lastReported = static_cast<int>(percent);
        progress(lastReported);
    }
}

}  // namespace

// `image` and `imageMcuType` are references into the owning front end, which must outlive this
// client.
KxZEPSNXPFirmwareUpgrade::KxZEPSNXPFirmwareUpgrade(KxKestroCamera* camera, uint8_t mcuAddress,
                                                   KxMCUFirmwareImage& image,
                                                   KX_MCU_TYPE& imageMcuType)
    : camera(camera), mcuAddress(mcuAddress), image(image), imageMcuType(imageMcuType) {}

const std::string& KxZEPSNXPFirmwareUpgrade::Name() const {
    return camera->GetInfo().deviceName;
}

void KxZEPSNXPFirmwareUpgrade::LogDeviceError(const char* function, int line) const {
    KxLogger::error("[{}][{}] {}", function, line, Name());
}

// Bitwise CRC, most significant bit first, polynomial 0x1021, starting from 0 with no final XOR;
// out[0] gets the low byte and out[1] the high byte, the order the packets carry it in. Always
// returns 0.
int KxZEPSNXPFirmwareUpgrade::CRC16(uint32_t length, const uint8_t* data, uint8_t* out) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t>(crc << 1);
        }
    }
    out[0] = static_cast<uint8_t>(crc);
    out[1] = static_cast<uint8_t>(crc >> 8);
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::WriteTo(uint8_t address, std::span<const uint8_t> packet,
                                      const char* function, bool logFailure) {
    // The first byte travels as the one register byte, so the wire carries the packet as it is.
    if (packet.empty() || packet.size() - 1 > UINT16_MAX) {
        if (logFailure) {
            LogDeviceError(function, __LINE__);
        }
        return -1;
    }
    // The bytes after the register byte must fit the 16-bit length, so a packet holds at most
    // 65,536 bytes, and an empty one is refused above.
    std::vector<uint8_t> data(packet.begin() + 1, packet.end());
    // logFailure controls only the final device-error line; each failed attempt still logs a
    // warning.
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (camera->GenericI2CWrite(address, 1, packet[0], static_cast<uint16_t>(data.size()),
                                    data.data()) >= 0) {
            return 0;
        }
        KxLogger::warn("[{}][{}] I2C write failed on attempt {}/{}", function, __LINE__, attempt,
                       kWriteAttempts);
        if (attempt < kWriteAttempts) {
            kx::SleepFor(kWriteRetryPause);
        }
    }
    if (logFailure) {
        LogDeviceError(function, __LINE__);
    }
    return -1;
}

int KxZEPSNXPFirmwareUpgrade::Write(std::span<const uint8_t> packet, const char* function) {
    return WriteTo(mcuAddress, packet, function, true);
}

int KxZEPSNXPFirmwareUpgrade::ReadFrom(uint8_t address, uint16_t length, uint8_t* buffer) {
    // On MIPI cameras a raw read is used; elsewhere GenericI2CRead is called with a register width
    // of 0.
    const int status =
        camera->GetInfo().interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2
            ? camera->RawI2CRead(address, length, buffer)
            : camera->GenericI2CRead(address, 0, 0, length, buffer);
    return status < 0 ? -1 : 0;
}

int KxZEPSNXPFirmwareUpgrade::BSLRead(uint16_t length, uint8_t* buffer) {
    return ReadFrom(mcuAddress, length, buffer);
}

int KxZEPSNXPFirmwareUpgrade::CheckCommand(uint32_t length, const uint8_t* packet) {
    // 14 bytes reach the end of the status word; a packet that is not a command response is
    // refused before its CRC is checked.
    if (length < 14 || packet[1] != kCommandPacket) {
        return -1;
    }
    std::vector<uint8_t> covered(packet, packet + 4);
    covered.insert(covered.end(), packet + 6, packet + length);
    uint8_t crc[2] = {};
    CRC16(static_cast<uint32_t>(covered.size()), covered.data(), crc);
    if (crc[0] != packet[4] || crc[1] != packet[5]) {
        KXLOG_ERROR("Verification CRC: 0x{:02x},0x{:02x}", crc[0], crc[1]);
        KXLOG_ERROR("Verification Response: 0x{:02x},0x{:02x}", packet[4], packet[5]);
        return -1;
    }
    // Any nonzero status fails the command, even when the CRC is good.
    const uint32_t status = LittleEndian32(packet + 10);
    if (status != 0) {
        KXLOG_ERROR("Command Status Error: 0x{:08x}", status);
        return -1;
    }
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::SendAckByBSL() {
    // The ACK is the bare pair 0x5A 0xA1, with no length or CRC.
    const uint8_t ack[2] = {kStartByte, kAckPacket};
    return Write(ack, __func__);
}

// Every receive buffer starts zeroed, so a read that failed fails the byte checks after it.
KxZEPSNXPFirmwareUpgrade::Reply KxZEPSNXPFirmwareUpgrade::ReceiveResponse(uint8_t* buffer) {
    std::memset(buffer, 0, 2 + kResponseSize);
    BSLRead(2, buffer);
    // Only the ACK's type byte is checked, not its start byte; without an ACK the 18-byte response
    // is not read.
    if (buffer[1] != kAckPacket) {
        return Reply::NoAck;
    }
    // `buffer` must hold 20 bytes: the two ACK bytes and then the response.
    BSLRead(kResponseSize, buffer + 2);
    return CheckCommand(kResponseSize, buffer + 2) == 0 ? Reply::Ok : Reply::BadResponse;
}

// Tries the configured address first, then kBootloaderAddress once; the address that answers
// becomes mcuAddress for all later transfers. When mcuAddress already is kBootloaderAddress only
// one try is made.
int KxZEPSNXPFirmwareUpgrade::PingDevice() {
    const uint8_t ping[2] = {kStartByte, kPingPacket};
    uint8_t address = mcuAddress;
    bool fallbackTried = false;
    while (true) {
        // Writes here pass logFailure false, so a miss at the first address logs only the retry
        // warnings; the device error is logged once, after both addresses failed.
        bool answered = WriteTo(address, ping, __func__, false) == 0;
        if (answered) {
            kx::SleepFor(kShortWait);
            uint8_t head[2] = {};
            answered = ReadFrom(address, 2, head) == 0 && head[1] == kPingResponsePacket;
            if (answered) {
                // Protocol version, options and CRC: read, not interpreted.
                uint8_t tail[8] = {};
                answered = ReadFrom(address, 8, tail) == 0;
            }
        }
        if (answered) {
            mcuAddress = address;
            return 0;
        }
        if (fallbackTried || address == kBootloaderAddress) {
            LogDeviceError(__func__, __LINE__);
            return -1;
        }
        fallbackTried = true;
        address = kBootloaderAddress;
    }
}

int KxZEPSNXPFirmwareUpgrade::GetProperty(uint32_t property, const char* function,
                                          uint32_t* value) {
    // The payload is {0x07, 0, 0, 1} followed by the property tag: kPropertyMaxPacketSize gives 07
    // 00 00 01 0B 00 00 00.
    const std::vector<uint8_t> packet =
        FramingPacket(kCommandPacket, CommandPayload({0x07, 0x00, 0x00, 0x01}, {property}));
    if (Write(packet, function) != 0) {
        return -1;
    }
    kx::SleepFor(kShortWait);
    uint8_t buffer[2 + kResponseSize];
    const Reply reply = ReceiveResponse(buffer);
    // A missing ACK for the device ID logs the byte actually received; every other failure logs
    // the plain device error.
    if (reply == Reply::NoAck && property == kPropertyDeviceId) {
        KxLogger::error("[{}][{}] {} response[1]: {:#x}", function, __LINE__, Name(), buffer[1]);
        return -1;
    }
    if (reply != Reply::Ok) {
        LogDeviceError(function, __LINE__);
        return -1;
    }
    // The value sits at response bytes 14-17, which are buffer bytes 16-19 after the two ACK
    // bytes.
    if (value != nullptr) {
        *value = LittleEndian32(buffer + 2 + 14);
    }
    return SendAckByBSL() == 0 ? 0 : -1;
}

int KxZEPSNXPFirmwareUpgrade::GetSystemDeviceId() {
    return GetProperty(kPropertyDeviceId, __func__, nullptr);
}

int KxZEPSNXPFirmwareUpgrade::GetBSLVersion() {
    return GetProperty(kPropertyVersion, __func__, nullptr);
}

int KxZEPSNXPFirmwareUpgrade::GetMaxPacketSize() {
    if (GetProperty(kPropertyMaxPacketSize, __func__, &maxPacketSize) != 0) {
        return -1;
    }
    // 0 would never advance a transfer; above 65,535 a chunk no longer fits the length field.
    if (maxPacketSize == 0 || maxPacketSize > kLargestPacketSize) {
        KXLOG_ERROR("{} The bootloader's maximum packet size {} is not usable.", Name(),
                    maxPacketSize);
        // Resetting to 0 makes ReadMemoryByBSL, VerifyData and ProgramSectionRevB refuse to start
        // a data phase.
        maxPacketSize = 0;
        return -1;
    }
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::SendCommand(std::span<const uint8_t> payload, bool longWait,
                                          const char* function) {
    const std::vector<uint8_t> packet = FramingPacket(kCommandPacket, payload);
    if (Write(packet, function) != 0) {
        return -1;
    }
    // longWait adds kEraseWait before the response is read; only erase commands set it.
    if (longWait) {
        kx::SleepFor(kEraseWait);
    }
    kx::SleepFor(kShortWait);
    uint8_t buffer[2 + kResponseSize];
    const Reply reply = ReceiveResponse(buffer);
    if (reply == Reply::NoAck) {
        KxLogger::error("[{}][{}] {} response: 0x{:02x},0x{:02x}", function, __LINE__, Name(),
                        buffer[0], buffer[1]);
        return -1;
    }
    if (reply == Reply::BadResponse) {
        KxLogger::error("[{}][{}] {} CheckCommand failed", function, __LINE__, Name());
        return -1;
    }
    return SendAckByBSL() == 0 ? 0 : -1;
}

int KxZEPSNXPFirmwareUpgrade::RunCommandPack(std::vector<uint8_t> commandHeader, uint32_t param1,
                                             uint32_t param2, bool longWait) {
    // The header is cut or padded to four bytes and then gets three parameters, param1, param2 and
    // 0, matching the count 3 its callers put in byte 3.
    commandHeader.resize(4);
    return SendCommand(CommandPayload(std::move(commandHeader), {param1, param2, 0}), longWait,
                       __func__);
}

int KxZEPSNXPFirmwareUpgrade::ExecuteDevice() {
    // Starts the application with the parameters kApplicationStart, 0 and kStackPointer in that
    // order; a failure here leaves the MCU in the bootloader with its flash already written.
    return SendCommand(
        CommandPayload({kTagExecute, 0x00, 0x00, 0x03}, {kApplicationStart, 0, kStackPointer}),
        false, __func__);
}

int KxZEPSNXPFirmwareUpgrade::SimpleCommand(uint8_t tag, std::chrono::milliseconds wait,
                                            const char* function) {
    // A command without parameters; `wait` is slept before the response is read: 1 ms for reset
    // and 200 ms for erase-all.
    const std::vector<uint8_t> packet =
        FramingPacket(kCommandPacket, std::vector<uint8_t>{tag, 0x00, 0x00, 0x00});
    if (Write(packet, function) != 0) {
        return -1;
    }
    kx::SleepFor(wait);
    uint8_t buffer[2 + kResponseSize];
    if (ReceiveResponse(buffer) != Reply::Ok) {
        LogDeviceError(function, __LINE__);
        return -1;
    }
    return SendAckByBSL() == 0 ? 0 : -1;
}

int KxZEPSNXPFirmwareUpgrade::ResetDevice() {
    return SimpleCommand(kTagReset, kShortWait, __func__);
}

int KxZEPSNXPFirmwareUpgrade::FlashEraseAllUnsecureCommand() {
    if (SimpleCommand(kTagFlashEraseAllUnsecure, kEraseAllWait, __func__) != 0) {
        return -1;
    }
    KXLOG_INFO("all region erased");
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::StartReadMemoryByBSL(uint32_t address, uint32_t length) {
    if (RunCommandPack({kTagReadMemory, 0x00, 0x00, 0x03}, address, length, false) != 0) {
        LogDeviceError(__func__, __LINE__);
        return -1;
    }
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::ReadMemoryChunkByBSL(uint32_t length, std::vector<uint8_t>& crcBuffer,
                                                   std::vector<uint8_t>& packet) {
    // The chunk plus its 6-byte framing header must fit one read, so chunks above 65,529 bytes are
    // refused.
    if (uint64_t{length} + 6 > UINT16_MAX) {
        KXLOG_ERROR("BSLRead failed");
        return -1;
    }
    packet.assign(length + 6, 0);
    if (BSLRead(static_cast<uint16_t>(length + 6), packet.data()) < 0) {
        KXLOG_ERROR("BSLRead failed");
        return -1;
    }
    // The packet type is checked before the CRC; callers copy the chunk's data from byte 6 on.
    if (packet[1] != kDataPacket) {
        KXLOG_ERROR("Get error response 0x{:02X}, expected 0xA5", packet[1]);
        return -1;
    }
    crcBuffer.assign(packet.begin(), packet.begin() + 4);
    crcBuffer.insert(crcBuffer.end(), packet.begin() + 6, packet.end());
    uint8_t crc[2] = {};
    CRC16(static_cast<uint32_t>(crcBuffer.size()), crcBuffer.data(), crc);
    if (crc[0] != packet[4] || crc[1] != packet[5]) {
        KXLOG_ERROR("ReadMemory CRC: 0x{:02x},0x{:02x}", crc[0], crc[1]);
        KXLOG_ERROR("ReadMemory Response: 0x{:02x},0x{:02x}", packet[4], packet[5]);
        return -1;
    }
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::FinishReadMemoryByBSL() {
    // The closing response of a read is read here as 18 bytes with no ACK pair before it, unlike
    // in ReceiveResponse.
    uint8_t response[kResponseSize] = {};
    if (BSLRead(kResponseSize, response) < 0) {
        KXLOG_ERROR("BSLRead failed");
        return -1;
    }
    if (CheckCommand(kResponseSize, response) != 0) {
        LogDeviceError(__func__, __LINE__);
        return -1;
    }
    return SendAckByBSL();
}

int KxZEPSNXPFirmwareUpgrade::ReadMemoryByBSL(uint32_t address, uint32_t length, uint8_t* out) {
    // Null output or zero length is refused before anything is sent. The 2-byte gap-marker read,
    // for example, sends the command, reads one 8-byte packet (6 header plus 2 data), ACKs it,
    // then reads the closing response.
    if (out == nullptr || length == 0) {
        return -1;
    }
    if (maxPacketSize == 0) {
        KXLOG_ERROR("{} The bootloader's packet size is not known; enter the bootloader first.",
                    Name());
        return -1;
    }
    if (StartReadMemoryByBSL(address, length) != 0) {
        return -1;
    }
    std::vector<uint8_t> crcBuffer;
    std::vector<uint8_t> packet;
    for (uint32_t done = 0; done < length;) {
        // Each chunk waits 200 ms before its read; VerifyData reads without this pause.
        kx::SleepFor(kReadChunkPause);
        const uint32_t n = std::min(length - done, maxPacketSize);
        if (ReadMemoryChunkByBSL(n, crcBuffer, packet) != 0) {
            return -1;
        }
        std::memcpy(out + done, packet.data() + 6, n);
        if (SendAckByBSL() != 0) {
            return -1;
        }
        done += n;
    }
    return FinishReadMemoryByBSL();
}

int KxZEPSNXPFirmwareUpgrade::VerifyData(uint32_t address, uint32_t length, const uint8_t* expected,
                                         std::function<void(int)> progress, int progressStart,
                                         int progressEnd) {
    // A zero length needs no packet size: it sends the read command and takes the closing response
    // with no data phase.
    if (length != 0 && maxPacketSize == 0) {
        KXLOG_ERROR("{} The bootloader's packet size is not known; enter the bootloader first.",
                    Name());
        return -1;
    }
    if (StartReadMemoryByBSL(address, length) != 0) {
        return -1;
    }
    if (length == 0) {
        return FinishReadMemoryByBSL();
    }
    std::vector<uint8_t> crcBuffer;
    std::vector<uint8_t> packet;
    int lastReported = progressStart;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(length - done, maxPacketSize);
        if (ReadMemoryChunkByBSL(n, crcBuffer, packet) != 0) {
            return -1;
        }
        // A null `expected` only checks that each chunk arrives with a valid CRC, the way
        // EraseFlashRegionRevB reads. A mismatch logs the chunk's start offset, not the offset of
        // the differing byte.
        if (expected != nullptr && std::memcmp(packet.data() + 6, expected + done, n) != 0) {
            KXLOG_ERROR("Verification data failed at index {}", done);
            return -1;
        }
        if (SendAckByBSL() != 0) {
            return -1;
        }
        done += n;
        ReportProgress(progress, progressStart, progressEnd, done, length, lastReported);
    }
    return FinishReadMemoryByBSL();
}

int KxZEPSNXPFirmwareUpgrade::ProgramSectionRevB(uint32_t address, std::span<const uint8_t> data,
                                                 std::function<void(int)> progress,
                                                 int progressStart, int progressEnd) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    if (length != 0 && maxPacketSize == 0) {
        KXLOG_ERROR("{} The bootloader's packet size is not known; enter the bootloader first.",
                    Name());
        return -1;
    }
    // Write-memory with the data-phase flag, the target address and the total length; with length
    // 0 no data packet follows, only the closing response.
    if (RunCommandPack({kTagWriteMemory, kFlagHasDataPhase, 0x00, 0x03}, address, length, false) !=
        0) {
        LogDeviceError(__func__, __LINE__);
        return -1;
    }
    int lastReported = progressStart;
    for (uint32_t done = 0; done < length;) {
        // 0x1000 bytes at a packet size of 0x20, for example, go out as 128 data packets, each
        // ACKed by the MCU before the next is sent.
        const uint32_t n = std::min(length - done, maxPacketSize);
        const std::vector<uint8_t> packet = FramingPacket(kDataPacket, data.subspan(done, n));
        if (Write(packet, __func__) != 0) {
            return -1;
        }
        kx::SleepFor(kShortWait);
        uint8_t ack[2] = {};
        // The read's status is ignored; the zeroed `ack` fails the type check below when nothing
        // arrived.
        BSLRead(2, ack);
        if (ack[1] != kAckPacket) {
            KXLOG_ERROR("{} Check ack failed response[1] = {:#x}", Name(), ack[1]);
            return -1;
        }
        done += n;
        ReportProgress(progress, progressStart, progressEnd, done, length, lastReported);
    }
    uint8_t response[kResponseSize] = {};
    // After the last data packet the MCU sends the command's closing response, which is checked
    // and ACKed like any other.
    BSLRead(kResponseSize, response);
    if (CheckCommand(kResponseSize, response) != 0) {
        LogDeviceError(__func__, __LINE__);
        return -1;
    }
    return SendAckByBSL() == 0 ? 0 : -1;
}

int KxZEPSNXPFirmwareUpgrade::EraseFlashRegionRevB(uint32_t address, uint32_t length) {
    // The erase command sleeps kEraseWait before its response is read; a zero-length erase stops
    // after it.
    if (RunCommandPack({kTagFlashEraseRegion, 0x00, 0x00, 0x03}, address, length, true) != 0) {
        LogDeviceError(__func__, __LINE__);
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    // Reads back min(length, 256) bytes from the region's start (256 of a 0x400 page) and only
    // checks that the read completes with valid CRCs.
    if (VerifyData(address, std::min(length, kEraseReadBack), nullptr, nullptr, 0, 100) != 0) {
        LogDeviceError(__func__, __LINE__);
        return -1;
    }
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::InitBSLModeRevB() {
    // The camera must switch the MCU to bootloader mode before the ping can get an answer.
    if (camera->SetBSLMode(1) != 0) {
        KXLOG_ERROR("{} Failed to enter BSL mode.", Name());
        return -1;
    }
    KXLOG_INFO("Start to ping device.");
    if (PingDevice() != 0) {
        KXLOG_ERROR("{} Failed to ping the device.", Name());
        return -1;
    }
    // Set right after the ping, so the owner reports any later failure as a stranded bootloader.
    inBootloader = true;
    KXLOG_INFO("Ping device done.");
    KXLOG_INFO("Start to get system device ID.");
    if (GetSystemDeviceId() != 0) {
        KXLOG_ERROR("{} Failed to get system device ID.", Name());
        return -1;
    }
    KXLOG_INFO("Get system device ID done.");
    KXLOG_INFO("Start to get BSL version.");
    if (GetBSLVersion() != 0) {
        KXLOG_ERROR("{} Failed to get BSL version.", Name());
        return -1;
    }
    KXLOG_INFO("Get BSL version done.");
    KXLOG_INFO("Start to get Max Packet Size.");
    if (GetMaxPacketSize() != 0) {
        KXLOG_ERROR("{} Failed to get Max Packet Size.", Name());
        return -1;
    }
    KXLOG_INFO("Get Max Packet Size done. Size: {}", maxPacketSize);
    return 0;
}

bool KxZEPSNXPFirmwareUpgrade::Region(KX_FLASH_FW_TYPE type, uint32_t& start,
                                      uint32_t& length) const {
    const uint32_t calibrationAddress = image.CalibrationAddress();
    const uint32_t productInfoAddress = image.ProductInfoAddress();
    switch (type) {
        case KX_FLASH_FW_TYPE::KX_FLASH_FW_FIRST_PAGE:
            start = 0;
            length = kFirstPageLength;
            return true;
        case KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION: {
            // The application runs from 0x800 up to the first section above it: the calibration
            // address, else the product-information address, else the end of flash. Calibration at
            // 0x1F000 gives length 0x1E800.
            const uint32_t end = calibrationAddress != 0   ? calibrationAddress
                                 : productInfoAddress != 0 ? productInfoAddress
                                                           : kFlashSize;
            // An end below 0x800 has no application region; an end of exactly 0x800 gives length
            // 0.
            if (end < kApplicationStart) {
                return false;
            }
            start = kApplicationStart;
            length = end - kApplicationStart;
            return true;
        }
        case KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION:
            // Address 0 means "no calibration section": erasing from there would take the
            // application with it.
            if (calibrationAddress == 0) {
                return false;
            }
            start = calibrationAddress;
            // Without a product-information section above it (a calibration block written before
            // any image was read), the section's own length bounds it.
            length = productInfoAddress > calibrationAddress
                         ? productInfoAddress - calibrationAddress
                         : image.CalibrationLength();
            return true;
        case KX_FLASH_FW_TYPE::KX_FLASH_FW_PRODUCT_INFO:
            if (productInfoAddress == 0 || productInfoAddress > kFlashSize) {
                return false;
            }
            start = productInfoAddress;
            // Product information runs to the end of flash; an address past kFlashSize has no
            // region.
            length = kFlashSize - productInfoAddress;
            return true;
        default:
            return false;
    }
}

int KxZEPSNXPFirmwareUpgrade::CleanSensorFirmwareRevB(KX_FLASH_FW_TYPE type) {
    uint32_t start = 0;
    uint32_t length = 0;
    if (!Region(type, start, length)) {
        KXLOG_ERROR("{} has no flash region to erase for type {}; nothing was erased.", Name(),
                    static_cast<int>(type));
        return -1;
    }
    // The erase spans the whole region from Region; the calibration region, for example, reaches
    // up to the product-information address.
    return EraseFlashRegionRevB(start, length);
}

bool KxZEPSNXPFirmwareUpgrade::SectionData(KX_FLASH_FW_TYPE type, bool fromImage, const char*& name,
                                           uint32_t& address,
                                           std::span<const uint8_t>& data) const {
    const std::optional<KxMCUFirmwareImage::FlashSection> section =
        image.SectionToFlash(type, fromImage);
    if (!section) {
        KXLOG_ERROR("{} has no section to flash for type {}.", Name(), static_cast<int>(type));
        return false;
    }
    name = section->name;
    address = section->address;
    data = section->data;
    // A size that differs from the section's declared length is refused here, before the
    // bootloader is entered.
    if (data.size() != section->length) {
        KXLOG_ERROR(
            "{} The {} data holds {} bytes, not the {} its section needs; nothing was "
            "sent.",
            Name(), name, data.size(), section->length);
        return false;
    }
    return true;
}

int KxZEPSNXPFirmwareUpgrade::FlashSectionRevB(KX_FLASH_FW_TYPE type, bool fromImage) {
    const char* name = nullptr;
    uint32_t address = 0;
    std::span<const uint8_t> data;
    // The section is checked before InitBSLModeRevB, so a bad section never switches the camera to
    // bootloader mode.
    if (!SectionData(type, fromImage, name, address, data)) {
        return -1;
    }
    if (InitBSLModeRevB() != 0) {
        return -1;
    }
    // Erases the whole region of `type`, then writes and reads back only the section's bytes at
    // the section's address.
    if (CleanSensorFirmwareRevB(type) != 0) {
        KXLOG_ERROR("{} Failed to clean {} data.", Name(), name);
        return -1;
    }
    if (ProgramSectionRevB(address, data, nullptr, 0, 0) < 0) {
        return -1;
    }
    if (VerifyData(address, static_cast<uint32_t>(data.size()), data.data(), nullptr, 0, 100) !=
        0) {
        LogDeviceError(__func__, __LINE__);
        return -1;
    }
    if (ExecuteDevice() != 0) {
        KXLOG_ERROR("{} Failed to execute the device.", Name());
        return -1;
    }
    // Bootloader mode is left and inBootloader cleared only after a successful start; any earlier
    // return keeps both as they are.
    camera->SetBSLMode(0);
    inBootloader = false;
    return 0;
}

int KxZEPSNXPFirmwareUpgrade::UpdateSensorFirmwareRevB(std::function<void(int)> progress) {
    // The image type is checked before the camera is switched, so a mismatched image leaves the
    // MCU untouched.
    if (imageMcuType != KX_MCU_TYPE::KX_MCU_TYPE_NXP) {
        KXLOG_ERROR("Firmware is incompatible with this device.");
        return kMismatch;
    }
    if (InitBSLModeRevB() != 0) {
        return kInitFail;
    }

    uint8_t marker[2] = {0, 0};
    bool gapMode = false;
    // A failed marker read counts as no marker, so the gap at 0x400-0x7FF is erased and written
    // along with the rest of the control data.
    if (ReadMemoryByBSL(kGapMarkerAddress, 2, marker) != 0) {
        KXLOG_WARN(
            "Failed to read control gap marker after switching BSL mode, use full control "
            "flash.");
    } else {
        KXLOG_INFO("control gap marker[0x40c]: 0x{:02x}, marker[0x40d]: 0x{:02x}", marker[0],
                   marker[1]);
        // Gap mode needs bytes 0x40C and 0x40D to equal kGapMarker exactly.
        gapMode = marker[0] == kGapMarker[0] && marker[1] == kGapMarker[1];
    }

    KXLOG_INFO("Start to clean sensor.");
    // Erase order: first page, then the gap unless gap mode keeps it, then the application region.
    if (CleanSensorFirmwareRevB(KX_FLASH_FW_TYPE::KX_FLASH_FW_FIRST_PAGE) != 0) {
        KXLOG_ERROR("{} Failed to clean sensor.", Name());
        return kEraseFail;
    }
    if (!gapMode && EraseFlashRegionRevB(kGapStart, kGapLength) != 0) {
        KXLOG_ERROR("{} Failed to clean protected gap.", Name());
        return kEraseFail;
    }
    if (CleanSensorFirmwareRevB(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION) != 0) {
        KXLOG_ERROR("{} Failed to clean sensor.", Name());
        return kEraseFail;
    }
    KXLOG_INFO("Clean sensor done.");
    if (progress) {
        progress(0);
    }

    const FirmwareHeader& header = image.Header();
    const std::span<const uint8_t> control = image.ControlData();
    if (gapMode) {
        // The bytes between the first page and the application stay as the MCU keeps them.
        if (header.controlLength < kApplicationStart) {
            // Control data must reach at least 0x800 so the application part starts inside it; a
            // length of 0x600, for example, ends here.
            KXLOG_ERROR("Invalid control length: 0x{:08x}", header.controlLength);
            return kProgramFail;
        }
        // The first page is written without progress reports; the application part then reports 0
        // to 30.
        if (ProgramSectionRevB(0, control.first(kFirstPageLength), nullptr, 0, 100) != 0) {
            return kProgramFail;
        }
        // Control data exactly 0x800 long has no application part, so that write is skipped.
        if (header.controlLength - kApplicationStart != 0 &&
            ProgramSectionRevB(kApplicationStart, control.subspan(kApplicationStart), progress, 0,
                               30) < 0) {
            return kProgramFail;
        }
    } else if (ProgramSectionRevB(header.controlAddress, control, progress, 0, 30) < 0) {
        return kProgramFail;
    }
    KXLOG_INFO("start verification mcu control");
    // Control data is read back over its full length from controlAddress with progress 30 to 50;
    // bootdata then uses 50 to 80 for writing and 80 to 99 for read-back.
    if (VerifyData(header.controlAddress, static_cast<uint32_t>(control.size()), control.data(),
                   progress, 30, 50) != 0) {
        LogDeviceError(__func__, __LINE__);
        return kVerifyFail;
    }
    KXLOG_INFO("Verification mcu control done");

    const std::span<const uint8_t> bootdata = image.BootdataData();
    if (ProgramSectionRevB(header.bootdataAddress, bootdata, progress, 50, 80) < 0) {
        return kProgramFail;
    }
    KXLOG_INFO("start verification bootdata");
    if (VerifyData(header.bootdataAddress, static_cast<uint32_t>(bootdata.size()), bootdata.data(),
                   progress, 80, 99) != 0) {
        LogDeviceError(__func__, __LINE__);
        return kVerifyFail;
    }
    KXLOG_INFO("Verification bootdata done");

    KXLOG_INFO("Start to execute device.");
    if (ExecuteDevice() != 0) {
        KXLOG_ERROR("{} Failed to execute the device.", Name());
        // The firmware is already written and verified when this start failure returns
        // kExecuteFail.
        return kExecuteFail;
    }
    KXLOG_INFO("execute device done.");
    camera->SetBSLMode(0);
    inBootloader = false;
    if (progress) {
        // 100 is reported only after the MCU has left bootloader mode.
        progress(100);
    }
    return kSuccess;
}

// Enters the bootloader and erases everything, but neither starts an application nor leaves
// bootloader mode, so inBootloader stays set; the front end switches bootloader mode off
// afterwards.
int KxZEPSNXPFirmwareUpgrade::FlashEraseAllUnsecure() {
    if (InitBSLModeRevB() != 0) {
        return -1;
    }
    return FlashEraseAllUnsecureCommand();
}
