/*
 * Runs the loop that all link-margin runners share. It checks the inputs, stores the camera, lets
 * the caller's callbacks copy fields and locate the chips, then runs one forward and one reverse
 * sweep per iteration and averages each direction. Progress from each sweep is rescaled so the
 * caller sees one rising percentage across all 2×iterations sweeps. ChipRecord builds the per-chip
 * records that describe a chip rather than the camera.
 */
#include "gmsl/KxGMSLAlgo.h"

#include <cstdint>
#include <utility>

#include "cameras/KxKestroCamera.h"
#include "core/KxLogger.h"
#include "gmsl/GMSLAlgo.h"

namespace {

// In AlgoParams order: the sweeps start at 410 and 250 mV, stop at 50 mV, step 10 mV and dwell 2
// s; the link is replaced for each run.
constexpr AlgoParams kForward{LinkId::A, 410, 50, 10, 2};
constexpr AlgoParams kReverse{LinkId::A, 250, 50, 10, 2};

// What the caller hears from the sweep of phase `phase` out of `phases`: its share of the
// whole run. In 64 bits, so large iteration counts neither overflow nor run backwards.
std::function<void(int)> PhaseProgress(const std::function<void(int)>& progress, int64_t phase,
                                       int64_t phases) {
    // An empty callback stays empty, so the sweeps report no progress.
    if (!progress) {
        return {};
    }
    return [progress, phase, phases](int percent) {
        // With 3 iterations there are 6 phases; the reverse sweep of iteration 2 is phase 3, so
        // its 50% reports (300+50)/6 = 58.
        progress(static_cast<int>((phase * 100 + percent) / phases));
    };
}

}  // namespace

KxGMSLAlgo::KxGMSLAlgo() = default;
KxGMSLAlgo::~KxGMSLAlgo() = default;

cameraInfo KxGMSLAlgo::ChipRecord(int interfaceType, const std::string& devicePath,
                                  const std::string& model, uint8_t address) {
    cameraInfo record{};
    record.productType = KX_CAMERA_PRODUCT_TYPE::KXCAM_PRODUCT_TYPE_GENERIC_CAMERA;
    record.interfaceType = static_cast<KX_CAMERA_INTERFACE_TYPE>(interfaceType);
    record.devicePath = devicePath;
    record.deviceName = model;
    record.i2cAddress = address;
    return record;
}

int KxGMSLAlgo::RunIterations(std::shared_ptr<KxKestroCamera> cameraToTest,
                              GMSLMarginResult& result, int iterations,
                              const std::function<void(int)>& progress,
                              const std::function<void(const cameraInfo&)>& copyFields,
                              const std::function<int()>& findDevices) {
    if (!cameraToTest) {
        KxLogger::error("[{}][{}] Invalid sensor camera object.", "RunGMSLAlgo", __LINE__);
        return -1;
    }
    if (iterations <= 0) {
        KxLogger::error("[{}][{}] Iteration count must be greater than 0", "RunGMSLAlgo", __LINE__);
        return -1;
    }
    // The camera is stored before the callbacks run, so they can reach it through the member.
    camera = std::move(cameraToTest);
    copyFields(camera->GetInfo());
    // findDevices must leave serializer, deserializer and link set; the sweeps below dereference
    // the chips directly.
    if (findDevices() != 0) {
        KxLogger::error("[{}][{}] Failed to locate GMSL deserializer/serializer.", "RunGMSLAlgo",
                        __LINE__);
        return -1;
    }

    AlgoParams forward = kForward;
    AlgoParams reverse = kReverse;
    // The link that findDevices found replaces the default A in both parameter sets.
    forward.link = link;
    reverse.link = link;
    // Two sweeps per iteration; 64 bits keep twice INT_MAX from overflowing.
    const int64_t phases = int64_t{2} * iterations;
    KxLogger::info("Start GMSL link margin algorithm.");
    int64_t forwardSum = 0;
    int64_t reverseSum = 0;
    GMSLAlgo algo;
    for (int i = 1; i <= iterations; ++i) {
        KxLogger::info("Running iteration {}/{}.", i, iterations);
        int forwardMargin = 0;
        int reverseMargin = 0;
        KxLogger::info("Start Forward algorithm.");
        if (algo.ForwardMarginAlgo2(*serializer, *deserializer, forward, true, forwardMargin,
                                    PhaseProgress(progress, 2 * int64_t{i} - 2, phases)) != 0) {
            // A failed sweep ends the whole run; margins already summed are dropped and result is
            // left untouched.
            return -1;
        }
        KxLogger::info("Forward algorithm completed.");
        KxLogger::info("Start Reverse algorithm.");
        if (algo.ReverseMarginAlgo3(*serializer, *deserializer, reverse, reverseMargin,
                                    PhaseProgress(progress, 2 * int64_t{i} - 1, phases)) != 0) {
            return -1;
        }
        KxLogger::info("Reverse algorithm completed.");
        // Summed in 64 bits so that many iterations of int margins cannot overflow before the
        // division.
        forwardSum += forwardMargin;
        reverseSum += reverseMargin;
    }
    // Integer division truncates toward zero: margins of 55, 60 and 62 average to 59.
    result.forwardMarginMv = static_cast<int32_t>(forwardSum / iterations);
    result.reverseMarginMv = static_cast<int32_t>(reverseSum / iterations);
    KxLogger::info("GMSL link margin algorithm completed.");
    return 0;
}
