/*
 * Simulates a V4L2 video node that answers ioctls from an in-memory description: an identity,
 * formats with their frame sizes and intervals, and controls, all set up through the Add and Set
 * calls. Ioctl dispatches on the request code under mutex_. Each handler fills in the caller's
 * structure and returns 0, or returns -1 with errno set through Fail. Control writes and
 * extension-unit queries are recorded as they arrive, for tests to read back or clear.
 * Extension-unit queries go to a test-supplied handler that runs outside the lock.
 */
#include "sim/SimV4L2Device.h"

#include <linux/usb/video.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Zero-fills the field and copies at most N - 1 bytes, so the result is always terminated. A
// 40-character name in a 32-byte field keeps its first 31 characters.
template <std::size_t N>
void CopyText(__u8 (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Follows the ioctl convention of returning -1 with the reason in errno.
int Fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

SimV4L2Device::SimV4L2Device(Identity identity) : identity_(std::move(identity)) {}

// This node streams video capture; metadata capture appears only among the whole device's
// capabilities.
std::shared_ptr<SimV4L2Device> SimV4L2Device::Capture(Identity identity) {
    identity.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    identity.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    return std::make_shared<SimV4L2Device>(std::move(identity));
}

// Because EnumFormat prefers device caps, this node refuses both capture buffer types and lists no
// formats.
std::shared_ptr<SimV4L2Device> SimV4L2Device::Metadata(Identity identity) {
    // The device as a whole can capture video; this node only delivers metadata.
    identity.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    identity.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    return std::make_shared<SimV4L2Device>(std::move(identity));
}

// Formats are enumerated in the order they are added.
void SimV4L2Device::AddFormat(Format format) {
    std::lock_guard<std::mutex> lock(mutex_);
    formats_.push_back(std::move(format));
}

void SimV4L2Device::AddControl(Control control) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A control whose id is already present replaces the old one.
    controls_[control.id] = std::move(control);
}

// Each row goes through AddControl, which takes the lock itself. This method must not hold the
// lock, since std::mutex is not recursive.
void SimV4L2Device::AddStandardUvcControls() {
    struct Row {
        uint32_t id;
        const char* name;
        int32_t minimum, maximum, step, defaultValue;
        uint32_t type;
    };
    const Row rows[] = {
        {V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_CONTRAST, "Contrast", 0, 64, 1, 32, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_SATURATION, "Saturation", 0, 128, 1, 64, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_HUE, "Hue", -40, 40, 1, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Auto", 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN},
        {V4L2_CID_GAMMA, "Gamma", 72, 500, 1, 100, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_GAIN, "Gain", 0, 100, 1, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 1, 4600,
         V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_SHARPNESS, "Sharpness", 0, 6, 1, 3, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation", 0, 2, 1, 1,
         V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_ROTATE, "Rotate", 0, 270, 90, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_COLORFX_CBCR, "Color Effects, CbCr", 0, 65535, 1, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 1, 3, V4L2_CTRL_TYPE_MENU},
        {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 1, 5000, 1, 157,
         V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute", -36000, 36000, 3600, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute", -36000, 36000, 3600, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 1023, 1, 68, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_IRIS_ABSOLUTE, "Iris, Absolute", 0, 10, 1, 0, V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", 0, 10, 1, 0, V4L2_CTRL_TYPE_INTEGER},
    };
    for (const Row& row : rows) {
        Control control;
        control.id = row.id;
        control.name = row.name;
        control.minimum = row.minimum;
        control.maximum = row.maximum;
        control.step = row.step;
        control.defaultValue = row.defaultValue;
        // Each control starts at its default value.
        control.value = row.defaultValue;
        control.type = row.type;
        AddControl(std::move(control));
    }
}

void SimV4L2Device::SetExtensionUnitHandler(ExtensionUnitHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    extensionUnit_ = std::move(handler);
}

// A positive count allows that many successful VIDIOC_QUERYCAP calls, so 2 gives two answers and
// then ENOTTY. Zero fails at once, and a negative count never runs out. Without `media`,
// MEDIA_IOC_DEVICE_INFO fails with ENOTTY.
void SimV4L2Device::FailQueryCapAfter(int successes, std::optional<media_device_info> media) {
    std::lock_guard<std::mutex> lock(mutex_);
    queryCapsLeft_ = successes;
    media_ = media;
}

int32_t SimV4L2Device::ControlValue(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto control = controls_.find(id);
    // An unknown id reads as 0, the same as a control set to 0.
    return control == controls_.end() ? 0 : control->second.value;
}

std::vector<SimV4L2Device::ControlWrite> SimV4L2Device::ControlWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the list stays valid while the device keeps recording.
    return writes_;
}

std::vector<SimV4L2Device::ExtensionUnitQuery> SimV4L2Device::ExtensionUnitQueries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

void SimV4L2Device::ClearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    queries_.clear();
}

int SimV4L2Device::Ioctl(unsigned long request, void* argument) {
    // A null argument fails every request with EFAULT, extension units included.
    if (argument == nullptr) {
        return Fail(EFAULT);
    }
    // The extension-unit handler may call back into the device: it runs without the lock.
    if (request == UVCIOC_CTRL_QUERY) {
        return ExtensionUnit(*static_cast<uvc_xu_control_query*>(argument));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    switch (request) {
        case VIDIOC_QUERYCAP:
            return QueryCap(*static_cast<v4l2_capability*>(argument));
        case MEDIA_IOC_DEVICE_INFO:
            if (!media_) {
                return Fail(ENOTTY);
            }
            *static_cast<media_device_info*>(argument) = *media_;
            return 0;
        case VIDIOC_ENUM_FMT:
            return EnumFormat(*static_cast<v4l2_fmtdesc*>(argument));
        case VIDIOC_ENUM_FRAMESIZES:
            return EnumFrameSize(*static_cast<v4l2_frmsizeenum*>(argument));
        case VIDIOC_ENUM_FRAMEINTERVALS:
            return EnumFrameInterval(*static_cast<v4l2_frmivalenum*>(argument));
        case VIDIOC_G_CTRL:
            return GetControl(*static_cast<v4l2_control*>(argument));
        case VIDIOC_S_CTRL:
            return SetControl(*static_cast<v4l2_control*>(argument));
        case VIDIOC_QUERYCTRL:
            return QueryControl(*static_cast<v4l2_queryctrl*>(argument));
        default:
            return Fail(ENOTTY);
    }
}

int SimV4L2Device::QueryCap(v4l2_capability& caps) {
    if (queryCapsLeft_ == 0) {
        return Fail(ENOTTY);
    }
    if (queryCapsLeft_ > 0) {
        --queryCapsLeft_;
    }
    caps = {};
    CopyText(caps.driver, identity_.driver);
    CopyText(caps.card, identity_.card);
    CopyText(caps.bus_info, identity_.busInfo);
    caps.version = (6u << 16) | (1u << 8);  // kernel 6.1
    caps.capabilities = identity_.capabilities;
    // Device caps, and the flag marking them valid, are reported only for an identity that sets
    // them.
    if (identity_.deviceCaps) {
        caps.capabilities |= V4L2_CAP_DEVICE_CAPS;
        caps.device_caps = *identity_.deviceCaps;
    }
    return 0;
}

int SimV4L2Device::EnumFormat(v4l2_fmtdesc& desc) const {
    // A node lists its formats for the capture buffer type its capabilities name.
    const uint32_t caps = identity_.deviceCaps.value_or(identity_.capabilities);
    const bool typeServed =
        (desc.type == V4L2_BUF_TYPE_VIDEO_CAPTURE && (caps & V4L2_CAP_VIDEO_CAPTURE) != 0) ||
        (desc.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE &&
         (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0);
    if (!typeServed || desc.index >= formats_.size()) {
        return Fail(EINVAL);
    }
    const Format& format = formats_[desc.index];
    uint32_t index = desc.index;
    uint32_t type = desc.type;
    // Only index and type survive from the request; the rest is cleared before the answer is
    // filled in.
    desc = {};
    desc.index = index;
    desc.type = type;
    desc.flags = format.flags;
    desc.pixelformat = format.pixelFormat;
    CopyText(desc.description, format.description);
    return 0;
}

// The first match wins, so a second format with the same pixel format is listed but never reached
// for sizes or intervals.
const SimV4L2Device::Format* SimV4L2Device::FindFormat(uint32_t pixelFormat) const {
    for (const Format& format : formats_) {
        if (format.pixelFormat == pixelFormat) {
            return &format;
        }
    }
    return nullptr;
}

int SimV4L2Device::EnumFrameSize(v4l2_frmsizeenum& size) const {
    const Format* format = FindFormat(size.pixel_format);
    if (format == nullptr) {
        return Fail(EINVAL);
    }
    if (format->sizeType == V4L2_FRMSIZE_TYPE_DISCRETE) {
        if (size.index >= format->sizes.size()) {
            return Fail(EINVAL);
        }
        size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size.discrete.width = format->sizes[size.index].width;
        size.discrete.height = format->sizes[size.index].height;
        return 0;
    }
    // A stepwise or continuous format answers only index 0, with its type taken from the format.
    if (size.index != 0) {
        return Fail(EINVAL);
    }
    size.type = format->sizeType;
    size.stepwise = format->range;
    return 0;
}

int SimV4L2Device::EnumFrameInterval(v4l2_frmivalenum& interval) const {
    const Format* format = FindFormat(interval.pixel_format);
    if (format == nullptr) {
        return Fail(EINVAL);
    }
    const std::vector<v4l2_fract>* intervals = nullptr;
    if (format->sizeType == V4L2_FRMSIZE_TYPE_DISCRETE) {
        // There is no break, so when two sizes are equal the later one's intervals are used.
        for (const FrameSize& size : format->sizes) {
            if (size.width == interval.width && size.height == interval.height) {
                intervals = &size.intervals;
            }
        }
    } else if (interval.width >= format->range.min_width &&
               interval.width <= format->range.max_width &&
               interval.height >= format->range.min_height &&
               interval.height <= format->range.max_height) {
        intervals = &format->rangeIntervals;
    }
    if (intervals == nullptr || interval.index >= intervals->size()) {
        return Fail(EINVAL);
    }
    // Intervals are always reported as discrete, even for a range of sizes.
    interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    interval.discrete = (*intervals)[interval.index];
    return 0;
}

int SimV4L2Device::GetControl(v4l2_control& control) const {
    auto found = controls_.find(control.id);
    if (found == controls_.end()) {
        return Fail(EINVAL);
    }
    control.value = found->second.value;
    return 0;
}

int SimV4L2Device::SetControl(v4l2_control& control) {
    // Recorded before any check, so refused and out-of-range writes also appear in ControlWrites.
    writes_.push_back({control.id, control.value});
    auto found = controls_.find(control.id);
    // A refused value fails with EINVAL before the range check, even when it lies inside the
    // range.
    if (found == controls_.end() || found->second.refused.count(control.value) != 0) {
        return Fail(EINVAL);
    }
    // Step and type are not checked: any value from minimum to maximum is stored.
    if (control.value < found->second.minimum || control.value > found->second.maximum) {
        return Fail(ERANGE);
    }
    found->second.value = control.value;
    return 0;
}

int SimV4L2Device::QueryControl(v4l2_queryctrl& query) const {
    auto found = controls_.find(query.id);
    if (found == controls_.end()) {
        return Fail(EINVAL);
    }
    const Control& control = found->second;
    // Fields not set below, such as flags, answer zero.
    query = {};
    query.id = control.id;
    query.type = control.type;
    CopyText(query.name, control.name);
    query.minimum = control.minimum;
    query.maximum = control.maximum;
    query.step = control.step;
    query.default_value = control.defaultValue;
    return 0;
}

int SimV4L2Device::ExtensionUnit(uvc_xu_control_query& query) {
    // A non-zero size with no buffer fails before the query is recorded.
    if (query.size > 0 && query.data == nullptr) {
        return Fail(EFAULT);
    }
    ExtensionUnitHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ExtensionUnitQuery record{query.unit, query.selector, query.query, query.size, {}};
        // The payload is copied only for SET_CUR; for other queries the buffer is the handler's to
        // fill.
        if (query.query == UVC_SET_CUR) {
            record.data.assign(query.data, query.data + query.size);
        }
        queries_.push_back(std::move(record));
        // The handler is copied under the lock and called outside it, so it can call Ioctl or
        // replace itself without deadlock.
        handler = extensionUnit_;
    }
    // The query is recorded even when no handler is set.
    if (!handler) {
        return Fail(ENOENT);
    }
    // The handler's result is returned unchanged, so any errno on failure is up to the handler.
    return handler(query);
}

}  // namespace sim
