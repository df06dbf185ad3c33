#include "firmware/KxCyUsbConfig.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

// Splits one line piece as successive strtok calls would: each call may use other separators, and
// the character that ends a token is consumed with it.
class Tokens {
public:
    explicit Tokens(std::string_view line) : line_(line) {}

    // The next token; empty when none is left. `end` receives the offset just past the token.
    std::string_view Next(std::string_view separators, std::size_t* end = nullptr) {
        std::size_t start = line_.find_first_not_of(separators, position_);
        if (start == std::string_view::npos) {
            position_ = line_.size();
            return {};
        }
        std::size_t stop = line_.find_first_of(separators, start);
        if (stop == std::string_view::npos) {
            stop = line_.size();
        }
        position_ = stop == line_.size() ? stop : stop + 1;
        if (end != nullptr) {
            *end = stop;
        }
        return line_.substr(start, stop - start);
    }

private:
    std::string_view line_;
    std::size_t position_ = 0;
};

bool Skipped(std::string_view line) {
    return line.empty() || line[0] == '\n' || line[0] == '#' ||
           line.find_first_not_of(" \t\n") == std::string_view::npos;
}

uint16_t HexId(std::string_view token) {
    const std::string text(token);
    return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace

bool KxCyUsbConfig::Read(const std::string& text, std::string& badLine) {
    std::vector<Device> devices = devices_;
    std::string logFile = logFile_;
    std::string pidFile = pidFile_;
    bool inList = false;

    std::size_t at = 0;
    while (at < text.size() && devices.size() < kMaxDevices) {
        // One piece as a line buffer of kLineBuffer bytes takes it: up to and including the line
        // end, at most kLineBuffer - 1 characters; a NUL byte ends the text the piece holds.
        std::size_t length = std::min(kLineBuffer - 1, text.size() - at);
        const std::size_t newline = text.find('\n', at);
        if (newline != std::string::npos && newline - at < length) {
            length = newline - at + 1;
        }
        std::string_view line(text.data() + at, length);
        at += length;
        line = line.substr(0, line.find('\0'));
        if (Skipped(line)) {
            continue;
        }
        if (inList) {
            Tokens closing(line);
            if (closing.Next(" \t\n") == "</VPD>") {
                inList = false;
                continue;
            }
            Tokens fields(line);
            const std::string_view vendor = fields.Next(" \t");
            const std::string_view product = fields.Next(" \t");
            const std::string_view description = fields.Next(" \t\n");
            if (description.empty()) {
                continue;  // fewer than three fields: not a device line
            }
            devices.push_back({HexId(vendor), HexId(product),
                               std::string(description.substr(0, kDescriptionLength))});
            continue;
        }
        Tokens tokens(line);
        std::size_t wordEnd = 0;
        const std::string_view word = tokens.Next(" =\t\n", &wordEnd);
        if (word == "LogFile" || word == "PIDFile") {
            const std::string_view value = tokens.Next(" \t\n");
            if (!value.empty() && value.size() < kPathBuffer) {
                (word == "LogFile" ? logFile : pidFile) = std::string(value);
            }
            continue;
        }
        if (word == "<VPD>") {
            inList = true;
            continue;
        }
        badLine = word.empty() ? std::string(line.substr(0, line.find('\n')))
                               : std::string(line.substr(0, wordEnd));
        return false;
    }
    devices_ = std::move(devices);
    logFile_ = std::move(logFile);
    pidFile_ = std::move(pidFile);
    return true;
}
