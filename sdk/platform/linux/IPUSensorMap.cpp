/*
 * Builds the map from a camera's sensor key to its sensor's index in the camera XML. IPUSensorPart
 * cuts each "Sensor" name down to its lower-cased "zeps-" part, and IPUVideoNodeBus takes a bus
 * number from each "zeps" video node of that sensor. Each pair becomes a key "part-bus".
 * ParseIPUSensorMap only parses the text and hands the document on, and `map` is added to, never
 * cleared.
 */
#include "platform/linux/IPUSensorMap.h"

#include <pugixml.hpp>

#include <cctype>
#include <charconv>

namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Only ASCII letters and digits count, whatever the locale.
bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string IPUSensorPart(std::string_view sensorName) {
    std::string name(sensorName);
    for (char& c : name) {
        c = Lower(c);
    }
    // The leftmost "zeps-" followed by at least one letter or digit, taken with all of them.
    constexpr std::string_view kPrefix = "zeps-";
    // An empty match does not end the search: "zeps--zeps-a1" fails at 0, then a search from byte
    // 1 finds 6 and returns "zeps-a1".
    for (std::size_t at = name.find(kPrefix); at != std::string::npos;
         at = name.find(kPrefix, at + 1)) {
        std::size_t end = at + kPrefix.size();
        while (end < name.size() && IsAlnum(name[end])) {
            ++end;
        }
        if (end > at + kPrefix.size()) {
            return name.substr(at, end - at);
        }
    }
    return {};
}

int IPUVideoNodeBus(std::string_view nodeName) {
    std::size_t dash = nodeName.find('-');
    if (dash == std::string_view::npos || dash == 0) {
        return -1;
    }
    std::size_t begin = dash;
    // Steps back over the digits before the dash. In "zeps 12-0048" the dash is at 7 and begin
    // stops at 5, so from_chars reads "12". A first dash after a non-digit, as in "zeps-a 3-0010",
    // gives -1.
    while (begin > 0 && nodeName[begin - 1] >= '0' && nodeName[begin - 1] <= '9') {
        --begin;
    }
    if (begin == dash) {
        return -1;
    }
    int bus = -1;
    auto [end, error] = std::from_chars(nodeName.data() + begin, nodeName.data() + dash, bus);
    if (error != std::errc() || end != nodeName.data() + dash) {
        return -1;
    }
    return bus;
}

void AddIPUSensorKeys(const pugi::xml_document& document, std::map<std::string, int>& map) {
    int index = 0;
    for (pugi::xml_node sensor : document.child("CameraSettings").children("Sensor")) {
        std::string part = IPUSensorPart(sensor.attribute("name").as_string());
        if (!part.empty()) {
            for (pugi::xml_node node : sensor.child("MediaCtlConfig").children("videonode")) {
                std::string_view name = node.attribute("name").as_string();
                if (name.find("zeps") == std::string_view::npos) {
                    continue;
                }
                int bus = IPUVideoNodeBus(name);
                if (bus >= 0) {
                    map[part + "-" + std::to_string(bus)] = index;
                }
            }
        }
        // Counts every Sensor, with or without a sensor part, so the index is the element's
        // position.
        ++index;
    }
}

bool ParseIPUSensorMap(std::string_view xml, std::map<std::string, int>& map) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size())) {
        return false;
    }
    AddIPUSensorKeys(document, map);
    return true;
}
