/*
 * Enumerates the board's MIPI capture nodes into cameraInfo entries. Enumerate chooses a discovery
 * mode from the board code, a kernel of at least 6.6 and the media platform. In route or link
 * modes, only capture nodes that the discovery reported as active are kept. Each non-UVC node then
 * gets its I2C bus and address, sensor node and product type from one of four lookups: the active
 * sensor's sysfs name, the i.MX6S sub-device name files, a scan of /dev/media0-9 topologies on
 * i.MX8MM, or a walk through the media graph from the capture entity to its sensor. A lookup
 * returning a negative value drops the node, and ZEPS products then have their boot-data header
 * read.
 */
#include "platform/linux/KxMIPIEnumeratorV4L2.h"

#include <fcntl.h>
#include <linux/media.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "cameras/KxZEPSCamera.h"
#include "core/KxLogger.h"
#include "platform/linux/BoardDetection.h"
#include "platform/linux/MediaDevice.h"
#include "platform/linux/PlatformCameraListLinux.h"
#include "platform/linux/SystemCalls.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/V4L2Devices.h"

namespace {

using P = KX_CAMERA_PRODUCT_TYPE;

// Lines longer than this are cut into pieces: a 600-byte line gives pieces of 255, 255 and 90
// bytes.
constexpr std::size_t kMaxLinePiece = 255;

struct BusAddress {
    std::string bus;
    std::string address;
};

// "zeps 2-003c": the bus and the address (without leading zeros) of a sub-device name.
std::optional<BusAddress> ParseBusAddress(const std::string& name) {
    // Traced on "zeps 2-003c": the blank is at 4 and the first digit after it is '2' at 5. The
    // dash is at 6, and the first digit from 1 to 9 after the dash is '3' at 9. The bus is "2" and
    // the address is "3c". An address made only of zeros and letters, such as "2-00ab", yields
    // nullopt.
    const std::size_t space = name.find(' ');
    if (space == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t digit = name.find_first_of("0123456789", space);
    if (digit == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t dash = name.find('-', digit);
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    // Skipping to the first non-zero digit also skips any letters before it.
    const std::size_t address = name.find_first_of("123456789", dash);
    if (address == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t end = name.find(' ', address);
    // With no trailing blank, npos as the length takes the rest of the name.
    return BusAddress{name.substr(digit, dash - digit),
                      name.substr(address, end == std::string::npos ? end : end - address)};
}

// Fills the I2C fields from a bus text (decimal) and an address text (hexadecimal); a text that
// does not convert leaves what was stored before it and is logged under the caller's name.
void StoreI2cFields(cameraInfo& info, const std::string& bus, const std::string& address,
                    const char* function, int line) {
    // The device path is stored before either conversion. If only the address fails, the new bus
    // stays and the old address remains. Base 16 turns "3c" into 60.
    info.i2cDevicePath = "/dev/i2c-" + bus;
    try {
        info.i2cBus = std::stoi(bus, nullptr, 10);
        info.i2cAddress = static_cast<uint8_t>(std::stoi(address, nullptr, 16));
    } catch (const std::exception& error) {
        KxLogger::error("[{}][{}] Failed to convert i2c sub address: {}", function, line,
                        error.what());
    }
}

// The first line of a system file; empty when it cannot be opened.
std::string FirstLine(const std::string& path) {
    // A missing file gives an empty line, which later yields no I2C match and the ZEPI type.
    std::ifstream file(SystemPath(path));
    std::string line;
    if (file.is_open()) {
        std::getline(file, line);
    }
    return line;
}

// The lines of the sub-devices' name files, in byte order of their folders, each with its line
// end and long lines in pieces; nullopt when the class folder exists but cannot be listed.
std::optional<std::vector<std::string>> SubdeviceNameLines() {
    const std::string folder = "/sys/class/video4linux/";
    std::vector<std::string> names;
    // A failed listing is told apart with Stat: a missing folder gives an empty list, and an
    // existing but unlistable one gives nullopt.
    if (SystemCalls::Current().ListDirectory(folder, names) != 0) {
        struct stat status {};
        if (SystemCalls::Current().Stat(folder, &status) == 0) {
            return std::nullopt;
        }
        return std::vector<std::string>{};
    }
    // Sorted so that the first match found by callers does not depend on the directory's listing
    // order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const std::string& name : names) {
        // A prefix test: only entries whose names begin with "v4l-subdev" are read.
        if (name.rfind("v4l-subdev", 0) != 0) {
            continue;
        }
        std::ifstream file(SystemPath(folder + name + "/name"), std::ios::binary);
        if (!file.is_open()) {
            continue;
        }
        // The whole file is read in binary mode, so line ends are kept in each piece.
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // The end is moved past the newline, so the newline belongs to the line it ends.
            end = end == std::string::npos ? text.size() : end + 1;
            for (std::size_t piece = start; piece < end; piece += kMaxLinePiece) {
                lines.push_back(text.substr(piece, std::min(kMaxLinePiece, end - piece)));
            }
            start = end;
        }
    }
    return lines;
}

bool NamesMakerSensor(const std::string& name) {
    return name.find("zeps") != std::string::npos || name.find("zepi") != std::string::npos;
}

// Any name without "zeps", the empty string included, is typed ZEPI.
P TypeBySensorName(const std::string& name) {
    return name.find("zeps") != std::string::npos ? P::KXCAM_PRODUCT_TYPE_ZEPS
                                                  : P::KXCAM_PRODUCT_TYPE_ZEPI;
}

// The node's number: its path's first run of digits; 0 without one.
int NodeIndex(const std::string& path) {
    // "/dev/video12" gives 12. A digit run too large for int makes stoi throw, and Enumerate's
    // catch then returns -1.
    const std::size_t first = path.find_first_of("0123456789");
    if (first == std::string::npos) {
        return 0;
    }
    const std::size_t end = path.find_first_not_of("0123456789", first);
    return std::stoi(path.substr(first, end == std::string::npos ? end : end - first));
}

// "2-0048" in a sensor's sub-device name: the bus, and the address after its first two
// characters.
bool StoreI2cFromClientName(cameraInfo& info, const std::string& name, const char* function,
                            int line) {
    // Never destroyed: a call may still be using it on another thread while the program ends.
    static const std::regex& client = *new std::regex(R"(\b(\d+)-(\w+)\b)", std::regex::ECMAScript);
    // "zeps 2-0048" matches bus "2" and token "0048". Dropping two characters leaves "48", which
    // is stored as 0x48 = 72.
    std::smatch match;
    if (!std::regex_search(name, match, client)) {
        return false;
    }
    const std::string bus = match[1].str();
    const std::string address = match[2].str().substr(2);
    StoreI2cFields(info, bus, address, function, line);
    return true;
}

// Clamps counts for the uint8_t fields, so 300 becomes 255.
uint8_t Saturated(std::size_t value) {
    return static_cast<uint8_t>(std::min<std::size_t>(value, 255));
}

}  // namespace

// The config is copied into the member, which is not a reference, and the media device is opened
// only when GetMediaDevice fills a path.
KxMIPIEnumeratorV4L2::KxMIPIEnumeratorV4L2(ConfigMap& config) : config(config) {
    mediaInfo.path = "";
    GetMediaDevice(mediaInfo);
    if (!mediaInfo.path.empty()) {
        OpenMediaDevice();
    }
}

KxMIPIEnumeratorV4L2::~KxMIPIEnumeratorV4L2() = default;

int KxMIPIEnumeratorV4L2::Enumerate(std::vector<cameraInfo>& cameras) {
    try {
        boardCode = GetPlatform();
        // True for kernel 6.6 and later; it selects route discovery on i.MX95 and the topology
        // lookup on i.MX8MM.
        const bool newKernel = IsKernelVersionAtLeast(GetKernelVersion(), 6, 6);
        const bool raspberry = mediaInfo.platform == MEDIA_PLATFORM_RPI;

        enum class Discovery { None, Routes, Links, Beagle };
        Discovery discovery = Discovery::None;
        bool imx8mmLookup = false;
        // Raspberry Pi media always uses link discovery. An i.MX8MM without it uses no discovery,
        // and uses the i.MX8MM lookup only on 6.6+. An i.MX95 on an older kernel that is not a
        // Raspberry Pi gets no discovery.
        if (boardCode == BOARD_IMX95 && newKernel) {
            discovery = raspberry ? Discovery::Links : Discovery::Routes;
        } else if (boardCode == BOARD_IMX8MM) {
            if (raspberry) {
                discovery = Discovery::Links;
            } else {
                imx8mmLookup = newKernel;
            }
        } else if (raspberry) {
            discovery = Discovery::Links;
        } else if (boardCode == BOARD_BEAGLEY_AI || boardCode == BOARD_BEAGLEPLAY) {
            discovery = Discovery::Beagle;
        }

        std::vector<activeDevice> actives;
        switch (discovery) {
            case Discovery::Routes:
                if (GetActiveVideo(actives) != 0) {
                    KXLOG_ERROR("Failed to get video nodes from active route.");
                    return -1;
                }
                break;
            case Discovery::Links:
                if (GetRaspberryActiveVideo(actives) != 0) {
                    KXLOG_ERROR("Failed to get video nodes from active links.");
                    return -1;
                }
                break;
            case Discovery::Beagle:
                if (GetBeagleActiveVideo(actives) != 0) {
                    KXLOG_ERROR("Failed to get video nodes from active links.");
                    return -1;
                }
                break;
            case Discovery::None:
                break;
        }
        const bool activeMode = discovery != Discovery::None;

        std::vector<v4l2::devices::DEVICE_INFO> groups;
        v4l2::devices::list(groups, mipiVideoNodes);
        for (const v4l2::devices::DEVICE_INFO& group : groups) {
            for (const std::string& path : group.paths) {
                // USB cameras belong to the lister's own scan.
                if (group.driver.find("uvc") != std::string::npos) {
                    continue;
                }
                const activeDevice* match = nullptr;
                // In active mode, a node absent from actives is skipped. The match pointer stays
                // valid because actives is not changed inside the loop.
                if (activeMode) {
                    auto found = std::find_if(
                        actives.begin(), actives.end(),
                        [&](const activeDevice& entry) { return entry.videoDevicePath == path; });
                    if (found == actives.end()) {
                        continue;
                    }
                    match = &*found;
                }
                mipiVideoNodes.insert(path);
                if (mediaDevice) {
                    // Rebuilt after each insert from the accumulated set, so the current path has
                    // its entity when GetMIPIProductInfoFromMediaDevice looks it up.
                    entityByVideoNode = mediaDevice->getEntityByVideoNodes(mipiVideoNodes);
                }

                cameraInfo info;
                info.index = NodeIndex(path);
                info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
                info.productType = GetProductTypeByDeviceName(group.card, config);
                info.cardName = group.card;
                info.devicePath = path;
                info.deviceName = group.card;
                info.mediaDevicePath = mediaInfo.path;
                info.mediaPlatform = mediaInfo.platform;

                // Without a media platform, a card that is neither i.MX6S nor eligible for the
                // i.MX8MM lookup keeps result 0. It is added with only its configured type.
                int result = 0;
                if (match != nullptr) {
                    info.mediaDevicePath = match->mediaDevicePath;
                    info.sensorEntityName = match->sensorDevicePath;
                    // The count covers all active devices, not just this one; a negative
                    // routeIndex is stored as 0.
                    info.activeDeviceCount = Saturated(actives.size());
                    info.activeLinkCount =
                        Saturated(static_cast<std::size_t>(std::max(match->routeIndex, 0)));
                    result = GetActiveNodeMIPIProductInfo(info);
                } else if (mediaInfo.platform == MEDIA_PLATFORM_NONE) {
                    if (info.cardName.find("i.MX6S") != std::string::npos) {
                        result = GetIMX6SMIPIProductInfo(info);
                    } else if (imx8mmLookup) {
                        result = GetIMX8MMMIPIProductInfo(info);
                    }
                } else {
                    result = GetMIPIProductInfoFromMediaDevice(info);
                }
                if (result < 0) {
                    continue;
                }
                // Runs after the lookup, so it sees the product type derived from the sensor name
                // rather than only the configured one.
                if (info.productType == P::KXCAM_PRODUCT_TYPE_ZEPS) {
                    CheckZEPM(info);
                }
                cameras.push_back(info);
            }
        }
        CloseMediaDevice();
        // The map holds pointers into the closed graph, so it is cleared with it.
        entityByVideoNode.clear();  // its entities went with the graph
        return 0;
    } catch (const std::exception& error) {
        KxLogger::error("KxMIPIEnumeratorV4L2::Enumerate error: {}", error.what());
        return -1;
    }
}

void KxMIPIEnumeratorV4L2::CheckZEPM(cameraInfo& info) {
    // Only a version-3 header is parsed. For it, deviceName is replaced whether or not the name
    // contains "ZEPM", and the camera is closed after every Open.
    auto camera = std::make_unique<KxZEPSCamera>(info);
    camera->Open();
    uint8_t version = 0;
    if (camera->GetHeaderVersion(version) == 0 && version == 3) {
        auto header = std::make_unique<KxHeaderV3>();
        if (camera->GetBootdataHeaderV3(header) >= 0) {
            const char* field = header->productName;
            // strnlen bounds the copy, so productName need not be terminated.
            std::string name(field, strnlen(field, sizeof header->productName));
            // The low byte of the sensor type is the colour letter.
            name += '-';
            // Reads the byte at offset 3 of the raw header.
            name += static_cast<char>(reinterpret_cast<const uint8_t*>(header.get())[3]);
            info.deviceName = name;
            if (name.find("ZEPM") != std::string::npos) {
                info.productType = P::KXCAM_PRODUCT_TYPE_ZEPM;
            }
        }
    }
    camera->Close();
}

int KxMIPIEnumeratorV4L2::GetIMX6SMIPIProductInfo(cameraInfo& info) {
    try {
        // The first name line that contains "zeps" or "zepi-ap1302" and parses sets the I2C fields
        // and type. Without such a line, 0 is still returned and the configured type stays.
        std::optional<std::vector<std::string>> lines = SubdeviceNameLines();
        if (!lines) {
            KXLOG_ERROR("Failed to run dmesg command.");
            // An unlistable folder is logged and handled like an empty one.
            lines.emplace();
        }
        for (const std::string& line : *lines) {
            if (line.find("zeps") == std::string::npos &&
                line.find("zepi-ap1302") == std::string::npos) {
                continue;
            }
            std::optional<BusAddress> parsed = ParseBusAddress(line);
            if (!parsed) {
                continue;
            }
            StoreI2cFields(info, parsed->bus, parsed->address, __func__, __LINE__);
            info.productType = TypeBySensorName(line);
            KXLOG_TRACE("{} ", line);
            KXLOG_TRACE("i2c_addr = {}", parsed->bus);
            KXLOG_TRACE("i2c_subaddr = {}", parsed->address);
            break;
        }
        struct stat status {};
        // The sensor node is the fixed /dev/v4l-subdev0 whenever it exists, whatever line matched.
        if (SystemCalls::Current().Stat("/dev/v4l-subdev0", &status) == 0) {
            info.sensorEntityName = "/dev/v4l-subdev0";
            KXLOG_DEBUG("Get subdev name: {}", info.sensorEntityName);
        } else {
            KXLOG_DEBUG("Failed to get subdev name");
        }
        return 0;
    } catch (const std::exception&) {
        KxLogger::error("dmesg Failed");
        return -1;
    }
}

int KxMIPIEnumeratorV4L2::GetIMX8MMMIPIProductInfo(cameraInfo& info) {
    SystemCalls& calls = SystemCalls::Current();
    std::string sysfsName;
    // Probes /dev/media0 to media9 and stops at the first node that cannot be opened. The outer
    // loop does not stop at a match, so a maker sensor on a later node overwrites the fields of an
    // earlier one, and mediaDevicePath ends as the last readable node.
    for (int number = 0; number <= 9; ++number) {
        const std::string path = "/dev/media" + std::to_string(number);
        UniqueFd node(calls.Open(path, O_RDWR));
        if (!node) {
            break;
        }
        std::vector<std::string> entityNames;
        if (!libCamera::readTopologyEntityNames(node.Get(), entityNames)) {
            continue;
        }
        info.mediaDevicePath = path;
        for (const std::string& name : entityNames) {
            const std::size_t space = name.find(' ');
            if (!NamesMakerSensor(name) || space == std::string::npos) {
                continue;
            }
            // The sensor's I2C client as sysfs names it: the whole bus-address token. A name with
            // no digit after its blank has none and the cut throws; that entity is reported as the
            // enumeration reports its errors and passed over, so one odd name does not hide the
            // other cameras.
            std::string client;
            try {
                const std::size_t start = name.find_first_of("0123456789", space);
                // "zeps 2-003c" gives the client "2-003c"; a trailing blank, tab or newline ends
                // it.
                client = name.substr(start, name.find_first_of(" \t\n", start) - start);
            } catch (const std::out_of_range& error) {
                KxLogger::error("KxMIPIEnumeratorV4L2::Enumerate error: {}", error.what());
                continue;
            }
            std::optional<BusAddress> parsed = ParseBusAddress(name);
            if (!parsed) {
                continue;
            }
            sysfsName = client;
            StoreI2cFields(info, parsed->bus, parsed->address, __func__, __LINE__);
            info.productType = TypeBySensorName(name);
            KXLOG_TRACE("{} ", name);
            KXLOG_TRACE("i2c_addr = {}", parsed->bus);
            KXLOG_TRACE("i2c_subaddr = {}", parsed->address);
            break;
        }
    }
    // Without a maker sensor there is no client folder to look in; the camera keeps its
    // configured type.
    if (sysfsName.empty()) {
        return 0;
    }
    const std::string folder = "/sys/bus/i2c/devices/" + sysfsName + "/video4linux/";
    std::vector<std::string> names;
    // A failed listing throws past this method, and Enumerate's catch turns it into -1 for the
    // whole enumeration.
    if (calls.ListDirectory(folder, names) != 0) {
        throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", folder,
                                                std::error_code(errno, std::generic_category()));
    }
    // The first entry containing "v4l-subdev", in listing order, becomes the sensor node.
    for (const std::string& name : names) {
        if (name.find("v4l-subdev") != std::string::npos) {
            info.sensorEntityName = "/dev/" + name;
            break;
        }
    }
    return 0;
}

int KxMIPIEnumeratorV4L2::GetActiveNodeMIPIProductInfo(cameraInfo& info) {
    // sensorEntityName holds the matched sensorDevicePath here: "/dev/v4l-subdev3" gives the sysfs
    // folder "v4l-subdev3". The method always returns 0, even without an I2C match.
    const std::string node = std::filesystem::path(info.sensorEntityName).filename().string();
    const std::string line = FirstLine("/sys/class/video4linux/" + node + "/name");
    StoreI2cFromClientName(info, line, __func__, __LINE__);
    info.productType = TypeBySensorName(line);
    return 0;
}

int KxMIPIEnumeratorV4L2::GetMIPIProductInfoFromMediaDevice(cameraInfo& info) {
    auto found = entityByVideoNode.find(info.devicePath);
    // A capture node without an entity, or no graph, drops the camera.
    if (found == entityByVideoNode.end() || mediaDevice == nullptr) {
        return -1;
    }
    libCamera::MediaEntity* video = found->second;
    // On IPU6, only capture entities whose names contain "CSI-2" are kept.
    if (mediaInfo.platform == MEDIA_PLATFORM_IPU6 &&
        video->name.find("CSI-2") == std::string::npos) {
        return -1;
    }
    const std::string pattern = "(zepi|zeps|ov5640)";
    // TI graphs are searched along routes, and other platforms entity by entity, for a sensor
    // named zepi, zeps or ov5640.
    const int sensorId = mediaInfo.platform == MEDIA_PLATFORM_TI
                             ? mediaDevice->getSendorEntityIdByRoute(pattern, video)
                             : mediaDevice->getSensorEntityIdxByEntity(pattern, video);
    if (sensorId < 0) {
        return -1;
    }
    libCamera::MediaEntity* sensor = mediaDevice->getEntityById(sensorId);
    if (sensor == nullptr) {
        return -1;
    }

    std::string nodeName;
    try {
        SystemCalls& calls = SystemCalls::Current();
        std::vector<std::string> names;
        // Scans /dev for the character device whose major and minor numbers match the sensor
        // entity; entries that cannot be stat'ed are skipped.
        if (calls.ListDirectory("/dev/", names) != 0) {
            throw std::filesystem::filesystem_error(
                "directory_iterator::directory_iterator", "/dev/",
                std::error_code(errno, std::generic_category()));
        }
        for (const std::string& name : names) {
            const std::string path = "/dev/" + name;
            struct stat status {};
            if (calls.Stat(path, &status) != 0) {
                std::cerr << "Error getting stats for file: " << std::quoted(path) << std::endl;
                continue;
            }
            if (S_ISCHR(status.st_mode) && ::major(status.st_rdev) == sensor->major &&
                ::minor(status.st_rdev) == sensor->minor) {
                nodeName = name;
                break;
            }
        }
    } catch (const std::filesystem::filesystem_error& error) {
        std::cerr << "Filesystem error: " << error.what() << std::endl;
        nodeName.clear();
    } catch (const std::exception& error) {
        std::cerr << "Standard exception: " << error.what() << std::endl;
        nodeName.clear();
    } catch (...) {
        std::cerr << "Unknown exception occurred." << std::endl;
        nodeName.clear();
    }
    // Left empty when no node matched or the scan failed; the I2C fields and type still come from
    // the entity name.
    info.sensorEntityName = nodeName.empty() ? std::string() : "/dev/" + nodeName;
    StoreI2cFromClientName(info, sensor->name, __func__, __LINE__);
    info.productType = TypeBySensorName(sensor->name);
    return 0;
}
