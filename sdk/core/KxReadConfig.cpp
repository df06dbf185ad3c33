/*
 * Locates configuration files and parses the key-value format of "KxConfig.conf". GetConfigPath
 * turns a type into an ordered list of candidate paths, and CheckConfigFile picks the first of
 * them that exists as a regular file. ReadConfigFile merges that file's sections into a ConfigMap,
 * using split to cut each value list at commas.
 */
#include "core/KxReadConfig.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/KxLogger.h"
#include "platform/linux/SystemCalls.h"

namespace {

std::string FileNameForType(const std::string& type) {
    if (type == "KxConfig") {
        return "KxConfig.conf";
    }
    if (type == "KxExposure") {
        return "KxExposure.yaml";
    }
    if (type == "KxBSLMode") {
        return "KxBSLMode.yaml";
    }
    // An empty name is what GetConfigPath treats as an unknown type.
    return {};
}

}  // namespace

std::vector<std::string> KxReadConfig::GetConfigPath(std::string type) {
    std::string fileName = FileNameForType(type);
    if (fileName.empty()) {
        KxLogger::warn("Unknown config type: {}", type);
        return {};
    }
    std::vector<std::string> candidates;
    // When set, the environment's folder is tried first, then the working directory's config
    // folder, then the working directory itself, then the system folder.
    if (const char* directory = std::getenv("KESTROSDK_CONFIG_PATH")) {
        candidates.push_back(std::string(directory) + "/" + fileName);
    }
    candidates.push_back("config/" + fileName);
    candidates.push_back(fileName);
    candidates.push_back(SystemPath("/usr/share/kestrosdk/") + fileName);
    return candidates;
}

std::string KxReadConfig::CheckConfigFile(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        std::error_code error;
        // A candidate whose check reports an error is skipped as if it were absent, rather than
        // throwing.
        if (std::filesystem::exists(candidate, error) && !error &&
            std::filesystem::is_regular_file(candidate, error) && !error) {
            return candidate;
        }
    }
    std::string joined;
    for (const std::string& candidate : candidates) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += candidate;
    }
    KxLogger::error("Config file not found at: {}", joined);
    return {};
}

int KxReadConfig::ReadConfigFile(std::string& path, ConfigMap& configMap) {
    if (!std::filesystem::exists(path)) {
        KxLogger::error("Failed to get Config file");
        return -1;
    }
    std::ifstream file(path);
    if (!file.is_open()) {
        KxLogger::error("Failed to open the Config file");
        return -1;
    }
    static constexpr std::string_view kAssign = " = ";
    std::string section;
    std::string line;
    while (std::getline(file, line)) {
        // Lines starting with '/' are comments, and keys seen before any section header go under
        // the empty section name.
        if (line.empty() || line.front() == '/') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Only " = " with both spaces separates a key from its values: "gain=1" is skipped, and
        // "gain = " yields no items and creates no key.
        std::size_t assign = line.find(kAssign);
        if (assign == std::string::npos) {
            continue;
        }
        std::vector<std::string> items = split(line.substr(assign + kAssign.size()), ',');
        if (items.empty()) {
            continue;
        }
        // Repeated keys append: "gain = 1,2" and later "gain = 3" under [cam] leave
        // configMap["cam"]["gain"] holding 1, 2 and 3.
        std::vector<std::string>& values = configMap[section][line.substr(0, assign)];
        values.insert(values.end(), items.begin(), items.end());
    }
    KxLogger::debug("Success to get the Config Map");
    return 0;
}

std::vector<std::string> KxReadConfig::split(std::string text, char delimiter) {
    std::vector<std::string> items;
    std::istringstream stream(text);
    std::string item;
    // Spaces are kept, so "1, 2" gives "1" and " 2"; a leading comma gives an empty first item.
    while (std::getline(stream, item, delimiter)) {
        items.push_back(item);
    }
    return items;
}
