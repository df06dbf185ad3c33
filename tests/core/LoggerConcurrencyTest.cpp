#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KestroSDK.h"
#include "core/KxLogger.h"
#include "sim/LogCapture.h"
#include "sim/TempDir.h"
#include "sim/Watchdog.h"

namespace {

std::atomic<int> delivered{0};

void CountingCallback(KX_LOG_LEVEL, const char*, void*) {
    delivered.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Run under ThreadSanitizer in CI: logging, level changes, callback swaps and a log-file switch
// from several threads at once.
TEST(LoggerConcurrency, ConcurrentLoggingLevelChangesAndCallbackSwaps) {
    sim::TempDir logs;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &stop] {
            for (int i = 0; !stop.load() && i < 2000; ++i) {
                KXLOG_INFO("thread {} line {}", t, i);
            }
        });
    }
    threads.emplace_back([&stop] {
        for (int i = 0; !stop.load() && i < 500; ++i) {
            KxSetLogLevel(static_cast<KX_LOG_LEVEL>(i % 8));
            (void)KxLogger::GetLogLevel();
        }
    });
    threads.emplace_back([&stop] {
        for (int i = 0; !stop.load() && i < 500; ++i) {
            KxSetLogCallback(CountingCallback, nullptr);
            KxClearLogCallback();
        }
    });
    threads.emplace_back([&logs] {
        EXPECT_EQ(KxSetLogFile(logs / "a"), 0);
        EXPECT_EQ(KxSetLogFile(logs / "b"), 0);
    });
    for (auto& thread : threads) {
        thread.join();
    }
    stop = true;
    KxClearLogCallback();
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
}

// Callbacks that log, on several threads at once: each thread's own nested lines stay out of the
// callback, while every line the threads log outside it still arrives there exactly once.
TEST(LoggerConcurrency, CallbacksThatLogOnSeveralThreadsStillHearEveryOtherLine) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    sim::Watchdog watchdog("log callbacks that log");
    sim::LogCapture capture;
    capture.CallFromCallback([] { (void)KxOpen(nullptr); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                KxLogger::info("thread {} line {}", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
        }
    }
    std::vector<std::string> heard = capture.Messages();
    std::sort(expected.begin(), expected.end());
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, expected);
}
