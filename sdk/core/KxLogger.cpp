#include "core/KxLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

constexpr const char* kLoggerName = "Kestro";
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v";

struct PendingLine {
    KX_LOG_LEVEL level;
    std::string text;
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

    // The application's callback and the lines waiting for it, all guarded by callbackMutex,
    // which is never held while the callback runs. One thread at a time has the turn at handing
    // lines on; it takes the lines of every thread, in the order they were logged.
    KxLogCallback callback = nullptr;
    void* callbackUserData = nullptr;
    std::mutex callbackMutex;
    std::condition_variable callbackProgress;  // a line was handed on, or the turn ended
    std::deque<PendingLine> pendingLines;
    std::uint64_t linesQueued = 0;          // since the start
    std::uint64_t linesHandedOn = 0;        // since the start; the rest are waiting or in a call
    bool handingOn = false;                 // some thread has the turn
    int replacementsWaiting = 0;            // KxSetLogCallback calls waiting for the turn
    std::atomic<bool> linesWaiting{false};  // pendingLines is not empty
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
// callback again: that would recurse.
thread_local bool insideCallback = false;

// How many of the library's own locks this thread holds (see KxLibraryLockScope).
thread_local int libraryLocksHeld = 0;

// This thread's turn at handing lines on, for the object's lifetime; the caller holds
// callbackMutex, and no other thread has the turn.
class HandingTurn {
public:
    explicit HandingTurn(LoggerState& state) : state_(state) { state_.handingOn = true; }
    ~HandingTurn() {
        state_.handingOn = false;
        state_.callbackProgress.notify_all();
    }
    HandingTurn(const HandingTurn&) = delete;
    HandingTurn& operator=(const HandingTurn&) = delete;

private:
    LoggerState& state_;
};

// Calls the callback set now with the first waiting line, with no lock of the library held.
// `lock` holds callbackMutex on entry and again on return. A std::exception the callback throws
// ends that call only: the failure is the application's, and neither the lines behind it nor the
// library call (or callback replacement) that hands them on may be cut short by it.
void HandOnFirstLine(LoggerState& state, std::unique_lock<std::mutex>& lock) {
    PendingLine line = std::move(state.pendingLines.front());
    state.pendingLines.pop_front();
    const KxLogCallback callback = state.callback;
    void* const userData = state.callbackUserData;
    lock.unlock();
    struct Done {
        LoggerState& state;
        std::unique_lock<std::mutex>& lock;
        ~Done() {
            insideCallback = false;
            lock.lock();
            ++state.linesHandedOn;
            state.linesWaiting = !state.pendingLines.empty();
            state.callbackProgress.notify_all();
        }
    } done{state, lock};
    if (callback != nullptr) {
        insideCallback = true;
        try {
            callback(line.level, line.text.c_str(), userData);
        } catch (const std::exception&) {
        }
    }
}

// Hands the waiting lines on unless another thread has the turn (it takes them as well) or a
// replacement of the callback waits for it. The caller holds callbackMutex and no lock of the
// library.
void HandOnLines(LoggerState& state, std::unique_lock<std::mutex>& lock) {
    if (state.handingOn || state.pendingLines.empty()) {
        return;
    }
    const HandingTurn turn(state);
    while (!state.pendingLines.empty() && state.replacementsWaiting == 0) {
        HandOnFirstLine(state, lock);
    }
}

// Queues one line for the callback set now (none: the line is dropped) and hands the waiting
// lines on when this thread may call the callback.
void QueueLine(LoggerState& state, std::unique_lock<std::mutex>& lock, KX_LOG_LEVEL level,
               std::string text) {
    state.pendingLines.push_back({level, std::move(text)});
    ++state.linesQueued;
    state.linesWaiting = true;
    if (libraryLocksHeld == 0) {
        HandOnLines(state, lock);
    }
}

// Hands each formatted line to the application's callback. Nothing is held while the callback
// runs: a line logged while another thread is inside the callback waits for that thread to hand
// it on when its call returns, instead of waiting for a lock that thread holds (the callback
// may be waiting for a lock of the library the logging thread holds).
class KxCallbackSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        if (insideCallback) {
            return;
        }
        LoggerState& state = State();
        std::unique_lock<std::mutex> lock(state.callbackMutex);
        if (state.callback == nullptr) {
            return;
        }
        spdlog::memory_buf_t formatted;  // 250 bytes on the stack, grows only for longer lines
        formatter_->format(msg, formatted);
        std::size_t length = formatted.size();
        while (length > 0 && (formatted[length - 1] == '\n' || formatted[length - 1] == '\r')) {
            --length;
        }
        QueueLine(state, lock, ClampedLevel(static_cast<int>(msg.level)),
                  std::string(formatted.data(), length));
    }
    void flush() override {}
    void set_pattern(const std::string& pattern) override {
        set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        std::lock_guard<std::mutex> lock(State().callbackMutex);
        formatter_ = std::move(formatter);
    }

private:
    std::unique_ptr<spdlog::formatter> formatter_ = std::make_unique<spdlog::pattern_formatter>();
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
    std::unique_lock<std::mutex> lock(state.callbackMutex);
    if (insideCallback || libraryLocksHeld > 0) {
        // This thread cannot wait for the turn: the thread that has it may be waiting for this
        // one (it is this one, from inside the callback). Later lines go to the new callback.
        state.callback = callback;
        state.callbackUserData = userData;
        return;
    }
    ++state.replacementsWaiting;
    state.callbackProgress.wait(lock, [&state] { return !state.handingOn; });
    --state.replacementsWaiting;
    {
        // Lines logged before this call still go to the callback they were logged for, and no
        // thread is inside that callback any more once the new one is set.
        const HandingTurn turn(state);
        const std::uint64_t logged = state.linesQueued;
        while (state.linesHandedOn < logged) {
            HandOnFirstLine(state, lock);
        }
        state.callback = callback;
        state.callbackUserData = userData;
    }
    // Lines logged meanwhile, now for the new callback.
    HandOnLines(state, lock);
}

void KxLogger::ClearLogCallback() {
    SetLogCallback(nullptr, nullptr);
}

void KxLogger::AwaitCallbackLines() {
    if (insideCallback || libraryLocksHeld > 0) {
        return;
    }
    LoggerState& state = State();
    std::unique_lock<std::mutex> lock(state.callbackMutex);
    const std::uint64_t logged = state.linesQueued;
    HandOnLines(state, lock);
    state.callbackProgress.wait(lock, [&state, logged] { return state.linesHandedOn >= logged; });
}

KxLibraryLockScope::KxLibraryLockScope() {
    ++libraryLocksHeld;
}

KxLibraryLockScope::~KxLibraryLockScope() {
    if (--libraryLocksHeld > 0 || insideCallback) {
        return;
    }
    LoggerState& state = State();
    if (!state.linesWaiting.load()) {
        return;
    }
    std::unique_lock<std::mutex> lock(state.callbackMutex);
    HandOnLines(state, lock);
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
