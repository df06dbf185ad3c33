/*
 * Implements the per-node controller. A process-wide registry of weak pointers maps device paths
 * to controllers, so every element and test that asks for one path shares one object while any of
 * them holds it; once all let go, the next request makes a fresh one. Content and fault settings
 * are atomics the streaming thread reads without locking. The frame count, restricted caps and
 * element list sit under the mutex, and two condition variables wake waiters on frames made and on
 * elements released. NextFrame decides each frame's faults in a fixed order before counting it.
 */
#include "sim/SimVideoSource.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <map>

#include "sim/SimGStreamer.h"
#include "sim/SimV4L2Device.h"
#include "sim/SimV4L2Src.h"

namespace sim {

namespace {

// The map is allocated once and never destroyed. Slots of expired controllers stay in it and are
// reused on the next request.
std::mutex registryMutex;
std::map<std::string, std::weak_ptr<SimVideoSource>>& Registry() {
    static auto* registry = new std::map<std::string, std::weak_ptr<SimVideoSource>>();
    return *registry;
}

}  // namespace

void SimVideoSource::RegisterElements() {
    static std::once_flag once;
    std::call_once(once, [] {
        InitGStreamer();
        gst_element_register(nullptr, "v4l2src", GST_RANK_PRIMARY, SimV4L2SrcGetType());
    });
}

std::shared_ptr<SimVideoSource> SimVideoSource::ForDevice(const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(registryMutex);
    // operator[] creates an empty slot for a new path. lock() gives null for an empty or expired
    // slot, and a new controller then fills it.
    std::weak_ptr<SimVideoSource>& slot = Registry()[devicePath];
    std::shared_ptr<SimVideoSource> source = slot.lock();
    if (!source) {
        source = std::make_shared<SimVideoSource>(devicePath);
        slot = source;
    }
    return source;
}

std::shared_ptr<SimVideoSource> SimVideoSource::AddStreamingNode(SimSystem& system,
                                                                 const std::string& devicePath) {
    RegisterElements();
    // /dev/videoN has the video major number and minor N.
    constexpr unsigned kVideoMajor = 81;
    // For "/dev/video12" the last non-digit is 'o' at index 9, so digits is 10 and the minor is
    // 12. A path with no trailing digits gives digits == size and minor 0.
    std::size_t digits = devicePath.find_last_not_of("0123456789") + 1;
    unsigned minor = digits < devicePath.size()
                         ? static_cast<unsigned>(std::stoul(devicePath.substr(digits)))
                         : 0;
    SimV4L2Device::Identity identity;
    identity.driver = "sim-stream";
    identity.card = "Streaming node";
    identity.busInfo = "platform:sim-stream";
    auto node = SimV4L2Device::Capture(identity);
    for (uint32_t code :
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_MJPEG,
          V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB565,
          V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_GREY}) {
        SimV4L2Device::Format format;
        format.pixelFormat = code;
        format.sizeType = V4L2_FRMSIZE_TYPE_CONTINUOUS;
        // The field order is min, max and step for width, then for height: any size from 1x1 to
        // 65535x65535 in steps of 1.
        format.range = {1, 65535, 1, 1, 65535, 1};
        // This makes 120 intervals, 1/1 to 1/120 seconds per frame.
        for (uint32_t rate = 1; rate <= 120; ++rate) {
            format.rangeIntervals.push_back({1, rate});
        }
        node->AddFormat(format);
    }
    system.AddDevice(devicePath, node, makedev(kVideoMajor, minor));
    // Going through ForDevice returns the controller a test or element already holds for this
    // path, if there is one.
    return ForDevice(devicePath);
}

int SimVideoSource::LiveElementsTotal() {
    return SimV4L2SrcLiveCount();
}

SimVideoSource::SimVideoSource(std::string devicePath) : devicePath_(std::move(devicePath)) {}

void SimVideoSource::SetPattern(int pattern) {
    pattern_.store(pattern);
}

void SimVideoSource::SetCountingFrames(bool counting) {
    counting_.store(counting);
}

void SimVideoSource::SetDmaBufFrames(bool dmaBuf) {
    dmaBuf_.store(dmaBuf);
}

// For number 0x102 and size 10, bytes 0 to 7 are 02 01 00 00 00 00 00 00, byte 8 is (8 + 258) &
// 0xFF = 0x0A and byte 9 is 0x0B. A size under 8 keeps only the low bytes of the number.
std::vector<uint8_t> SimVideoSource::CountingFrame(uint64_t number, std::size_t size) {
    std::vector<uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i) {
        frame[i] = i < 8 ? static_cast<uint8_t>(number >> (8 * i))
                         : static_cast<uint8_t>((i + number) & 0xFF);
    }
    return frame;
}

// Reads bytes 7 down to 0 as a little-endian number, so the frame needs at least 8 bytes.
uint64_t SimVideoSource::FrameNumber(const uint8_t* frame) {
    uint64_t number = 0;
    for (int i = 7; i >= 0; --i) {
        number = (number << 8) | frame[i];
    }
    return number;
}

void SimVideoSource::CorruptNextFrames(int count) {
    corruptRemaining_.store(count);
}

void SimVideoSource::FailAtNextFrame() {
    failNext_.store(true);
}

void SimVideoSource::EndStreamAtNextFrame() {
    endNext_.store(true);
}

void SimVideoSource::ScheduleFaults(int64_t corruptFrom, int64_t endAfter) {
    corruptFrom_.store(corruptFrom);
    endAfter_.store(endAfter);
}

void SimVideoSource::RestrictCaps(const std::string& caps) {
    std::lock_guard<std::mutex> lock(mutex_);
    restrictedCaps_ = caps;
}

std::string SimVideoSource::RestrictedCaps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return restrictedCaps_;
}

uint64_t SimVideoSource::FramesProduced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesProduced_;
}

bool SimVideoSource::WaitForFramesProduced(uint64_t count,
                                           std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // With a predicate, wait_for returns the predicate's final value, so a count reached just at
    // the time-out still gives true.
    return produced_.wait_for(lock, timeout, [&] { return framesProduced_ >= count; });
}

int SimVideoSource::LiveElements() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(elements_.size());
}

bool SimVideoSource::WaitForRelease(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_.wait_for(lock, timeout, [&] { return elements_.empty(); });
}

GstElement* SimVideoSource::Pipeline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (elements_.empty()) {
        return nullptr;
    }
    // The newest element is the last one added. The result is null when that element has no parent
    // yet.
    return GST_ELEMENT(gst_object_get_parent(GST_OBJECT(elements_.back())));
}

SimVideoSource::FrameFaults SimVideoSource::NextFrame(uint64_t& number) {
    FrameFaults faults;
    // Each exchange clears its flag, so one request affects one frame. When the stream ends,
    // failNext_ is not touched because of the short circuit, and a pending failure stays set for a
    // later call.
    faults.endStream = endNext_.exchange(false);
    faults.fail = !faults.endStream && failNext_.exchange(false);
    if (faults.endStream || faults.fail) {
        return faults;
    }
    const int64_t endAfter = endAfter_.load();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With endAfter 3, frames 0 to 2 are made; the fourth call and every call after it end the
        // stream without counting.
        if (endAfter >= 0 && framesProduced_ >= static_cast<uint64_t>(endAfter)) {
            faults.endStream = true;
            return faults;
        }
    }
    int remaining = corruptRemaining_.load();
    // The loop decrements only while the count is positive. A failed compare-exchange reloads
    // `remaining`, so concurrent callers each take a distinct unit.
    while (remaining > 0 && !corruptRemaining_.compare_exchange_weak(remaining, remaining - 1)) {
    }
    faults.corrupt = remaining > 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The number is the count before the increment, so the first frame is 0.
        number = framesProduced_++;
    }
    const int64_t corruptFrom = corruptFrom_.load();
    // With corruptFrom 5, frames 5 and every frame after them are flagged, on top of any frame
    // that took a unit above.
    faults.corrupt =
        faults.corrupt || (corruptFrom >= 0 && number >= static_cast<uint64_t>(corruptFrom));
    produced_.notify_all();
    return faults;
}

void SimVideoSource::AddElement(GstElement* element) {
    std::lock_guard<std::mutex> lock(mutex_);
    elements_.push_back(element);
}

// Every occurrence of the element is erased, and waiters are woken after the lock is released.
void SimVideoSource::RemoveElement(GstElement* element) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        elements_.erase(std::remove(elements_.begin(), elements_.end(), element),
                        elements_.end());
    }
    released_.notify_all();
}

}  // namespace sim
