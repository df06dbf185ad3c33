/*
 * Drives a TI MCU's ROM bootloader through the camera's I2C calls to rewrite its flash. Each
 * command is one packet from BuildPacket, written with its first two bytes as the register
 * address. Each answer is read back from that register as a one-byte acknowledgement, then a
 * length-prefixed response. CheckDriver must run first: it enters the bootloader and records in
 * the shared bslEntryMode which entry path worked, which LeaveBootloader later reads. The flows
 * unlock with the loaded password, erase, program in chunks, check by CRC and leave; any failure
 * returns early with the MCU still in its bootloader.
 */
#include "firmware/KxZEPSTIFirmwareUpgrade.h"

#include <algorithm>
#include <chrono>

#include "cameras/KxKestroCamera.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kHeader = 0x80;
constexpr uint8_t kUnlockCommand = 0x21;
constexpr uint8_t kRangeEraseCommand = 0x23;
constexpr uint8_t kProgramCommand = 0x20;
constexpr uint8_t kCrcCommand = 0x26;
constexpr uint8_t kMessageResponse = 0x3B;
constexpr uint8_t kCrcResponse = 0x32;
constexpr uint8_t kBslModeRegister = 0xBB;
// A read register equals the first two bytes of the packet it answers, 0x80 and the low length
// byte. The fixed packets carry length 1 and are answered at 0x8001. A packet of eight data bytes
// plus its command has length 9, hence 0x8009 for the erase and CRC commands.
constexpr uint16_t kConnectRegister = 0x8001;
constexpr uint16_t kUnlockRegister = 0x8021;
constexpr uint16_t kEightDataBytesRegister = 0x8009;

// Program packets carry a 4-byte address and at most this many data bytes; VerifyInPieces checks
// at most kVerifyPiece bytes of flash per CRC command.
constexpr std::size_t kProgramChunk = 128;
constexpr std::size_t kVerifyPiece = 65536;
// Last address of the application region when the image has neither a calibration nor a
// product-information section.
constexpr uint32_t kFlashEnd = 0x1FFFF;
constexpr int kMipiResetAttempts = 10;

// Pauses after the erase acknowledgement, between the CRC command and its acknowledgement, before
// the CRC response, and after a section flow leaves the bootloader.
constexpr auto kEraseSettle = 1s;
constexpr auto kVerifyCommandSettle = 300ms;
constexpr auto kVerifyResponseSettle = 100ms;
constexpr auto kSectionRestart = 300ms;

// The public flows return plain ints, so the result enum is converted once here.
constexpr int kSuccess = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_SUCCESS);
constexpr int kOtherError = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
constexpr int kMismatch = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_MCU_MISMATCH);
constexpr int kSwitchFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_BSL_SWITCH_FAIL);
constexpr int kEraseFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_ERASE_FAIL);
constexpr int kProgramFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_PROGRAM_FAIL);
constexpr int kVerifyFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_VERIFY_FAIL);
constexpr int kStartAppFail = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_START_APP_FAIL);

// Appends least significant byte first: 0x12345678 becomes 78 56 34 12. Used for addresses,
// lengths and the packet CRC.
void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A message response that reports success: code 0x3B, message 0x00.
bool IsSuccessMessage(const std::vector<uint8_t>& response) {
    return response.size() >= 5 && response[3] == kMessageResponse && response[4] == 0x00;
}

// Lets the error logs print a byte of a short response, giving `missing` instead of reading past
// its end.
uint8_t ElementOr(const std::vector<uint8_t>& response, std::size_t index, uint8_t missing) {
    return index < response.size() ? response[index] : missing;
}

}  // namespace

// Only references are kept to the image, the entry mode and the MCU type, so the writes
// CheckDriver makes to bslEntryMode reach the caller's variable.
KxZEPSTIFirmwareUpgrade::KxZEPSTIFirmwareUpgrade(KxKestroCamera* camera, uint8_t mcuAddress,
                                                 KxMCUFirmwareImage& image, int& bslEntryMode,
                                                 KX_MCU_TYPE& imageMcuType)
    : camera(camera),
      mcuAddress(mcuAddress),
      image(image),
      bslEntryMode(bslEntryMode),
      imageMcuType(imageMcuType) {}

KxZEPSTIFirmwareUpgrade::~KxZEPSTIFirmwareUpgrade() {
    if (password) {
        // Not left behind in freed memory.
        volatile uint8_t* bytes = password->data();
        // The volatile pointer keeps each zeroing store from being removed as a dead write before
        // the optional is destroyed.
        for (std::size_t i = 0; i < password->size(); ++i) {
            bytes[i] = 0;
        }
    }
}

// Bitwise, least significant bit first: each byte is XORed into the low bits, then eight shifts
// apply the reflected polynomial whenever the bit shifted out is 1. The register is returned
// without the final inversion that plain CRC-32 applies.
uint32_t KxZEPSTIFirmwareUpgrade::JamCrc(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    }
    return crc;
}

std::vector<uint8_t> KxZEPSTIFirmwareUpgrade::BuildPacket(uint8_t command,
                                                          std::span<const uint8_t> data) {
    // The length field counts the command byte plus the data, so eight data bytes give 9, stored
    // low byte first as 0x09 0x00.
    const std::size_t length = data.size() + 1;
    std::vector<uint8_t> packet;
    // Header, two length bytes and four CRC bytes add seven to the length.
    packet.reserve(length + 7);
    packet.push_back(kHeader);
    packet.push_back(static_cast<uint8_t>(length));
    packet.push_back(static_cast<uint8_t>(length >> 8));
    packet.push_back(command);
    packet.insert(packet.end(), data.begin(), data.end());
    // The CRC skips the header and length bytes and covers only the command and its data; it is
    // appended little-endian, giving data.size() + 8 bytes in all.
    PutLittleEndian32(packet, JamCrc(std::span<const uint8_t>(packet).subspan(3)));
    return packet;
}

const std::string& KxZEPSTIFirmwareUpgrade::Name() const {
    return camera->GetInfo().deviceName;
}

// Lets the flows pass an empty callback without checking it at each call.
void KxZEPSTIFirmwareUpgrade::Report(const std::function<void(int)>& progress, int value) const {
    if (progress) {
        progress(value);
    }
}

// Loads the bootloader password once and keeps it until destruction; later calls return 0 at once.
// On a failed load nothing is stored, so the next call tries again.
int KxZEPSTIFirmwareUpgrade::LoadPassword() {
    if (password) {
        return 0;
    }
    KxTIBootloaderPassword::Bytes bytes{};
    if (KxTIBootloaderPassword::Load(bytes) != 0) {
        return -1;
    }
    password = bytes;
    return 0;
}

int KxZEPSTIFirmwareUpgrade::SendPacket(std::span<const uint8_t> packet) {
    // The register address is the header and the low length byte, for example 0x8009 for a packet
    // with eight data bytes. The rest of the packet, from the high length byte on, is the write's
    // payload.
    const uint16_t reg = static_cast<uint16_t>(packet[0] << 8 | packet[1]);
    std::vector<uint8_t> data(packet.begin() + 2, packet.end());
    return camera->GenericI2CWrite(mcuAddress, 2, reg, static_cast<uint16_t>(data.size()),
                                   data.data()) < 0
               ? -1
               : 0;
}

int KxZEPSTIFirmwareUpgrade::SendFixedPacket(const std::array<uint8_t, 6>& tail) {
    // Fixed packets are 0x80 and length low byte 0x01, then the six stored bytes starting with the
    // high length byte, so they always write to register 0x8001.
    std::array<uint8_t, 8> packet = {kHeader, 0x01};
    std::copy(tail.begin(), tail.end(), packet.begin() + 2);
    return SendPacket(packet);
}

int KxZEPSTIFirmwareUpgrade::LeaveBootloader() {
    // With entry mode 1 no start packet is sent and only the BSL switch is cleared; the result of
    // SetBSLMode(0) is not checked in either mode.
    if (bslEntryMode == 2 && SendFixedPacket(kStartApplicationCommand) != 0) {
        return -1;
    }
    camera->SetBSLMode(0);
    inBootloader = false;
    return 0;
}

int KxZEPSTIFirmwareUpgrade::BSLRead(uint16_t reg, uint16_t count, uint8_t* buffer) {
    // The MIPI path answers a plain read; the USB bridge wants the register phase.
    const int status =
        camera->GetInfo().interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2
            ? camera->RawI2CRead(mcuAddress, count, buffer)
            : camera->GenericI2CRead(mcuAddress, 2, reg, count, buffer);
    return status < 0 ? -1 : 0;
}

// The first read fetches the header and the little-endian length. The second fetches length + 4
// more bytes: the command and data plus the four CRC bytes. For a length of 2 that is 6 more, 9
// bytes in all, with the response code at index 3 and the message at index 4. `response` is
// overwritten, so callers can reuse one vector.
int KxZEPSTIFirmwareUpgrade::ReadBSLResponseWithLength(uint16_t reg,
                                                       std::vector<uint8_t>& response) {
    response.assign(3, 0);
    if (BSLRead(reg, 3, response.data()) != 0) {
        return -1;
    }
    const uint16_t rest = static_cast<uint16_t>((response[1] | response[2] << 8) + 4);
    if (rest == 0) {
        return 0;
    }
    std::vector<uint8_t> tail(rest, 0);
    if (BSLRead(reg, rest, tail.data()) != 0) {
        return -1;
    }
    response.insert(response.end(), tail.begin(), tail.end());
    return 0;
}

// Only flips the camera's BSL switch; callers check whether the MCU answers through IsBSLReady.
int KxZEPSTIFirmwareUpgrade::EnterBSLMode() {
    if (camera->SetBSLMode(1) == 0) {
        return 0;
    }
    KXLOG_ERROR("{} failed to enter BSL mode.", Name());
    return -1;
}

// Always returns 0: a failed switch write is only logged, and inBootloader is cleared either way.
int KxZEPSTIFirmwareUpgrade::ResetBSLModeToZero() {
    if (camera->SetBSLMode(0) != 0) {
        KXLOG_WARN("Failed to set BSL mode to 0.");
    }
    inBootloader = false;
    return 0;
}

int KxZEPSTIFirmwareUpgrade::ReadBSLMode(uint8_t& mode) {
    return camera->GenericI2CRead(mcuAddress, 1, kBslModeRegister, 1, &mode) < 0 ? -1 : 0;
}

// Reads the one-byte register 0xBB with a one-byte address and compares it with kBslReady; a
// failed read counts as not ready.
bool KxZEPSTIFirmwareUpgrade::IsBSLReady() {
    uint8_t mode = 0;
    return ReadBSLMode(mode) == 0 && mode == kBslReady;
}

// Sends the fixed connect packet and reads its single acknowledgement from 0x8001. The byte starts
// at 0xFF, so success needs a 0x00 from the device and a successful read.
int KxZEPSTIFirmwareUpgrade::TryConnectToBSLMode() {
    if (SendFixedPacket(kConnectToBslCommand) != 0) {
        return -1;
    }
    uint8_t ack = 0xFF;
    return BSLRead(kConnectRegister, 1, &ack) == 0 && ack == 0x00 ? 0 : -1;
}

// On MIPI it writes 0 and reads the switch back up to ten times until it reads 0, then carries on
// even if it never did. On other interfaces it writes 0 once. Both paths then set the switch to 1,
// and only that last write decides the result.
int KxZEPSTIFirmwareUpgrade::RetryEnterBSLMode() {
    if (camera->GetInfo().interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2) {
        uint8_t mode = 0xFF;
        bool reset = false;
        for (int attempt = 1; attempt <= kMipiResetAttempts && !reset; ++attempt) {
            camera->SetBSLMode(0);
            if (camera->GetBSLMode(mode) == 0 && mode == 0) {
                KXLOG_INFO("BSL mode reset to 0 after {} attempt(s)", attempt);
                reset = true;
            } else {
                KXLOG_WARN("BSL mode not reset yet (mode=0x{:02x}), retry {}/{}", mode, attempt,
                           kMipiResetAttempts);
            }
        }
        if (!reset) {
            KXLOG_ERROR("Failed to reset BSL mode after {} attempts", kMipiResetAttempts);
        }
    } else if (camera->SetBSLMode(0) != 0) {
        KXLOG_WARN("Failed to clear BSL mode before retry");
    }
    if (camera->SetBSLMode(1) == 0) {
        return 0;
    }
    KXLOG_ERROR("{} failed to enter BSL mode in retry.", Name());
    return -1;
}

// USB and MIPI try the two entry modes in opposite order. inBootloader is set only when entry
// succeeded, so a later failure before LeaveBootloader leaves it true for InBootloader to report.
int KxZEPSTIFirmwareUpgrade::CheckDriver() {
    const int result = camera->GetInfo().interfaceType == KX_CAMERA_INTERFACE_TYPE::INTERFACE_USB
                           ? CheckDriverForUsb()
                           : CheckDriverForMipi();
    inBootloader = result == 0;
    return result;
}

// Tries mode 2 first: switch, connect packet, ready check. If that fails, it falls back to mode 1,
// which checks readiness without the connect packet. bslEntryMode keeps the mode tried last, the
// one LeaveBootloader acts on.
int KxZEPSTIFirmwareUpgrade::CheckDriverForUsb() {
    bslEntryMode = 2;
    if (EnterBSLMode() != 0) {
        return -1;
    }
    if (TryConnectToBSLMode() == 0 && IsBSLReady()) {
        return 0;
    }
    KXLOG_WARN("{} retrying BSL mode change.", Name());
    bslEntryMode = 1;
    if (RetryEnterBSLMode() != 0) {
        return -1;
    }
    if (IsBSLReady()) {
        return 0;
    }
    KXLOG_ERROR("{} failed to change the BSL mode.", Name());
    ResetBSLModeToZero();
    return -1;
}

// The reverse of the USB order: mode 1 first, then mode 2 with the connect packet. A failed
// connect or ready check after the retry clears the switch before returning -1.
int KxZEPSTIFirmwareUpgrade::CheckDriverForMipi() {
    bslEntryMode = 1;
    if (EnterBSLMode() != 0) {
        return -1;
    }
    if (IsBSLReady()) {
        return 0;
    }
    KXLOG_WARN("{} retrying BSL mode change.", Name());
    bslEntryMode = 2;
    if (RetryEnterBSLMode() != 0) {
        return -1;
    }
    if (TryConnectToBSLMode() != 0) {
        KXLOG_ERROR("{} failed to connect to BSL mode.", Name());
        ResetBSLModeToZero();
        return -1;
    }
    if (IsBSLReady()) {
        return 0;
    }
    KXLOG_ERROR("{} failed to change the BSL mode.", Name());
    ResetBSLModeToZero();
    return -1;
}

// A control address of 0x4000 with calibration at 0x1F000 gives an application region of [0x4000,
// 0x1EFFF]. Calibration and product info span address to address + length - 1.
bool KxZEPSTIFirmwareUpgrade::Region(KX_FLASH_FW_TYPE type, uint32_t& start, uint32_t& end) const {
    const uint64_t calibrationAddress = image.CalibrationAddress();
    const uint64_t productInfoAddress = image.ProductInfoAddress();
    uint64_t last = 0;
    switch (type) {
        case KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION:
            start = image.Header().controlAddress;
            last = calibrationAddress != 0   ? calibrationAddress - 1
                   : productInfoAddress != 0 ? productInfoAddress - 1
                                             : kFlashEnd;
            break;
        case KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION:
            start = image.CalibrationAddress();
            last = calibrationAddress + image.CalibrationLength() - 1;
            break;
        case KX_FLASH_FW_TYPE::KX_FLASH_FW_PRODUCT_INFO:
            start = image.ProductInfoAddress();
            last = productInfoAddress + image.ProductInfoLength() - 1;
            break;
        default:
            return false;
    }
    // An empty or reversed range (a zero length, a calibration below the control section) would
    // wrap in the packet's 32-bit end address and erase what the caller never named.
    if (last < start || last > UINT32_MAX) {
        return false;
    }
    end = static_cast<uint32_t>(last);
    return true;
}

// Both packets are built before anything is sent, so a missing password or region returns before
// the bootloader sees any command. The unlock must be acknowledged with 0x00 and answered with a
// success message before the erase goes out. The erase acknowledgement is read at once, but
// kEraseSettle is waited whatever it holds.
int KxZEPSTIFirmwareUpgrade::CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE type) {
    uint32_t start = 0;
    uint32_t end = 0;
    if (!Region(type, start, end)) {
        KXLOG_ERROR("{} has no flash region to erase for type {}; nothing was erased.", Name(),
                    static_cast<int>(type));
        return -1;
    }
    if (LoadPassword() != 0) {
        return -1;
    }
    const std::vector<uint8_t> unlock = BuildPacket(kUnlockCommand, *password);
    // Start and end from Region, both inclusive, each as four little-endian bytes.
    std::vector<uint8_t> range;
    PutLittleEndian32(range, start);
    PutLittleEndian32(range, end);
    const std::vector<uint8_t> erase = BuildPacket(kRangeEraseCommand, range);

    if (SendPacket(unlock) != 0) {
        return -1;
    }
    uint8_t ack = 0xFF;
    if (BSLRead(kUnlockRegister, 1, &ack) != 0) {
        return -1;
    }
    if (ack != 0x00) {
        KXLOG_ERROR("{}", Name());
        return -1;
    }
    std::vector<uint8_t> response;
    if (ReadBSLResponseWithLength(kUnlockRegister, response) != 0) {
        return -1;
    }
    if (!IsSuccessMessage(response)) {
        KXLOG_ERROR("{}", Name());
        return -1;
    }

    if (SendPacket(erase) != 0) {
        return -1;
    }
    ack = 0xFF;
    if (BSLRead(kEightDataBytesRegister, 1, &ack) != 0) {
        return -1;
    }
    kx::SleepFor(kEraseSettle);
    if (ack != 0x00) {
        KXLOG_ERROR("{}", Name());
        return -1;
    }
    if (ReadBSLResponseWithLength(kEightDataBytesRegister, response) != 0) {
        return -1;
    }
    if (!IsSuccessMessage(response)) {
        KXLOG_ERROR("{}", Name());
        return -1;
    }
    return 0;
}

// Each packet holds the absolute address of its chunk and up to 128 bytes. Each must be
// acknowledged and answered with success before the next, so the first failure returns -1 with
// earlier chunks already written. Zero-length data sends nothing.
int KxZEPSTIFirmwareUpgrade::ProgramSectionRevA(uint32_t address, std::span<const uint8_t> data,
                                                std::function<void(int)> progress,
                                                int progressStart, int progressEnd) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    if (length == 0) {
        return 0;
    }
    int lastReported = progressStart;
    uint32_t done = 0;
    while (done < length) {
        const uint32_t n = std::min<uint32_t>(kProgramChunk, length - done);
        std::vector<uint8_t> payload;
        PutLittleEndian32(payload, address + done);
        payload.insert(payload.end(), data.begin() + done, data.begin() + done + n);
        const std::vector<uint8_t> packet = BuildPacket(kProgramCommand, payload);
        // The answer comes on the packet's own register: 0x8085 for a full chunk (command + 4
        // address + 128 data bytes = length 133), a lower one for a shorter last chunk.
        const uint16_t reg = static_cast<uint16_t>(packet[0] << 8 | packet[1]);
        // A lost write shows as a missing or wrong acknowledgement below.
        SendPacket(packet);

        uint8_t ack = 0xFF;
        if (BSLRead(reg, 1, &ack) != 0) {
            return -1;
        }
        if (ack != 0x00) {
            KXLOG_ERROR("{}", Name());
            return -1;
        }
        std::vector<uint8_t> response;
        if (ReadBSLResponseWithLength(reg, response) != 0) {
            return -1;
        }
        if (!IsSuccessMessage(response)) {
            KXLOG_ERROR("{} response[3]=0x{:02x}, response[4]=0x{:02x}", Name(),
                        ElementOr(response, 3, 0xFF), ElementOr(response, 4, 0xFF));
            return -1;
        }
        done += n;
        // Progress is scaled into [progressStart, progressEnd] and reported only when it rises.
        // With 0 to 50 and 1000 bytes, the first 128-byte chunk gives 50 * 128 / 1000 = 6; a chunk
        // that leaves the integer unchanged reports nothing.
        if (progress) {
            const uint32_t percent =
                static_cast<uint32_t>(progressStart) +
                static_cast<uint32_t>(progressEnd - progressStart) * done / length;
            if (static_cast<int>(percent) > lastReported) {
                progress(static_cast<int>(percent));
                lastReported = static_cast<int>(percent);
            }
        }
    }
    return 0;
}

// The CRC command carries the start address and the byte count. Bytes 4 to 7 of the answer are
// compared, little-endian, with JamCrc of the host's copy. The send result is not checked; the
// acknowledgement and response reads decide.
bool KxZEPSTIFirmwareUpgrade::VerifySectionRevA(uint32_t address, std::span<const uint8_t> data,
                                                bool logFailures) {
    std::vector<uint8_t> range;
    PutLittleEndian32(range, address);
    PutLittleEndian32(range, static_cast<uint32_t>(data.size()));
    const uint32_t expected = JamCrc(data);
    SendPacket(BuildPacket(kCrcCommand, range));
    kx::SleepFor(kVerifyCommandSettle);

    uint8_t ack = 0xFF;
    if (BSLRead(kEightDataBytesRegister, 1, &ack) != 0) {
        return false;
    }
    if (ack != 0x00) {
        if (logFailures) {
            KXLOG_ERROR("verificationResponse[0] is not 0x00, it is 0x{:02x}", ack);
        }
        return false;
    }
    kx::SleepFor(kVerifyResponseSettle);
    std::vector<uint8_t> response;
    if (ReadBSLResponseWithLength(kEightDataBytesRegister, response) != 0) {
        return false;
    }
    // Eight bytes are required before indexing 4 to 7, and byte 3 must be the CRC response code.
    if (response.size() < 8 || response[3] != kCrcResponse) {
        if (logFailures) {
            KXLOG_ERROR("verificationResponse[4] is not 0x32, it is 0x{:02x}",
                        ElementOr(response, 3, 0xFF));
        }
        return false;
    }
    const uint8_t want[4] = {static_cast<uint8_t>(expected), static_cast<uint8_t>(expected >> 8),
                             static_cast<uint8_t>(expected >> 16),
                             static_cast<uint8_t>(expected >> 24)};
    if (std::equal(want, want + 4, response.begin() + 4)) {
        return true;
    }
    if (logFailures) {
        KXLOG_ERROR("verificationCRC: 0x{:02x},0x{:02x},0x{:02x},0x{:02x}", want[0], want[1],
                    want[2], want[3]);
        KXLOG_ERROR("verificationResponse: 0x{:02x},0x{:02x},0x{:02x},0x{:02x}", response[4],
                    response[5], response[6], response[7]);
    }
    return false;
}

// Splits the range into CRC checks of at most 64 KiB, each with its own address: 150000 bytes
// become 65536, 65536 and 18928. Stops at the first mismatch; empty data sends nothing and passes.
bool KxZEPSTIFirmwareUpgrade::VerifyInPieces(uint32_t address, std::span<const uint8_t> data) {
    for (std::size_t offset = 0; offset < data.size(); offset += kVerifyPiece) {
        const std::size_t n = std::min(kVerifyPiece, data.size() - offset);
        if (!VerifySectionRevA(address + static_cast<uint32_t>(offset), data.subspan(offset, n),
                               true)) {
            return false;
        }
    }
    return true;
}

// The password is loaded before the bootloader is entered. The MCU type is checked only after
// entry, so a mismatch returns with the MCU still in its bootloader. Control data fills progress 0
// to 50 and boot data 50 to 99; 100 is reported only after the application start succeeds.
int KxZEPSTIFirmwareUpgrade::UpdateSensorFirmwareRevA(std::function<void(int)> progress) {
    if (LoadPassword() != 0) {
        return kOtherError;
    }
    if (CheckDriver() != 0) {
        return kSwitchFail;
    }
    if (imageMcuType != KX_MCU_TYPE::KX_MCU_TYPE_TI) {
        KXLOG_ERROR("Firmware is incompatible with this device.");
        return kMismatch;
    }
    KXLOG_INFO("Start to clean sensor.");
    // Only the application region is erased, from the control address up to calibration or product
    // info when either is present.
    if (CleanSensorFirmwareRevA(KX_FLASH_FW_TYPE::KX_FLASH_FW_APPLICATION) != 0) {
        KXLOG_ERROR("{} Failed to clean sensor.", Name());
        return kEraseFail;
    }
    KXLOG_INFO("Clean sensor done.");
    Report(progress, 0);

    const FirmwareHeader& header = image.Header();
    const std::span<const uint8_t> control = image.ControlData();
    if (ProgramSectionRevA(header.controlAddress, control, progress, 0, 50) != 0) {
        return kProgramFail;
    }
    KXLOG_INFO("start verification mcu control");
    // The first answer after programming can be stale; only the second one counts.
    VerifySectionRevA(header.controlAddress, control, false);
    if (!VerifySectionRevA(header.controlAddress, control, true)) {
        return kVerifyFail;
    }
    KXLOG_INFO("Verification mcu control done");

    const std::span<const uint8_t> bootdata = image.BootdataData();
    if (ProgramSectionRevA(header.bootdataAddress, bootdata, progress, 50, 99) != 0) {
        return kProgramFail;
    }
    KXLOG_INFO("start verification bootdata");
    if (!VerifyInPieces(header.bootdataAddress, bootdata)) {
        return kVerifyFail;
    }
    KXLOG_INFO("Verification bootdata done");

    if (LeaveBootloader() != 0) {
        return kStartAppFail;
    }
    Report(progress, 100);
    return kSuccess;
}

// Each check that needs no device runs first: a missing section, or one whose data size differs
// from its length, returns before the bootloader is entered. Then the full upgrade's sequence runs
// for one region, with no progress callback and a piecewise verify. kSectionRestart is waited
// after leaving.
int KxZEPSTIFirmwareUpgrade::FlashSectionRevA(KX_FLASH_FW_TYPE type, bool fromImage) {
    const std::optional<KxMCUFirmwareImage::FlashSection> section =
        image.SectionToFlash(type, fromImage);
    if (!section) {
        KXLOG_ERROR("{} has no section to flash for type {}.", Name(), static_cast<int>(type));
        return -1;
    }
    const char* sectionName = section->name;
    const uint32_t address = section->address;
    const std::span<const uint8_t> data = section->data;
    if (data.size() != section->length) {
        KXLOG_ERROR(
            "{} The {} data holds {} bytes, not the {} its section needs; nothing was "
            "sent.",
            Name(), sectionName, data.size(), section->length);
        return -1;
    }
    if (LoadPassword() != 0) {
        return -1;
    }
    if (CheckDriver() != 0) {
        return -1;
    }
    if (CleanSensorFirmwareRevA(type) != 0) {
        KXLOG_ERROR("{} Failed to clean {} data.", Name(), sectionName);
        return -1;
    }
    if (ProgramSectionRevA(address, data, nullptr, 0, 100) != 0) {
        return -1;
    }
    if (!VerifyInPieces(address, data)) {
        return -1;
    }
    if (LeaveBootloader() != 0) {
        return -1;
    }
    kx::SleepFor(kSectionRestart);
    return 0;
}
