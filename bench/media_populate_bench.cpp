// Population of a media graph from a simulated media node, for boards of 1 to 16 cameras. Each
// camera is a sensor and a CSI-2 receiver with sub-device nodes and a capture node, all behind
// one crossbar, so /dev holds about three nodes per camera and every entity with a node costs one
// scan of /dev. Reported per case: time per populate() and the topology queries it took.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/linux/MediaDevice.h"
#include "sim/MediaWorld.h"

namespace {

void Populate(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    sim::SimSystem system;
    sim::MediaWorld world(system);
    constexpr uint32_t kSink = sim::MediaWorld::kSink;
    constexpr uint32_t kSource = sim::MediaWorld::kSource;
    std::vector<uint32_t> crossbarPads(cameras, kSink);
    crossbarPads.push_back(kSource);
    auto crossbar = world.AddEntity("crossbar", MEDIA_ENT_F_VID_MUX, crossbarPads);
    world.AddSubdevice(crossbar, "v4l-subdev0");
    int subdevices = 1;
    for (int i = 0; i < cameras; ++i) {
        std::string index = std::to_string(i);
        auto sensor = world.AddEntity("zeps " + index + "-0042", MEDIA_ENT_F_CAM_SENSOR, {kSource});
        auto receiver =
            world.AddEntity("csi2-rx." + index, MEDIA_ENT_F_VID_IF_BRIDGE, {kSink, kSource});
        auto capture = world.AddEntity("capture." + index, MEDIA_ENT_F_IO_V4L, {kSink});
        world.AddSubdevice(sensor, "v4l-subdev" + std::to_string(subdevices++));
        world.AddSubdevice(receiver, "v4l-subdev" + std::to_string(subdevices++));
        world.AddVideoNode(capture, "video" + index);
        world.Topology().AddLink(sensor, 0, receiver, 0, MEDIA_LNK_FL_ENABLED);
        world.Topology().AddLink(receiver, 1, crossbar, static_cast<unsigned>(i));
        world.Topology().AddLink(crossbar, static_cast<unsigned>(cameras), capture, 0);
    }
    libCamera::MediaDevice media("/dev/media0");
    for (auto _ : state) {
        if (media.populate() != 0) {
            state.SkipWithError("populate failed");
            break;
        }
        benchmark::DoNotOptimize(media.entities.data());
    }
    state.counters["queries_per_populate"] = static_cast<double>(world.Media().TopologyQueries()) /
                                             static_cast<double>(state.iterations());
}

BENCHMARK(Populate)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
