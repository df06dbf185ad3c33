#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "KestroSDK.h"
#include "core/KxLogCallbackQueue.h"
#include "core/KxLogger.h"
#include "sim/CameraManagerReset.h"
#include "sim/LogCapture.h"
#include "sim/Process.h"
#include "sim/SimSystem.h"
#include "sim/TempDir.h"
#include "sim/Watchdog.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Leaves the process-wide level as every other test expects it.
class LoggerTest : public ::testing::Test {
protected:
    void TearDown() override { KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_INFO); }
};

struct CallbackCall {
    KX_LOG_LEVEL level;
    std::string line;
    void* userData;
};

std::vector<CallbackCall> calls;

void RecordingCallback(KX_LOG_LEVEL level, const char* line, void* userData) {
    calls.push_back({level, line, userData});
}

}  // namespace

TEST_F(LoggerTest, HelloReachesCallbackWithLevelFormattedLineAndUserPointer) {
    calls.clear();
    int marker = 0;
    KxSetLogCallback(RecordingCallback, &marker);
    HelloKestroSDK();
    KxClearLogCallback();
    HelloKestroSDK();  // no longer delivered

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_INFO);
    EXPECT_EQ(calls[0].userData, &marker);
    // "[YYYY-MM-DD HH:MM:SS.mmm] [info] Hello KestroSDK!" with no line end.
    const std::string& line = calls[0].line;
    ASSERT_EQ(line.size(), std::string("[2026-01-01 00:00:00.000] [info] Hello KestroSDK!").size())
        << line;
    EXPECT_EQ(line.front(), '[');
    EXPECT_EQ(line.substr(11, 1), " ");
    EXPECT_EQ(line.substr(20, 1), ".");
    EXPECT_EQ(line.substr(24), "] [info] Hello KestroSDK!");
    EXPECT_EQ(calls[1].line.substr(24), "] [info] Version: 26.5.1");
}

// The callback runs under the callback sink's lock; a line it logs itself (here through an
// interface function) used to wait for that lock on the same thread for good.
TEST_F(LoggerTest, CallbackThatLogsKeepsItsLinesOutOfTheCallback) {
    sim::TempDir logs;
    ASSERT_EQ(KxSetLogFile(logs.Path()), 0);
    {
        sim::Watchdog watchdog("a log callback that logs");
        sim::LogCapture capture;
        capture.CallFromCallback([] { EXPECT_EQ(KxOpen(nullptr), -1); });
        KxLogger::info("first");
        KxLogger::warn("second");
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"first", "second"}));
    }
    std::vector<std::string> fileMessages;
    std::istringstream file(ReadFile(logs / "kslog.log"));
    for (std::string line; std::getline(file, line);) {
        std::size_t level = line.find("] [");
        std::size_t end = level == std::string::npos ? level : line.find("] ", level + 3);
        fileMessages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    EXPECT_EQ(fileMessages, (std::vector<std::string>{"first", "KxOpen: Invalid Camera Pointer",
                                                      "second", "KxOpen: Invalid Camera Pointer"}));
}

TEST_F(LoggerTest, CallbackLineLosesTrailingLineEnds) {
    sim::LogCapture capture;
    KxLogger::info("with crlf\r\n");
    KxLogger::info("\r\n\n");
    auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "with crlf");
    // Only the prefix is left; the space after it is not a line end and stays.
    EXPECT_EQ(entries[1].line.substr(entries[1].line.size() - 9), "] [info] ");
}

TEST_F(LoggerTest, DefaultLevelIsInfoAndTraceOpensEveryLevel) {
    sim::LogCapture capture;
    KxLogger::debug("hidden debug");
    KxLogger::info("shown info");
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"shown info"});

    capture.Clear();
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    KxLogger::trace("a trace");
    KxLogger::debug("a debug");
    auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, KX_LOG_LEVEL::KX_LOG_LEVEL_TRACE);
    EXPECT_EQ(entries[1].level, KX_LOG_LEVEL::KX_LOG_LEVEL_DEBUG);
    EXPECT_NE(entries[0].line.find("] [trace] a trace"), std::string::npos);
}

TEST_F(LoggerTest, OffSilencesEverySinkIncludingTheCallback) {
    sim::LogCapture capture;
    KxSetLogLevel(KX_LOG_LEVEL::KX_LOG_LEVEL_OFF);
    KxLogger::error("nobody hears this");
    HelloKestroSDK();
    EXPECT_TRUE(capture.Empty());
}

TEST_F(LoggerTest, LevelsOutsideTheRangeApplyAsInfoButReadBackUnchanged) {
    for (int raw : {7, 100, -1, -2147483647}) {
        SCOPED_TRACE(raw);
        sim::LogCapture capture;
        KxSetLogLevel(static_cast<KX_LOG_LEVEL>(raw));
        EXPECT_EQ(static_cast<int>(KxLogger::GetLogLevel()), raw);
        KxLogger::debug("debug stays hidden");
        KxLogger::info("info shows");
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"info shows"});
    }
}

TEST_F(LoggerTest, CallbackInstalledBeforeAnyMessageGetsTheFirstOne) {
    // Run in a fresh process: this process's logger already exists.
    auto result = sim::RunProcess({std::string(KX_TEST_PROBE_DIR) + "/kx_probe_log_at_exit"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("callback: ["), std::string::npos) << result.output;
}

TEST_F(LoggerTest, LoggingFromExitHandlersAfterStaticDestructionDoesNotCrash) {
    sim::TempDir logs;
    auto result =
        sim::RunProcess({std::string(KX_TEST_PROBE_DIR) + "/kx_probe_log_at_exit", logs / "out"});
    ASSERT_EQ(result.signal, 0) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string file = ReadFile(logs / "out/kslog.log");
    // Once from main, once from the exit handler: greeting and version each time.
    std::size_t count = 0;
    for (std::size_t at = file.find("Hello KestroSDK!"); at != std::string::npos;
         at = file.find("Hello KestroSDK!", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << file;
}

TEST_F(LoggerTest, SetLogFileCreatesNestedFoldersAndAppendsAcrossCalls) {
    sim::TempDir logs;
    std::string folder = logs / "a/b/c";
    ASSERT_EQ(KxSetLogFile(folder), 0);
    HelloKestroSDK();
    std::string first = ReadFile(folder + "/kslog.log");
    EXPECT_NE(first.find("] [info] Hello KestroSDK!\n"), std::string::npos) << first;
    EXPECT_NE(first.find("] [info] Version: 26.5.1\n"), std::string::npos) << first;

    ASSERT_EQ(KxSetLogFile(folder), 0);  // reopening appends
    KxLogger::info("second run");
    std::string second = ReadFile(folder + "/kslog.log");
    EXPECT_EQ(second.substr(0, first.size()), first);
    EXPECT_NE(second.find("second run"), std::string::npos);
}

TEST_F(LoggerTest, SecondSetLogFileRedirectsLaterLines) {
    sim::TempDir logs;
    ASSERT_EQ(KxSetLogFile(logs / "one"), 0);
    KxLogger::info("to the first file");
    ASSERT_EQ(KxSetLogFile(logs / "two"), 0);
    KxLogger::info("to the second file");
    std::string one = ReadFile(logs / "one/kslog.log");
    std::string two = ReadFile(logs / "two/kslog.log");
    EXPECT_NE(one.find("to the first file"), std::string::npos);
    EXPECT_EQ(one.find("to the second file"), std::string::npos);
    EXPECT_NE(two.find("to the second file"), std::string::npos);
}

TEST_F(LoggerTest, FileRotatesAtFiveMebibytesKeepingThreeFiles) {
    sim::TempDir logs;
    ASSERT_EQ(KxSetLogFile(logs.Path()), 0);
    const std::string payload(1000, 'x');
    {
        // Keep 22 MB of console lines out of the test output.
        std::fflush(stdout);
        int savedStdout = ::dup(STDOUT_FILENO);
        int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(devNull, STDOUT_FILENO);
        // Enough for more than four files' worth of lines.
        for (int i = 0; i < 22000; ++i) {
            KxLogger::debug("never formatted {}", i);  // below the level: must not count
            KxLogger::info("{}", payload);
        }
        std::fflush(stdout);
        ::dup2(savedStdout, STDOUT_FILENO);
        ::close(savedStdout);
        ::close(devNull);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"kslog.1.log", "kslog.2.log", "kslog.3.log", "kslog.log"}));
    for (const char* rotated : {"kslog.1.log", "kslog.2.log", "kslog.3.log"}) {
        auto size = fs::file_size(logs / rotated);
        EXPECT_LE(size, 5u * 1024 * 1024) << rotated;
        EXPECT_GT(size, 5u * 1024 * 1024 - 2048) << rotated;
    }
}

TEST_F(LoggerTest, RegularFileAsFolderFailsAndKeepsThePreviousFile) {
    sim::TempDir logs;
    ASSERT_EQ(KxSetLogFile(logs / "good"), 0);
    std::string notAFolder = logs / "plain-file";
    std::ofstream(notAFolder) << "data";

    sim::LogCapture capture;
    EXPECT_EQ(KxSetLogFile(notAFolder), -1);
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"Failed to set log file: Log folder is not writable: " +
                                       notAFolder});
    EXPECT_EQ(ReadFile(notAFolder), "data");
    KxLogger::info("still the good file");
    EXPECT_NE(ReadFile(logs / "good/kslog.log").find("still the good file"), std::string::npos);
}

TEST_F(LoggerTest, WriteProbeLeavesExistingFilesAlone) {
    sim::TempDir logs;
    std::ofstream(logs / "test.tmp") << "keep me";
    ASSERT_EQ(KxSetLogFile(logs.Path()), 0);
    EXPECT_EQ(ReadFile(logs / "test.tmp"), "keep me");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kslog.log", "test.tmp"}));
}

TEST_F(LoggerTest, UncreatableFolderFailsWithItsReason) {
    sim::TempDir logs;
    std::ofstream(logs / "file") << "x";
    sim::LogCapture capture;
    EXPECT_EQ(KxSetLogFile(logs / "file/below"), -1);
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"Failed to set log file: Failed to create log folder: " +
                                       logs / "file/below"});
}

// The line "Invalid camera index" is logged while the camera-manager lock is held; the callback
// gets it only after the lock is released, so it may call a function that takes the lock itself.
TEST_F(LoggerTest, CallbackMayCallTheLibraryForALineLoggedUnderALockOfTheLibrary) {
    sim::ResetCameraManager();
    sim::SimSystem system;
    {
        sim::Watchdog watchdog("a log callback that discovers cameras", std::chrono::seconds(60));
        sim::LogCapture capture;
        int discovered = -1;
        capture.CallFromCallback([&discovered] {
            std::vector<std::string> names;
            discovered = KxDiscoverCameraDevices(names);
        });
        EXPECT_EQ(KxInitialCameraDevice(3), nullptr);
        EXPECT_EQ(capture.Count("Invalid camera index: 3, camera count: 0"), 1);
        EXPECT_EQ(discovered, 0);
    }
    sim::ResetCameraManager();
}

// A callback that throws for a line does not keep the lines behind it from reaching it, whichever
// thread hands them on; and replacing it neither throws the callback's failure at the caller nor
// leaves the old callback in place.
TEST_F(LoggerTest, CallbackThatThrowsMissesNoLaterLineAndIsReplaced) {
    static std::vector<std::string> heard;  // outlives the test, should the callback stay set
    heard.clear();
    const auto throwing = [](KX_LOG_LEVEL, const char* line, void*) {
        heard.push_back(line);
        if (heard.back().ends_with("throws")) {
            throw std::runtime_error("the application's callback failed");
        }
    };
    const auto messages = [] {
        std::vector<std::string> endings;
        for (const std::string& line : heard) {
            endings.push_back(line.substr(line.rfind("] ") + 2));
        }
        return endings;
    };
    std::mutex libraryMutex;  // a lock of the library: lines logged under it are handed on later
    KxSetLogCallback(throwing, nullptr);
    {
        const KxLibraryLock<std::mutex> lock(libraryMutex);
        KxLogger::info("throws");
        KxLogger::info("after the line that throws");
    }
    // Both were handed on when the lock was let go, before this thread went on.
    EXPECT_EQ(messages(), (std::vector<std::string>{"throws", "after the line that throws"}));
    {
        const KxLibraryLock<std::mutex> lock(libraryMutex);
        KxLogger::info("throws");
        // Another thread clears the callback: it hands the waiting line on first.
        std::thread([] { EXPECT_NO_THROW(KxClearLogCallback()); }).join();
    }
    KxLogger::info("after the callback was cleared");
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"throws", "after the line that throws", "throws"}));
    KxClearLogCallback();
}

// Lines logged under a lock of the library wait for it to be let go; beyond the limit they are
// left out of the callback (not of the console or the file), and the callback is told how many.
TEST_F(LoggerTest, LinesBeyondTheLimitUnderALockAreCountedForTheCallback) {
    constexpr int kLimit = static_cast<int>(KxLogCallbackQueue::kMaxUnattendedLines);
    sim::LogCapture capture;
    std::mutex libraryMutex;
    {
        const KxLibraryLock<std::mutex> lock(libraryMutex);
        for (int i = 0; i < kLimit + 10; ++i) {
            KxLogger::info("under the lock {}", i);
        }
    }
    KxLogger::info("after the lock");
    const std::vector<sim::LogCapture::Entry> entries = capture.Entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kLimit + 2));
    EXPECT_EQ(entries[kLimit - 1].message, "under the lock " + std::to_string(kLimit - 1));
    EXPECT_EQ(entries[kLimit].level, KX_LOG_LEVEL::KX_LOG_LEVEL_WARN);
    EXPECT_NE(
        entries[kLimit].message.find("] 10 log lines were not handed to the log callback: " +
                                     std::to_string(kLimit) + " lines were already waiting for it"),
        std::string::npos)
        << entries[kLimit].line;
    EXPECT_EQ(entries[kLimit + 1].message, "after the lock");
}

// The library keeps its logger out of spdlog's registry and never touches the registry: that is
// destroyed while the program ends, when a thread may still be setting a log file. A logger the
// application registered under the library's name stays where it is.
TEST_F(LoggerTest, SettingALogFileLeavesSpdlogsRegistryAlone) {
    auto own = std::make_shared<spdlog::logger>("Kestro");
    spdlog::register_logger(own);
    sim::TempDir logs;
    EXPECT_EQ(KxSetLogFile(logs / "a"), 0);
    EXPECT_EQ(spdlog::get("Kestro"), own);
    spdlog::drop("Kestro");
}
