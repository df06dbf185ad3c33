/*
 * Builds a whole simulated world from a YAML scenario and records, as JSON, what the library did
 * in it. FromText parses the text, rejects any unknown key with the YAML line number, then creates
 * the clock, system, udevadm, USB bus and product configuration before adding UVC or maker USB
 * cameras, plain USB devices with optional FX3 bridges, an optional media graph and an optional
 * lone MIPI camera. Every validation failure goes through Refuse, so callers see a single
 * exception type. The returned object owns every simulated device, and RecordJson later reads
 * their counters and transaction logs back out.
 */
#include "sim/SimScenario.h"

#include <libusb.h>
#include <linux/videodev2.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "firmware/KxCyUsb.h"
#include "sim/FirmwareFiles.h"
#include "sim/I2cRegisterMap.h"

namespace sim {

namespace {

// The product series of the shipped configuration, used when the scenario names none.
const std::map<std::string, std::vector<std::string>> kDefaultProducts = {
    {"QLI", {"QLI-"}},   {"QLS", {"QLS-"}},  {"QLM", {"QLM-"}}, {"RECOVERY", {"KX-Recovery"}},
    {"ZEPS", {"ZEPS-"}}, {"ZEPM", {"ZEPM-"}}};

// Mark().line is zero-based, so one is added to match the line an editor shows.
[[noreturn]] void Refuse(const YAML::Node& node, const std::string& what) {
    throw std::runtime_error("scenario, line " + std::to_string(node.Mark().line + 1) + ": " +
                             what);
}

// Integers in any base C accepts (0x48, 72), checked against the target type's range.
template <class T>
T Number(const YAML::Node& node) {
    // Sequences and mappings are rejected here, before Scalar() is read.
    if (!node.IsScalar()) {
        Refuse(node, "expected a number");
    }
    const std::string text = node.Scalar();
    std::size_t used = 0;
    long long value = 0;
    try {
        // Base 0 lets the text pick its base: "0x48" gives 72, "010" gives 8 and "72" gives 72. A
        // value beyond long long makes stoll throw, and the catch reports that as not a number.
        value = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
        Refuse(node, "expected a number, not \"" + text + "\"");
    }
    // A trailing character ("72abc") leaves used short of the length and is refused. So is a value
    // outside T: for uint8_t, "256" and "-1" both fail.
    if (used != text.size() || value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max())) {
        Refuse(node, "number out of range: " + text);
    }
    return static_cast<T>(value);
}

// Reads an optional key, falling back when it is absent. Integers go through Number so they get
// its base and range checks, while bool and string use yaml-cpp's own conversion.
template <class T>
T Get(const YAML::Node& map, const char* key, T fallback) {
    const YAML::Node value = map[key];
    if (!value) {
        return fallback;
    }
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        return Number<T>(value);
    } else {
        try {
            return value.as<T>();
        } catch (const YAML::Exception&) {
            // Refuse never returns, so this branch needs no return value.
            Refuse(value, std::string("bad value for \"") + key + "\"");
        }
    }
}

// A text, or with YAML's !!binary tag the bytes its base64 states: a name that is not UTF-8, as
// devices may report, which a YAML file cannot hold as text.
std::string GetText(const YAML::Node& map, const char* key, const std::string& fallback) {
    const YAML::Node value = map[key];
    // Any other tag, plain text included, is read as an ordinary string.
    if (!value || value.Tag() != "tag:yaml.org,2002:binary") {
        return Get<std::string>(map, key, fallback);
    }
    const std::vector<unsigned char> bytes = YAML::DecodeBase64(value.Scalar());
    // DecodeBase64 returns nothing for input it cannot decode. An empty result is therefore an
    // error only when the scalar itself was not empty.
    if (bytes.empty() && !value.Scalar().empty()) {
        Refuse(value, std::string("bad base64 for \"") + key + "\"");
    }
    return std::string(bytes.begin(), bytes.end());
}

// Refuses non-mappings and any key outside `known`, so a misspelt key fails instead of being
// silently ignored.
void CheckKeys(const YAML::Node& map, const std::vector<std::string>& known) {
    if (!map.IsMap()) {
        Refuse(map, "expected a mapping");
    }
    for (const auto& item : map) {
        const std::string key = item.first.as<std::string>();
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            Refuse(item.first, "unknown key \"" + key + "\"");
        }
    }
}

// Maps a speed name to libusb's speed constant, for instance "high" to LIBUSB_SPEED_HIGH.
int UsbSpeed(const YAML::Node& node) {
    static const std::map<std::string, int> speeds = {{"low", LIBUSB_SPEED_LOW},
                                                      {"full", LIBUSB_SPEED_FULL},
                                                      {"high", LIBUSB_SPEED_HIGH},
                                                      {"super", LIBUSB_SPEED_SUPER},
                                                      {"super_plus", LIBUSB_SPEED_SUPER_PLUS}};
    auto found = speeds.find(node.as<std::string>());
    if (found == speeds.end()) {
        Refuse(node, "speed must be low, full, high, super or super_plus");
    }
    return found->second;
}

// A frame rate as the interval a node enumerates: a whole number N is 1/N, a fraction N/D
// (15/2 for 7.5 frames per second, 30000/1001 for 29.97) is D/N.
v4l2_fract Interval(const YAML::Node& rate) {
    if (!rate.IsScalar()) {
        Refuse(rate, "expected a frame rate");
    }
    const std::string text = rate.Scalar();
    const std::size_t slash = text.find('/');
    // With no slash, "30" gives the interval {1, 30}, which is one thirtieth of a second.
    if (slash == std::string::npos) {
        return {1, Number<uint32_t>(rate)};
    }
    // Parses one side of a fraction. It refuses an empty side ("/2"), trailing text ("15/2/3"
    // leaves "2/3" as the second side), zero, anything above uint32_t, and a leading minus, which
    // stoull would otherwise accept and wrap.
    auto part = [&](const std::string& digits) {
        std::size_t used = 0;
        unsigned long long value = 0;
        try {
            value = std::stoull(digits, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (digits.empty() || used != digits.size() || digits[0] == '-' || value == 0 ||
            value > std::numeric_limits<uint32_t>::max()) {
            Refuse(rate,
                   "a frame rate is a number or a fraction such as 15/2, not \"" + text + "\"");
        }
        return static_cast<uint32_t>(value);
    };
    const uint32_t frames = part(text.substr(0, slash));
    const uint32_t seconds = part(text.substr(slash + 1));
    // The numerator and denominator swap places: "15/2" yields {2, 15}, which is 2/15 of a second
    // per frame.
    return {seconds, frames};
}

// Each entry supplies one fourcc and its sizes. Every size is [width, height, rate...], so [640,
// 480, 30, 15/2] gives one frame size with two intervals.
std::vector<SimV4L2Device::Format> Formats(const YAML::Node& list) {
    std::vector<SimV4L2Device::Format> formats;
    for (const YAML::Node& entry : list) {
        CheckKeys(entry, {"fourcc", "sizes"});
        const std::string fourcc = Get<std::string>(entry, "fourcc", "");
        if (fourcc.size() != 4) {
            Refuse(entry, "fourcc must have four characters");
        }
        SimV4L2Device::Format format;
        format.pixelFormat = v4l2_fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
        format.description = fourcc;
        // Only MJPG is flagged as compressed. Every other fourcc keeps the default flags.
        if (fourcc == "MJPG") {
            format.flags = V4L2_FMT_FLAG_COMPRESSED;
        }
        for (const YAML::Node& size : entry["sizes"]) {
            if (!size.IsSequence() || size.size() < 2) {
                Refuse(size, "a size is [width, height, frame rates...]");
            }
            SimV4L2Device::FrameSize frameSize;
            frameSize.width = Number<uint32_t>(size[0]);
            frameSize.height = Number<uint32_t>(size[1]);
            for (std::size_t i = 2; i < size.size(); ++i) {
                frameSize.intervals.push_back(Interval(size[i]));
            }
            format.sizes.push_back(frameSize);
        }
        formats.push_back(format);
    }
    return formats;
}

// Each element must fit in a byte, so 0x100 or -1 is refused by Number.
std::vector<uint8_t> Bytes(const YAML::Node& node) {
    if (!node.IsSequence()) {
        Refuse(node, "expected a list of byte values");
    }
    std::vector<uint8_t> bytes;
    for (const YAML::Node& value : node) {
        bytes.push_back(Number<uint8_t>(value));
    }
    return bytes;
}

// register: [bytes] entries into a register map.
void FillRegisters(I2cRegisterMap& chip, const YAML::Node& registers) {
    if (!registers) {
        return;
    }
    if (!registers.IsMap()) {
        Refuse(registers, "registers map a register to a list of bytes");
    }
    for (const auto& item : registers) {
        chip.SetBytes(Number<uint32_t>(item.first), Bytes(item.second));
    }
}

// An absent node keeps the caller's default, and a present one must list exactly four byte values.
std::array<uint8_t, 4> Version(const YAML::Node& node, std::array<uint8_t, 4> fallback) {
    if (!node) {
        return fallback;
    }
    std::vector<uint8_t> bytes = Bytes(node);
    if (bytes.size() != 4) {
        Refuse(node, "a firmware version has four numbers");
    }
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Turns the product series into the configuration text. A scenario's "products" replaces the whole
// default table rather than merging with it. Since std::map orders by key, sections come out
// alphabetically: {"QLI": ["QLI-", "QLX-"]} becomes "[QLI]\nproducts = QLI-,QLX-\n\n".
std::string ConfigText(const YAML::Node& products) {
    std::map<std::string, std::vector<std::string>> series = kDefaultProducts;
    if (products) {
        series = products.as<std::map<std::string, std::vector<std::string>>>();
    }
    std::string text;
    for (const auto& [section, names] : series) {
        text += "[" + section + "]\nproducts = ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The separating comma goes before every name except the first, with no spaces.
            text += (i ? "," : "") + names[i];
        }
        text += "\n\n";
    }
    return text;
}

// The Cypress devices the library looks for, as the cyusb package names them.
constexpr const char* kCyUsbConfig =
    "<VPD>\n"
    "04b4 00f3 FX3_BootLoader\n"
    "04b4 4720 FX3_Programmer\n"
    "04b4 0053 SD3_Boot\n"
    "</VPD>\n";

// Formats logged bytes as text for the JSON record.
std::string Hex(const std::vector<uint8_t>& bytes) {
    return HexText(bytes);
}

}  // namespace

SimScenario::SimScenario() = default;

SimScenario::~SimScenario() = default;

// An unreadable path raises the same exception type that FromText uses for bad content.
std::unique_ptr<SimScenario> SimScenario::FromFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("scenario file cannot be read: " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return FromText(text.str());
}

std::unique_ptr<SimScenario> SimScenario::FromText(const std::string& yaml) {
    YAML::Node loaded;
    try {
        // yaml-cpp's parse errors are rethrown as std::runtime_error, so callers catch a single
        // type.
        loaded = YAML::Load(yaml);
    } catch (const YAML::Exception& error) {
        throw std::runtime_error(std::string("scenario is not YAML: ") + error.what());
    }
    // Looked up as const only: a look-up on a mutable node would add the key it misses.
    const YAML::Node root = loaded.IsNull() ? YAML::Node(YAML::NodeType::Map) : loaded;
    CheckKeys(root,
              {"products", "config_files", "cameras", "usb_devices", "media_graph", "mipi_camera"});

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<SimScenario> world(new SimScenario());
    // The clock and system come first because udevadm takes the system, and everything built after
    // them relies on both.
    world->clock_ = std::make_unique<VirtualClock>();
    world->system_ = std::make_unique<SimSystem>();
    world->udevadm_ = std::make_unique<FakeUdevadm>(*world->system_);
    world->usb_ = std::make_unique<FakeUsb>();
    // The configuration is installed before any camera is added, and each config_files entry then
    // writes another file into it.
    world->config_ = std::make_unique<ScopedConfig>(ConfigText(root["products"]));
    if (const YAML::Node files = root["config_files"]) {
        for (const auto& item : files) {
            world->config_->WriteFile(item.first.as<std::string>(), item.second.as<std::string>());
        }
    }
    // Registered before the loop, where every camera asks for a source by device path.
    SimVideoSource::RegisterElements();

    std::set<int> nodes;  // the cameras' node numbers so far
    for (const YAML::Node& entry : root["cameras"]) {
        CheckKeys(entry, {"kind", "card", "serial", "vendor_id", "product_id", "port", "node",
                          "speed", "formats", "controls", "stream", "usb_firmware", "mcu_firmware",
                          "chips", "sensors", "registers", "i2c_chips"});
        const std::string kind = Get<std::string>(entry, "kind", "uvc");
        const bool maker = kind == "maker_usb";
        if (!maker && kind != "uvc") {
            Refuse(entry, "kind must be uvc or maker_usb");
        }
        // A maker camera starts from the maker defaults for card and IDs, so only the keys a
        // scenario gives override them.
        UvcCamera usb = maker ? MakerUsbCamera().usb : UvcCamera();
        // Defaults depend on how many cameras came before: the third camera gets port "1-3" and
        // node 2 unless it names its own.
        usb.Card(GetText(entry, "card", usb.card))
            .Serial(Get<std::string>(entry, "serial", ""))
            .Ids(Get<uint16_t>(entry, "vendor_id", usb.vendorId),
                 Get<uint16_t>(entry, "product_id", usb.productId))
            .Port(
                Get<std::string>(entry, "port", "1-" + std::to_string(world->cameras_.size() + 1)))
            .Nodes({Get<int>(entry, "node", static_cast<int>(world->cameras_.size()))})
            .StandardControls(Get<bool>(entry, "controls", true));
        // A second camera on a node would replace the first one in the system's node table.
        const int nodeNumber = usb.captureNodes.at(0);
        // The error points at the "node" key when one was written, and otherwise at the whole
        // camera entry.
        if (!nodes.insert(nodeNumber).second) {
            Refuse(entry["node"] ? entry["node"] : entry,
                   "node " + std::to_string(nodeNumber) + " belongs to an earlier camera");
        }

        Camera camera;
        // The device path follows the node number, so node 2 becomes /dev/video2.
        camera.devicePath = "/dev/video" + std::to_string(usb.captureNodes.at(0));
        if (maker) {
            MakerUsbCamera maker;
            maker.usb = usb;
            // Versions not given keep the defaults that the fresh MakerUsbCamera carries.
            maker.firmware = Version(entry["usb_firmware"], maker.firmware);
            maker.mcuFirmware = Version(entry["mcu_firmware"], maker.mcuFirmware);
            if (const YAML::Node chips = entry["chips"]) {
                CheckKeys(chips, {"mcu", "ap1302", "eeprom", "imu"});
                // Without a "chips" key, whatever MakerUsbCamera chooses is used. With one, mcu,
                // ap1302 and eeprom default to present and imu to absent.
                maker.Chips(Get<bool>(chips, "mcu", true), Get<bool>(chips, "ap1302", true),
                            Get<bool>(chips, "eeprom", true));
                maker.Imu(Get<bool>(chips, "imu", false));
            }
            // Each sensor is a pair whose first item must fit in a byte and whose second in
            // sixteen bits.
            for (const YAML::Node& sensor : entry["sensors"]) {
                maker.Sensor(Number<uint8_t>(sensor[0]), Number<uint16_t>(sensor[1]));
            }
            MakerUsbCameraWorld built = AddMakerUsbCamera(*world->system_, maker);
            camera.node = built.node;
            camera.bus = built.bus;
            camera.extensionUnit = built.extensionUnit;
            // Register keys name chips, and a chip the build left out has a null pointer here. It
            // is refused just like an unknown name.
            const std::map<std::string, std::shared_ptr<I2cRegisterMap>> named = {
                {"mcu", built.mcu},
                {"eeprom_low", built.eepromLow},
                {"eeprom_high", built.eepromHigh},
                {"imu", built.imu}};
            if (const YAML::Node registers = entry["registers"]) {
                for (const auto& item : registers) {
                    auto chip = named.find(item.first.as<std::string>());
                    if (chip == named.end() || !chip->second) {
                        Refuse(item.first,
                               "no such chip on this camera: " + item.first.as<std::string>());
                    }
                    FillRegisters(*chip->second, item.second);
                }
            }
            // Extra chips go on the camera's own bus. Unset fields default to address 0, two-byte
            // registers and fill 0.
            for (const YAML::Node& extra : entry["i2c_chips"]) {
                CheckKeys(extra, {"address", "register_bytes", "fill", "registers"});
                auto chip = std::make_shared<I2cRegisterMap>(
                    Get<unsigned>(extra, "register_bytes", 2), Get<uint8_t>(extra, "fill", 0));
                FillRegisters(*chip, extra["registers"]);
                built.bus->Attach(Get<uint8_t>(extra, "address", 0), chip);
                // The world keeps its own reference to each added chip.
                world->chips_.push_back(chip);
            }
            world->chips_.push_back(built.mcu);
            world->chips_.push_back(built.ap1302);
        } else {
            // These keys only make sense on maker cameras. A UVC camera rejects them instead of
            // ignoring them.
            if (entry["usb_firmware"] || entry["mcu_firmware"] || entry["chips"] ||
                entry["sensors"] || entry["registers"] || entry["i2c_chips"]) {
                Refuse(entry, "firmware, chips and registers belong to maker_usb cameras");
            }
            camera.node = AddUvcCamera(*world->system_, usb).Node(usb.captureNodes.at(0));
        }
        // Formats are added after the node exists, whichever camera kind built it.
        for (const SimV4L2Device::Format& format : Formats(entry["formats"])) {
            camera.node->AddFormat(format);
        }
        // Only cameras with a speed are also listed on the fake USB bus, using the port and IDs
        // already settled above.
        if (const YAML::Node speed = entry["speed"]) {
            world->usb_->AddDevice(usb.port, usb.vendorId, usb.productId, UsbSpeed(speed));
        }

        camera.source = SimVideoSource::ForDevice(camera.devicePath);
        const YAML::Node stream = entry["stream"];
        if (stream) {
            CheckKeys(stream, {"pattern", "counting", "corrupt_from", "end_after"});
        }
        // Without a stream section the values match the per-key defaults: pattern 0, counting
        // frames, and -1 passed for both fault settings.
        camera.source->SetPattern(stream ? Get<int>(stream, "pattern", 0) : 0);
        camera.source->SetCountingFrames(stream ? Get<bool>(stream, "counting", true) : true);
        camera.source->ScheduleFaults(stream ? Get<int64_t>(stream, "corrupt_from", -1) : -1,
                                      stream ? Get<int64_t>(stream, "end_after", -1) : -1);
        world->cameras_.push_back(camera);
    }

    for (const YAML::Node& entry : root["usb_devices"]) {
        CheckKeys(entry, {"location", "vendor_id", "product_id", "speed", "manufacturer", "product",
                          "serial", "fx3"});
        FakeUsb::Device device;
        // The location gives the bus before the dash and the port chain after it, split on dots:
        // "1-2.3" is bus 1 with ports [2, 3].
        const std::string location = Get<std::string>(entry, "location", "1-1");
        const std::size_t dash = location.find('-');
        if (dash == std::string::npos) {
            Refuse(entry, "a USB location looks like 1-2.3");
        }
        device.bus = static_cast<uint8_t>(std::stoi(location.substr(0, dash)));
        std::stringstream chain(location.substr(dash + 1));
        for (std::string port; std::getline(chain, port, '.');) {
            device.ports.push_back(static_cast<uint8_t>(std::stoi(port)));
        }
        // The address comes from the number of cameras, not from the device's own position in the
        // list.
        device.address = static_cast<uint8_t>(2 + world->cameras_.size());
        device.vendorId = Get<uint16_t>(entry, "vendor_id", 0);
        device.productId = Get<uint16_t>(entry, "product_id", 0);
        // A device with no speed is reported as high speed.
        device.speed = entry["speed"] ? UsbSpeed(entry["speed"]) : LIBUSB_SPEED_HIGH;
        device.manufacturer = Get<std::string>(entry, "manufacturer", "");
        device.product = Get<std::string>(entry, "product", "");
        device.serial = Get<std::string>(entry, "serial", "");
        if (const YAML::Node fx3 = entry["fx3"]) {
            // This runs before AddDevice, so the device is added already carrying the bridge model
            // and vendor ID.
            world->AddBridge(device, fx3);
        }
        world->usb_->AddDevice(device);
    }

    if (const YAML::Node graph = root["media_graph"]) {
        // Any value other than "imx95" is refused.
        if (graph.as<std::string>() != "imx95") {
            Refuse(graph, "media_graph must be imx95");
        }
        world->media_ = std::make_unique<Imx95CameraGraph>(*world->system_);
    }
    if (const YAML::Node mipi = root["mipi_camera"]) {
        // The MIPI camera must be alone: its world has no other camera and no media graph.
        if (root["media_graph"] || !world->cameras_.empty()) {
            Refuse(mipi, "a MIPI camera's world has no other cameras and no media graph");
        }
        world->AddMipiCamera(mipi);
    }
    return world;
}

void SimScenario::AddMipiCamera(const YAML::Node& entry) {
    CheckKeys(entry, {"product_name", "mcu_firmware", "formats", "registers"});
    // The board must exist before the layout can read its camera I2C bus from the board profile.
    board_ = std::make_unique<SimBoard>(*system_, "imx6s");
    MakerMipiCamera layout;
    // The MCU firmware falls back to whatever the layout already holds.
    layout.Bus(static_cast<uint8_t>(board_->Profile().cameraI2cBus))
        .Address(0x48)
        .McuFirmware(Version(entry["mcu_firmware"], layout.mcuFirmware));
    layout.subdevNumber = 0;  // where the i.MX6S lookup finds the sensor
    MakerMipiCameraWorld built = AddMakerMipiCamera(*board_, layout);

    // The boot-data header names the product; discovery takes the camera's name and type from it.
    KxHeaderV3 header{};
    // The header starts value-initialised, so every byte of productName past the copied text stays
    // zero.
    header.headerVersion = 3;
    header.sensorType = 0x0A43;  // AR0234, colour ('C')
    const std::string product = Get<std::string>(entry, "product_name", "ZEPM-AR0234");
    // Refusing a name that fills the whole field leaves room for at least one zero byte after the
    // copy.
    if (product.size() >= sizeof header.productName) {
        Refuse(entry["product_name"], "a product name has at most 63 characters");
    }
    std::copy(product.begin(), product.end(), header.productName);
    // Written into the MCU at 0x4000, where discovery reads the header from.
    built.mcu->SetRecord(0x4000, header);
    if (const YAML::Node registers = entry["registers"]) {
        // Only the MCU's registers can be given on this camera.
        CheckKeys(registers, {"mcu"});
        FillRegisters(*built.mcu, registers["mcu"]);
    }

    Camera camera;
    camera.devicePath = "/dev/video0";
    // The node is numbered 0 to match the /dev/video0 path above.
    camera.node = board_->AddCaptureNode(0);
    for (const SimV4L2Device::Format& format : Formats(entry["formats"])) {
        camera.node->AddFormat(format);
    }
    camera.source = SimVideoSource::ForDevice(camera.devicePath);
    camera.bus = built.bus;
    // With sensorControls set, RecordJson reports this camera's control writes from the sensor
    // instead of the capture node.
    camera.sensorControls = built.controls;
    cameras_.push_back(camera);
    chips_.push_back(built.mcu);
    chips_.push_back(built.ap1302);
    chips_.push_back(built.adapter);
}

void SimScenario::AddBridge(FakeUsb::Device& device, const YAML::Node& state) {
    // This setup runs only for the first bridge in a world. Later bridges reuse the folder and
    // environment.
    if (!bridgeImages_) {
        // A world with bridges names them, and the programmer image lies where the library
        // looks for it; the configuration read by an earlier world is forgotten.
        cyusb_forget_config();
        // Written into the simulated system so the library's read of the configuration finds these
        // devices.
        system_->WriteFile("/etc/cyusb.conf", kCyUsbConfig);
        bridgeImages_ = std::make_unique<TempDir>("kx-bridge-images");
        // The variable stays set for as long as bridgeRoot_ lives, which is the lifetime of the
        // world.
        bridgeRoot_ = std::make_unique<ScopedEnv>("CYUSB_ROOT", bridgeImages_->Path());
        std::filesystem::create_directories(*bridgeImages_ / "fx3_images");
        WriteBytes(*bridgeImages_ / "fx3_images/cyfxflashprog.img", ProgrammerImage());
    }
    // The state names the bridge's starting mode: two boot modes holding the programmer image, or
    // the programmer itself.
    const std::string name = state.as<std::string>();
    std::shared_ptr<SimFX3> bridge;
    if (name == "boot_loader") {
        bridge = std::make_shared<SimFX3>(ProgrammerImage());
    } else if (name == "sd3_boot") {
        bridge = std::make_shared<SimFX3>(ProgrammerImage(), SimFX3::kSD3BootId);
    } else if (name == "programmer") {
        bridge = std::make_shared<SimFX3>(SimFX3::Programmer());
    } else {
        Refuse(state, "fx3 must be boot_loader, sd3_boot or programmer");
    }
    // The vendor ID is overwritten to match the configuration. The product ID stays as the
    // scenario gave it.
    device.vendorId = 0x04B4;
    device.model = bridge;
    // The world keeps every bridge alongside the reference stored in the device.
    bridges_.push_back(bridge);
}

std::vector<uint8_t> SimScenario::ProgrammerImage() {
    // A single segment of 3000 pattern bytes loaded at 0x40000000, with its entry point at
    // 0x40000100.
    return FX3Image({{0x40000000, PatternBytes(3000, 9)}}, 0x40000100);
}

std::string SimScenario::RecordJson() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
    out.StartObject();
    out.Key("open_descriptors");
    out.Uint64(system_->OpenDeviceDescriptors());
    out.Key("live_source_elements");
    out.Int(SimVideoSource::LiveElementsTotal());
    out.Key("usb_open_contexts");
    out.Int(usb_->OpenContexts());
    out.Key("usb_transfers");
    out.Uint64(usb_->Transfers().size());
    out.Key("slept_ms");
    out.Int64(std::chrono::duration_cast<std::chrono::milliseconds>(clock_->TotalSlept()).count());
    // Media keys appear only when the scenario built a media graph.
    if (media_) {
        out.Key("media_link_setups");
        out.Uint64(media_->world.Media().LinkSetups().size());
        out.Key("media_routes");
        out.StartObject();
        // Gives the number of routes on the crossbar and CSI subdevices, keyed by those names.
        for (const auto& [node, subdevice] :
             {std::pair{"crossbar", media_->crossbarNode}, std::pair{"csi", media_->csiNode}}) {
            out.Key(node);
            out.Uint64(subdevice->Routes().size());
        }
        out.EndObject();
    }
    out.Key("cameras");
    out.StartArray();
    for (const Camera& camera : cameras_) {
        out.StartObject();
        out.Key("node");
        out.String(camera.devicePath.c_str());
        out.Key("opened");
        out.Int(system_->OpenCount(camera.devicePath));
        out.Key("most_open");
        out.Int(system_->MostOpenAtOnce(camera.devicePath));
        out.Key("frames_produced");
        out.Uint64(camera.source->FramesProduced());
        out.Key("live_elements");
        out.Int(camera.source->LiveElements());
        out.Key("control_writes");
        out.StartArray();
        // MIPI cameras record writes in their sensor controls. Every other camera records them on
        // the capture node.
        if (camera.sensorControls) {
            for (const SimSensorControls::Write& write : camera.sensorControls->Writes()) {
                out.StartArray();
                out.Uint(write.id);
                out.Int(write.value);
                out.EndArray();
            }
        } else {
            for (const auto& write : camera.node->ControlWrites()) {
                out.StartArray();
                out.Uint(write.id);
                out.Int(write.value);
                out.EndArray();
            }
        }
        out.EndArray();
        out.Key("extension_unit");
        out.StartArray();
        for (const auto& query : camera.node->ExtensionUnitQueries()) {
            out.StartObject();
            out.Key("unit");
            out.Uint(query.unit);
            out.Key("selector");
            out.Uint(query.selector);
            out.Key("query");
            out.Uint(query.query);
            out.Key("data");
            // Query payloads are written as text through Hex, not as JSON arrays.
            out.String(Hex(query.data).c_str());
            out.EndObject();
        }
        out.EndArray();
        out.Key("i2c");
        out.StartArray();
        // Only cameras with an I2C bus list messages, so a UVC camera's "i2c" array is always
        // empty.
        if (camera.bus) {
            for (const I2cBus::Message& message : camera.bus->Messages()) {
                out.StartObject();
                out.Key("address");
                out.Uint(message.address);
                out.Key("read");
                out.Bool(message.read);
                out.Key("bytes");
                out.String(Hex(message.bytes).c_str());
                out.Key("acknowledged");
                out.Bool(message.acknowledged);
                out.EndObject();
            }
        }
        out.EndArray();
        out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    // The buffer is returned as a string copy before it goes out of scope.
    return buffer.GetString();
}

}  // namespace sim
