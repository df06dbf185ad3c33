#include "core/KxLogger.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/KxLogCallbackQueue.h"

namespace {

constexpr const char* kLoggerName = "Kestro";
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v";

// Writes through `inner` under `mutex`, which fork() waits for: a forked child then finds no line
// half written by a thread it does not have, and the inner sink's own lock free.
class ForkGuardedSink final : public spdlog::sinks::sink {
public:
    ForkGuardedSink(spdlog::sink_ptr inner, std::mutex& mutex)
        : inner_(std::move(inner)), mutex_(mutex) {}
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard<std::mutex> lock(mutex_);
        inner_->log(msg);
    }
    void flush() override {
        std::lock_guard<std::mutex> lock(mutex_);
        inner_->flush();
    }
    void set_pattern(const std::string& pattern) override {
        std::lock_guard<std::mutex> lock(mutex_);
        inner_->set_pattern(pattern);
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        std::lock_guard<std::mutex> lock(mutex_);
        inner_->set_formatter(std::move(formatter));
    }

private:
    spdlog::sink_ptr inner_;
    std::mutex& mutex_;
};

// The logger's state lives in one object that is created on first use and never destroyed:
// objects destroyed while the program ends (camera handles it still holds) may still log, and
// must not find the logger already gone.
struct LoggerState {
    std::shared_ptr<spdlog::logger> logger;  // accessed only through atomic load/store
    std::mutex loggerMutex;
    KX_LOG_LEVEL level = KX_LOG_LEVEL::KX_LOG_LEVEL_INFO;
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::sink_ptr fileSink;
    spdlog::sink_ptr callbackSink;
    // Held while a line is written to the console or to a log file (every console sink shares
    // the logging library's one console lock, so they share this one too).
    std::mutex consoleMutex;
    std::mutex fileMutex;
    // The standard library guards atomic shared-pointer access with a lock of its own, chosen by
    // the pointer's address; held across fork(), so a child's first load does not wait for it.
    std::optional<std::_Sp_locker> loggerPointerLock;
};

KX_LOG_LEVEL ClampedLevel(int level) {
    return static_cast<unsigned>(level) > 6u ? KX_LOG_LEVEL::KX_LOG_LEVEL_INFO
                                             : static_cast<KX_LOG_LEVEL>(level);
}

void LockForFork();
void UnlockAfterFork();

LoggerState& State() {
    static LoggerState* state = [] {
        auto* created = new LoggerState;
        // Fork handlers run their preparations last registered first: the callback queue's lock,
        // which the logger's locks come before, is taken after them.
        (void)KxLogCallbackQueue::Instance();
        ::pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
        return created;
    }();
    return *state;
}

// Every lock the logger writes under is held across fork(), in the order the logger takes them,
// so the child's logger is whole and its locks free.
void LockForFork() {
    LoggerState& state = State();
    state.loggerMutex.lock();
    state.fileMutex.lock();
    state.consoleMutex.lock();
    state.loggerPointerLock.emplace(&state.logger);
}

void UnlockAfterFork() {
    LoggerState& state = State();
    state.loggerPointerLock.reset();
    state.consoleMutex.unlock();
    state.fileMutex.unlock();
    state.loggerMutex.unlock();
}

// Hands each formatted line to the application's callback through the queue.
class KxCallbackSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        KxLogCallbackQueue::Instance().Submit(msg);
    }
    void flush() override {}
    void set_pattern(const std::string& pattern) override {
        set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        KxLogCallbackQueue::Instance().SetFormatter(std::move(formatter));
    }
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
    // The logger is kept out of the logging library's registry: that is destroyed when the
    // program ends, while threads may still be setting a log file.
    state.sinks.clear();
    if (state.fileSink) {
        state.sinks.push_back(state.fileSink);
    }
    state.sinks.push_back(std::make_shared<ForkGuardedSink>(
        std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(), state.consoleMutex));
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
    KxLogCallbackQueue::Instance().Replace(callback, userData);
}

void KxLogger::ClearLogCallback() {
    SetLogCallback(nullptr, nullptr);
}

void KxLogger::AwaitCallbackLines() {
    KxLogCallbackQueue::Instance().AwaitLinesLoggedBefore();
}

std::size_t KxLogger::LinesWaitingForCallback() {
    return KxLogCallbackQueue::Instance().Waiting();
}

KxLibraryLockScope::KxLibraryLockScope() {
    KxLogCallbackQueue::LibraryLockTaken();
}

KxLibraryLockScope::~KxLibraryLockScope() {
    KxLogCallbackQueue::Instance().LibraryLockReleased();
}

KxStreamingThreadScope::KxStreamingThreadScope() {
    KxLogCallbackQueue::StreamingThreadEntered();
}

KxStreamingThreadScope::~KxStreamingThreadScope() {
    KxLogCallbackQueue::StreamingThreadLeft();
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
    LoggerState& state = State();
    auto fileSink =
        std::make_shared<ForkGuardedSink>(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                                              directory + "/kslog.log", maxSize, maxFiles, false),
                                          state.fileMutex);
    std::lock_guard<std::mutex> lock(state.loggerMutex);
    state.fileSink = fileSink;
    RecreateLogger();
}
