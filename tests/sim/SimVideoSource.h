#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimSystem.h"

namespace sim {

// The simulated camera behind the "v4l2src" element of one device node. The streamers build their
// pipelines with the element name only; in tests that name resolves to a bin that wraps a live
// "videotestsrc", and every such element whose "device" property names a node follows the
// controller of that node. Tests change the controller at any time, also while frames flow.
//
// The element also behaves like the real source where the streamers can tell: it fails to start
// when its node does not exist in the simulated system, it can produce every raw format the
// streamers ask for and "image/jpeg" (compressed-looking frames smaller than the raw ones), it
// runs live (no preroll), and caps its node does not offer fail the pipeline's start.
class SimVideoSource {
public:
    // Registers the simulated elements ("v4l2src") in this process after initialising GStreamer.
    // Idempotent and thread-safe; the real V4L2 plugin is never needed.
    static void RegisterElements();

    // The controller of `devicePath`. Controllers live while a test or an element holds them, so
    // every test starts with a fresh one.
    static std::shared_ptr<SimVideoSource> ForDevice(const std::string& devicePath);

    // A capture node at `devicePath` in `system` made for streaming tests, with the elements
    // registered: the controller of the node. It lists every pixel format the streamers know
    // (and GREY) at any size from 1 x 1 to 65535 x 65535, each at the whole frame rates 1 to 120
    // (intervals 1/1 to 1/120), and answers no control.
    static std::shared_ptr<SimVideoSource> AddStreamingNode(SimSystem& system,
                                                            const std::string& devicePath);

    // Simulated source elements alive in the process, whatever their node.
    static int LiveElementsTotal();

    // ---- Frame content ----
    // The "videotestsrc" pattern (its enumeration value) for elements started from now on.
    void SetPattern(int pattern);
    // Counting frames: frame n holds n as a little-endian 64-bit number in its first 8 bytes, and
    // byte i (i >= 8) is (i + n) mod 256. Off by default (the pattern's bytes then stay as made).
    void SetCountingFrames(bool counting);
    // Hands frames out in DMA-buffer memory (a memfd per frame, as GstDmaBufAllocator memory)
    // instead of system memory; the bytes stay the same. Off by default.
    void SetDmaBufFrames(bool dmaBuf);
    // The bytes a counting frame `number` of `size` bytes holds.
    static std::vector<uint8_t> CountingFrame(uint64_t number, std::size_t size);
    // The frame number of a counting frame (its first 8 bytes).
    static uint64_t FrameNumber(const uint8_t* frame);

    // ---- Faults, each taking effect at the next frames the source makes ----
    // Flags the next `count` frames GST_BUFFER_FLAG_CORRUPTED.
    void CorruptNextFrames(int count);
    // Posts a stream error and stops making frames, as a source does when its device fails.
    void FailAtNextFrame();
    // Ends the stream (end-of-stream event) instead of making the next frame.
    void EndStreamAtNextFrame();
    // Faults by frame number, for worlds stated up front: frames numbered `corruptFrom` and
    // later are flagged corrupted, and the stream ends once `endAfter` frames were made (no more
    // frames come). -1 leaves either off.
    void ScheduleFaults(int64_t corruptFrom, int64_t endAfter);
    // Limits what elements set up from now on can produce (caps text, e.g. "video/x-raw,
    // format=GRAY8"), so a pipeline asking for something else cannot be linked.
    void RestrictCaps(const std::string& caps);

    // ---- Observations ----
    // Frames made for this node so far (corrupted ones included).
    uint64_t FramesProduced() const;
    // Waits in real time until at least `count` frames were made; false on time-out.
    bool WaitForFramesProduced(uint64_t count, std::chrono::milliseconds timeout) const;
    // Source elements of this node alive now.
    int LiveElements() const;
    // Waits in real time until no source element of this node is alive; false on time-out.
    // After a pipeline has gone to NULL and been dropped, GStreamer's streaming thread can still
    // hold the last reference to its source for a moment (a few ms on a loaded machine; the
    // device node is closed by then), so a release is checked with this, not LiveElements().
    bool WaitForRelease(std::chrono::milliseconds timeout) const;
    // The bin (a new reference, or null) that holds the newest live source element of this node:
    // in tests, the streamer's pipeline.
    GstElement* Pipeline() const;

    // ---- Used by the element ----
    struct FrameFaults {
        bool corrupt = false;
        bool fail = false;
        bool endStream = false;
    };
    int Pattern() const { return pattern_.load(); }
    bool CountingFrames() const { return counting_.load(); }
    bool DmaBufFrames() const { return dmaBuf_.load(); }
    std::string RestrictedCaps() const;
    // Called once per frame on the streaming thread: the faults to apply to it; counts the frame
    // unless it ends the stream. `number` is the frame's number.
    FrameFaults NextFrame(uint64_t& number);
    void AddElement(GstElement* element);
    void RemoveElement(GstElement* element);

    explicit SimVideoSource(std::string devicePath);
    SimVideoSource(const SimVideoSource&) = delete;
    SimVideoSource& operator=(const SimVideoSource&) = delete;

private:
    const std::string devicePath_;
    std::atomic<int> pattern_{0};
    std::atomic<bool> counting_{false};
    std::atomic<bool> dmaBuf_{false};
    std::atomic<int> corruptRemaining_{0};
    std::atomic<bool> failNext_{false};
    std::atomic<bool> endNext_{false};
    std::atomic<int64_t> corruptFrom_{-1};
    std::atomic<int64_t> endAfter_{-1};

    mutable std::mutex mutex_;
    mutable std::condition_variable produced_;
    mutable std::condition_variable released_;
    uint64_t framesProduced_ = 0;
    std::string restrictedCaps_;
    std::vector<GstElement*> elements_;  // not owned: each element removes itself when finalised
};

}  // namespace sim
