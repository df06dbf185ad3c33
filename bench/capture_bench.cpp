// The capture path against the bare minimum, on the same live source (the simulated "v4l2src"
// around "videotestsrc") at 60 frames per second:
//   KxGetImage        - KxGetImage in a loop, through the camera and its UVC streamer;
//   KxGetImageMIPI    - the same through a MIPI camera and the MIPI streamer's generic V4L2
//                       pipeline (a board without per-board formats);
//   AppSinkPullCopy   - a plain pipeline from the same source to an application sink, pulled by
//                       the caller, with one memcpy of each frame into the same kind of buffer;
//   GetImageFd        - the MIPI streamer handing out each frame as a duplicated DMA-buffer
//                       descriptor (memfd-backed frames), given back at once: no copy at all.
//                       Its process CPU includes the simulated source moving every frame into a
//                       memfd; the caller's share is the figure of the hand-out itself.
// Each iteration takes one frame. Reported per case: process CPU time per frame (both GStreamer
// threads and the caller), the caller thread's CPU time per frame, frames received per frames
// produced, and at the end the CPU ratio of each KxGetImage path to the pull-and-copy reference.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KestroSDK.h"
#include "core/KxGenericCamera.h"
#include "platform/linux/MIPICameraStreamer.h"
#include "sim/FakeUdevadm.h"
#include "sim/SimSystem.h"
#include "sim/SimVideoSource.h"

namespace {

constexpr const char* kNode = "/dev/video0";
constexpr int kBlackPattern = 2;  // cheap to draw, so the source's own work stays small
constexpr int kFramesPerRun = 600;

struct Case {
    const char* label;
    uint16_t width;
    uint16_t height;
    KX_IMAGE_FORMAT format;
    const char* capsFormat;
};

const Case kCases[] = {
    {"1080p_YUY2", 1920, 1080, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, "YUY2"},
    {"2160p_NV12", 3840, 2160, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12, "NV12"},
};

KxFormat FormatOf(const Case& c) {
    KxFormat format;
    format.width = c.width;
    format.height = c.height;
    format.framerate = 60;
    format.format = c.format;
    return format;
}

// The buffer the interface's callers allocate for a format.
std::size_t BufferBytes(const Case& c) {
    return std::size_t{c.width} * c.height * 3;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The simulated node the source element needs.
struct World {
    World() { source->SetPattern(kBlackPattern); }
    sim::SimSystem system;
    std::shared_ptr<sim::SimVideoSource> source =
        sim::SimVideoSource::AddStreamingNode(system, kNode);
};

void Report(benchmark::State& state, double callerCpu, uint64_t received, uint64_t produced) {
    state.counters["caller_cpu_us_per_frame"] =
        benchmark::Counter(callerCpu * 1e6 / static_cast<double>(received));
    state.counters["received_per_produced"] =
        benchmark::Counter(static_cast<double>(received) / static_cast<double>(produced));
    state.counters["frames_produced"] = benchmark::Counter(static_cast<double>(produced));
}

// The captures of one camera after its first frame, timed on the caller's thread.
void CaptureLoop(benchmark::State& state, const Case& c, World& world,
                 std::shared_ptr<KxCamera> camera) {
    if (KxOpen(camera) != 0 || KxSetFormat(camera, FormatOf(c)) != 0 ||
        KxStartStreaming(camera) != 0) {
        state.SkipWithError("cannot stream");
        return;
    }
    std::vector<uint8_t> buffer(BufferBytes(c));
    int size = 0;
    if (KxGetImage(camera, buffer.data(), &size, 3000) != 0) {  // the pipeline runs
        state.SkipWithError("no first frame");
        return;
    }
    uint64_t producedBefore = world.source->FramesProduced();
    uint64_t received = 0;
    double cpuBefore = ThreadCpuSeconds();
    for (auto _ : state) {
        if (KxGetImage(camera, buffer.data(), &size, 1000) != 0) {
            state.SkipWithError("capture failed");
            break;
        }
        ++received;
    }
    double callerCpu = ThreadCpuSeconds() - cpuBefore;
    uint64_t produced = world.source->FramesProduced() - producedBefore;
    KxStopStreaming(camera);
    KxClose(camera);
    Report(state, callerCpu, received, produced);
}

void BM_KxGetImage(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.label);
    World world;
    sim::EmptyPath noUdevadm;  // the camera's USB speed probe finds nothing to run
    cameraInfo info;
    info.devicePath = kNode;
    info.deviceName = "Bench camera";
    CaptureLoop(state, c, world, std::make_shared<KxGenericCamera>(info));
}

void BM_KxGetImageMIPI(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.label);
    World world;
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.devicePath = kNode;
    info.deviceName = "zeps 2-0048";
    info.mediaPlatform = 1;  // an NXP receiver: the generic V4L2 pipeline
    CaptureLoop(state, c, world, std::make_shared<KxGenericCamera>(info));
}

void BM_GetImageFd(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.label);
    World world;
    world.source->SetDmaBufFrames(true);
    cameraInfo info;
    info.interfaceType = KX_CAMERA_INTERFACE_TYPE::INTERFACE_MIPI_CSI2;
    info.devicePath = kNode;
    info.mediaPlatform = 1;
    MIPICameraStreamer streamer(info);
    int fd = -1;
    if (streamer.SetFormat(FormatOf(c)) != 0 || streamer.StartStreaming() != 0 ||
        streamer.GetImageFd(&fd, 3000) != 0) {
        state.SkipWithError("no first DMA-buffer frame");
        return;
    }
    streamer.ReleaseImageFd(fd);
    uint64_t producedBefore = world.source->FramesProduced();
    uint64_t received = 0;
    double cpuBefore = ThreadCpuSeconds();
    for (auto _ : state) {
        if (streamer.GetImageFd(&fd, 1000) != 0 || streamer.ReleaseImageFd(fd) != 0) {
            state.SkipWithError("descriptor capture failed");
            break;
        }
        ++received;
    }
    double callerCpu = ThreadCpuSeconds() - cpuBefore;
    uint64_t produced = world.source->FramesProduced() - producedBefore;
    streamer.StopStreaming();
    Report(state, callerCpu, received, produced);
}

void BM_AppSinkPullCopy(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.label);
    World world;  // its streaming node registers the simulated elements and starts GStreamer
    std::string description =
        std::string("v4l2src device=") + kNode + " ! video/x-raw,format=" + c.capsFormat +
        ",width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height) +
        ",framerate=60/1 ! appsink name=sink max-buffers=2 drop=true sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    std::vector<uint8_t> buffer(BufferBytes(c));
    auto pullCopy = [&]() {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
        if (sample == nullptr) {
            return false;
        }
        GstMapInfo map;
        GstBuffer* frame = gst_sample_get_buffer(sample);
        bool copied = frame != nullptr && gst_buffer_map(frame, &map, GST_MAP_READ);
        if (copied) {
            std::memcpy(buffer.data(), map.data, std::min(map.size, buffer.size()));
            gst_buffer_unmap(frame, &map);
        }
        gst_sample_unref(sample);
        return copied;
    };
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (!pullCopy()) {
        state.SkipWithError("no first frame");
    } else {
        uint64_t producedBefore = world.source->FramesProduced();
        uint64_t received = 0;
        double cpuBefore = ThreadCpuSeconds();
        for (auto _ : state) {
            if (!pullCopy()) {
                state.SkipWithError("pull failed");
                break;
            }
            ++received;
        }
        double callerCpu = ThreadCpuSeconds() - cpuBefore;
        Report(state, callerCpu, received, world.source->FramesProduced() - producedBefore);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

BENCHMARK(BM_KxGetImage)
    ->DenseRange(0, 1)
    ->Iterations(kFramesPerRun)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KxGetImageMIPI)
    ->DenseRange(0, 1)
    ->Iterations(kFramesPerRun)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetImageFd)
    ->DenseRange(0, 1)
    ->Iterations(kFramesPerRun)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppSinkPullCopy)
    ->DenseRange(0, 1)
    ->Iterations(kFramesPerRun)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Prints the usual table, then the CPU ratio of the two capture paths for each case (over the
// mean of the repetitions when --benchmark_repetitions is given).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) {
                continue;
            }
            Sum& sum = cpu_[run.run_name.function_name][run.report_label];
            sum.total += run.GetAdjustedCPUTime();
            ++sum.count;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* path : {"BM_KxGetImage", "BM_KxGetImageMIPI"}) {
            for (const auto& [label, measured] : cpu_[path]) {
                const Sum& reference = cpu_["BM_AppSinkPullCopy"][label];
                if (measured.count > 0 && reference.count > 0 && reference.total > 0) {
                    std::printf(
                        "CPU per frame, %s / AppSinkPullCopy, %s: %.3f\n", path + 3, label.c_str(),
                        (measured.total / measured.count) / (reference.total / reference.count));
                }
            }
        }
    }

private:
    struct Sum {
        double total = 0;
        int count = 0;
    };
    std::map<std::string, std::map<std::string, Sum>> cpu_;  // function, label
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
