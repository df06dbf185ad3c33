/*
 * Programs the boot-data EEPROM through the camera's generic I2C access, and identifies the ZEPI
 * sensor through the AP1302 ISP. UpgradeSensorFW reads and size-checks the file, erases both
 * EEPROM banks with CleanSensorFW and writes the image in 128-byte blocks. For a version-3 header
 * it then stamps the sensor's unique ID and rewrites the header checksums, in that order so the
 * checksums cover the new ID. CheckProduct reads the ISP's boot-data stage and gets the sensor's
 * chip and customer IDs, either through the camera's own sensor-read call or, when the ISP has not
 * booted from boot data, by bringing up the sensor interface itself and running each read through
 * the SIPM window registers.
 */
#include "firmware/KxZEPIFirmwareUpgrade.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include "KestroSDK.h"
#include "cameras/KxKestroCamera.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"
#include "core/KxStaticTables.h"
#include "firmware/KxFirmwareFile.h"

namespace {

using namespace std::chrono_literals;

// Every EEPROM and ISP register address in this file is sent as two bytes.
constexpr uint8_t kRegisterBytes = 2;

// The boot-data EEPROM: two banks of 64 KiB, written in blocks of 128 bytes.
constexpr std::size_t kEepromBlock = 128;
constexpr std::size_t kEepromBank = 0x10000;
// This is 0x20000 bytes and caps the file size, so an image can fill both banks but never spill
// past the second.
constexpr std::size_t kEepromSize = 2 * kEepromBank;

// Header registers (offsets into the first bank).
constexpr uint16_t kUniqueIdRegister = 5;
// Eight words of two bytes each occupy registers 5 to 20 of the first bank, all inside the fixed
// section that the checksum covers.
constexpr std::size_t kUniqueIdWords = 8;
constexpr uint16_t kFixedChecksumRegister = 101;
constexpr uint16_t kTotalChecksumRegister = 123;
// The fixed section is bytes 0-100; the total adds the fixed checksum and bytes 103-121.
constexpr std::size_t kFixedSectionEnd = 101;
constexpr std::size_t kTotalSectionStart = 103;
constexpr std::size_t kChecksummedBytes = 122;
// The sums are reduced modulo 0xFFFF, not 0x10000: a sum of 0x10000 gives 0x0001, and a sum of
// 0xFFFF gives 0.
constexpr unsigned kChecksumModulus = 0xFFFF;
constexpr uint8_t kHeaderVersion3 = 3;
constexpr auto kUniqueIdSettle = 1s;

// The AP1302 and its registers.
constexpr uint8_t kIspAddress = 0x3D;
constexpr uint16_t kIspChipId = 0x0000;
constexpr uint16_t kIspErrorStatus = 0x0006;
constexpr uint16_t kIspBootDataStage = 0x6002;
constexpr uint16_t kIspBringUp = 0xF05A;
constexpr uint16_t kIspPage = 0xF038;
constexpr uint16_t kSipmGo = 0xE000;
constexpr uint16_t kSipmControl = 0xE004;
constexpr uint16_t kSipmAddress = 0xE008;
constexpr uint16_t kSipmRegister = 0xE00C;
constexpr uint16_t kSipmResult = 0xE010;

constexpr auto kIspSettle = 50ms;
constexpr int kPollReads = 20;
// Poll makes at most 20 reads 100 ms apart, so a register that never matches is given up after
// about two seconds plus the transfer time.
constexpr auto kPollPause = 100ms;

// The image sensor behind the ISP.
constexpr std::array<uint8_t, 3> kSensorAddresses = {0x20, 0x6C, 0x6E};
constexpr uint16_t kSensorChipIdRegister = 0x3000;
constexpr uint16_t kSensorCustomerIdRegister = 0x31FE;

struct IspWrite {
    uint16_t reg;
    std::vector<uint8_t> bytes;
};

// What the ISP's own boot code would have done: clocks, the sensor's power and reset lines and
// the sensor I2C master, ending on the page of the sensor-interface window.
const std::array<IspWrite, 11>& SensorInterfaceBringUp() {
    // Never destroyed: an upgrade may still read it on another thread while the program ends.
    static const auto& writes = *new std::array<IspWrite, 11>{{
        {kIspPage, {0x00, 0x20, 0x00, 0x00}},
        {0xE008, {0x00, 0x00, 0x07, 0x8F}},
        {kIspPage, {0x00, 0x2B, 0x00, 0x00}},
        {0xE020, {0x04, 0x40, 0x02, 0x01}},
        {kIspPage, {0x00, 0x2A, 0x00, 0x00}},
        {0xE000, {0x00, 0x00, 0x04, 0x90}},
        {0xE004, {0x00, 0x00, 0x06, 0x9A}},
        {0xE000, {0x00, 0x00, 0x04, 0x9A}},
        {kIspPage, {0x00, 0x29, 0x00, 0x00}},
        {0xE014, {0x00, 0x1E, 0x00, 0xEF}},
        {0xE028, {0x00, 0x1E, 0x00, 0xEF}},
    }};
    return writes;
}

// Appended to every failure after the erase: the bridge still answers, so the user can simply
// run the upgrade again instead of assuming the camera is lost.
constexpr const char* kBootDataIncomplete =
    " The boot data is incomplete; run the sensor firmware upgrade again.";

// Callers return KX_UPGRADE_RESULT values through an int interface, and this keeps the conversion
// in one place.
int UpgradeResult(KX_UPGRADE_RESULT result) {
    return static_cast<int>(result);
}

// The identifier as eight 16-bit words, most significant first; false unless it is exactly 32
// hexadecimal digits.
bool ParseUniqueId(const std::string& text, std::array<uint16_t, kUniqueIdWords>& words) {
    // The length and the digits are both checked before any conversion, so the loop below never
    // meets a character that is not hex.
    if (text.size() != 4 * kUniqueIdWords ||
        !std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return false;
    }
    for (std::size_t word = 0; word < kUniqueIdWords; ++word) {
        uint16_t value = 0;
        for (std::size_t digit = 0; digit < 4; ++digit) {
            const char c =
                static_cast<char>(std::toupper(static_cast<unsigned char>(text[4 * word + digit])));
            // Four digits make each word after upper-casing, so "00aF" becomes 0x00AF.
            value = static_cast<uint16_t>(value << 4 | (c <= '9' ? c - '0' : c - 'A' + 10));
        }
        words[word] = value;
    }
    return true;
}

}  // namespace

// eepromAddress is the I2C device of the first bank; the second bank is the next device address.
KxZEPIFirmwareUpgrade::KxZEPIFirmwareUpgrade(KxKestroCamera* camera, uint8_t eepromAddress)
    : camera(camera), eepromAddress(eepromAddress) {}

KxZEPIFirmwareUpgrade::~KxZEPIFirmwareUpgrade() = default;

// ---------------------------------------------------------------------------------------------
// Boot data
// ---------------------------------------------------------------------------------------------

int KxZEPIFirmwareUpgrade::CleanSensorFW() {
    std::array<uint8_t, kEepromBlock> erased;
    erased.fill(0xFF);
    // Writes 0xFF over each 128-byte block of both banks, 512 writes per bank, and stops at the
    // first failed write.
    for (uint8_t bank = 0; bank < 2; ++bank) {
        const uint8_t device = static_cast<uint8_t>(eepromAddress + bank);
        for (std::size_t reg = 0; reg < kEepromBank; reg += kEepromBlock) {
            if (camera->GenericI2CWrite(device, kRegisterBytes, static_cast<uint32_t>(reg),
                                        kEepromBlock, erased.data()) < 0) {
                return -1;
            }
        }
    }
    return 0;
}

int KxZEPIFirmwareUpgrade::UpgradeSensorFW(std::string path, std::function<void(int)> progress) {
    std::vector<uint8_t> image;
    uint64_t fileSize = 0;
    // The size decides before anything is read: an empty image would leave an erased EEPROM
    // reported as a success, and one above the EEPROM would wrap onto the first bank.
    switch (ReadFirmwareFile(path, image, fileSize, kEepromSize)) {
        case KxFirmwareFileStatus::OK:
            break;
        case KxFirmwareFileStatus::OPEN_FAILED:
            KXLOG_ERROR("Failed to open firmware file");
            return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_INVALID_FIRMWARE);
        case KxFirmwareFileStatus::READ_FAILED:
            KXLOG_ERROR("Failed to read firmware file");
            return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_INVALID_FIRMWARE);
        case KxFirmwareFileStatus::TOO_LARGE:
            KXLOG_ERROR("Firmware file of {} bytes is larger than the {}-byte boot-data EEPROM",
                        fileSize, kEepromSize);
            return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_INVALID_FIRMWARE);
    }
    if (image.empty()) {
        KXLOG_ERROR("Firmware file is empty (0 bytes); the boot data was left as it is");
        return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_INVALID_FIRMWARE);
    }

    KXLOG_INFO("Start to clean sensor.");
    // From here on a failure leaves the EEPROM erased or partly written; the checks above are the
    // last point at which it is untouched.
    if (CleanSensorFW() != 0) {
        KXLOG_ERROR("Failed to clean sensor.");
        return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_ERASE_FAIL);
    }
    KXLOG_INFO("Clean sensor done.");

    // Rounds up so a short tail still gets its own write: 300 bytes make 3 blocks, the last one 44
    // bytes long.
    const std::size_t blocks = (image.size() + kEepromBlock - 1) / kEepromBlock;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t offset = block * kEepromBlock;
        const std::size_t length = std::min(kEepromBlock, image.size() - offset);
        // Offsets from 0x10000 go to the second bank's device, and the cast keeps only the low 16
        // bits as the register, so offset 0x10080 is register 0x0080 on eepromAddress + 1. Blocks
        // start on 128-byte steps, so no block straddles the two banks.
        const uint8_t device = static_cast<uint8_t>(eepromAddress + (offset < kEepromBank ? 0 : 1));
        const uint16_t reg = static_cast<uint16_t>(offset);
        if (camera->GenericI2CWrite(device, kRegisterBytes, reg, static_cast<uint16_t>(length),
                                    image.data() + offset) < 0) {
            KXLOG_ERROR("Failed to write boot data at 0x{:02x}:0x{:04x}.{}", device, reg,
                        kBootDataIncomplete);
            return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_PROGRAM_FAIL);
        }
        if (progress) {
            // A full block reports (block + 1) * 99 / blocks, truncated, and only a short final
            // block reports 100. With 4 full blocks the calls are 24, 49, 74 and 99.
            progress(length == kEepromBlock ? static_cast<int>(static_cast<double>(block + 1) *
                                                               99.0 / static_cast<double>(blocks))
                                            : 100);
        }
    }

    uint8_t version = 0;
    // The header version is read back from the camera after writing, not taken from the file.
    if (camera->GetHeaderVersion(version) < 0) {
        KXLOG_ERROR("Failed to read the boot-data header version.{}", kBootDataIncomplete);
        return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    if (version == kHeaderVersion3) {
        // The unique-ID stamp only warns on failure, so the checksums are still rewritten. They
        // have to come after it because the ID bytes lie in the checksummed range.
        WriteUniqueID();
        kx::SleepFor(kUniqueIdSettle);
        const int result = WriteHeaderChecksums();
        if (result != UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_SUCCESS)) {
            return result;
        }
    }
    KXLOG_INFO("DownloadBootdata Completed.");
    return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_SUCCESS);
}

void KxZEPIFirmwareUpgrade::WriteUniqueID() {
    std::string uid;
    std::array<uint16_t, kUniqueIdWords> words{};
    // An identifier that is not 32 hex digits cannot be stamped word by word; it counts as a read
    // that failed rather than writing a guess.
    if (camera->GetSensorUniqueID(uid) < 0 || !ParseUniqueId(uid, words)) {
        KXLOG_WARN("Get Unique Sensor ID Fail!");
        return;
    }
    KXLOG_INFO("Get Unique Sensor ID: {}", uid);
    // Each word goes high byte first to register 5 + 2 * word. A failed word is logged, and the
    // remaining words are still written.
    for (std::size_t word = 0; word < kUniqueIdWords; ++word) {
        std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(words[word] >> 8),
                                        static_cast<uint8_t>(words[word])};
        if (camera->GenericI2CWrite(eepromAddress, kRegisterBytes,
                                    static_cast<uint32_t>(kUniqueIdRegister + 2 * word),
                                    bytes.size(), bytes.data()) < 0) {
            KXLOG_WARN("Write Unique Sensor ID Fail!");
        }
    }
}

int KxZEPIFirmwareUpgrade::WriteHeaderChecksums() {
    auto header = std::make_unique<KxHeaderV3>();
    // The header is read only to log the fuse ID, yet a failure here stops before any checksum is
    // written.
    if (camera->GetBootdataHeaderV3(header) < 0 || !header) {
        KXLOG_ERROR("GetBootdataHeaderV3 Fail!{}", kBootDataIncomplete);
        return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    const uint8_t* fuse = header->sensorFuseId;
    KXLOG_DEBUG("Get Header Fuse ID: {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}", fuse[0],
                fuse[1], fuse[2], fuse[3], fuse[4], fuse[5], fuse[6], fuse[7], fuse[8], fuse[9],
                fuse[10], fuse[11], fuse[12], fuse[13], fuse[14]);

    KXLOG_DEBUG("Calculate CheckSum of Fixed Section...");
    std::array<uint8_t, kChecksummedBytes> bytes{};
    // Reads header bytes 0 to 121 of the first bank in one transfer. Bytes 101 and 102 hold the
    // old fixed checksum, and both sums skip them.
    if (camera->GenericI2CRead(eepromAddress, kRegisterBytes, 0, bytes.size(), bytes.data()) < 0) {
        KXLOG_ERROR("Failed to read the boot-data header for its checksums.{}",
                    kBootDataIncomplete);
        return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    unsigned fixedSum = 0;
    for (std::size_t i = 0; i < kFixedSectionEnd; ++i) {
        fixedSum += bytes[i];
    }
    // For example, if bytes 0 to 100 sum to 0x1234, the fixed checksum is 0x1234 and is stored low
    // byte first, as 34 12.
    const uint16_t fixed = static_cast<uint16_t>(fixedSum % kChecksumModulus);
    std::array<uint8_t, 2> fixedBytes = {static_cast<uint8_t>(fixed),
                                         static_cast<uint8_t>(fixed >> 8)};
    // The total covers the fixed checksum as it is now written, not the stale bytes read back,
    // so the header agrees with itself afterwards.
    unsigned totalSum = fixedSum + fixedBytes[0] + fixedBytes[1];
    for (std::size_t i = kTotalSectionStart; i < kChecksummedBytes; ++i) {
        totalSum += bytes[i];
    }
    const uint16_t total = static_cast<uint16_t>(totalSum % kChecksumModulus);
    std::array<uint8_t, 2> totalBytes = {static_cast<uint8_t>(total),
                                         static_cast<uint8_t>(total >> 8)};

    // The fixed checksum is written before the total, so if the second write fails the header
    // holds a new fixed checksum and an old total.
    if (camera->GenericI2CWrite(eepromAddress, kRegisterBytes, kFixedChecksumRegister,
                                fixedBytes.size(), fixedBytes.data()) < 0) {
        KXLOG_ERROR("Failed to write the fixed checksum.{}", kBootDataIncomplete);
        return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    KXLOG_DEBUG("Fixed Checksum: 0x{:04x}", fixed);
    if (camera->GenericI2CWrite(eepromAddress, kRegisterBytes, kTotalChecksumRegister,
                                totalBytes.size(), totalBytes.data()) < 0) {
        KXLOG_ERROR("Failed to write the total checksum.{}", kBootDataIncomplete);
        return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    KXLOG_DEBUG("Total Checksum: 0x{:04x}", total);
    return UpgradeResult(KX_UPGRADE_RESULT::KX_UPGRADE_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Product check
// ---------------------------------------------------------------------------------------------

int KxZEPIFirmwareUpgrade::ReadIsp(uint16_t reg, std::span<uint8_t> bytes) {
    // Reads bytes.size() bytes from the given ISP register, with the size cut to 16 bits for the
    // transfer.
    return camera->GenericI2CRead(kIspAddress, kRegisterBytes, reg,
                                  static_cast<uint16_t>(bytes.size()), bytes.data());
}

int KxZEPIFirmwareUpgrade::WriteIsp(uint16_t reg, std::vector<uint8_t> bytes) {
    return camera->GenericI2CWrite(kIspAddress, kRegisterBytes, reg,
                                   static_cast<uint16_t>(bytes.size()), bytes.data());
}

// Waits 50 ms only after a write that succeeded, so a failed step returns at once.
int KxZEPIFirmwareUpgrade::WriteIspAndSettle(uint16_t reg, std::vector<uint8_t> bytes) {
    const int result = WriteIsp(reg, std::move(bytes));
    if (result >= 0) {
        kx::SleepFor(kIspSettle);
    }
    return result;
}

KxZEPIFirmwareUpgrade::PollResult KxZEPIFirmwareUpgrade::Poll(uint16_t reg,
                                                              const std::vector<uint8_t>& expected,
                                                              std::vector<uint8_t>& last) {
    // last is sized to the expected value before the first read, so after a timeout it holds the
    // final value read, which callers print.
    last.assign(expected.size(), 0);
    for (int read = 0; read < kPollReads; ++read) {
        if (ReadIsp(reg, last) < 0) {
            return PollResult::TRANSFER_FAILED;
        }
        if (last == expected) {
            return PollResult::MATCHED;
        }
        kx::SleepFor(kPollPause);
    }
    return PollResult::TIMED_OUT;
}

bool KxZEPIFirmwareUpgrade::BringUpSensorInterface() {
    // Writes 00 14 to the bring-up register, then waits for the chip-ID register to read 02 65
    // before going on.
    if (WriteIspAndSettle(kIspBringUp, {0x00, 0x14}) < 0) {
        return false;
    }
    std::vector<uint8_t> last;
    switch (Poll(kIspChipId, {0x02, 0x65}, last)) {
        case PollResult::MATCHED:
            break;
        case PollResult::TIMED_OUT:
            KXLOG_ERROR("Can not found the ISP!");
            return false;
        case PollResult::TRANSFER_FAILED:
            return false;
    }
    KXLOG_INFO("Found the ISP!");
    // Each of the 11 writes is followed by a 50 ms pause, and the first failed write ends the
    // bring-up.
    for (const IspWrite& write : SensorInterfaceBringUp()) {
        if (WriteIspAndSettle(write.reg, write.bytes) < 0) {
            return false;
        }
    }
    // Both read 00 00 once the bring-up took: no error, and the boot stage it leaves.
    struct StatusCheck {
        uint16_t reg;
        const char* name;
    };
    for (const StatusCheck& check : {StatusCheck{kIspErrorStatus, "error"},
                                     StatusCheck{kIspBootDataStage, "BOOTDATA STAGE"}}) {
        const PollResult result = Poll(check.reg, {0x00, 0x00}, last);
        // Only a timeout is logged, with the value last read; a failed transfer returns false
        // without a message.
        if (result == PollResult::TIMED_OUT) {
            KXLOG_ERROR("Check ISP {} fail, error = {:02x}{:02x}", check.name, last[0], last[1]);
        }
        if (result != PollResult::MATCHED) {
            return false;
        }
    }
    return true;
}

KxZEPIFirmwareUpgrade::SensorRead KxZEPIFirmwareUpgrade::AwaitWindowIdle() {
    std::vector<uint8_t> last;
    // The GO register reading back all zeros means the window finished its transaction. The poll
    // result is then mapped onto SensorRead.
    switch (Poll(kSipmGo, {0x00, 0x00, 0x00, 0x00}, last)) {
        case PollResult::MATCHED:
            return SensorRead::OK;
        case PollResult::TIMED_OUT:
            KXLOG_WARN("Check ISP ADV_SIPM_GO fail, error = {:02x}{:02x}{:02x}{:02x}", last[0],
                       last[1], last[2], last[3]);
            return SensorRead::NOT_ANSWERED;
        case PollResult::TRANSFER_FAILED:
            break;
    }
    return SensorRead::TRANSFER_FAILED;
}

KxZEPIFirmwareUpgrade::SensorRead KxZEPIFirmwareUpgrade::CheckWindowControl(uint8_t expected,
                                                                            const char* phase) {
    std::array<uint8_t, 4> control{};
    if (ReadIsp(kSipmControl, control) < 0) {
        return SensorRead::TRANSFER_FAILED;
    }
    // Any control value other than 00 00 00 followed by the expected byte counts as the sensor not
    // answering, which lets CheckProduct move on to the next address.
    if (control != std::array<uint8_t, 4>{0x00, 0x00, 0x00, expected}) {
        KXLOG_WARN("Check ISP {} ADV_SIPM_0_CTL fail, error = {:02x}{:02x}{:02x}{:02x}", phase,
                   control[0], control[1], control[2], control[3]);
        return SensorRead::NOT_ANSWERED;
    }
    return SensorRead::OK;
}

KxZEPIFirmwareUpgrade::SensorRead KxZEPIFirmwareUpgrade::ReadSensorThroughIsp(
    uint8_t sensorAddress, uint16_t sensorRegister, uint16_t& value) {
    const std::vector<uint8_t> go = {0x00, 0x00, 0x00, 0x01};
    // The window runs one sensor transaction in two phases: the register address goes out
    // (control 8), then the two value bytes come back (control 1).
    if (WriteIspAndSettle(kSipmAddress, {0x00, 0x00, 0x00, sensorAddress}) < 0 ||
        WriteIspAndSettle(kSipmControl, {0x00, 0x00, 0x00, 0x08}) < 0 ||
        WriteIspAndSettle(kSipmRegister, {0x00, 0x00, static_cast<uint8_t>(sensorRegister >> 8),
                                          static_cast<uint8_t>(sensorRegister)}) < 0 ||
        WriteIspAndSettle(kSipmGo, go) < 0) {
        return SensorRead::TRANSFER_FAILED;
    }
    // After each phase the window must go idle, and its control register must show that phase's
    // code: 0 after the address phase and 1 after the data phase.
    if (const SensorRead done = AwaitWindowIdle(); done != SensorRead::OK) {
        return done;
    }
    if (const SensorRead done = CheckWindowControl(0x00, "first"); done != SensorRead::OK) {
        return done;
    }
    if (WriteIspAndSettle(kSipmControl, go) < 0 || WriteIspAndSettle(kSipmGo, go) < 0) {
        return SensorRead::TRANSFER_FAILED;
    }
    if (const SensorRead done = AwaitWindowIdle(); done != SensorRead::OK) {
        return done;
    }
    if (const SensorRead done = CheckWindowControl(0x01, "second"); done != SensorRead::OK) {
        return done;
    }
    std::array<uint8_t, 4> result{};
    if (ReadIsp(kSipmResult, result) < 0) {
        return SensorRead::TRANSFER_FAILED;
    }
    // The value is in the last two result bytes, most significant first, so 00 00 12 34 gives
    // 0x1234.
    value = static_cast<uint16_t>(result[2] << 8 | result[3]);
    return SensorRead::OK;
}

int KxZEPIFirmwareUpgrade::CheckProduct(std::string& productName, std::string& colorType) {
    std::array<uint8_t, 2> stage{};
    if (ReadIsp(kIspBootDataStage, stage) < 0) {
        return -1;
    }
    uint16_t chipId = 0;
    uint16_t customerId = 0;
    // A stage of FF FF means the ISP has booted from its boot data.
    if (stage[0] == 0xFF && stage[1] == 0xFF) {
        // Booted from its boot data: the ISP's own sensor transactions work.
        for (uint8_t address : kSensorAddresses) {
            if (camera->AP1302SensorRegisterRead(address, kSensorChipIdRegister, chipId) < 0) {
                return -1;
            }
            KXLOG_DEBUG("Sensor chip ID: 0x{:04x}", chipId);
            // A chip ID of 0 means no sensor answered at this address, so the next address is
            // tried.
            if (chipId == 0) {
                continue;
            }
            if (camera->AP1302SensorRegisterRead(address, kSensorCustomerIdRegister, customerId) <
                0) {
                return -1;
            }
            KXLOG_DEBUG("Sensor customer ID: 0x{:04x}", customerId);
            // The loop ends at the first address with a non-zero customer ID. Otherwise chipId and
            // customerId keep the values from the last address read.
            if (customerId != 0) {
                break;
            }
        }
    } else {
        if (!BringUpSensorInterface()) {
            return -1;
        }
        for (std::size_t i = 0; i < kSensorAddresses.size(); ++i) {
            const uint8_t address = kSensorAddresses[i];
            KXLOG_DEBUG("Check Sensor {} ID 0x{:02x}", i, address);
            SensorRead read = ReadSensorThroughIsp(address, kSensorChipIdRegister, chipId);
            // A failed transfer aborts the whole check, while a sensor that did not answer only
            // skips to the next address.
            if (read == SensorRead::TRANSFER_FAILED) {
                return -1;
            }
            if (read != SensorRead::OK || chipId == 0) {
                continue;
            }
            KXLOG_DEBUG("Sensor chip ID: 0x{:04x}", chipId);
            read = ReadSensorThroughIsp(address, kSensorCustomerIdRegister, customerId);
            if (read == SensorRead::TRANSFER_FAILED) {
                return -1;
            }
            if (read != SensorRead::OK) {
                continue;
            }
            KXLOG_DEBUG("Sensor customer ID: 0x{:04x}", customerId);
            if (customerId != 0) {
                break;
            }
        }
    }

    // The chip ID must be in SensorProductMap or the check fails. An unknown customer ID falls
    // back to color type "C".
    auto sensor = SensorProductMap.find(chipId);
    if (sensor == SensorProductMap.end()) {
        KXLOG_ERROR("Unknown sensor chip");
        return -1;
    }
    auto color = CustomerColorMap.find(customerId);
    productName = "ZEPI-" + sensor->second;
    colorType = color == CustomerColorMap.end() ? "C" : color->second;
    return 0;
}
