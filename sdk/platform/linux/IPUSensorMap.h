#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

// The Intel IPU camera configuration names each sensor and its video nodes; a camera finds its
// sensor's index there by a key of the sensor part of its name and its I2C bus ("zeps-ar0234-2").

// Adds the keys of every "Sensor" of the document's "CameraSettings" to `map`, each with the
// sensor's position among the "Sensor" elements; a later sensor with the same key wins.
void AddIPUSensorKeys(const pugi::xml_document& document, std::map<std::string, int>& map);

// The same from XML text; false when the text does not parse.
bool ParseIPUSensorMap(std::string_view xml, std::map<std::string, int>& map);

// The sensor part of a sensor name: "zeps-" and the letters and digits after it, lower-cased;
// empty when the name holds none.
std::string IPUSensorPart(std::string_view sensorName);

// The I2C bus of a video node name ("zeps 12-0048" gives 12): the digits just before the first
// '-'; -1 when there are none or the number is out of range.
int IPUVideoNodeBus(std::string_view nodeName);
