/*
 * Implements the firmware and boot-data entry points: sensor firmware upgrade through a camera or
 * directly over I2C, boot-data headers read from a camera or an image file, USB bridge firmware
 * upgrades, and switching a camera into USB program mode. Calls that change firmware or flash
 * first build a KxFirmwareClaim on the camera, on the I2C device or on the USB bridges, stop with
 * an error when it fails, and keep the claim object alive until they return. The helpers do the
 * work inside such a claim: reading bus and address from a sub-device's sysfs name, matching boot
 * loaders to a camera's port by location path, and running the FX3 or FX20 upgrader.
 * KxUpgradeUSBFirmwareWithProgramMode chains them: program mode, a pause, repeated discovery, then
 * an FX3 upgrade at the matched location.
 */
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "KestroSDK.h"
#include "api/KestroSDKApiInternal.h"
#include "cameras/KxKestroCamera.h"
#include "cameras/KxKestroUVCCamera.h"
#include "cameras/KxZEPSI2CUpgradeCamera.h"
#include "core/KxClock.h"
#include "core/KxInputFile.h"
#include "core/KxLogger.h"
#include "firmware/KxFX20FirmwareUpgrade.h"
#include "firmware/KxFX3FirmwareUpgradeLinux.h"
#include "firmware/KxFirmwareClaim.h"
#include "firmware/KxFirmwareTypes.h"
#include "firmware/KxSensorFirmwareVersion.h"
#include "firmware/KxZEPSFirmwareUpgrade.h"
#include "platform/linux/MIPICameraControl.h"
#include "platform/linux/SystemCalls.h"

namespace {

// Copies sizeof(Record) raw bytes into record, so the file must hold the record's in-memory layout
// byte for byte; true only when every byte was read, while a short read leaves record partly
// overwritten.
template <class Record>
bool ReadRecord(std::istream& file, Record& record) {
    return static_cast<bool>(file.read(reinterpret_cast<char*>(&record), sizeof(Record)));
}

// The first byte is the least significant: bytes 01 02 03 04 give 0x04030201, whatever the host's
// byte order.
uint32_t LittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Compared with LittleEndian32 of the file's first four bytes, so the file stores it lowest byte
// first.
constexpr uint32_t kFX20ImageMagic = 0x46583230;
// How many discoveries are made after the switch to program mode before giving up.
constexpr int kDiscoveryAttempts = 3;
// Slept once before the first discovery and once after each failed one.
constexpr std::chrono::milliseconds kProgramModePause{500};

int UpgradeFX3AtLocation(const std::string& location, KX_FX3_FW_TARGET target, std::string binPath,
                         std::function<void(int)> progress) {
    // The location picks one device, for callers that have already chosen which boot loader to
    // program.
    KxFX3FirmwareUpgradeLinux upgrader;
    return upgrader.StartFX3FWUpgrade(target, std::move(binPath), std::move(progress), location);
}

// The bodies of the interface functions of the same names, for the functions that run them as
// a step of their own claimed operation.
int UpgradeFX3(KX_FX3_FW_TARGET target, std::string binPath, std::function<void(int)> progress) {
    // No location is passed, so the upgrader chooses the device itself.
    KxFX3FirmwareUpgradeLinux upgrader;
    return upgrader.StartFX3FWUpgrade(target, std::move(binPath), std::move(progress));
}

int UpgradeFX20(std::string binPath, std::function<void(int)> progress) {
    KxFX20FirmwareUpgrade upgrader;
    return upgrader.StartFX20FWUpgrade(std::move(binPath), std::move(progress));
}

int GotoUSBProgramMode(const std::shared_ptr<KxCamera>& camera) {
    // The public function's name is given so a refusal is logged under it; -1 when the camera is
    // not a KxKestroUVCCamera.
    std::shared_ptr<KxKestroUVCCamera> usb =
        RequireCameraAs<KxKestroUVCCamera>(camera, "KxGotoUSBProgramMode");
    return usb ? usb->EnterBootloaderMode() : -1;
}

// Whether the boot loader sits on the camera's port: the same location, or one the camera's lies
// below, compared by whole path components so ".../1-1" is never taken for ".../1-10".
bool OnCameraPort(const std::string& loader, const std::string& camera) {
    // An empty loader path matches nothing. Example: loader "1-1" and camera "1-10" share the
    // prefix, but camera[3] is '0', not '/', so false; camera "1-1/2" gives '/', so true.
    if (loader.empty() || camera.compare(0, loader.size(), loader) != 0) {
        return false;
    }
    return camera.size() == loader.size() || camera[loader.size()] == '/';
}

// The position of the first boot loader on the camera's port in the discovery list, its location
// in `found`; -1 when there is none.
int DiscoverFX3IndexByLocationPath(const std::string& cameraLocation, std::string& found) {
    // Logged and refused before any device is listed.
    if (cameraLocation.empty()) {
        KXLOG_ERROR("Empty camera location path");
        return -1;
    }
    std::vector<std::pair<std::string, std::string>> devices;
    // The listing's status is not checked; an empty list simply ends in -1.
    KxDiscoverFX3Devices(devices);
    // Devices are tried in list order and the first on the camera's port wins, even if a later one
    // matches too.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        KxLogger::debug("Found FX3 location path: {}", devices[i].second);
        if (OnCameraPort(devices[i].second, cameraLocation)) {
            found = devices[i].second;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The first "<decimal>-<hexadecimal>" in `line`, as the search for (\d+)-([0-9a-fA-F]+) finds
// it: the leftmost start, each run as long as it goes.
bool FindBusAddressPair(const std::string& line, std::string& bus, std::string& address) {
    // Only ASCII digits count for the bus; the address may use hex digits of either case.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // Every position is tried as a start, so "12x3-4" fails at "12" and at "2" and succeeds at
    // "3-4".
    for (std::size_t start = 0; start < line.size(); ++start) {
        std::size_t dash = start;
        while (dash < line.size() && isDigit(line[dash])) {
            ++dash;
        }
        // A start needs at least one digit, then '-', then at least one hex digit. In "zeps
        // 2-0048" start 0 fails on 'z', start 5 gives dash 6, and line[7] is '0'.
        if (dash == start || dash + 1 >= line.size() || line[dash] != '-' ||
            !isHex(line[dash + 1])) {
            continue;
        }
        std::size_t end = dash + 1;
        while (end < line.size() && isHex(line[end])) {
            ++end;
        }
        // For "zeps 2-0048" this yields bus "2" and address "0048".
        bus = line.substr(start, dash - start);
        address = line.substr(dash + 1, end - dash - 1);
        return true;
    }
    return false;
}

// The I2C bus and address of a camera's sub-device, from the kernel's name of it ("zeps 2-0048":
// bus 2, address 0x48). 0, or -1 (logged) when they cannot be worked out.
int ParseSubdevBusAndSlave(uint8_t inputBus, const std::string& subdevPath, int& bus,
                           int& address) {
    struct stat status {};
    // The path must exist before its name is used to look anything up.
    if (SystemCalls::Current().Stat(subdevPath, &status) != 0) {
        KXLOG_ERROR("Invalid subdev path: {}", subdevPath);
        return -1;
    }
    const std::size_t slash = subdevPath.find_last_of('/');
    // The node is the last path component; a path ending in '/' leaves it empty and is refused.
    const std::string node = slash == std::string::npos ? subdevPath : subdevPath.substr(slash + 1);
    if (node.empty()) {
        KXLOG_ERROR("Failed to parse subdev node from path: {}", subdevPath);
        return -1;
    }
    const std::string namePath = "/sys/class/video4linux/" + node + "/name";
    // SystemPath is applied to the sysfs path before it is opened.
    std::ifstream file(SystemPath(namePath));
    if (!file) {
        KXLOG_ERROR("Failed to open subdev sysfs name file: {}", namePath);
        return -1;
    }
    std::string line;
    // Only the first line of the name file is parsed.
    std::getline(file, line);
    if (line.empty()) {
        KXLOG_ERROR("Empty subdev sysfs name for {}", subdevPath);
        return -1;
    }
    std::string busText;
    std::string addressText;
    if (!FindBusAddressPair(line, busText, addressText)) {
        KXLOG_ERROR("Failed to parse bus/slave from subdev name: {}", line);
        return -1;
    }
    int parsedBus = 0;
    int parsedAddress = 0;
    try {
        // stoi throws on text it cannot convert or on values too large for an int, both caught
        // below. The address is hexadecimal, so "0048" becomes 72 (0x48).
        parsedBus = std::stoi(busText, nullptr, 10);
        parsedAddress = std::stoi(addressText, nullptr, 16);
    } catch (const std::exception& error) {
        KXLOG_ERROR("Failed to convert parsed bus/slave from subdev name {}: {}", line,
                    error.what());
        return -1;
    }
    // Both must fit a byte, since the claim key and the camera info use 8-bit values; "300-10" is
    // refused on the bus. Negatives cannot occur because only digits were matched.
    if (parsedBus > 255 || parsedAddress > 255) {
        KXLOG_ERROR("Parsed bus/slave out of range from subdev name: {}", line);
        return -1;
    }
    // The bus in the name must agree with the caller's; the address is taken from the name alone.
    if (parsedBus != inputBus) {
        KXLOG_ERROR("i2c bus mismatch. input bus: {}, parsed from subdev {}: {}", inputBus,
                    subdevPath, parsedBus);
        return -1;
    }
    // bus and address are written only on success; every failure leaves them as the caller set
    // them.
    bus = parsedBus;
    address = parsedAddress;
    return 0;
}

}  // namespace

int KxUpgradeSensorFWByI2C(uint8_t inputBus, const std::string& subdevPath,
                           const std::string& binPath, std::function<void(int)> progress,
                           const std::string& hookCommand, int slaveId) {
    // Every failure here gives the other-error result, except an unopenable file, which gives
    // invalid-firmware.
    constexpr int kOtherError = static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    // These checks run before any file or device is touched.
    if (CommandHoldsNul(hookCommand, __func__) || PathHoldsNul(binPath, __func__) ||
        PathHoldsNul(subdevPath, __func__)) {
        return kOtherError;
    }
    // The temporary opens the file only to test it and closes it straight away; the upgrader
    // reopens it later.
    if (!KxInputFile(binPath).IsOpen()) {
        KXLOG_ERROR("Failed to open firmware file: {}", binPath);
        return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_INVALID_FIRMWARE);
    }
    int bus = inputBus;
    int address = 0;
    // With no sub-device the caller's bus is kept and slaveId is the address. Casting to unsigned
    // makes negatives huge, so -1 becomes 4294967295 and is refused along with 256 and up.
    if (subdevPath.empty()) {
        if (static_cast<unsigned int>(slaveId) > 255) {
            KXLOG_ERROR(
                "subdev path is empty, valid slaveId (0-255) is required for direct I2C upgrade.");
            return kOtherError;
        }
        address = slaveId;
    } else if (ParseSubdevBusAndSlave(inputBus, subdevPath, bus, address) != 0) {
        return kOtherError;
    }

    // The claim is keyed by bus and address, so it can only be taken once both are known, and it
    // covers the upgrade that follows.
    const KxFirmwareClaim claim(__func__, KxFirmwareClaim::I2CDevice(bus, address));
    if (!claim) {
        return kOtherError;
    }
    // A camera record is built by hand for a sensor reached only over I2C: no video node
    // ("/dev/null"), and an I2C device path from the bus, so bus 2 gives "/dev/i2c-2".
    cameraInfo info;
    info.index = 0;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_ZEPS;
    info.devicePath = "/dev/null";
    info.deviceName = "ZEPS-HEADLESS-I2C";
    info.i2cBus = bus;
    info.i2cDevicePath = "/dev/i2c-" + std::to_string(bus);
    info.i2cAddress = static_cast<uint8_t>(address);
    info.sensorEntityName = subdevPath;

    auto camera =
        std::make_shared<KxZEPSI2CUpgradeCamera>(info, static_cast<uint8_t>(address), hookCommand);
    // The control is installed, then read back through the base class, and the upgrade goes ahead
    // only if it is there.
    camera->InstallControl(std::make_shared<MIPICameraControl>(info));
    if (!camera->KxCamera::GetControl()) {
        KXLOG_ERROR("Failed to create MIPI camera control");
        return kOtherError;
    }
    // The upgrader gets a raw pointer; the shared pointer in this function keeps the camera alive
    // for the whole upgrade.
    KxZEPSFirmwareUpgrade upgrader(camera.get(), static_cast<uint8_t>(address));
    return upgrader.UpgradeSensorFW(binPath, std::move(progress));
}

int KxGetBootdataHeaderV2FromFile(std::string binPath, std::unique_ptr<KxHeaderV2>& header) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    KxInputFile file(binPath);
    if (!file.IsOpen()) {
        KXLOG_ERROR("Open Bootdata File Fail! binfile path={}", binPath);
        return -1;
    }
    // A fresh header replaces whatever the caller held, so on a failed read or a wrong version
    // header holds the bytes read, not the caller's old object.
    header = std::make_unique<KxHeaderV2>();
    if (!ReadRecord(file, *header)) {
        KXLOG_ERROR("Failed to read header from file");
        return -1;
    }
    // Only version 2 is accepted; any other value is logged as a warning and -1 returned with
    // header still filled.
    if (header->headerVersion != 2) {
        KXLOG_WARN("Invalid header version: {}", header->headerVersion);
        return -1;
    }
    KXLOG_DEBUG("Valid KxHeaderV2 found");
    return 0;
}

int KxGetBootdataHeaderV3FromFile(std::string binPath, std::unique_ptr<KxHeaderV3>& header) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    KxInputFile file(binPath);
    if (!file.IsOpen()) {
        KXLOG_ERROR("Open Bootdata File Fail! binfile path={}", binPath);
        return -1;
    }
    // As in the V2 reader, header is replaced here and keeps what was read whatever follows.
    header = std::make_unique<KxHeaderV3>();
    if (!ReadRecord(file, *header)) {
        KXLOG_ERROR("Failed to read header from file");
        return -1;
    }
    // An AP1302 boot-data image begins with its header.
    if (header->headerVersion == 3) {
        KXLOG_DEBUG("Valid KxHeaderV3 found");
        return 0;
    }

    // Otherwise it may be an MCU firmware image, whose header opens the boot-data section.
    KXLOG_DEBUG("Not a valid ZEPI KxHeaderV3, trying ZEPS format");
    // Read again from its start through the descriptor already checked.
    file.clear();
    if (!file.seekg(0)) {
        KXLOG_ERROR("Open Bootdata File Fail! binfile path={}", binPath);
        return -1;
    }
    // Read as raw bytes: bytes 0 to 3 are logged as the version and bytes 8 to 11 hold the length
    // used next.
    uint8_t rawHeader[sizeof(FirmwareHeader)];
    if (!file.read(reinterpret_cast<char*>(rawHeader), sizeof(rawHeader))) {
        KXLOG_ERROR("Failed to read BinInfo");
        return -1;
    }
    KXLOG_DEBUG("Bin file version: {}.{}.{}.{}", rawHeader[0], rawHeader[1], rawHeader[2],
                rawHeader[3]);
    // The seek is relative to the end of the FirmwareHeader just read, so a length of 4096 puts
    // the boot-data header at sizeof(FirmwareHeader) + 4096 bytes.
    const uint32_t controlLength = LittleEndian32(rawHeader + 8);
    // A move past the end is accepted by the stream; the read that follows then fails.
    if (!file.seekg(static_cast<std::streamoff>(controlLength), std::ios::cur)) {
        KXLOG_ERROR("Failed to seek to header position");
        return -1;
    }
    if (!ReadRecord(file, *header)) {
        KXLOG_ERROR("Failed to read header");
        return -1;
    }
    // Accepted only if the header found there is version 3 as well.
    if (header->headerVersion != 3) {
        KXLOG_WARN("Invalid header version: {}", header->headerVersion);
        return -1;
    }
    return 0;
}

int KxGetZEPSFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    // -1 without touching version when the camera is not a KxKestroCamera.
    return maker ? maker->GetZEPSFirmwareVersion(version) : -1;
}

int KxGetMCUType(std::shared_ptr<KxCamera> camera, KX_MCU_TYPE& type) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    return maker ? maker->GetMCUType(type) : -1;
}

// The result is the version itself, 0 to 255, on success and -1 otherwise, so 0 is both a valid
// version and a success.
int KxGetHeaderVersion(std::shared_ptr<KxCamera> camera) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    uint8_t version = 0;
    // Any non-negative status counts as success here.
    return maker->GetHeaderVersion(version) >= 0 ? version : -1;
}

int KxGetBootdataHeaderV2(std::shared_ptr<KxCamera> camera, std::unique_ptr<KxHeaderV2>& header) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    // A header the caller already holds is reused and filled in place; only an empty one is
    // allocated.
    if (!header) {
        header = std::make_unique<KxHeaderV2>();
    }
    return maker->GetBootdataHeaderV2(header);
}

int KxGetBootdataHeaderV3(std::shared_ptr<KxCamera> camera, std::unique_ptr<KxHeaderV3>& header) {
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    if (!header) {
        header = std::make_unique<KxHeaderV3>();
    }
    return maker->GetBootdataHeaderV3(header);
}

int KxGetSensorFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version) {
    // A null camera is logged here under this function's name before any of the header reads run.
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    // Through the interface functions, so a camera of another class is refused under their names.
    return ComposeSensorFirmwareVersion(
        KxGetHeaderVersion(camera),
        [&camera](std::unique_ptr<KxHeaderV2>& header) {
            return KxGetBootdataHeaderV2(camera, header);
        },
        [&camera](std::unique_ptr<KxHeaderV3>& header) {
            return KxGetBootdataHeaderV3(camera, header);
        },
        version);
}

int KxUpgradeSensorFW(std::shared_ptr<KxCamera> camera, std::string binPath,
                      std::function<void(int)> progress) {
    // Order: NUL check, claim, type check, transport check, then the upgrade.
    if (PathHoldsNul(binPath, __func__)) {
        return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    const KxFirmwareClaim claim(__func__, camera);
    if (!claim) {
        return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return static_cast<int>(KX_UPGRADE_RESULT::KX_UPGRADE_OTHER_ERROR);
    }
    // Without its transport the MCU answers nothing, which the upgrade would otherwise take for
    // an MCU to recover and go through both boot loaders' retries for.
    if (!maker->KxCamera::GetControl()) {
        // Returns LogCameraNotOpen's result, so the caller sees not-open rather than an upgrade
        // failure.
        return LogCameraNotOpen(__func__);
    }
    return maker->UpgradeSensorFW(binPath, progress);
}

int KxFlashProductInfo(std::shared_ptr<KxCamera> camera, std::string binPath) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    const KxFirmwareClaim claim(__func__, camera);
    if (!claim) {
        return -1;
    }
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    // The claim is taken before the type check, so a refused camera still passes through the claim
    // first.
    return maker ? maker->FlashProductInfo(binPath) : -1;
}

int KxFlashEraseAllUnsecure(std::shared_ptr<KxCamera> camera) {
    const KxFirmwareClaim claim(__func__, camera);
    if (!claim) {
        return -1;
    }
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    return maker ? maker->FlashEraseAllUnsecure() : -1;
}

int KxCheckProduct(std::shared_ptr<KxCamera> camera, std::string& productName,
                   std::string& colorType) {
    // product name and color type are written only by the camera method; both stay untouched on
    // refusal.
    std::shared_ptr<KxKestroCamera> maker = RequireCameraAs<KxKestroCamera>(camera, __func__);
    if (!maker) {
        return -1;
    }
    KXLOG_INFO("Start check produce name and color type");
    return maker->CheckProduct(productName, colorType);
}

int KxGetUSBFirmwareVersion(std::shared_ptr<KxCamera> camera, std::string& version) {
    std::shared_ptr<KxKestroUVCCamera> usb = RequireCameraAs<KxKestroUVCCamera>(camera, __func__);
    return usb ? usb->GetUSBFirmwareVersion(version) : -1;
}

int KxGotoUSBProgramMode(std::shared_ptr<KxCamera> camera) {
    // The claim is taken here and not in the helper, because the program-mode upgrade calls the
    // helper inside a claim of its own.
    const KxFirmwareClaim claim(__func__, camera);
    if (!claim) {
        return -1;
    }
    return GotoUSBProgramMode(camera);
}

int KxGotoFX3ProgramMode(std::shared_ptr<KxCamera> camera) {
    KXLOG_WARN("KxGotoFX3ProgramMode is deprecated, use KxGotoUSBProgramMode instead");
    // The deprecated name goes through KxGotoUSBProgramMode, so it takes the same claim.
    return KxGotoUSBProgramMode(std::move(camera));
}

int KxUpgradeFX3FW(KX_FX3_FW_TARGET target, std::string binPath,
                   std::function<void(int)> progress) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    // One claim covers all USB bridges, since the upgrader picks the device itself.
    const KxFirmwareClaim claim(__func__, KxFirmwareClaim::kUsbBridges);
    if (!claim) {
        return -1;
    }
    return UpgradeFX3(target, std::move(binPath), std::move(progress));
}

int KxUpgradeFX3FWByIndex(int index, KX_FX3_FW_TARGET target, std::string binPath,
                          std::function<void(int)> progress) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    const KxFirmwareClaim claim(__func__, KxFirmwareClaim::kUsbBridges);
    if (!claim) {
        return -1;
    }
    // The index names a device of the discovery list; the image goes to that device alone.
    std::vector<std::pair<std::string, std::string>> devices;
    // The list is taken while the claim is held, and the index is checked against it.
    KxDiscoverFX3Devices(devices);
    // Negative and too-large indexes are both refused: with 2 devices, index 2 fails.
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        KXLOG_ERROR("FX3 device index {} out of range: {} device(s) found", index, devices.size());
        return -1;
    }
    return UpgradeFX3AtLocation(devices[static_cast<std::size_t>(index)].second, target,
                                std::move(binPath), std::move(progress));
}

int KxUpgradeFX20FW(std::string binPath, std::function<void(int)> progress) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    const KxFirmwareClaim claim(__func__, KxFirmwareClaim::kUsbBridges);
    if (!claim) {
        return -1;
    }
    return UpgradeFX20(std::move(binPath), std::move(progress));
}

int KxUpgradeUSBFirmware(KX_FX3_FW_TARGET target, std::string binPath,
                         std::function<void(int)> progress) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    const KxFirmwareClaim claim(__func__, KxFirmwareClaim::kUsbBridges);
    if (!claim) {
        return -1;
    }
    // Zeroed so that a failed read leaves no stray bytes.
    uint8_t head[4] = {};
    bool headRead = false;
    {
        KxInputFile file(binPath);
        if (!file.IsOpen()) {
            KXLOG_ERROR("Failed to open firmware file: {}", binPath);
            return -1;
        }
        headRead = static_cast<bool>(file.read(reinterpret_cast<char*>(head), 4));
    }
    // A file shorter than four bytes gets magic 0, which never equals the FX20 magic.
    const uint32_t magic = headRead ? LittleEndian32(head) : 0;
    // The FX20 combined image is recognised by content alone; target is not used.
    if (magic == kFX20ImageMagic) {
        KXLOG_INFO("Detected FX20 combined image format (Magic: 0x{:08X})", magic);
        KXLOG_INFO("Using FX20 upgrade path (target parameter ignored)");
        return UpgradeFX20(std::move(binPath), std::move(progress));
    }
    // A file shorter than the magic takes the FX3 path, even one that begins with ":".
    if (headRead && head[0] == ':') {
        KXLOG_INFO("Detected Intel HEX format (FX20 firmware)");
        KXLOG_INFO("Using FX20 upgrade path (target parameter ignored)");
        // Intel HEX is FX20 firmware alone, read as Intel HEX whatever the file is called.
        KxFX20FirmwareUpgrade upgrader;
        return upgrader.StartFX20OnlyUpgrade(std::move(binPath), std::move(progress), true);
    }
    // Anything else, including an unreadable head, goes to the FX3 upgrader with the caller's
    // target.
    KXLOG_INFO("Using FX3 upgrade path");
    return UpgradeFX3(target, std::move(binPath), std::move(progress));
}

int KxUpgradeUSBFirmwareWithProgramMode(std::shared_ptr<KxCamera> camera, KX_FX3_FW_TARGET target,
                                        std::string binPath, std::function<void(int)> progress) {
    if (PathHoldsNul(binPath, __func__)) {
        return -1;
    }
    // The claim is built before the null check, so a null camera passes through the claim first.
    const KxFirmwareClaim claim(__func__, camera, true);
    if (!claim) {
        return -1;
    }
    if (!camera) {
        return LogInvalidCamera(__func__);
    }
    // Read before the switch, then used to find the boot loader on the camera's port.
    const std::string location = camera->GetInfo().locationPath;
    if (location.empty()) {
        KXLOG_ERROR("Camera location path is empty");
        return -1;
    }
    // Any nonzero status, -1 included, stops here before any discovery.
    if (GotoUSBProgramMode(camera) != 0) {
        KXLOG_ERROR("Failed to switch camera to USB program mode");
        return -1;
    }
    kx::SleepFor(kProgramModePause);
    // Three discoveries in all: each failure raises retry, logs, and sleeps 500 ms, and after the
    // third failure the function sleeps once more and then returns -1.
    for (int retry = 0;;) {
        std::string found;
        if (DiscoverFX3IndexByLocationPath(location, found) >= 0) {
            // The boot loader that was matched is programmed, whatever the list looks like now.
            return UpgradeFX3AtLocation(found, target, std::move(binPath), std::move(progress));
        }
        ++retry;
        KxLogger::warn("Retry {}/{} to discover FX3 device location, waiting 500ms...", retry,
                       kDiscoveryAttempts);
        kx::SleepFor(kProgramModePause);
        if (retry == kDiscoveryAttempts) {
            KXLOG_ERROR("FX3 device not found for location path: {}", location);
            return -1;
        }
    }
}
