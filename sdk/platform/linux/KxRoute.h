#pragma once

#include <string>
#include <vector>

// One enabled route of one sub-device: the stream enters at (srcPad, srcStream) and leaves at
// (dstPad, dstStream).
struct KxMediaRoute {
    std::string subdevPath;
    int srcPad = 0;
    int srcStream = 0;
    int dstPad = 0;
    int dstStream = 0;
};

// One media link to enable between two entities of a media device.
struct KxMediaLink {
    std::string mediaDevicePath;
    int srcEntityId = 0;
    int srcPad = 0;
    int dstEntityId = 0;
    int dstPad = 0;
};

// A set of media routes and links read from a YAML route file. Handed to the application as an
// opaque std::shared_ptr<KxRoute> and back again unchanged.
class KxRoute {
public:
    std::string yamlPath;
    std::vector<KxMediaRoute> mediaRoutes;
    std::vector<KxMediaLink> mediaLinks;
};
