#pragma once

#include <linux/media.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/SimSystem.h"

namespace sim {

// A V4L2 video node as a driver answers it: capabilities, formats with their frame sizes and
// intervals, a table of controls, and a dispatcher for UVC extension-unit queries. Records the
// control writes and extension-unit queries it receives.
class SimV4L2Device : public SimDevice {
public:
    struct Identity {
        std::string driver = "uvcvideo";
        std::string card = "USB Camera";
        std::string busInfo = "usb-0000:00:14.0-1";
        uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // Used when set: the capabilities word then also carries V4L2_CAP_DEVICE_CAPS.
        std::optional<uint32_t> deviceCaps;
    };

    struct FrameSize {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<v4l2_fract> intervals;  // frame intervals (seconds per frame)
    };

    struct Format {
        uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
        std::string description = "YUYV 4:2:2";
        uint32_t flags = 0;
        // Discrete sizes, or one stepwise/continuous range with the intervals of any size in it.
        uint32_t sizeType = V4L2_FRMSIZE_TYPE_DISCRETE;
        std::vector<FrameSize> sizes;
        v4l2_frmsize_stepwise range{};
        std::vector<v4l2_fract> rangeIntervals;
    };

    struct Control {
        uint32_t id = 0;
        std::string name;
        int32_t minimum = 0;
        int32_t maximum = 255;
        int32_t step = 1;
        int32_t defaultValue = 0;
        int32_t value = 0;
        uint32_t type = V4L2_CTRL_TYPE_INTEGER;
        std::set<int32_t> refused;  // values the device rejects with EINVAL
    };

    struct ControlWrite {
        uint32_t id;
        int32_t value;
        bool operator==(const ControlWrite&) const = default;
    };

    struct ExtensionUnitQuery {
        uint8_t unit;
        uint8_t selector;
        uint8_t query;
        uint16_t size;
        std::vector<uint8_t> data;  // the caller's bytes for a SET_CUR, empty otherwise
    };

    // Answers a UVCIOC_CTRL_QUERY: 0, or -1 with errno set. Writes answers into query.data.
    using ExtensionUnitHandler = std::function<int(uvc_xu_control_query& query)>;

    explicit SimV4L2Device(Identity identity);

    // A capture node / a UVC metadata node (no capture capability on the node itself).
    static std::shared_ptr<SimV4L2Device> Capture(Identity identity);
    static std::shared_ptr<SimV4L2Device> Metadata(Identity identity);

    void AddFormat(Format format);
    void AddControl(Control control);
    // The standard UVC image controls with plausible ranges, automatic modes included.
    void AddStandardUvcControls();
    void SetExtensionUnitHandler(ExtensionUnitHandler handler);
    // Faults: QUERYCAP answers `successes` times, then fails with ENOTTY; MEDIA_IOC_DEVICE_INFO
    // then answers with `media` when set.
    void FailQueryCapAfter(int successes, std::optional<media_device_info> media = std::nullopt);

    int32_t ControlValue(uint32_t id) const;
    // Every VIDIOC_S_CTRL received, refused ones included, in order.
    std::vector<ControlWrite> ControlWrites() const;
    std::vector<ExtensionUnitQuery> ExtensionUnitQueries() const;
    void ClearRecords();

    int Ioctl(unsigned long request, void* argument) override;

private:
    int QueryCap(v4l2_capability& caps);
    int EnumFormat(v4l2_fmtdesc& desc) const;
    int EnumFrameSize(v4l2_frmsizeenum& size) const;
    int EnumFrameInterval(v4l2_frmivalenum& interval) const;
    int GetControl(v4l2_control& control) const;
    int SetControl(v4l2_control& control);
    int QueryControl(v4l2_queryctrl& query) const;
    int ExtensionUnit(uvc_xu_control_query& query);
    const Format* FindFormat(uint32_t pixelFormat) const;

    mutable std::mutex mutex_;
    Identity identity_;
    std::vector<Format> formats_;
    std::map<uint32_t, Control> controls_;
    ExtensionUnitHandler extensionUnit_;
    int queryCapsLeft_ = -1;  // -1: unlimited
    std::optional<media_device_info> media_;
    std::vector<ControlWrite> writes_;
    std::vector<ExtensionUnitQuery> queries_;
};

}  // namespace sim
