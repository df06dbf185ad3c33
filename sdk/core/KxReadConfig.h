#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// Section name -> key -> values in file order.
using ConfigMap =
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>>;

// Finds the library's configuration files and reads "KxConfig.conf". Holds no state: callers
// make a local instance; nothing is cached.
class KxReadConfig {
public:
    // Candidate paths for a configuration type ("KxConfig", "KxExposure", "KxBSLMode") in look-up
    // order; empty (with a warning) for any other type.
    std::vector<std::string> GetConfigPath(std::string type);
    // The first candidate that is an existing regular file; empty (with an error) when none is.
    std::string CheckConfigFile(const std::vector<std::string>& candidates);
    // Adds the file's sections, keys and values to `configMap`; 0 or -1.
    int ReadConfigFile(std::string& path, ConfigMap& configMap);
    // The items between delimiters; a trailing delimiter adds no empty item.
    std::vector<std::string> split(std::string text, char delimiter);
};
