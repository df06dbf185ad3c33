/*
 * Finds the deserializer, the camera's serializer and the GMSL link between them for a MIPI camera
 * on a Linux board, so that the base class's iteration runner can measure link margin. RunGMSLAlgo
 * copies the camera record's fields into members and hands FindDesSerDevice to RunIterations as
 * the discovery step, which dispatches on mediaPlatform. The NXP path walks the media graph from
 * the sensor entity to the serializer and deserializer entities, then finds which channel-N
 * directory of the deserializer in sysfs lists the serializer. The NVIDIA path scans the camera's
 * bus for chip identifiers and keeps the serializer whose link matches the one FindLinkFromI2CID
 * reads from the camera device's supplier entry. A successful path sets serializer, deserializer
 * and link; the media device is held only inside FindNXPSerializer and is released before it
 * returns.
 */
#include "gmsl/KxGMSLAlgoMIPI.h"

#include <linux/media.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cameras/KxKestroCamera.h"
#include "core/KxLogger.h"
#include "gmsl/GmslChipScan.h"
#include "gmsl/GmslNameParser.h"
#include "platform/linux/MediaDevice.h"
#include "platform/linux/MediaEntity.h"
#include "platform/linux/MediaLink.h"
#include "platform/linux/MediaPad.h"
#include "platform/linux/SystemCalls.h"

namespace {

// Compared against mediaPlatform in FindDesSerDevice; any other value is rejected with an error.
constexpr int kPlatformNXP = 1;
constexpr int kPlatformNVIDIA = 2;
// Only channel-0 through channel-3 are probed, and a channel index is cast straight to LinkId.
constexpr int kChannels = 4;
// ReadFirstLine stops after this many characters even when no line end has been seen.
constexpr std::size_t kMaxLineLength = 255;
// Passed to ParseEntityName for the deserializer's entity name only; the serializer's name is
// parsed with the largest size_t instead.
constexpr std::size_t kMaxChipNameLength = 63;
// Marks the sysfs entry under the camera's I2C device that names the device it depends on.
constexpr std::string_view kSupplierPrefix = "supplier:i2c:";

// Sysfs I2C client name: the bus in decimal, then the address as four hex digits, so bus 3 with
// address 0x40 gives "3-0040".
std::string DeviceName(int bus, uint8_t address) {
    return fmt::format("{}-{:04x}", bus, address);
}

std::string DeviceDirectory(int bus, uint8_t address) {
    return "/sys/bus/i2c/devices/" + DeviceName(bus, address);
}

std::string AdapterDirectory(int bus) {
    return "/sys/bus/i2c/devices/i2c-" + std::to_string(bus);
}

// For example bus 3, address 0x48, channel 1 gives "/sys/bus/i2c/devices/3-0048/channel-1".
std::string ChannelDirectory(int bus, uint8_t address, int channel) {
    return DeviceDirectory(bus, address) + "/channel-" + std::to_string(channel);
}

// True only when the listing through the SystemCalls seam returns 0.
bool ListEntries(const std::string& directory, std::vector<std::string>& names) {
    return SystemCalls::Current().ListDirectory(directory, names) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return SystemCalls::Current().Stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Entries that do not parse as an I2C device name are skipped; an unreadable directory and one
// without devices both give an empty vector, which FindNVSerializer takes as the cue to search one
// level deeper.
std::vector<uint8_t> AddrsInDir(const std::string& directory) {
    std::vector<uint8_t> addresses;
    std::vector<std::string> names;
    if (!ListEntries(directory, names)) {
        return addresses;
    }
    for (const std::string& name : names) {
        if (auto device = GmslNameParser::ParseDeviceName(name)) {
            addresses.push_back(device->address);
        }
    }
    return addresses;
}

// Reads byte by byte up to the first newline or kMaxLineLength bytes, then strips trailing CR and
// LF, so "max96717\r\n" yields "max96717"; false when the file cannot be opened or is empty, while
// a file whose first byte is a newline yields true with an empty line.
bool ReadFirstLine(const std::string& path, std::string& line) {
    std::ifstream file(SystemPath(path));
    if (!file) {
        return false;
    }
    std::string text;
    char c = 0;
    while (text.size() < kMaxLineLength && file.get(c)) {
        text.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    if (text.empty()) {
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    line = std::move(text);
    return true;
}

// Returns the first channel from 0 to 3 whose directory lists the serializer's device name, or -1
// when none does; channel directories that cannot be listed are skipped.
int FindChannelBySerBusAddr(int deserializerBus, uint8_t deserializerAddress, int serializerBus,
                            uint8_t serializerAddress) {
    const std::string wanted = DeviceName(serializerBus, serializerAddress);
    for (int channel = 0; channel < kChannels; ++channel) {
        std::vector<std::string> names;
        if (!ListEntries(ChannelDirectory(deserializerBus, deserializerAddress, channel), names)) {
            continue;
        }
        if (std::find(names.begin(), names.end(), wanted) != names.end()) {
            return channel;
        }
    }
    return -1;
}

// Each byte goes through unsigned char before toupper, since passing a negative char to toupper is
// undefined.
std::string UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// False when the device has no readable name file; otherwise the name is compared upper-cased, so
// "max96717" and "MAX96717" match alike.
bool IsMax96717SysfsDevice(int bus, uint8_t address) {
    std::string name;
    if (!ReadFirstLine(DeviceDirectory(bus, address) + "/name", name)) {
        return false;
    }
    return UpperCase(name) == GmslChipScan::kSerializerModel;
}

// Any value outside the four enumerators yields an empty string.
std::string ConvertLinktoString(LinkId link) {
    switch (link) {
        case LinkId::A:
            return "A";
        case LinkId::B:
            return "B";
        case LinkId::C:
            return "C";
        case LinkId::D:
            return "D";
    }
    return "";
}

}  // namespace

KxGMSLAlgoMIPI::KxGMSLAlgoMIPI() = default;

// Discovery already releases the media device on each return, so this only covers a device still
// held.
KxGMSLAlgoMIPI::~KxGMSLAlgoMIPI() {
    ReleaseMediaDevice();
}

// The first lambda stores the record fields that discovery and ChipOnBus read later; the second is
// the discovery step itself.
int KxGMSLAlgoMIPI::RunGMSLAlgo(std::shared_ptr<KxKestroCamera> cameraToTest,
                                GMSLMarginResult& result, int iterations,
                                std::function<void(int)> progress) {
    return RunIterations(
        std::move(cameraToTest), result, iterations, progress,
        [this](const cameraInfo& info) {
            i2cBus = info.i2cBus;
            mediaPlatform = info.mediaPlatform;
            interfaceType = static_cast<int>(info.interfaceType);
            devicePath = info.devicePath;
            sensorEntityName = info.sensorEntityName;
            i2cAddress = info.i2cAddress;
            mediaDevicePath = info.mediaDevicePath;
        },
        [this] { return FindDesSerDevice(); });
}

// Chosen by the camera record's media platform, not by the board detected from the device tree.
int KxGMSLAlgoMIPI::FindDesSerDevice() {
    switch (mediaPlatform) {
        case kPlatformNXP:
            return FindNXPSerializer();
        case kPlatformNVIDIA:
            return FindNVSerializer();
        default:
            KxLogger::error("Unsupported platform for GMSL link margin algorithm.");
            return -1;
    }
}

// Starts from the base class's ChipRecord, then sets the bus and its character device, for example
// bus 9 gives "/dev/i2c-9".
cameraInfo KxGMSLAlgoMIPI::ChipOnBus(const std::string& model, int bus, uint8_t address) const {
    cameraInfo record = ChipRecord(interfaceType, devicePath, model, address);
    record.i2cBus = bus;
    record.i2cDevicePath = "/dev/i2c-" + std::to_string(bus);
    return record;
}

void KxGMSLAlgoMIPI::ReleaseMediaDevice() {
    // After release the pointer is reset, so a second call finds it empty and does nothing.
    if (mediaDevice) {
        mediaDevice->release();
        mediaDevice.reset();
    }
}

int KxGMSLAlgoMIPI::ActiveRouteDesSer(libCamera::MediaEntity* entity, std::string& name) {
    if (entity == nullptr) {
        return -1;
    }
    // Every link of every source pad overwrites name, so the last one found wins; an entity
    // without source links leaves name as it was and still returns 0, and callers catch that
    // through the parse check that follows.
    for (const libCamera::MediaPad* pad : entity->pads) {
        if (pad == nullptr || (pad->flags & MEDIA_PAD_FL_SOURCE) == 0) {
            continue;
        }
        for (const libCamera::MediaLink* link : pad->links) {
            if (link != nullptr && link->sink != nullptr && link->sink->entity != nullptr) {
                name = link->sink->entity->name;
            }
        }
    }
    return 0;
}

int KxGMSLAlgoMIPI::FindNXPSerializer() {
    // Populating the graph reads every entity; on failure the device is dropped at once.
    mediaDevice = std::make_unique<libCamera::MediaDevice>(mediaDevicePath);
    if (mediaDevice->populate() < 0) {
        ReleaseMediaDevice();
        return -1;
    }

    // The sensor is matched by the last path component, so "/dev/v4l-subdev2" is compared as
    // "v4l-subdev2" with each entity's device node.
    const std::size_t slash = sensorEntityName.rfind('/');
    const std::string nodeName =
        slash == std::string::npos ? sensorEntityName : sensorEntityName.substr(slash + 1);
    libCamera::MediaEntity* sensor = nullptr;
    for (libCamera::MediaEntity* entity : mediaDevice->entities) {
        if (entity != nullptr && entity->deviceNode == nodeName) {
            sensor = entity;
            break;
        }
    }
    if (sensor == nullptr) {
        ReleaseMediaDevice();
        return -1;
    }

    std::string serializerName;
    // The result is ignored because sensor is not null here; an empty name instead fails the field
    // check below.
    ActiveRouteDesSer(sensor, serializerName);
    const GmslNameParser::EntityName serializerParsed =
        GmslNameParser::ParseEntityName(serializerName, std::numeric_limits<std::size_t>::max());
    // At least three parsed fields are required before the bus and address taken from the name are
    // used.
    if (serializerParsed.fields < 3) {
        ReleaseMediaDevice();
        return -1;
    }
    // The name must also resolve back to an entity so the walk can continue downstream to the
    // deserializer.
    libCamera::MediaEntity* serializerEntity = mediaDevice->getEntityByName(serializerName);
    if (serializerEntity == nullptr) {
        ReleaseMediaDevice();
        return -1;
    }

    std::string deserializerName;
    ActiveRouteDesSer(serializerEntity, deserializerName);
    const GmslNameParser::EntityName deserializerParsed =
        GmslNameParser::ParseEntityName(deserializerName, kMaxChipNameLength);
    if (deserializerParsed.fields < 3) {
        ReleaseMediaDevice();
        return -1;
    }
    // The media device is released here because the remaining steps use only sysfs and I2C.
    std::string model = UpperCase(deserializerParsed.chip);
    ReleaseMediaDevice();

    const int serializerBus = serializerParsed.bus;
    const uint8_t serializerAddress = serializerParsed.address;
    const int deserializerBus = deserializerParsed.bus;
    const uint8_t deserializerAddress = deserializerParsed.address;
    const int channel = FindChannelBySerBusAddr(deserializerBus, deserializerAddress, serializerBus,
                                                serializerAddress);
    // No release is needed on this path since the media device was already released above.
    if (channel < 0) {
        KXLOG_ERROR("Failed to match serializer {}-{:04x} to a link channel under {}-{:04x}.",
                    serializerBus, serializerAddress, deserializerBus, deserializerAddress);
        return -1;
    }
    link = static_cast<LinkId>(channel);

    // The serializer's record takes the whole entity name as its model, not the upper-cased chip
    // field.
    serializer = std::make_unique<GmslDevice>(
        serializerAddress, ChipOnBus(serializerName, serializerBus, serializerAddress), nullptr);

    cameraInfo deserializerRecord = ChipOnBus(model, deserializerBus, deserializerAddress);
    {
        // The entity's name may stand for a family; the chip's identifier names the model.
        const GmslDevice probe(deserializerAddress, deserializerRecord, nullptr);
        uint8_t chipId = 0;
        // When the read fails or the identifier is unknown, the model parsed from the entity name
        // stays in the record.
        if (probe.ReadReg(GmslChipScan::kChipIdRegister, chipId) == 0) {
            const std::string identified = GmslChipScan::ModelForChipId(chipId);
            if (!identified.empty()) {
                deserializerRecord.deviceName = identified;
            }
        }
    }
    // Built after the probe so the kept device carries the identified model name.
    deserializer = std::make_unique<GmslDevice>(deserializerAddress, deserializerRecord, nullptr);

    KxLogger::info(
        "Find Deserializer: {}(bus={}, 0x{:02x}), Serializer: MAX96717(bus={}, 0x{:02x}), Link: "
        "{}.",
        deserializerRecord.deviceName, deserializerBus, deserializerAddress, serializerBus,
        serializerAddress, ConvertLinktoString(link));
    return 0;
}

int KxGMSLAlgoMIPI::FindNVSerializer() {
    // Without a camera no scan can run.
    if (!camera) {
        return -1;
    }
    GmslChipScan::Result scan = GmslChipScan::Run(*camera);
    // Both a deserializer model and at least one serializer are needed before any link matching.
    if (scan.deserializerModel.empty() || scan.serializers.empty()) {
        return -1;
    }
    const uint8_t deserializerAddress = scan.deserializerAddress;
    // All chips on this path are taken to sit on the camera's own bus, i2cBus.
    deserializer = std::make_unique<GmslDevice>(
        deserializerAddress, ChipOnBus(scan.deserializerModel, i2cBus, deserializerAddress),
        nullptr);

    // Sorting makes the position fallback below deterministic: the lowest address takes the first
    // position.
    std::sort(scan.serializers.begin(), scan.serializers.end());

    // Address to link as sysfs lists them; channels run in increasing order, so an address listed
    // under two channels keeps the higher one.
    std::map<uint8_t, LinkId> sysfsLinks;
    for (int channel = 0; channel < kChannels; ++channel) {
        const std::string directory = ChannelDirectory(i2cBus, deserializerAddress, channel);
        std::vector<uint8_t> addresses = AddrsInDir(directory);
        if (addresses.empty()) {
            // Some drivers list the devices behind a link one level further down.
            std::vector<std::string> names;
            if (ListEntries(directory, names)) {
                for (const std::string& name : names) {
                    const std::string entry = directory + "/" + name;
                    // Hidden entries and plain files are skipped; only subdirectories are searched
                    // for devices.
                    if (name.empty() || name[0] == '.' || !IsDirectory(entry)) {
                        continue;
                    }
                    std::vector<uint8_t> nested = AddrsInDir(entry);
                    addresses.insert(addresses.end(), nested.begin(), nested.end());
                }
            }
        }
        for (uint8_t address : addresses) {
            sysfsLinks[address] = static_cast<LinkId>(channel);
        }
    }

    LinkId sensorLink = LinkId::A;
    // Without the camera's own link no serializer can be chosen, so the whole discovery fails.
    if (FindLinkFromI2CID(i2cBus, deserializerAddress, sensorLink) != 0) {
        return -1;
    }
    KxLogger::trace("Picked sensor link from sysfs: {}", ConvertLinktoString(sensorLink));

    bool chosen = false;
    uint8_t serializerAddress = 0;
    // Each serializer is mapped by sysfs first, then by the conventional address table, then by
    // its sorted position; the first whose link equals the sensor's link is kept, so with two
    // unmapped serializers the lower address takes position 0 and the higher position 1.
    for (std::size_t position = 0; position < scan.serializers.size(); ++position) {
        const uint8_t address = scan.serializers[position];
        LinkId mapped = LinkId::A;
        if (auto found = sysfsLinks.find(address); found != sysfsLinks.end()) {
            mapped = found->second;
            KxLogger::trace("Serializer 0x{:02x} mapped to Link {} by sysfs", address,
                            ConvertLinktoString(mapped));
        } else if (auto conventional = GmslChipScan::ConventionalLink(address)) {
            mapped = *conventional;
            KxLogger::trace("Serializer 0x{:02x} mapped to Link {} by conventional address",
                            address, ConvertLinktoString(mapped));
        } else {
            // Positions past the fourth all fall back to LinkId::A.
            mapped = position < kChannels ? static_cast<LinkId>(position) : LinkId::A;
            KxLogger::trace("Serializer 0x{:02x} mapped to Link {} by sort-order fallback", address,
                            ConvertLinktoString(mapped));
        }
        if (mapped == sensorLink) {
            serializerAddress = address;
            chosen = true;
            break;
        }
    }
    // The deserializer stays set even when no serializer matches the sensor's link.
    if (!chosen) {
        return -1;
    }

    serializer = std::make_unique<GmslDevice>(
        serializerAddress, ChipOnBus(GmslChipScan::kSerializerModel, i2cBus, serializerAddress),
        nullptr);
    link = sensorLink;
    KxLogger::info(
        "Find Deserializer: {}(bus={}, 0x{:02x}), Serializer: MAX96717(bus={}, 0x{:02x}), Link: "
        "{}.",
        scan.deserializerModel, i2cBus, deserializerAddress, i2cBus, serializerAddress,
        ConvertLinktoString(link));
    return 0;
}

int KxGMSLAlgoMIPI::FindLinkFromI2CID(int bus, uint8_t deserializerAddress, LinkId& cameraLink) {
    // The camera's device directory is built from the bus argument together with the member
    // i2cAddress.
    const std::string cameraDirectory = DeviceDirectory(bus, i2cAddress);
    std::vector<std::string> names;
    if (!ListEntries(cameraDirectory, names)) {
        KXLOG_ERROR("Cannot open sysfs path: {}.", cameraDirectory);
        return -1;
    }
    std::optional<GmslNameParser::DeviceName> supplier;
    for (const std::string& name : names) {
        // The first entry that parses with the supplier prefix is taken, and later ones are not
        // examined.
        supplier = GmslNameParser::ParseDeviceName(name, kSupplierPrefix);
        if (supplier) {
            break;
        }
    }
    if (!supplier) {
        KXLOG_ERROR("No supplier:i2c link found under {}.", cameraDirectory);
        return -1;
    }

    GmslNameParser::DeviceName serializerDevice = *supplier;
    if (!IsMax96717SysfsDevice(supplier->bus, supplier->address)) {
        // The supplier sits behind a multiplexer channel: the serializer is on the parent bus.
        const std::string nameFile = AdapterDirectory(supplier->bus) + "/name";
        std::string adapterName;
        if (!ReadFirstLine(nameFile, adapterName)) {
            KXLOG_ERROR("Cannot open {}.", nameFile);
            return -1;
        }
        // The multiplexer channel adapter's name must carry its parent bus; when it does not, no
        // serializer can be located.
        std::optional<int> parentBus = GmslNameParser::ParseMuxParentBus(adapterName);
        if (!parentBus) {
            KXLOG_ERROR("Cannot parse mux bus from {}.", nameFile);
            return -1;
        }
        const std::string parentDirectory = AdapterDirectory(*parentBus);
        std::vector<std::string> parentNames;
        if (!ListEntries(parentDirectory, parentNames)) {
            KXLOG_ERROR("Cannot open sysfs path: {}.", parentDirectory);
            return -1;
        }
        std::optional<GmslNameParser::DeviceName> found;
        // The first device on the parent bus whose name file reads as the serializer model is
        // taken.
        for (const std::string& name : parentNames) {
            std::optional<GmslNameParser::DeviceName> device =
                GmslNameParser::ParseDeviceName(name);
            if (device && IsMax96717SysfsDevice(device->bus, device->address)) {
                found = device;
                break;
            }
        }
        if (!found) {
            KXLOG_ERROR("No MAX96717 serializer device found under {}.", parentDirectory);
            return -1;
        }
        serializerDevice = *found;
    }

    // The serializer, direct or found on the parent bus, must be listed under one of the
    // deserializer's channel directories.
    const int channel = FindChannelBySerBusAddr(bus, deserializerAddress, serializerDevice.bus,
                                                serializerDevice.address);
    if (channel < 0) {
        KXLOG_ERROR("Cannot find DES channel for serializer {}-{:04x}.", serializerDevice.bus,
                    serializerDevice.address);
        return -1;
    }
    // The channel index becomes the link by a plain cast.
    cameraLink = static_cast<LinkId>(channel);
    return 0;
}
