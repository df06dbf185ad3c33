#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "KestroSDK.h"

// The process-wide logger of the library: console, optional rotating file and the application's
// callback. Created on the first message (or by SetLogFile); the common path takes no lock of
// its own, only an atomic load of the current logger.
class KxLogger {
public:
    // Forces the logger into existence.
    KxLogger();

    static std::shared_ptr<spdlog::logger> GetLogger();
    static std::shared_ptr<spdlog::logger> LoadLogger();
    static void StoreLogger(const std::shared_ptr<spdlog::logger>& logger);
    // Builds a new logger from the current sinks and settings; the caller holds the logger mutex.
    static void RecreateLogger();

    // The level is stored unchanged; a value outside 0..6 applies as info.
    static void SetLogLevel(KX_LOG_LEVEL level);
    static KX_LOG_LEVEL GetLogLevel();

    // Lines logged before the call still go to the callback they were logged for; once it
    // returns, no thread is inside the previous callback (unless called from that callback).
    static void SetLogCallback(KxLogCallback callback, void* userData);
    static void ClearLogCallback();
    // Returns once every line logged before the call has been handed to the callback; at once on
    // a thread that is inside the callback or holds a lock of the library.
    static void AwaitCallbackLines();
    // Lines logged for the callback and not yet handed on (the one in a call included).
    static std::size_t LinesWaitingForCallback();

    // Adds a rotating "kslog.log" in `directory`; throws std::exception on failure and then
    // leaves the current logger as it was.
    static void SetLogFile(const std::string& directory, std::size_t maxSize, std::size_t maxFiles);

    template <typename... Args>
    static void trace(spdlog::format_string_t<Args...> format, Args&&... args) {
        Log(spdlog::level::trace, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    static void debug(spdlog::format_string_t<Args...> format, Args&&... args) {
        Log(spdlog::level::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    static void info(spdlog::format_string_t<Args...> format, Args&&... args) {
        Log(spdlog::level::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    static void warn(spdlog::format_string_t<Args...> format, Args&&... args) {
        Log(spdlog::level::warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    static void error(spdlog::format_string_t<Args...> format, Args&&... args) {
        Log(spdlog::level::err, format, std::forward<Args>(args)...);
    }

    // The level that applies for a stored level: values outside 0..6 count as info.
    static spdlog::level::level_enum EffectiveLevel(KX_LOG_LEVEL level);

private:
    template <typename... Args>
    static void Log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format,
                    Args&&... args) {
        std::shared_ptr<spdlog::logger> logger = GetLogger();
        if (logger) {
            logger->log(spdlog::source_loc{}, level, format, std::forward<Args>(args)...);
        }
    }
};

// Held by a thread for as long as it holds one of the library's own locks. The application's log
// callback is never called on such a thread, nor does the thread wait for it there: the callback
// may call back into the library and need that very lock, or wait for a thread that does. Lines
// the thread logs meanwhile are handed on before it goes on from letting go of its last such lock
// (a bounded number of them: beyond that they are counted, and the callback is told).
class KxLibraryLockScope {
public:
    KxLibraryLockScope();
    ~KxLibraryLockScope();
    KxLibraryLockScope(const KxLibraryLockScope&) = delete;
    KxLibraryLockScope& operator=(const KxLibraryLockScope&) = delete;
};

// Held while the library runs on one of GStreamer's streaming threads, which a library call may
// wait for (stopping a stream): lines logged there do not wait for another thread's callback
// call; the thread that has the turn at handing lines on takes them after its own.
class KxStreamingThreadScope {
public:
    KxStreamingThreadScope();
    ~KxStreamingThreadScope();
    KxStreamingThreadScope(const KxStreamingThreadScope&) = delete;
    KxStreamingThreadScope& operator=(const KxStreamingThreadScope&) = delete;
};

// A lock of the library held for the object's lifetime, inside a KxLibraryLockScope: lines logged
// under it reach the callback after the unlock.
template <class Mutex>
class KxLibraryLock {
public:
    explicit KxLibraryLock(Mutex& mutex) : lock_(mutex) {}

private:
    KxLibraryLockScope scope_;  // first in, last out
    std::lock_guard<Mutex> lock_;
};

// Messages of the library begin with the calling function's name and the source line in
// brackets; these helpers fill both in so no call site spells them out.
#define KXLOG_ERROR(format, ...) \
    ::KxLogger::error("[{}][{}] " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KXLOG_WARN(format, ...) \
    ::KxLogger::warn("[{}][{}] " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KXLOG_INFO(format, ...) \
    ::KxLogger::info("[{}][{}] " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KXLOG_DEBUG(format, ...) \
    ::KxLogger::debug("[{}][{}] " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KXLOG_TRACE(format, ...) \
    ::KxLogger::trace("[{}][{}] " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
