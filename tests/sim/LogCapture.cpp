/*
 * Installs a log callback that records each formatted line with its level and its message part. On
 * destruction it clears the callback and restores the earlier log level. The callback appends
 * under the mutex and then runs any registered action after releasing it, so the action may call
 * the capture's own readers. Entries, Messages, Count and Empty call KxLogger::AwaitCallbackLines
 * before locking, and Texts and Contains reach it through them.
 */
#include "sim/LogCapture.h"

#include "core/KxLogger.h"

namespace sim {

LogCapture::LogCapture(std::optional<KX_LOG_LEVEL> level) {
    // The old level is saved only when a level is given, so the destructor restores it only in
    // that case.
    if (level) {
        previousLevel_ = KxLogger::GetLogLevel();
        KxSetLogLevel(*level);
    }
    KxSetLogCallback(&LogCapture::Callback, this);
}

LogCapture::~LogCapture() {
    KxClearLogCallback();
    if (previousLevel_) {
        KxSetLogLevel(*previousLevel_);
    }
}

void LogCapture::Callback(KX_LOG_LEVEL level, const char* line, void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::string text = line;
    // "[date time] [level] message": the message starts after the second "] ".
    std::string message = text;
    // Example: "[t] [info] hello" has its first "] " at index 2 and its second at 9, so message is
    // "hello". A line with fewer than two such markers is kept whole as its message.
    std::size_t first = text.find("] ");
    if (first != std::string::npos) {
        std::size_t second = text.find("] ", first + 2);
        if (second != std::string::npos) {
            message = text.substr(second + 2);
        }
    }
    // The action is copied out under the lock and run after the lock is released, so an action
    // that calls Messages or Count can take the mutex again.
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->entries_.push_back({level, std::move(text), std::move(message)});
        action = capture->action_;
    }
    if (action) {
        action();
    }
}

std::vector<LogCapture::Entry> LogCapture::Entries() const {
    KxLogger::AwaitCallbackLines();
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::Messages() const {
    KxLogger::AwaitCallbackLines();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> messages;
    for (const Entry& entry : entries_) {
        messages.push_back(entry.message);
    }
    return messages;
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> texts;
    for (const std::string& message : Messages()) {
        // "[function][line] text"
        std::size_t close = message.find("][");
        // Example: in "[Open][42] ready", close is 5 and end is 9, and only digits lie between
        // them, so the text is "ready". A message kept unchanged is one without a leading '[',
        // with nothing between "][" and "] ", or with a non-digit there.
        std::size_t end = close == std::string::npos ? close : message.find("] ", close + 2);
        bool prefixed = !message.empty() && message.front() == '[' && end != std::string::npos &&
                        end > close + 2 &&
                        message.find_first_not_of("0123456789", close + 2) == end;
        texts.push_back(prefixed ? message.substr(end + 2) : message);
    }
    return texts;
}

bool LogCapture::Contains(const std::string& text) const {
    return Count(text) > 0;
}

int LogCapture::Count(const std::string& text) const {
    KxLogger::AwaitCallbackLines();
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const Entry& entry : entries_) {
        if (entry.message.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

bool LogCapture::Empty() const {
    KxLogger::AwaitCallbackLines();
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.empty();
}

// Unlike the readers, Clear does not call AwaitCallbackLines first.
void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

void LogCapture::CallFromCallback(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
}

}  // namespace sim
