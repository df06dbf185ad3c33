// Fuzzes the MIPI enumeration's reading of sensor sub-device names from sysfs: the name files of
// the i.MX6S lookup (any bytes, lines of any length, several files) and the name file of an
// active route's sensor. The lookups either fill the I2C fields or leave them; a client name
// whose address part is a single character ends the active lookup with std::out_of_range, which
// the enumeration catches. Memory errors and any other escaping exception are findings.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/KxReadConfig.h"
#include "platform/linux/KxMIPIEnumeratorV4L2.h"
#include "platform/linux/SystemCalls.h"
#include "FuzzScratch.h"

namespace {

namespace fs = std::filesystem;

// A private system root with the class folder of the sub-devices.
const fs::path& Root() {
    static const fs::path root = [] {
        SetSystemRoot(kxfuzz::ScratchFolder());
        return fs::path(kxfuzz::ScratchFolder());
    }();
    return root;
}

void WriteName(int number, const std::string& text) {
    const fs::path folder =
        Root() / "sys/class/video4linux" / ("v4l-subdev" + std::to_string(number));
    fs::create_directories(folder);
    std::ofstream(folder / "name", std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Root();
    fs::remove_all(Root() / "sys");
    // Up to three files, split at 0xFF bytes.
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (int number = 0; number < 3 && start <= input.size(); ++number) {
        std::size_t end = input.find('\xFF', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        WriteName(number, input.substr(start, end - start));
        start = end + 1;
    }

    ConfigMap config;
    KxMIPIEnumeratorV4L2 enumerator(config);
    cameraInfo info;
    enumerator.GetIMX6SMIPIProductInfo(info);

    cameraInfo active;
    active.sensorEntityName = "/dev/v4l-subdev1";
    try {
        enumerator.GetActiveNodeMIPIProductInfo(active);
    } catch (const std::out_of_range&) {
    }
    return 0;
}
