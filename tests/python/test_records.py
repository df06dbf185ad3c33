import struct

import numpy as np
import pytest

V3_LAYOUT = "<BHH16s64s16sHBBHHBBBBBBHIHH"
FUSE_ID = bytes([0, 1, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0])
LENS_ID = bytes([0x4C, 0] * 8)


def v3_bytes(**overrides):
    fields = dict(headerVersion=3, contentOffset=0xABCD, sensorType=0x0356, sensorFuseId=FUSE_ID,
                  productName=b"ZEPS-CAM", lensId=LENS_ID, fixChecksum=0xBEEF, fw=(0, 7),
                  vendorFwVersion=0x1234, customNumber=0xFFFE, record=(24, 12, 31, 23, 59, 58),
                  mipiDatarate=1500, contentLen=0xDEADBEEF, contentChecksum=0x0102,
                  totalChecksum=0xFFFF)
    fields.update(overrides)
    return struct.pack(V3_LAYOUT, fields["headerVersion"], fields["contentOffset"],
                       fields["sensorType"], fields["sensorFuseId"], fields["productName"],
                       fields["lensId"], fields["fixChecksum"], *fields["fw"],
                       fields["vendorFwVersion"], fields["customNumber"], *fields["record"],
                       fields["mipiDatarate"], fields["contentLen"], fields["contentChecksum"],
                       fields["totalChecksum"])


def v2_bytes(name=b"Camera-V2"):
    raw = bytearray(b"\xff" * 144)  # bytes past the exposed fields must not leak into them
    raw[0] = 2
    raw[1:3] = (0x1234).to_bytes(2, "little")
    raw[3:67] = name.ljust(64, b"\0")
    raw[67] = 0xFE
    return bytes(raw)


def assert_read_only(record, names):
    for name in names:
        before = getattr(record, name)
        with pytest.raises(AttributeError):
            setattr(record, name, before)
        assert getattr(record, name) == before


def test_format(kx, hooks):
    fmt = hooks.format(65535, 480, 30, kx.KX_IMAGE_FORMAT_YUY2)
    assert (fmt.width, fmt.height, fmt.framerate) == (65535, 480, 30)
    assert fmt.format == kx.KX_IMAGE_FORMAT_YUY2 and type(fmt.format) is kx.KX_IMAGE_FORMAT
    assert_read_only(fmt, ["width", "height", "framerate", "format"])
    with pytest.raises(TypeError):
        kx.KxFormat()
    with pytest.raises(AttributeError):
        fmt.extra = 1


def test_header_v2_fields(kx, hooks):
    header = hooks.header_v2(v2_bytes())
    assert type(header) is kx.KxHeaderV2
    assert (header.headerVersion, header.contentOffset, header.productName,
            header.productVersion) == (2, 0x1234, "Camera-V2", 0xFE)
    assert_read_only(header, ["headerVersion", "contentOffset", "productName", "productVersion"])
    with pytest.raises(TypeError):
        kx.KxHeaderV2()


def test_header_v3_fields(kx, hooks):
    header = hooks.header_v3(v3_bytes())
    expected = {
        "headerVersion": 3, "contentOffset": 0xABCD, "productName": "ZEPS-CAM",
        "sensorType": 0x0356, "sensorFuseId": FUSE_ID, "lensId": LENS_ID, "fixChecksum": 0xBEEF,
        "kdFwVersion": "0007", "vendorFwVersion": 0x1234, "customNumber": 0xFFFE,
        "recordYear": 24, "recordMonth": 12, "recordDay": 31, "recordHour": 23,
        "recordMinute": 59, "recordSecond": 58, "mipiDatarate": 1500, "contentLen": 0xDEADBEEF,
        "contentChecksum": 0x0102, "totalChecksum": 0xFFFF,
    }
    # Property order is the documented one.
    properties = [name for name in vars(kx.KxHeaderV3) if not name.startswith("_")]
    assert properties == list(expected)
    assert {name: getattr(header, name) for name in expected} == expected
    assert_read_only(header, expected)
    with pytest.raises(TypeError):
        kx.KxHeaderV3()


@pytest.mark.parametrize("first, second, text", [
    (0, 7, "0007"), (1, 2, "0102"), (12, 255, "12255"), (100, 5, "10005"), (0, 0, "0000")])
def test_header_v3_firmware_version_digits(hooks, first, second, text):
    assert hooks.header_v3(v3_bytes(fw=(first, second))).kdFwVersion == text


@pytest.mark.parametrize("name, text", [
    (b"A" * 64, "A" * 64),                       # no zero byte: the whole field
    (b"\0Hidden", ""),                          # leading zero byte: empty
    (b"Cam\0garbage", "Cam"),                   # up to the first zero byte
    ("Kamera-ä".encode(), "Kamera-ä"),          # UTF-8
], ids=["full", "empty", "stops-at-zero", "utf8"])
def test_product_name(hooks, name, text):
    assert hooks.header_v2(v2_bytes(name)).productName == text
    assert hooks.header_v3(v3_bytes(productName=name)).productName == text


# The name is what the camera or the file holds: bytes that are not UTF-8 read as U+FFFD, where
# they are, instead of making the name unreadable.
def test_product_name_with_bytes_that_are_not_utf8(hooks):
    header = hooks.header_v3(v3_bytes(productName=b"\xffbad \xe3\x81"))
    assert header.productName == "\ufffdbad \ufffd"
    assert hooks.header_v2(v2_bytes(b"Cam\xc3(")).productName == "Cam\ufffd("


def test_imu_ispu(kx, hooks):
    values = [1.5, -2.25, 3.0, 0.5, 90.0, -45.5, 180.0]
    ispu = hooks.imu_ispu(struct.pack("<7f", *values))
    names = ["x", "y", "z", "w", "yaw", "pitch", "roll"]
    assert [getattr(ispu, n) for n in names] == values
    assert all(type(getattr(ispu, n)) is float for n in names)
    assert_read_only(ispu, names)
    with pytest.raises(TypeError):
        kx.KxImuIspu()


def test_new_intrinsics_is_all_zero(kx, hooks):
    intrinsics = kx.KxIntrinsics()
    assert hooks.intrinsics_bytes(intrinsics) == bytes(48)
    assert (intrinsics.w, intrinsics.h) == (0, 0)
    assert (intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy) == (0.0, 0.0, 0.0, 0.0)
    assert intrinsics.model == kx.KX_DIST_NONE
    coeffs = intrinsics.coeffs
    assert coeffs.dtype == np.float32 and coeffs.shape == (5,) and not coeffs.any()


def test_intrinsics_setters(kx):
    intrinsics = kx.KxIntrinsics()
    intrinsics.w, intrinsics.h = 2**31 - 1, -2**31
    intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy = 1, 0.1, -2.5, 1e3
    intrinsics.model = kx.KX_DIST_MODEL_RADTAN
    assert (intrinsics.w, intrinsics.h) == (2**31 - 1, -2**31)
    # Stored as 32-bit floats.
    assert intrinsics.fx == 1.0 and type(intrinsics.fx) is float
    assert intrinsics.fy == struct.unpack("f", struct.pack("f", 0.1))[0] != 0.1
    assert (intrinsics.cx, intrinsics.cy) == (-2.5, 1000.0)
    assert intrinsics.model == kx.KX_DIST_MODEL_RADTAN


def test_intrinsics_model_is_returned_as_a_copy(kx):
    intrinsics = kx.KxIntrinsics()
    model = intrinsics.model
    intrinsics.model = kx.KX_DIST_MODEL_RADTAN
    assert model == kx.KX_DIST_NONE


@pytest.mark.parametrize("name, value, error", [
    ("w", 2**31, TypeError), ("h", -2**31 - 1, TypeError), ("w", "5", TypeError),
    ("w", 1.0, TypeError), ("fx", "1.0", TypeError), ("fx", None, TypeError),
    ("model", 1, TypeError), ("model", "KX_DIST_MODEL_RADTAN", TypeError),
    ("coeffs", [1, 2, 3, 4], RuntimeError), ("coeffs", np.zeros(6), RuntimeError),
    ("coeffs", np.zeros((2, 3)), RuntimeError), ("coeffs", "abc", TypeError),
], ids=lambda value: repr(value)[:20])
def test_intrinsics_refused_values_leave_the_record_unchanged(kx, hooks, name, value, error):
    intrinsics = kx.KxIntrinsics()
    intrinsics.w, intrinsics.fx, intrinsics.coeffs = 7, 1.5, [9, 8, 7, 6, 5]
    before = hooks.intrinsics_bytes(intrinsics)
    with pytest.raises(error) as raised:
        setattr(intrinsics, name, value)
    if error is RuntimeError:
        assert str(raised.value) == "coeffs must have 5 elements"
    assert hooks.intrinsics_bytes(intrinsics) == before


def test_intrinsics_model_refuses_other_enumerations(kx):
    intrinsics = kx.KxIntrinsics()
    with pytest.raises(TypeError):
        intrinsics.model = kx.KX_LOG_LEVEL_DEBUG
    assert intrinsics.model == kx.KX_DIST_NONE


@pytest.mark.parametrize("value", [
    [1, 2, 3, 4, 5], (1.0, 2.0, 3.0, 4.0, 5.0), np.arange(1, 6, dtype=np.int64),
    np.arange(1, 6, dtype=np.float64), np.arange(1, 6, dtype=np.float32).reshape(5, 1),
    np.arange(5, 0, -1, dtype=np.float32)[::-1],
    np.array([1, 0, 2, 0, 3, 0, 4, 0, 5, 0], dtype=np.float32)[::2],
], ids=["list", "tuple", "int64", "float64", "column", "reversed-view", "strided"])
def test_intrinsics_coeffs_accept_five_numbers(kx, value):
    intrinsics = kx.KxIntrinsics()
    intrinsics.coeffs = value
    assert intrinsics.coeffs.tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]


def test_intrinsics_coeffs_take_the_order_of_a_view(kx):
    intrinsics = kx.KxIntrinsics()
    intrinsics.coeffs = np.array([1, 2, 3, 4, 5], dtype=np.float32)[::-1]
    assert intrinsics.coeffs.tolist() == [5.0, 4.0, 3.0, 2.0, 1.0]


def test_intrinsics_coeffs_getter_returns_a_copy(kx):
    intrinsics = kx.KxIntrinsics()
    intrinsics.coeffs = [1, 2, 3, 4, 5]
    coeffs = intrinsics.coeffs
    coeffs[:] = 0
    assert intrinsics.coeffs.tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]


def test_records_take_no_new_attributes(kx):
    with pytest.raises(AttributeError):
        kx.KxIntrinsics().extra = 1
