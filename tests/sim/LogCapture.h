#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "KestroSDK.h"

namespace sim {

// Collects the library's log lines through its own log callback for the capture's lifetime.
class LogCapture {
public:
    struct Entry {
        KX_LOG_LEVEL level;
        std::string line;     // the complete formatted line
        std::string message;  // the text after the "[time] [level] " prefix
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> Entries() const;
    std::vector<std::string> Messages() const;
    // Whether some message contains `text`.
    bool Contains(const std::string& text) const;
    // How many messages contain `text`.
    int Count(const std::string& text) const;
    bool Empty() const;
    void Clear();

private:
    static void Callback(KX_LOG_LEVEL level, const char* line, void* self);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace sim
