#pragma once

// The V4L2 sub-device records and requests that newer kernels define and the headers we build
// against may lack: routing, client capabilities, and the `stream` words (and the frame
// interval's `which`) that newer kernels carved out of the reserved words of older records. Our
// own names, laid out word for word as the kernel's user interface documents them, so they build
// against any header version; older records keep their size and request numbers.

#include <linux/v4l2-subdev.h>
#include <linux/version.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>

struct KxSubdevFormat {
    uint32_t which;
    uint32_t pad;
    v4l2_mbus_framefmt format;
    uint32_t stream;
    uint32_t reserved[7];
};

struct KxSubdevMbusCodeEnum {
    uint32_t pad;
    uint32_t index;
    uint32_t code;
    uint32_t which;
    uint32_t flags;
    uint32_t stream;
    uint32_t reserved[6];
};

struct KxSubdevFrameSizeEnum {
    uint32_t index;
    uint32_t pad;
    uint32_t code;
    uint32_t min_width;
    uint32_t max_width;
    uint32_t min_height;
    uint32_t max_height;
    uint32_t which;
    uint32_t stream;
    uint32_t reserved[7];
};

struct KxSubdevFrameInterval {
    uint32_t pad;
    v4l2_fract interval;
    uint32_t stream;
    // Heeded only once the open file declared KX_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH; the
    // kernel treats every request as active before that.
    uint32_t which;
    uint32_t reserved[7];
};

struct KxSubdevFrameIntervalEnum {
    uint32_t index;
    uint32_t pad;
    uint32_t code;
    uint32_t width;
    uint32_t height;
    v4l2_fract interval;
    uint32_t which;
    uint32_t stream;
    uint32_t reserved[7];
};

struct KxSubdevRoute {
    uint32_t sink_pad;
    uint32_t sink_stream;
    uint32_t source_pad;
    uint32_t source_stream;
    uint32_t flags;
    uint32_t reserved[5];
};

// `len_routes` is the caller's array length; `num_routes` the table's length as the kernel
// reports it, which may exceed `len_routes`.
struct KxSubdevRouting {
    uint32_t which;
    uint32_t len_routes;
    uint64_t routes;  // user address of a KxSubdevRoute array
    uint32_t num_routes;
    uint32_t reserved[11];
};

struct KxSubdevClientCapability {
    uint64_t capabilities;
};

inline constexpr uint32_t KX_SUBDEV_ROUTE_FL_ACTIVE = 1u << 0;
inline constexpr uint64_t KX_SUBDEV_CLIENT_CAP_STREAMS = 1ull << 0;
inline constexpr uint64_t KX_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH = 1ull << 1;
inline constexpr uint32_t KX_SUBDEV_CAP_STREAMS = 0x00000002;

inline constexpr unsigned long KX_VIDIOC_SUBDEV_G_FMT = _IOWR('V', 4, KxSubdevFormat);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_S_FMT = _IOWR('V', 5, KxSubdevFormat);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_G_FRAME_INTERVAL =
    _IOWR('V', 21, KxSubdevFrameInterval);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL =
    _IOWR('V', 22, KxSubdevFrameInterval);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_ENUM_MBUS_CODE =
    _IOWR('V', 2, KxSubdevMbusCodeEnum);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_ENUM_FRAME_SIZE =
    _IOWR('V', 74, KxSubdevFrameSizeEnum);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL =
    _IOWR('V', 75, KxSubdevFrameIntervalEnum);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_G_ROUTING = _IOWR('V', 38, KxSubdevRouting);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_S_ROUTING = _IOWR('V', 39, KxSubdevRouting);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_G_CLIENT_CAP =
    _IOR('V', 101, KxSubdevClientCapability);
inline constexpr unsigned long KX_VIDIOC_SUBDEV_S_CLIENT_CAP =
    _IOWR('V', 102, KxSubdevClientCapability);

static_assert(sizeof(KxSubdevRoute) == 40);
static_assert(sizeof(KxSubdevRouting) == 64);
static_assert(offsetof(KxSubdevRouting, routes) == 8 &&
              offsetof(KxSubdevRouting, num_routes) == 16);
static_assert(sizeof(KxSubdevClientCapability) == 8);

// The records that grew a `stream` keep the size (and so the request number) of the older form.
static_assert(sizeof(KxSubdevFormat) == sizeof(v4l2_subdev_format));
static_assert(offsetof(KxSubdevFormat, format) == offsetof(v4l2_subdev_format, format));
static_assert(sizeof(KxSubdevMbusCodeEnum) == sizeof(v4l2_subdev_mbus_code_enum));
static_assert(offsetof(KxSubdevMbusCodeEnum, flags) == offsetof(v4l2_subdev_mbus_code_enum, flags));
static_assert(sizeof(KxSubdevFrameSizeEnum) == sizeof(v4l2_subdev_frame_size_enum));
static_assert(offsetof(KxSubdevFrameSizeEnum, which) ==
              offsetof(v4l2_subdev_frame_size_enum, which));
static_assert(sizeof(KxSubdevFrameInterval) == sizeof(v4l2_subdev_frame_interval));
static_assert(offsetof(KxSubdevFrameInterval, interval) ==
              offsetof(v4l2_subdev_frame_interval, interval));
static_assert(sizeof(KxSubdevFrameIntervalEnum) == sizeof(v4l2_subdev_frame_interval_enum));
static_assert(offsetof(KxSubdevFrameIntervalEnum, which) ==
              offsetof(v4l2_subdev_frame_interval_enum, which));
static_assert(KX_VIDIOC_SUBDEV_G_FMT == VIDIOC_SUBDEV_G_FMT);
static_assert(KX_VIDIOC_SUBDEV_S_FMT == VIDIOC_SUBDEV_S_FMT);
static_assert(KX_VIDIOC_SUBDEV_G_FRAME_INTERVAL == VIDIOC_SUBDEV_G_FRAME_INTERVAL);
static_assert(KX_VIDIOC_SUBDEV_S_FRAME_INTERVAL == VIDIOC_SUBDEV_S_FRAME_INTERVAL);
static_assert(KX_VIDIOC_SUBDEV_ENUM_MBUS_CODE == VIDIOC_SUBDEV_ENUM_MBUS_CODE);
static_assert(KX_VIDIOC_SUBDEV_ENUM_FRAME_SIZE == VIDIOC_SUBDEV_ENUM_FRAME_SIZE);
static_assert(KX_VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL == VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL);

// Headers that define the newer requests themselves must agree with ours. Client capabilities
// and the frame interval's `which` are in 6.8 headers; the routing record gained `len_routes`
// (and its 64-byte size) only in 6.10, so older headers still carry a 40-byte routing request.
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 8, 0)
static_assert(KX_VIDIOC_SUBDEV_G_CLIENT_CAP == VIDIOC_SUBDEV_G_CLIENT_CAP);
static_assert(KX_VIDIOC_SUBDEV_S_CLIENT_CAP == VIDIOC_SUBDEV_S_CLIENT_CAP);
static_assert(KX_SUBDEV_CLIENT_CAP_STREAMS == V4L2_SUBDEV_CLIENT_CAP_STREAMS);
static_assert(KX_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH ==
              V4L2_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH);
static_assert(offsetof(KxSubdevFormat, stream) == offsetof(v4l2_subdev_format, stream));
static_assert(offsetof(KxSubdevFrameInterval, which) ==
              offsetof(v4l2_subdev_frame_interval, which));
static_assert(sizeof(KxSubdevRoute) == sizeof(v4l2_subdev_route));
#endif
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 10, 0)
static_assert(KX_VIDIOC_SUBDEV_G_ROUTING == VIDIOC_SUBDEV_G_ROUTING);
static_assert(KX_VIDIOC_SUBDEV_S_ROUTING == VIDIOC_SUBDEV_S_ROUTING);
static_assert(offsetof(KxSubdevRouting, len_routes) == offsetof(v4l2_subdev_routing, len_routes));
#endif
