#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KestroSDK.h"
#include "core/KxLogger.h"
#include "sim/CameraManagerReset.h"
#include "sim/LogCapture.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"
#include "sim/Watchdog.h"

namespace {

std::atomic<int> delivered{0};

void CountingCallback(KX_LOG_LEVEL, const char*, void*) {
    delivered.fetch_add(1, std::memory_order_relaxed);
}

// A video node that is no camera, whose first query runs `onQuery` on the querying thread: the
// lister's, which holds the camera-manager lock then.
class QueryHook final : public sim::SimDevice {
public:
    explicit QueryHook(std::function<void()> onQuery) : onQuery_(std::move(onQuery)) {}
    int Ioctl(unsigned long request, void* argument) override {
        if (std::function<void()> hook = std::exchange(onQuery_, nullptr)) {
            hook();
        }
        return sim::SimDevice::Ioctl(request, argument);
    }

private:
    std::function<void()> onQuery_;  // used under the camera-manager lock only
};

// An application's callback that records each line and, for the lines it is told of, waits on
// the logging thread until it is let go.
struct HoldingCallback {
    static void Call(KX_LOG_LEVEL, const char* line, void* self) {
        auto* callback = static_cast<HoldingCallback*>(self);
        std::unique_lock<std::mutex> lock(callback->mutex);
        callback->lines.push_back(line);
        if (callback->lines.back().find(callback->holdOn) == std::string::npos) {
            return;
        }
        ++callback->inside;
        callback->changed.notify_all();
        callback->changed.wait(lock, [callback] { return callback->released; });
        --callback->inside;
    }
    void WaitUntilInside() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return inside > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    std::string holdOn;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    int inside = 0;
    bool released = false;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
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
    // Each thread's lines arrive in the order it logged them.
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::string> own;
        const std::string prefix = "thread " + std::to_string(t) + " line ";
        std::copy_if(heard.begin(), heard.end(), std::back_inserter(own),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        for (std::size_t i = 0; i < own.size(); ++i) {
            EXPECT_EQ(own[i], prefix + std::to_string(i));
        }
    }
    std::sort(expected.begin(), expected.end());
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, expected);
}

// Thread A is inside the callback and calls KxInitialCameraDevice, which needs the camera-manager
// lock; thread B holds that lock inside KxInitialCameraDevice and logs "Invalid camera index".
// Neither may wait for the other: B's line reaches the callback once A's call has returned.
TEST(LoggerConcurrency, CallbackCallingTheLibraryMeetsAThreadLoggingUnderTheManagerLock) {
    sim::ResetCameraManager();
    sim::SimSystem system;
    std::promise<void> bHoldsTheLock;
    std::shared_future<void> bHolds = bHoldsTheLock.get_future().share();
    system.AddDevice("/dev/video0",
                     std::make_shared<QueryHook>([&bHoldsTheLock] { bHoldsTheLock.set_value(); }),
                     makedev(81, 0));
    std::promise<void> aInsideTheCallback;
    std::promise<std::thread::id> aStarted;
    std::shared_future<std::thread::id> a = aStarted.get_future().share();
    std::atomic<bool> aCalled{false};
    {
        sim::Watchdog watchdog(
            "a log callback that calls KxInitialCameraDevice while another "
            "thread logs under the camera-manager lock",
            std::chrono::seconds(60));
        sim::LogCapture capture;
        capture.CallFromCallback([&] {
            if (std::this_thread::get_id() != a.get() || aCalled.exchange(true)) {
                return;
            }
            aInsideTheCallback.set_value();
            bHolds.wait();
            EXPECT_EQ(KxInitialCameraDevice(0), nullptr);
        });
        std::thread threadA([&] {
            aStarted.set_value(std::this_thread::get_id());
            KxLogger::info("line from A");
        });
        std::thread threadB([&] {
            aInsideTheCallback.get_future().wait();
            EXPECT_EQ(KxInitialCameraDevice(0), nullptr);
        });
        threadA.join();
        threadB.join();
        // A's own call logged inside the callback: console and file only.
        EXPECT_EQ(capture.Count("line from A"), 1);
        EXPECT_EQ(capture.Count("Invalid camera index: 0, camera count: 0"), 1);
    }
    sim::ResetCameraManager();
}

// KxClearLogCallback while another thread is inside the callback returns only once that call has
// ended, having handed the lines logged before it to the old callback; after it, the old callback
// is never called again, so the application may free what it uses.
TEST(LoggerConcurrency, ClearingTheCallbackWaitsForTheCallInProgress) {
    sim::Watchdog watchdog("clearing the log callback while another thread is inside it",
                           std::chrono::seconds(60));
    HoldingCallback old;
    old.holdOn = "held line";
    KxSetLogCallback(&HoldingCallback::Call, &old);
    std::thread a([] { KxLogger::info("held line"); });
    old.WaitUntilInside();
    // Logged while A is inside: B waits for A to hand its line on.
    std::thread b([] { KxLogger::info("logged before the change"); });
    while (KxLogger::LinesWaitingForCallback() < 2) {
        std::this_thread::yield();
    }
    std::atomic<bool> cleared{false};
    std::thread c([&cleared] {
        KxClearLogCallback();
        cleared = true;
    });
    // Not a measure of speed: a clear that does not wait for A returns at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cleared.load());
    old.Release();
    a.join();
    b.join();
    c.join();
    EXPECT_TRUE(cleared.load());
    const std::vector<std::string> heard = old.Lines();
    KxLogger::info("logged after the change");
    EXPECT_EQ(old.Lines(), heard);
    EXPECT_TRUE(Contains(heard, "held line"));
    EXPECT_TRUE(Contains(heard, "logged before the change"));
}

namespace {

// A callback much slower than the logging, which notes on which thread each call runs and how
// many lines wait for it then.
struct SlowCallback {
    static void Call(KX_LOG_LEVEL, const char* line, void* tag) {
        SlowCallback& self = *instance;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
        while (std::chrono::steady_clock::now() < until) {
        }
        std::size_t waiting = KxLogger::LinesWaitingForCallback();
        std::size_t most = self.mostWaiting.load();
        while (waiting > most && !self.mostWaiting.compare_exchange_weak(most, waiting)) {
        }
        self.calls.fetch_add(1);
        if (std::this_thread::get_id() != self.victim.load()) {
            return;
        }
        // On the victim's thread: a line handed on after the victim's own last line, or to the
        // callback the victim is installing, was logged after the victim's call began.
        if (self.victimLineHandedOn.load() || (tag != nullptr && tag == self.installing.load())) {
            self.lateLinesOnVictim.fetch_add(1);
        }
        if (std::string_view(line).find(self.victimLastLine) != std::string_view::npos) {
            self.victimLineHandedOn = true;
        }
    }

    static SlowCallback* instance;
    std::atomic<std::thread::id> victim{};
    std::string victimLastLine = "\x01";  // matches no line
    std::atomic<bool> victimLineHandedOn{false};
    std::atomic<void*> installing{nullptr};
    std::atomic<std::size_t> mostWaiting{0};
    std::atomic<int> calls{0};
    std::atomic<int> lateLinesOnVictim{0};
};
SlowCallback* SlowCallback::instance = nullptr;

}  // namespace

// Threads log without pause for a callback slower than they are, while a victim thread calls the
// library: HelloKestroSDK, or KxSetLogCallback and KxClearLogCallback in turn. The victim never
// hands on lines logged after its own (so its calls end within a bound set by the number of
// threads, however long the run), and no more lines wait than there are threads logging.
TEST(LoggerConcurrency, SlowCallbackHoldsNoCallForLinesLoggedAfterIt) {
    constexpr int kProducers = 3;
    constexpr int kVictimCalls = 300;
    sim::Watchdog watchdog("a victim's calls under a slow log callback", std::chrono::seconds(120));
    static int tagA = 0;
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "KxSetLogCallback/KxClearLogCallback" : "HelloKestroSDK");
        SlowCallback slow;
        SlowCallback::instance = &slow;
        KxSetLogCallback(&SlowCallback::Call, nullptr);
        std::atomic<bool> stop{false};
        std::vector<std::thread> producers;
        for (int t = 0; t < kProducers; ++t) {
            producers.emplace_back([t, &stop] {
                for (int i = 0; !stop.load(); ++i) {
                    KxLogger::info("producer {} line {}", t, i);
                }
            });
        }
        while (slow.calls.load() < 100) {
            std::this_thread::yield();
        }
        if (!replacing) {
            slow.victimLastLine = "Version: ";  // HelloKestroSDK's last line
        }
        std::thread victim([&] {
            slow.victim = std::this_thread::get_id();
            for (int call = 0; call < kVictimCalls; ++call) {
                if (!replacing) {
                    slow.victimLineHandedOn = false;
                    HelloKestroSDK();
                } else if (call % 2 == 0) {
                    slow.installing = &tagA;
                    KxSetLogCallback(&SlowCallback::Call, &tagA);
                    slow.installing = nullptr;
                } else {
                    KxClearLogCallback();
                    KxSetLogCallback(&SlowCallback::Call, nullptr);
                }
            }
            slow.victim = std::thread::id{};
        });
        victim.join();
        stop = true;
        for (std::thread& producer : producers) {
            producer.join();
        }
        KxClearLogCallback();
        EXPECT_EQ(slow.lateLinesOnVictim.load(), 0);
        // Each producer waits for its one line; the victim's line (or replacement) and the line
        // in a call come on top.
        EXPECT_LE(slow.mostWaiting.load(), static_cast<std::size_t>(kProducers + 2));
    }
    SlowCallback::instance = nullptr;
}

// A line logged on a GStreamer streaming thread while another thread is inside the callback does
// not wait for that call (a library call on the callback's thread may be stopping the stream),
// and that thread hands it on after its own line.
TEST(LoggerConcurrency, StreamingThreadLinesDoNotWaitForTheCallback) {
    sim::Watchdog watchdog("a streaming thread logging while another is inside the callback",
                           std::chrono::seconds(60));
    HoldingCallback holding;
    holding.holdOn = "held line";
    KxSetLogCallback(&HoldingCallback::Call, &holding);
    std::thread a([] { KxLogger::info("held line"); });
    holding.WaitUntilInside();
    std::thread([] {
        const KxStreamingThreadScope streamingThread;
        KxLogger::info("end of stream");
    }).join();
    holding.Release();
    a.join();
    EXPECT_TRUE(Contains(holding.Lines(), "end of stream"));
    KxClearLogCallback();
}
