#include "sim/LogCapture.h"

namespace sim {

LogCapture::LogCapture() {
    KxSetLogCallback(&LogCapture::Callback, this);
}

LogCapture::~LogCapture() {
    KxClearLogCallback();
}

void LogCapture::Callback(KX_LOG_LEVEL level, const char* line, void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::string text = line;
    // "[date time] [level] message": the message starts after the second "] ".
    std::string message = text;
    std::size_t first = text.find("] ");
    if (first != std::string::npos) {
        std::size_t second = text.find("] ", first + 2);
        if (second != std::string::npos) {
            message = text.substr(second + 2);
        }
    }
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->entries_.push_back({level, std::move(text), std::move(message)});
}

std::vector<LogCapture::Entry> LogCapture::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> messages;
    for (const Entry& entry : entries_) {
        messages.push_back(entry.message);
    }
    return messages;
}

bool LogCapture::Contains(const std::string& text) const {
    return Count(text) > 0;
}

int LogCapture::Count(const std::string& text) const {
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
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.empty();
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace sim
