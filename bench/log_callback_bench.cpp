// A log callback slower than the logging: producer threads log without pause while the callback
// spends `callback_us` on each line, and a victim thread calls the library:
//   Hello        - HelloKestroSDK (two lines of its own);
//   SetAndClear  - KxSetLogCallback, then KxClearLogCallback, as one iteration.
// Each iteration is one victim call, timed on its own (manual time). Counters: the slowest call
// (max_us), the most lines seen waiting for the callback (most_waiting) and how much the process
// grew while the benchmark ran (rss_growth_kib). The victim's time should stay near a few callback
// calls per producer, whatever the run's length (--benchmark_min_time), and memory flat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KestroSDK.h"
#include "core/KxLogger.h"
#include "sim/QuietConsole.h"

namespace {

std::atomic<int> callbackMicroseconds{10};
std::atomic<std::size_t> mostWaiting{0};

void SlowCallback(KX_LOG_LEVEL, const char*, void*) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(callbackMicroseconds.load());
    while (std::chrono::steady_clock::now() < until) {
    }
    const std::size_t waiting = KxLogger::LinesWaitingForCallback();
    std::size_t most = mostWaiting.load();
    while (waiting > most && !mostWaiting.compare_exchange_weak(most, waiting)) {
    }
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

template <typename Victim>
void RunVictim(benchmark::State& state, Victim victim) {
    const sim::QuietConsole quiet;
    const int producers = static_cast<int>(state.range(0));
    callbackMicroseconds = static_cast<int>(state.range(1));
    mostWaiting = 0;
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    KxSetLogCallback(SlowCallback, nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < producers; ++t) {
        threads.emplace_back([t, &stop] {
            for (int i = 0; !stop.load(); ++i) {
                KxLogger::info("producer {} line {}", t, i);
            }
        });
    }
    const long residentBefore = ResidentKib();
    double slowest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        victim();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        slowest = std::max(slowest, took.count());
    }
    const long residentAfter = ResidentKib();
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    KxClearLogCallback();
    state.counters["max_us"] = slowest * 1e6;
    state.counters["most_waiting"] = static_cast<double>(mostWaiting.load());
    state.counters["rss_growth_kib"] = static_cast<double>(residentAfter - residentBefore);
}

void Hello(benchmark::State& state) {
    RunVictim(state, [] { HelloKestroSDK(); });
}

void SetAndClear(benchmark::State& state) {
    RunVictim(state, [] {
        KxSetLogCallback(SlowCallback, nullptr);
        KxClearLogCallback();
        KxSetLogCallback(SlowCallback, nullptr);
    });
}

}  // namespace

BENCHMARK(Hello)
    ->ArgNames({"producers", "callback_us"})
    ->ArgsProduct({{1, 4}, {5, 20}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SetAndClear)
    ->ArgNames({"producers", "callback_us"})
    ->ArgsProduct({{2}, {5, 20}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
