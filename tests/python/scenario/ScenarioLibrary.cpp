// The world of the scenario build of libKestroSDK (never installed), linked with the library's
// objects and the kit: it builds the world of the YAML scenario named by KX_SIM_SCENARIO (an empty
// world without it, so this build never reaches the real system), and at process exit it writes
// the world's record to the file named by KX_SIM_REPORT. The world is built by
// kx_sim_load_world(), which the build's entry (ScenarioEntry.cpp) calls when it loads.
//
// At exit the world's folders are removed but the world itself stays: a daemon thread may still
// be inside a library call then, and a machine's devices do not vanish under a call either. The
// folders also go when a termination or hang-up ends the process. A child of a fork shares the
// world's folders with its parent and leaves them (and the report) to it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "sim/ScopedEnv.h"
#include "sim/SimGStreamer.h"
#include "sim/SimScenario.h"
#include "sim/TempDir.h"

namespace {

std::mutex worldMutex;
sim::SimScenario* world = nullptr;  // never destroyed
std::string worldFolder;            // every temporary folder of the world is in here
pid_t builder = 0;                  // the process that built the world
bool ended = false;
std::string lastRecord;

void WriteReportAndTearDown() {
    std::lock_guard<std::mutex> lock(worldMutex);
    if (world == nullptr || ended || ::getpid() != builder) {
        return;
    }
    ended = true;
    if (const char* report = std::getenv("KX_SIM_REPORT")) {
        std::ofstream(report) << world->RecordJson() << "\n";
    }
    std::error_code ignored;
    std::filesystem::remove_all(worldFolder, ignored);
}

}  // namespace

// Builds the world once; a scenario that cannot be built ends the process with its reason.
extern "C" __attribute__((visibility("default"))) void kx_sim_load_world() {
    std::lock_guard<std::mutex> lock(worldMutex);
    if (world != nullptr) {
        return;
    }
    // Before the library can start GStreamer: the world's elements stand alone in it.
    sim::IsolateGStreamer();
    const char* path = std::getenv("KX_SIM_SCENARIO");
    sim::TempDir::RemoveAllOnTermination();
    try {
        // Its folders are made in one of its own, which the process's exit removes.
        auto* folder = new sim::TempDir("kx-sim-world");  // removed at exit, not destroyed
        worldFolder = folder->Path();
        const sim::ScopedEnv tmpdir("TMPDIR", worldFolder);
        world = (path != nullptr && *path != '\0' ? sim::SimScenario::FromFile(path)
                                                  : sim::SimScenario::FromText(""))
                    .release();
    } catch (const std::exception& error) {
        std::error_code ignored;
        std::filesystem::remove_all(worldFolder, ignored);
        std::fprintf(stderr, "KX_SIM_SCENARIO: %s\n", error.what());
        std::fflush(stderr);
        ::_exit(3);
    }
    builder = ::getpid();
    std::atexit(WriteReportAndTearDown);
}

// The world's record so far, as JSON text; valid until the next call.
extern "C" __attribute__((visibility("default"))) const char* kx_sim_world_record() {
    std::lock_guard<std::mutex> lock(worldMutex);
    lastRecord = world != nullptr ? world->RecordJson() : std::string("{}");
    return lastRecord.c_str();
}
