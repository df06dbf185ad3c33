/*
 * Answers identity and calibration queries by reading the MCU's 2-byte-addressed registers. It
 * runs flash writes by loading an image file into `image` and handing the work to a TI or NXP
 * bootloader client made fresh for each operation. The camera's MCU type is read at most once and
 * cached in cameraMcuType, which starts as kMcuTypeNotRead, while imageMcuType holds the type of
 * the last image read. The NXP client keeps references to `image` and imageMcuType. CleanSensorFW
 * needs a client left by an earlier upgrade or flash.
 */
#include "firmware/KxZEPSFirmwareUpgrade.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>

#include "cameras/KxKestroCamera.h"
#include "core/KxByteOrder.h"
#include "core/KxClock.h"
#include "core/KxLogger.h"
#include "core/KxStaticTables.h"
#include "firmware/KxCalibrationBlock.h"

namespace {

// MCU registers reached through Read and Write; 0x3006 is both the identification command word and
// its status, which reads 0x0000 once identification is finished.
constexpr uint16_t kFirmwareVersionRegister = 0x3000;
constexpr uint16_t kSensorIdCommandRegister = 0x3006;
constexpr uint16_t kSensorChipIdRegister = 0x3008;
constexpr uint16_t kSensorCustomerIdRegister = 0x300A;
constexpr uint16_t kMcuTypeRegister = 0x3020;

// Lens calibration: width and height, focal lengths, principal point, three radial and two
// tangential coefficients, all big-endian, from 0x4800 on.
constexpr uint16_t kCalibrationRegister = 0x4800;
// The five parts below tile this block with no gap: 4 + 8 + 8 + 12 + 8 = 40 bytes, offsets 0 to
// 39.
constexpr std::size_t kCalibrationBytes = 40;

// One read of the calibration block: `offset` is both the position in the local buffer and the
// distance from kCalibrationRegister, so part {20, 12} reads registers 0x4814 to 0x481F into bytes
// 20 to 31.
struct CalibrationPart {
    uint16_t offset;
    uint16_t length;
    const char* failure;
};

constexpr std::array<CalibrationPart, 5> kCalibrationParts = {{
    {0, 4, "Failed to read resolution information."},
    {4, 8, "Failed to read focal length information."},
    {12, 8, "Failed to read principal point information."},
    {20, 12, "Failed to read radial dist coef information."},
    {32, 8, "Failed to read tangential dist coef information."},
}};

// The IMU is probed at its own address with a 1-byte register address instead of through Read;
// only a reply equal to kImuChipId makes an NXP board a ZEPM product.
constexpr uint8_t kImuAddress = 0x6A;
constexpr uint8_t kImuChipIdRegister = 0x0F;
constexpr uint8_t kImuChipId = 0x22;

// Values of the second byte of the MCU type register; the first byte is only logged as a board ID.
constexpr uint8_t kMcuTypeTI = 0;
constexpr uint8_t kMcuTypeNXP = 1;

// CheckProduct waits kSensorIdSettle, then polls up to kSensorIdPolls times, pausing after each
// unfinished poll: at most 500 + 19 × 200 = 4,300 ms of sleeping before it reports a timeout.
constexpr int kSensorIdPolls = 19;
constexpr auto kSensorIdSettle = std::chrono::milliseconds(500);
constexpr auto kSensorIdPollPause = std::chrono::milliseconds(200);

// False at the first NaN or infinity; an empty list counts as finite.
bool AllFinite(std::initializer_list<float> values) {
    for (float value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

KxZEPSFirmwareUpgrade::KxZEPSFirmwareUpgrade(KxKestroCamera* camera, uint8_t mcuAddress)
    : camera(camera), mcuAddress(mcuAddress) {}

// The clients refer into this object's members, so they go first.
KxZEPSFirmwareUpgrade::~KxZEPSFirmwareUpgrade() {
    nxpUpgrade.reset();
    tiUpgrade.reset();
}

// Any negative status from the camera becomes -1 and everything else 0, so callers compare with 0;
// the 2 is the register address width in bytes. Write follows the same rule.
int KxZEPSFirmwareUpgrade::Read(uint16_t reg, uint16_t length, uint8_t* data) {
    return camera->GenericI2CRead(mcuAddress, 2, reg, length, data) < 0 ? -1 : 0;
}

int KxZEPSFirmwareUpgrade::Write(uint16_t reg, uint16_t length, uint8_t* data) {
    return camera->GenericI2CWrite(mcuAddress, 2, reg, length, data) < 0 ? -1 : 0;
}

int KxZEPSFirmwareUpgrade::GetZEPSFirmwareVersion(std::string& version) {
    // An unreadable MCU must not pass for version 00.00.00.00: every version gate would then
    // report "too old" instead of "cannot read".
    std::array<uint8_t, 4> bytes{};
    if (Read(kFirmwareVersionRegister, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    // Each byte prints as at least two decimal digits, so 5 becomes "05", while a byte above 99
    // takes three digits.
    version = fmt::format("{:02d}.{:02d}.{:02d}.{:02d}", bytes[0], bytes[1], bytes[2], bytes[3]);
    return 0;
}

int KxZEPSFirmwareUpgrade::GetMCUType(KX_MCU_TYPE& type) {
    std::array<uint8_t, 2> bytes{};
    if (Read(kMcuTypeRegister, bytes.size(), bytes.data()) != 0) {
        return -1;
    }
    // Only the second byte selects the type: bytes {0x03, 0x01} give NXP whatever the first byte
    // holds.
    switch (bytes[1]) {
        case kMcuTypeTI:
            type = KX_MCU_TYPE::KX_MCU_TYPE_TI;
            break;
        case kMcuTypeNXP:
            type = KX_MCU_TYPE::KX_MCU_TYPE_NXP;
            break;
        default:
            type = KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN;
            break;
    }
    return 0;
}

int KxZEPSFirmwareUpgrade::CheckProduct(std::string& productName, std::string& colorType) {
    // The status poll reads into the command buffer, so a failed read keeps the poll going.
    std::array<uint8_t, 2> status = {0x00, 0x01};
    // The write's status is not checked; a start that did not reach the MCU shows only as the poll
    // below running out.
    Write(kSensorIdCommandRegister, status.size(), status.data());
    kx::SleepFor(kSensorIdSettle);
    bool finished = false;
    for (int poll = 0; poll < kSensorIdPolls && !finished; ++poll) {
        Read(kSensorIdCommandRegister, status.size(), status.data());
        KXLOG_DEBUG("Check SID SID status: 0x{:02x}{:02x}", status[0], status[1]);
        // Both bytes must be zero; the command's own 0x0001 left in the buffer, or any nonzero
        // status, keeps the loop going until the poll count runs out.
        finished = status[0] == 0 && status[1] == 0;
        if (!finished) {
            kx::SleepFor(kSensorIdPollPause);
        }
    }
    if (!finished) {
        KXLOG_ERROR("Check SID status fail, error = 0x{:02x}{:02x}", status[0], status[1]);
        return -1;
    }

    // These reads are not checked: an unreadable identifier stays zero, which names no sensor,
    // and an unreadable MCU type reads as a TI board.
    std::array<uint8_t, 2> chipBytes{};
    std::array<uint8_t, 2> customerBytes{};
    Read(kSensorChipIdRegister, chipBytes.size(), chipBytes.data());
    Read(kSensorCustomerIdRegister, customerBytes.size(), customerBytes.data());
    const uint16_t chipId = kx::BigEndian16(chipBytes.data());
    const uint16_t customerId = kx::BigEndian16(customerBytes.data());
    KXLOG_DEBUG("Sensor chip ID: 0x{:04x}", chipId);
    KXLOG_DEBUG("Sensor customer ID: 0x{:04x}", customerId);

    // An unknown chip ID ends the check, while an unknown customer ID is taken as colour, "C".
    auto sensor = SensorProductMap.find(chipId);
    if (sensor == SensorProductMap.end()) {
        KXLOG_ERROR("Unknown sensor chip");
        return -1;
    }
    auto color = CustomerColorMap.find(customerId);
    const std::string colorName = color == CustomerColorMap.end() ? "C" : color->second;

    std::array<uint8_t, 2> board{};
    Read(kMcuTypeRegister, board.size(), board.data());
    std::string prefix = "ZEPS-";
    // Zero in the second byte means a TI board; NXP and every other type value go on to the IMU
    // probe.
    if (board[1] == kMcuTypeTI) {
        KXLOG_DEBUG("The board is ZEPS_T (ID: 0x{:02x})", board[0]);
    } else {
        uint8_t imuId = 0;
        const bool answered =
            camera->GenericI2CRead(kImuAddress, 1, kImuChipIdRegister, 1, &imuId) >= 0;
        KXLOG_DEBUG("IMU chip ID: 0x{:02x}", imuId);
        // The transfer and the ID must both agree; a failed read leaves imuId at 0, which never
        // equals kImuChipId.
        if (answered && imuId == kImuChipId) {
            KXLOG_DEBUG("IMU exists, the board is ZEPM_N (ID: 0x{:02x})", imuId);
            prefix = "ZEPM-";
        } else {
            KXLOG_DEBUG("IMU doesn't exist, the board is ZEPS_N (ID: 0x{:02x})", imuId);
        }
    }
    // Both outputs are set only here, after every check passed.
    productName = prefix + sensor->second;
    colorType = colorName;
    return 0;
}

int KxZEPSFirmwareUpgrade::GetIntrinsics(KxIntrinsics& intrinsics) {
    // The calibration registers are one contiguous block, read part by part.
    std::array<uint8_t, kCalibrationBytes> block{};
    // Parts are read in table order, and the first failed read returns before any field of
    // `intrinsics` is set.
    for (const CalibrationPart& part : kCalibrationParts) {
        if (Read(static_cast<uint16_t>(kCalibrationRegister + part.offset), part.length,
                 &block[part.offset]) != 0) {
            KxLogger::error("[{}][{}] {}", __func__, __LINE__, part.failure);
            return -1;
        }
    }
    // Width and height are 16-bit integers at bytes 0 and 2; every later value is a 4-byte float:
    // fx at 4, fy at 8, cx at 12, cy at 16.
    intrinsics.w = kx::BigEndian16(&block[0]);
    intrinsics.h = kx::BigEndian16(&block[2]);
    intrinsics.fx = kx::BigEndianFloat(&block[4]);
    intrinsics.fy = kx::BigEndianFloat(&block[8]);
    intrinsics.cx = kx::BigEndianFloat(&block[12]);
    intrinsics.cy = kx::BigEndianFloat(&block[16]);
    // Three radial coefficients, then the two tangential ones.
    for (int i = 0; i < 5; ++i) {
        // Coefficients 0 to 2 come from bytes 20, 24 and 28, and 3 to 4 from 32 and 36, matching
        // the radial and tangential parts of the table.
        intrinsics.coeffs[i] = kx::BigEndianFloat(&block[20 + 4 * i]);
    }
    intrinsics.model = KX_DISTORTION_MODEL::KX_DIST_MODEL_RADTAN;

    // Zero size, a non-finite centre or focal length, or a focal length not above zero rejects the
    // record; cx and cy may be zero or negative.
    if (intrinsics.w == 0 || intrinsics.h == 0 ||
        !AllFinite({intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy}) ||
        !(intrinsics.fx > 0.0f) || !(intrinsics.fy > 0.0f)) {
        KXLOG_ERROR("Invalid intrinsics calibration data.");
        return -1;
    }
    if (!AllFinite({intrinsics.coeffs[0], intrinsics.coeffs[1], intrinsics.coeffs[2],
                    intrinsics.coeffs[3], intrinsics.coeffs[4]})) {
        KXLOG_ERROR("Invalid intrinsics distortion coefficients.");
        return -1;
    }
    return 0;
}

KxZEPSTIFirmwareUpgrade& KxZEPSFirmwareUpgrade::NewTIClient() {
    // Assigning tiUpgrade destroys the previous TI client, so a reference returned by an earlier
    // call is no longer usable.
    tiUpgrade = std::make_unique<KxZEPSTIFirmwareUpgrade>(camera, mcuAddress, image, bslEntryMode,
                                                          imageMcuType);
    return *tiUpgrade;
}

KxZEPSNXPFirmwareUpgrade& KxZEPSFirmwareUpgrade::NewNXPClient() {
    nxpUpgrade =
        std::make_unique<KxZEPSNXPFirmwareUpgrade>(camera, mcuAddress, image, imageMcuType);
    return *nxpUpgrade;
}

void KxZEPSFirmwareUpgrade::ReportStrandedBootloader(bool inBootloader) const {
    if (inBootloader) {
        KXLOG_ERROR(
            "{} The MCU stays in its bootloader and the camera does not work until its firmware "
            "is written; running the upgrade again restores it.",
            camera->GetInfo().deviceName);
    }
}

bool KxZEPSFirmwareUpgrade::IdentifyCamera() {
    // The type is read only while it is still kMcuTypeNotRead; after one successful read the
    // cached value is kept, KX_MCU_TYPE_UNKNOWN included, and callers' branches then reject
    // UNKNOWN.
    if (cameraMcuType == kMcuTypeNotRead && GetMCUType(cameraMcuType) != 0) {
        KXLOG_ERROR("Failed to identify device.");
        return false;
    }
    return true;
}

KX_MCU_TYPE KxZEPSFirmwareUpgrade::GetBootdataMCUType(std::string path) {
    // Each call replaces the loaded image, even when the new file turns out invalid, and clients
    // made afterwards work on that image.
    image = KxMCUFirmwareImage::Read(path);
    return image.McuType();
}

int KxZEPSFirmwareUpgrade::UpgradeSensorFW(std::string path, std::function<void(int)> progress) {
    imageMcuType = GetBootdataMCUType(std::move(path));
    if (imageMcuType == KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN) {
        KXLOG_ERROR("Failed to detect firmware type from image.");
        return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_INVALID_FIRMWARE);
    }

    // An MCU without a working application answers neither its type nor its version; such
    // an MCU is tried as TI first.
    bool recoveryMode = false;
    // A failed type read leaves cameraMcuType as TI for every later call on this object, not just
    // for this upgrade.
    if (cameraMcuType == kMcuTypeNotRead && GetMCUType(cameraMcuType) != 0) {
        KXLOG_WARN("Upgrade firmware in recovery mode.");
        cameraMcuType = KX_MCU_TYPE::KX_MCU_TYPE_TI;
        recoveryMode = true;
    }
    std::array<uint8_t, 4> version{};
    // Only a successful read of all zeros triggers recovery; a failed version read keeps the type
    // found above. An all-zero version also overrides a cached NXP type.
    if (Read(kFirmwareVersionRegister, version.size(), version.data()) == 0 &&
        version == std::array<uint8_t, 4>{}) {
        cameraMcuType = KX_MCU_TYPE::KX_MCU_TYPE_TI;
        recoveryMode = true;
    }

    const FirmwareHeader& header = image.Header();
    KXLOG_INFO("Bin Version: {}.{}.{}.{}", header.version[0], header.version[1], header.version[2],
               header.version[3]);
    KXLOG_INFO("Control Addr: 0x{:08x}, Len: 0x{:08x}", header.controlAddress,
               header.controlLength);
    KXLOG_INFO("Bootdata Addr: 0x{:08x}, Len: 0x{:08x}", header.bootdataAddress,
               header.bootdataLength);
    if (image.ProductInfoAddress() != 0) {
        KXLOG_INFO("Product Info Addr: 0x{:08x}, Len: 0x{:08x}", image.ProductInfoAddress(),
                   image.ProductInfoLength());
    }
    if (image.CalibrationAddress() != 0) {
        KXLOG_INFO("Calibration Addr: 0x{:08x}, Len: 0x{:08x}", image.CalibrationAddress(),
                   image.CalibrationLength());
    }

    if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_TI) {
        KxZEPSTIFirmwareUpgrade& client = NewTIClient();
        const int result = client.UpdateSensorFirmwareRevA(progress);
        // Falling back to NXP needs both conditions: the TI client could not switch into its
        // bootloader, and the MCU was taken to be in recovery. Every other TI result is final.
        if (result != static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_BSL_SWITCH_FAIL) ||
            !recoveryMode) {
            ReportStrandedBootloader(client.InBootloader());
            return result;
        }
        // From here on this object treats the camera as NXP, so later flashes and CleanSensorFW go
        // to the NXP client.
        cameraMcuType = KX_MCU_TYPE::KX_MCU_TYPE_NXP;
    }
    if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_NXP) {
        KxZEPSNXPFirmwareUpgrade& client = NewNXPClient();
        const int result = client.UpdateSensorFirmwareRevB(progress);
        ReportStrandedBootloader(client.InBootloader());
        return result;
    }
    // Reached when the cached type is KX_MCU_TYPE_UNKNOWN.
    return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
}

int KxZEPSFirmwareUpgrade::FlashSectionFromFile(const std::string& path, KX_FLASH_FW_TYPE type) {
    // The file is judged before the camera is asked anything: a bad image never reaches it.
    const KX_MCU_TYPE fileType = GetBootdataMCUType(path);
    if (fileType == KX_MCU_TYPE::KX_MCU_TYPE_UNKNOWN) {
        KXLOG_ERROR("Failed to detect firmware type from image.");
        return -1;
    }
    if (!IdentifyCamera()) {
        return -1;
    }
    // The image must target the camera's MCU type: an NXP image on a TI camera is refused before
    // any client exists.
    if (fileType != cameraMcuType) {
        KXLOG_ERROR("Firmware is incompatible with this device.");
        return -1;
    }
    const bool calibration = type == KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION;
    const uint32_t address = calibration ? image.CalibrationAddress() : image.ProductInfoAddress();
    const uint32_t length = calibration ? image.CalibrationLength() : image.ProductInfoLength();
    // A section address or length of 0 in the image means the section is absent.
    if (address == 0 || length == 0) {
        if (calibration) {
            KXLOG_ERROR("The binary file can't find calibration information.");
        } else {
            KXLOG_ERROR("The binary file can't find product information.");
        }
        return -1;
    }
    if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_TI) {
        KxZEPSTIFirmwareUpgrade& client = NewTIClient();
        // Passes true as fromImage, whereas WriteIntrinsics passes false after installing its own
        // calibration block in `image`.
        const int result = client.FlashSectionRevA(type, true);
        ReportStrandedBootloader(client.InBootloader());
        return result;
    }
    if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_NXP) {
        KxZEPSNXPFirmwareUpgrade& client = NewNXPClient();
        const int result = client.FlashSectionRevB(type, true);
        ReportStrandedBootloader(client.InBootloader());
        return result;
    }
    return -1;
}

int KxZEPSFirmwareUpgrade::WriteIntrinsicsFromBinary(std::string path) {
    return FlashSectionFromFile(path, KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION);
}

int KxZEPSFirmwareUpgrade::FlashProductInfo(std::string path) {
    return FlashSectionFromFile(path, KX_FLASH_FW_TYPE::KX_FLASH_FW_PRODUCT_INFO);
}

int KxZEPSFirmwareUpgrade::WriteIntrinsics(KxIntrinsics intrinsics) {
    if (!IdentifyCamera()) {
        return -1;
    }
    const KxCalibrationBlock::Block block = KxCalibrationBlock::Build(intrinsics);
    if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_TI) {
        // The built block goes into `image` at the TI calibration address, where the client takes
        // its section from; the NXP branch uses kNXPAddress instead.
        image.UseCalibrationBlock(KxCalibrationBlock::kTIAddress, block);
        KxZEPSTIFirmwareUpgrade& client = NewTIClient();
        const int result =
            client.FlashSectionRevA(KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION, false);
        ReportStrandedBootloader(client.InBootloader());
        return result;
    }
    if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_NXP) {
        image.UseCalibrationBlock(KxCalibrationBlock::kNXPAddress, block);
        KxZEPSNXPFirmwareUpgrade& client = NewNXPClient();
        const int result =
            client.FlashSectionRevB(KX_FLASH_FW_TYPE::KX_FLASH_FW_CALIBRATION, false);
        ReportStrandedBootloader(client.InBootloader());
        return result;
    }
    KXLOG_ERROR("Unsupported device.");
    return -1;
}

int KxZEPSFirmwareUpgrade::CleanSensorFW(KX_FLASH_FW_TYPE type) {
    if (!IdentifyCamera()) {
        return -1;
    }
    if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_TI) {
        // No client is built here, so the erase relies on the image and client an earlier
        // operation left.
        if (tiUpgrade) {
            return tiUpgrade->CleanSensorFirmwareRevA(type);
        }
    } else if (cameraMcuType == KX_MCU_TYPE::KX_MCU_TYPE_NXP) {
        if (nxpUpgrade) {
            return nxpUpgrade->CleanSensorFirmwareRevB(type);
        }
    } else {
        // An UNKNOWN camera type returns without the message below.
        return -1;
    }
    KXLOG_ERROR(
        "Upgrade instance not initialized. Load firmware binary first via UpgradeSensorFW or "
        "Flash functions.");
    return -1;
}

int KxZEPSFirmwareUpgrade::FlashEraseAllUnsecure() {
    // The camera's MCU type is not consulted: an existing NXP client is reused, otherwise a new
    // one is made.
    if (!nxpUpgrade) {
        NewNXPClient();
    }
    const int result = nxpUpgrade->FlashEraseAllUnsecure();
    // Bootloader mode is switched off whatever the erase returned, since the client's erase-all
    // flow does not do it.
    camera->SetBSLMode(0);
    return result;
}
