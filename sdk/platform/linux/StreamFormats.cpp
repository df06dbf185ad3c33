#include "platform/linux/StreamFormats.h"

#include <gst/video/video.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "core/KxLogger.h"
#include "platform/linux/SystemCalls.h"

namespace {

struct PixelFormat {
    uint32_t code;
    KX_IMAGE_FORMAT format;
    const char* capsFormat;  // null: compressed, "image/jpeg" without a format field
};

constexpr PixelFormat kPixelFormats[] = {
    {V4L2_PIX_FMT_YUYV, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_YUY2, "YUY2"},
    {V4L2_PIX_FMT_UYVY, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_UYVY, "UYVY"},
    {V4L2_PIX_FMT_NV12, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NV12, "NV12"},
    {V4L2_PIX_FMT_MJPEG, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_MJPG, nullptr},
    {V4L2_PIX_FMT_ABGR32, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA, "BGRA"},
    {V4L2_PIX_FMT_XBGR32, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX, "BGRx"},
    {V4L2_PIX_FMT_BGR24, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGR, "BGR"},
    {V4L2_PIX_FMT_RGB565, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB16, "RGB16"},
    {V4L2_PIX_FMT_RGB24, KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_RGB, "RGB"},
};

const PixelFormat& EntryForFormat(KX_IMAGE_FORMAT format) {
    for (const PixelFormat& entry : kPixelFormats) {
        if (entry.format == format) {
            return entry;
        }
    }
    return kPixelFormats[1];
}

// Where the rows of a frame lie in the buffer GStreamer delivers.
struct RowLayout {
    std::size_t rowBytes = 0;  // of one packed row
    std::size_t rows = 0;
    std::size_t stride = 0;
    std::size_t offset = 0;
};

// GStreamer pads the rows of 2- and 3-byte pixel formats to 4 bytes, while the caller's buffer
// holds packed rows. The layout of such a frame, or nothing for every other format; the video
// meta, when the source attached one, holds over the default layout of the caps.
std::optional<RowLayout> PaddedRowLayout(GstSample* sample, GstBuffer* frame) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps == nullptr || gst_caps_get_size(caps) == 0) {
        return std::nullopt;
    }
    const char* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
    if (format == nullptr || (std::strcmp(format, "RGB") != 0 && std::strcmp(format, "BGR") != 0 &&
                              std::strcmp(format, "RGB16") != 0)) {
        return std::nullopt;
    }
    GstVideoInfo video;
    if (!gst_video_info_from_caps(&video, caps)) {
        return std::nullopt;
    }
    RowLayout layout;
    layout.rowBytes = static_cast<std::size_t>(GST_VIDEO_INFO_WIDTH(&video)) *
                      static_cast<std::size_t>(GST_VIDEO_INFO_COMP_PSTRIDE(&video, 0));
    layout.rows = static_cast<std::size_t>(GST_VIDEO_INFO_HEIGHT(&video));
    gint stride = GST_VIDEO_INFO_PLANE_STRIDE(&video, 0);
    gsize offset = GST_VIDEO_INFO_PLANE_OFFSET(&video, 0);
    if (GstVideoMeta* meta = gst_buffer_get_video_meta(frame); meta != nullptr) {
        stride = meta->stride[0];
        offset = meta->offset[0];
    }
    if (stride <= 0) {
        return std::nullopt;
    }
    layout.stride = static_cast<std::size_t>(stride);
    layout.offset = offset;
    return layout;
}

}  // namespace

GstCaps* CreateFormatCaps(const KxFormat& format) {
    const PixelFormat& entry = EntryForFormat(format.format);
    GstCaps* caps = entry.capsFormat == nullptr
                        ? gst_caps_new_empty_simple("image/jpeg")
                        : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                              entry.capsFormat, nullptr);
    gst_caps_set_simple(caps, "width", G_TYPE_INT, static_cast<int>(format.width), "height",
                        G_TYPE_INT, static_cast<int>(format.height), nullptr);
    // A format's rate is the whole part of the device's rate (a frame interval of 2/15 lists as
    // 7), and a source offers only the device's own rates: asked for exactly 7/1 it would find
    // nothing. So the caps take N/1 or any rate from N up to, not including, N + 1 (the range
    // ends at the largest fraction below N + 1 that GStreamer's integers hold). N/1 comes first:
    // a source that takes any rate settles on it, as it did when the caps asked for N/1 only,
    // instead of on the top of the range.
    const int whole = format.framerate;
    const int denominator = G_MAXINT / (whole + 1);
    GValue rates = G_VALUE_INIT;
    g_value_init(&rates, GST_TYPE_LIST);
    GValue exact = G_VALUE_INIT;
    g_value_init(&exact, GST_TYPE_FRACTION);
    gst_value_set_fraction(&exact, whole, 1);
    gst_value_list_append_and_take_value(&rates, &exact);
    GValue range = G_VALUE_INIT;
    g_value_init(&range, GST_TYPE_FRACTION_RANGE);
    gst_value_set_fraction_range_full(&range, whole, 1, (whole + 1) * denominator - 1, denominator);
    gst_value_list_append_and_take_value(&rates, &range);
    gst_caps_set_value(caps, "framerate", &rates);
    g_value_unset(&rates);
    return caps;
}

const char* FormatCapsName(KX_IMAGE_FORMAT format) {
    const PixelFormat& entry = EntryForFormat(format);
    return entry.capsFormat != nullptr ? entry.capsFormat : "MJPG";
}

std::size_t FormatFrameCapacity(const KxFormat& format) {
    uint64_t bytesPerPixel = format.format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRA ||
                                     format.format == KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_BGRX
                                 ? 4
                                 : 3;
    return static_cast<std::size_t>(uint64_t{format.width} * format.height * bytesPerPixel);
}

KX_IMAGE_FORMAT FormatFromPixelFormat(uint32_t pixelFormat) {
    for (const PixelFormat& entry : kPixelFormats) {
        if (entry.code == pixelFormat) {
            return entry.format;
        }
    }
    return KX_IMAGE_FORMAT::KX_IMAGE_FORMAT_NONE;
}

bool CaptureBufferType(int fd, uint32_t& bufferType) {
    v4l2_capability capability{};
    if (fd < 0 || SystemCalls::Current().Ioctl(fd, VIDIOC_QUERYCAP, &capability) < 0 ||
        capability.capabilities == 0) {
        return false;
    }
    bufferType = (capability.capabilities & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0
                     ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                     : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return true;
}

int ListCaptureNodeFormats(int fd, std::vector<KxFormat>& formats) {
    formats.clear();
    uint32_t bufferType = 0;
    if (!CaptureBufferType(fd, bufferType)) {
        return -1;
    }
    SystemCalls& system = SystemCalls::Current();
    int endError = 0;
    for (uint32_t formatIndex = 0;; ++formatIndex) {
        v4l2_fmtdesc description{};
        description.index = formatIndex;
        description.type = bufferType;
        if (system.Ioctl(fd, VIDIOC_ENUM_FMT, &description) < 0) {
            endError = errno;
            break;
        }
        KX_IMAGE_FORMAT format = FormatFromPixelFormat(description.pixelformat);
        for (uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = description.pixelformat;
            if (system.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
                break;
            }
            // A stepwise or continuous range is offered at its largest size; only a discrete
            // answer fills the discrete member.
            bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
            uint32_t width = discrete ? size.discrete.width : size.stepwise.max_width;
            uint32_t height = discrete ? size.discrete.height : size.stepwise.max_height;
            for (uint32_t intervalIndex = 0;; ++intervalIndex) {
                v4l2_frmivalenum interval{};
                interval.index = intervalIndex;
                interval.pixel_format = description.pixelformat;
                interval.width = width;
                interval.height = height;
                if (system.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) {
                    break;
                }
                // A range of intervals is offered at its shortest interval (highest rate).
                const v4l2_fract& fraction = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE
                                                 ? interval.discrete
                                                 : interval.stepwise.min;
                if (fraction.numerator == 0) {
                    continue;
                }
                KxFormat entry;
                entry.width = static_cast<uint16_t>(width);
                entry.height = static_cast<uint16_t>(height);
                entry.framerate = static_cast<uint16_t>(fraction.denominator / fraction.numerator);
                entry.format = format;
                formats.push_back(entry);
            }
        }
    }
    return endError == EINVAL ? 0 : -1;
}

int CopyFrameToBuffer(GstSample* sample, GstBuffer* frame, const GstMapInfo& map,
                      FrameDestination& destination, int* size, const char* caller) {
    std::optional<RowLayout> rows = PaddedRowLayout(sample, frame);
    if (rows && rows->stride == rows->rowBytes && rows->offset == 0) {
        rows.reset();  // already packed: one copy
    }
    const std::size_t frameBytes = rows ? rows->rowBytes * rows->rows : map.size;
    // The size travels back as an int, so a frame beyond that never fits either.
    if (frameBytes > destination.Capacity() || frameBytes > static_cast<std::size_t>(INT_MAX)) {
        KxLogger::error("[{}][{}] Frame of {} bytes does not fit the buffer of {} bytes", caller,
                        __LINE__, frameBytes, destination.Capacity());
        return -1;
    }
    if (rows) {
        // Computed in 64 bits: the layout comes from the caps, the size from the buffer.
        const uint64_t end = rows->rows == 0
                                 ? 0
                                 : uint64_t{rows->offset} +
                                       uint64_t{rows->stride} * (rows->rows - 1) + rows->rowBytes;
        if (rows->stride < rows->rowBytes || end > map.size) {
            KxLogger::error(
                "[{}][{}] Frame of {} bytes does not hold {} rows of {} bytes at a stride of {}",
                caller, __LINE__, map.size, rows->rows, rows->rowBytes, rows->stride);
            return -1;
        }
    }
    // Asked only now, for a frame that is copied: a refused frame costs the caller nothing.
    uint8_t* buffer = destination.Reserve(frameBytes);
    if (!rows) {
        std::memcpy(buffer, map.data, map.size);
    } else {
        const uint8_t* row = map.data + rows->offset;
        for (std::size_t index = 0; index < rows->rows; ++index, row += rows->stride) {
            std::memcpy(buffer + index * rows->rowBytes, row, rows->rowBytes);
        }
    }
    *size = static_cast<int>(frameBytes);
    return 0;
}
