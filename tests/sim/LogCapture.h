#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KestroSDK.h"

namespace sim {

// Collects the library's log lines through its own log callback for the capture's lifetime. The
// readers first wait for the lines logged so far, which another thread may still be handing on.
class LogCapture {
public:
    struct Entry {
        KX_LOG_LEVEL level;
        std::string line;     // the complete formatted line
        std::string message;  // the text after the "[time] [level] " prefix
    };

    // With a level, the logger runs at that level for the capture's lifetime (debug and trace
    // messages are dropped at the default level).
    explicit LogCapture(std::optional<KX_LOG_LEVEL> level = std::nullopt);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> Entries() const;
    std::vector<std::string> Messages() const;
    // The messages without their leading "[function][line] " part, where they have one.
    std::vector<std::string> Texts() const;
    // Whether some message contains `text`.
    bool Contains(const std::string& text) const;
    // How many messages contain `text`.
    int Count(const std::string& text) const;
    bool Empty() const;
    void Clear();
    // Runs `action` inside the callback after each line is recorded, on the logging thread, as an
    // application's callback would run its own work there.
    void CallFromCallback(std::function<void()> action);

private:
    static void Callback(KX_LOG_LEVEL level, const char* line, void* self);

    std::optional<KX_LOG_LEVEL> previousLevel_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::function<void()> action_;
};

}  // namespace sim
