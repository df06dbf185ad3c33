// The world of the scenario build of libKestroSDK (never installed), linked with the library's
// objects and the kit: it builds the world of the YAML scenario named by KX_SIM_SCENARIO (an empty
// world without it, so this build never reaches the real system), and at process exit it writes
// the world's record to the file named by KX_SIM_REPORT. The world is built by
// kx_sim_load_world(), which the build's entry (ScenarioEntry.cpp) calls when it loads. Its
// folders go with it at exit, and also when a termination or hang-up ends the process.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "sim/SimGStreamer.h"
#include "sim/SimScenario.h"
#include "sim/TempDir.h"

namespace {

std::mutex worldMutex;
sim::SimScenario* world = nullptr;  // destroyed at exit, after the report is written
std::string lastRecord;

void WriteReportAndTearDown() {
    std::lock_guard<std::mutex> lock(worldMutex);
    if (world == nullptr) {
        return;
    }
    if (const char* report = std::getenv("KX_SIM_REPORT")) {
        std::ofstream(report) << world->RecordJson() << "\n";
    }
    delete world;
    world = nullptr;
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
        world = (path != nullptr && *path != '\0' ? sim::SimScenario::FromFile(path)
                                                  : sim::SimScenario::FromText(""))
                    .release();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "KX_SIM_SCENARIO: %s\n", error.what());
        std::fflush(stderr);
        ::_exit(3);
    }
    std::atexit(WriteReportAndTearDown);
}

// The world's record so far, as JSON text; valid until the next call.
extern "C" __attribute__((visibility("default"))) const char* kx_sim_world_record() {
    std::lock_guard<std::mutex> lock(worldMutex);
    lastRecord = world != nullptr ? world->RecordJson() : std::string("{}");
    return lastRecord.c_str();
}
