#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KestroSDK.h"
#include "core/KxLogger.h"
#include "sim/TempDir.h"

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
