// A child process forked while other threads of the parent log, or while one of them is inside the
// log callback, has a working logger of its own: its lines reach the console, the log file and the
// callback, and it may replace and clear the callback. The parent's threads go on as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KestroSDK.h"
#include "core/KxLogger.h"
#include "sim/QuietConsole.h"
#include "sim/TempDir.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> releaseHeldLine{false};
std::atomic<int> insideHeldLine{0};
std::atomic<int> childLinesHeard{0};
std::atomic<int> linesHeardAfterTheChange{0};

// The parent's callback: keeps the thread that logged "hold" inside until released, holding no
// lock (the child finds such a lock as it was at the fork).
void ParentCallback(KX_LOG_LEVEL, const char* line, void*) {
    if (std::strstr(line, "hold") != nullptr) {
        insideHeldLine.fetch_add(1);
        while (!releaseHeldLine.load()) {
            std::this_thread::yield();
        }
        insideHeldLine.fetch_sub(1);
    }
    if (std::strstr(line, "child line") != nullptr) {
        childLinesHeard.fetch_add(1);
    }
}

void ChildCallback(KX_LOG_LEVEL, const char*, void*) {
    linesHeardAfterTheChange.fetch_add(1);
}

// Whether the last mebibyte of the file holds `text`: the parent's threads keep the file growing.
bool FileEndHolds(const std::string& path, const std::string& text) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file.tellg();
    if (size <= 0) {
        return false;
    }
    const std::streamoff start = std::max<std::streamoff>(0, size - (1 << 20));
    std::string content(static_cast<std::size_t>(size - start), '\0');
    file.seekg(start);
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content.find(text) != std::string::npos;
}

// The child's part; the status names the first thing that failed.
int ChildPart(const std::string& logFolder, const std::string& console, bool callbackSet) {
    const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        return 10;
    }
    const std::string line = "child line " + std::to_string(::getpid());
    KxLogger::info("{}", line);
    if (childLinesHeard.load() != (callbackSet ? 1 : 0)) {
        return 2;
    }
    KxSetLogCallback(ChildCallback, nullptr);
    KxLogger::info("after the change");
    if (linesHeardAfterTheChange.load() != 1) {
        return 3;
    }
    KxClearLogCallback();
    KxLogger::info("after the clear");
    if (linesHeardAfterTheChange.load() != 1) {
        return 4;
    }
    std::fflush(stdout);
    if (!FileEndHolds(console, line)) {
        return 5;
    }
    // The parent's threads may have rotated the file since.
    for (const char* name : {"/kslog.log", "/kslog.1.log", "/kslog.2.log", "/kslog.3.log"}) {
        if (FileEndHolds(logFolder + name, line)) {
            return 0;
        }
    }
    return 6;
}

// What became of the children forked in one setting.
struct ForkOutcome {
    int hung = 0;
    std::vector<std::string> failed;  // children that ended otherwise than with status 0
};

// Forks `forks` children while four threads log (and, if `inside`, another is inside the
// callback), each child under a deadline; the parent's console is quiet meanwhile, so the
// outcome is reported once it is back.
ForkOutcome ForkWhileThreadsLog(const std::string& logFolder, const sim::TempDir& dir, int forks,
                                bool inside) {
    const sim::QuietConsole quiet;
    ForkOutcome outcome;
    releaseHeldLine = false;
    childLinesHeard = 0;
    std::thread held;
    if (inside) {
        KxSetLogCallback(ParentCallback, nullptr);
        held = std::thread([] { KxLogger::info("hold"); });
        while (insideHeldLine.load() == 0) {
            std::this_thread::yield();
        }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([t, &stop] {
            for (int i = 0; !stop.load(); ++i) {
                KxLogger::info("parent thread {} line {}", t, i);
            }
        });
    }
    for (int run = 0; run < forks; ++run) {
        const std::string console = dir / ("console-" + std::to_string(run));
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(ChildPart(logFolder, console, inside));
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        pid_t ended = child < 0 ? child : 0;
        while (ended == 0 && (ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        if (ended == 0) {
            ++outcome.hung;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        } else if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            outcome.failed.push_back("run " + std::to_string(run) + ": status " +
                                     std::to_string(status));
        }
    }
    stop = true;
    releaseHeldLine = true;
    for (std::thread& producer : producers) {
        producer.join();
    }
    if (held.joinable()) {
        held.join();
    }
    KxClearLogCallback();
    return outcome;
}

}  // namespace

TEST(LoggerFork, ChildLogsAndReplacesTheCallbackWhateverTheParentsThreadsDo) {
    constexpr int kForks = 40;
    sim::TempDir dir;
    const std::string logFolder = dir / "logs";
    ASSERT_EQ(KxSetLogFile(logFolder), 0);
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "a thread inside the callback" : "threads logging");
        const ForkOutcome outcome = ForkWhileThreadsLog(logFolder, dir, kForks, inside);
        EXPECT_EQ(outcome.hung, 0) << "children that hung, of " << kForks;
        EXPECT_TRUE(outcome.failed.empty()) << ::testing::PrintToString(outcome.failed);
    }
}
