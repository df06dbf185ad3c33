#include "core/KxLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/details/fmt_helper.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
// The compiled spdlog library carries base_sink for std::mutex only (used from there); the
// callback sink needs it for std::recursive_mutex as well.
extern template class spdlog::sinks::base_sink<std::mutex>;
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

constexpr const char* kLoggerName = "Kestro";
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v";

// The logger's state lives in one object that is created on first use and never destroyed:
// objects destroyed while the library unloads (the camera manager among them) may still log,
// and must not find the logger already gone.
struct LoggerState {
    std::shared_ptr<spdlog::logger> logger;  // accessed only through atomic load/store
    std::mutex loggerMutex;
    KX_LOG_LEVEL level = KX_LOG_LEVEL::KX_LOG_LEVEL_INFO;
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::sink_ptr fileSink;
    spdlog::sink_ptr callbackSink;
    KxLogCallback callback = nullptr;
    void* callbackUserData = nullptr;
    std::mutex callbackMutex;
};

LoggerState& State() {
    static LoggerState* state = new LoggerState;
    return *state;
}

KX_LOG_LEVEL ClampedLevel(int level) {
    return static_cast<unsigned>(level) > 6u ? KX_LOG_LEVEL::KX_LOG_LEVEL_INFO
                                             : static_cast<KX_LOG_LEVEL>(level);
}

// Set while this thread runs the application's callback. A line the callback logs (directly or
// through an interface function) still reaches the console and the file, but is not handed to the
// callback again: that would recurse, and the callback runs under the sink's lock.
thread_local bool insideCallback = false;

// Hands each formatted line to the application's callback. The lock is recursive so that a line
// logged from inside the callback can pass through this sink on the same thread instead of
// waiting for a lock that thread already holds; other threads still wait their turn.
class KxCallbackSink final : public spdlog::sinks::base_sink<std::recursive_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (insideCallback) {
            return;
        }
        spdlog::memory_buf_t formatted;  // 250 bytes on the stack, grows only for longer lines
        formatter_->format(msg, formatted);
        std::size_t length = formatted.size();
        while (length > 0 && (formatted[length - 1] == '\n' || formatted[length - 1] == '\r')) {
            --length;
        }
        KxLogger::DispatchCallback(ClampedLevel(static_cast<int>(msg.level)),
                                   std::string(formatted.data(), length));
    }
    void flush_() override {}
};

// Proves that the folder accepts new files without touching any file already in it.
void ProbeWritable(const std::string& directory) {
    std::string probe = directory + "/.kslog-probe-XXXXXX";
    int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("Log folder is not writable: " + directory);
    }
    ::close(fd);
    std::filesystem::remove(probe);
}

}  // namespace

KxLogger::KxLogger() {
    (void)GetLogger();
}

std::shared_ptr<spdlog::logger> KxLogger::LoadLogger() {
    return std::atomic_load(&State().logger);
}

void KxLogger::StoreLogger(const std::shared_ptr<spdlog::logger>& logger) {
    std::atomic_store(&State().logger, logger);
}

std::shared_ptr<spdlog::logger> KxLogger::GetLogger() {
    std::shared_ptr<spdlog::logger> logger = LoadLogger();
    if (logger) {
        return logger;
    }
    std::lock_guard<std::mutex> lock(State().loggerMutex);
    logger = LoadLogger();
    if (!logger) {
        RecreateLogger();
        logger = LoadLogger();
    }
    return logger;
}

spdlog::level::level_enum KxLogger::EffectiveLevel(KX_LOG_LEVEL level) {
    return static_cast<spdlog::level::level_enum>(ClampedLevel(static_cast<int>(level)));
}

void KxLogger::RecreateLogger() {
    LoggerState& state = State();
    state.sinks.clear();
    spdlog::drop(kLoggerName);
    if (state.fileSink) {
        state.sinks.push_back(state.fileSink);
    }
    state.sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>());
    if (!state.callbackSink) {
        state.callbackSink = std::make_shared<KxCallbackSink>();
    }
    state.sinks.push_back(state.callbackSink);

    auto logger =
        std::make_shared<spdlog::logger>(kLoggerName, state.sinks.begin(), state.sinks.end());
    logger->flush_on(spdlog::level::info);
    logger->set_level(EffectiveLevel(state.level));
    logger->set_pattern(kPattern, spdlog::pattern_time_type::local);
    StoreLogger(logger);
}

void KxLogger::SetLogLevel(KX_LOG_LEVEL level) {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.loggerMutex);
    state.level = level;
    if (std::shared_ptr<spdlog::logger> logger = LoadLogger()) {
        logger->set_level(EffectiveLevel(level));
    }
}

KX_LOG_LEVEL KxLogger::GetLogLevel() {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.loggerMutex);
    return state.level;
}

void KxLogger::SetLogCallback(KxLogCallback callback, void* userData) {
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.callbackMutex);
    state.callback = callback;
    state.callbackUserData = userData;
}

void KxLogger::ClearLogCallback() {
    SetLogCallback(nullptr, nullptr);
}

void KxLogger::DispatchCallback(KX_LOG_LEVEL level, const std::string& text) {
    LoggerState& state = State();
    KxLogCallback callback;
    void* userData;
    {
        std::lock_guard<std::mutex> lock(state.callbackMutex);
        callback = state.callback;
        userData = state.callbackUserData;
    }
    if (callback == nullptr || insideCallback) {
        return;
    }
    struct Guard {
        Guard() { insideCallback = true; }
        ~Guard() { insideCallback = false; }
    } guard;
    callback(level, text.c_str(), userData);
}

void KxLogger::SetLogFile(const std::string& directory, std::size_t maxSize, std::size_t maxFiles) {
    std::error_code error;
    if (!std::filesystem::exists(directory, error)) {
        std::filesystem::create_directories(directory, error);
        if (error) {
            throw std::runtime_error("Failed to create log folder: " + directory);
        }
    }
    ProbeWritable(directory);
    auto fileSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        directory + "/kslog.log", maxSize, maxFiles, false);
    LoggerState& state = State();
    std::lock_guard<std::mutex> lock(state.loggerMutex);
    state.fileSink = fileSink;
    RecreateLogger();
}
