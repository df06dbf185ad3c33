"""The module functions without a device: registration, argument checks, the results a missing
camera gets, the header readers, and the progress bridge."""

import os
import pathlib
import re
import signal
import subprocess
import struct
import threading
import _thread

import pytest

from function_table import BOUND


@pytest.mark.parametrize("name, doc", BOUND, ids=[name for name, _ in BOUND])
def test_docstring_is_the_signature_and_the_text(binding, name, doc):
    text = getattr(binding, name).__doc__
    signature, rest = text.split("\n", 1)
    assert rest == f"\n{doc}\n"
    # Unnamed positional parameters, Python type names only.
    assert signature.startswith(f"{name}(") and ") -> " in signature
    assert "std::" not in signature and "shared_ptr" not in signature
    parameters = re.findall(r"\barg(\d+): ", signature)
    assert signature.count(": ") == len(parameters)
    assert parameters == [str(i) for i in range(len(parameters))]


def test_camera_and_record_parameters_name_the_python_classes(binding):
    assert binding.KxGetImage.__doc__.startswith(
        "KxGetImage(arg0: pykestrosdk.pyKestroSDK.KxCamera, arg1: int, "
        "arg2: pykestrosdk.pyKestroSDK.KxFormat) -> Tuple[pykestrosdk.pyKestroSDK.KX_CAPTURE_RESULT,"
        " numpy.ndarray[numpy.uint8]]")
    assert binding.KxActivateYamlRoutes.__doc__.startswith(
        "KxActivateYamlRoutes(arg0: pykestrosdk.pyKestroSDK.KxRoute) -> int")
    assert "Callable[[int], None]" in binding.KxUpgradeSensorFW.__doc__


def test_only_the_tuple_wrappers_are_exported(binding):
    symbols = subprocess.run(["nm", "-DC", "--defined-only", binding.__file__],
                             capture_output=True, text=True, check=True).stdout
    wrappers = set(re.findall(r"\b(PyKx\w+)[\[(]", symbols))
    assert len(wrappers) == 36
    assert not {"PyKxGetImage", "PyKxGetIMUAccData", "PyKxGetIMUGyrData"} & set(wrappers)


# What every family answers for a None camera: the status, then the zeros it started with.
def _zero_header(header):
    return header.headerVersion == 0 and header.contentOffset == 0 and header.productName == ""


NONE_CAMERA = [
    ("KxGetDeviceName", (), (-1, "")),
    ("KxGetOSPProfileConfig", (), (-1, "")),
    ("KxGetDeviceInterfaceType", (), (-1, "INTERFACE_USB")),
    ("KxGetDeviceProductType", (), (-1, "KXCAM_PRODUCT_TYPE_NONE_CAMERA")),
    ("KxGetUSBDeviceSpeed", (), (-1, "USB_DEVICE_SPEED_LOW")),
    ("KxGetOSPProfileFlag", (), (-1, "DISABLED")),
    ("KxGetSensorWorkMode", (), (-1, "STANDBY")),
    ("KxGetThroughPut", (), (-1, 0)),
    ("KxGetCurrentExposure", (), (-1, 0)),
    ("KxGetTimestamp", (), (-1, 0.0)),
    ("KxGetIMUTemperature", (), (-1, 0.0)),
    ("KxAP1302SensorRegisterRead", (1, 2), (-1, 0)),
    ("KxGenericI2CRead", (0x10, 2, 0x3000, 2), (-1, 0)),
    ("KxGetUVCImageProcessing", ("UVC_IMAGE_GAIN",), (-1, 0, 0)),
    ("KxGetUVCImageProcessingRange", ("UVC_IMAGE_GAIN",), (-1, 0, 0, 0, 0)),
    ("KxGetISPImageProcessing", ("ISP_IMAGE_GAMMA",), (-1, 0, 0)),
    ("KxGetISPImageProcessingRange", ("ISP_IMAGE_GAMMA",), (-1, 0, 0, 0, 0)),
    ("KxGetFormatList", (), (-1, [])),
    ("KxIsKestroCamera", (), -1),
    ("KxOpen", (), -1),
    ("KxGetHeaderVersion", (), -1),
    ("KxSetMaxFPS", (255,), -1),
    ("KxUpgradeSensorFW", ("/nonexistent.bin", print), "KX_UPGRADE_OTHER_ERROR"),
]


@pytest.mark.parametrize("name, extra, expected", NONE_CAMERA, ids=[n for n, _, _ in NONE_CAMERA])
def test_none_camera_gets_the_failure_and_zeros(kx, name, extra, expected):
    def member(value):
        return getattr(kx, value) if isinstance(value, str) and value.isupper() else value
    result = getattr(kx, name)(None, *[member(value) for value in extra])
    if isinstance(expected, tuple):
        expected = tuple(member(value) for value in expected)
        assert result == expected
        assert [type(value) for value in result] == [type(value) for value in expected]
    else:
        assert result == member(expected) and type(result) is type(member(expected))


@pytest.mark.parametrize("name, value", [("KxGetISPUData", "x"), ("KxGetIntrinsics", "fx")])
def test_none_camera_gets_a_zero_filled_record(kx, name, value):
    status, record = getattr(kx, name)(None)
    assert status == -1 and getattr(record, value) == 0.0


@pytest.mark.parametrize("name", ["KxGetBootdataHeaderV2", "KxGetBootdataHeaderV3"])
def test_none_camera_gets_a_zero_filled_header(kx, name):
    status, header = getattr(kx, name)(None)
    assert status == -1 and _zero_header(header)


@pytest.mark.parametrize("name", ["KxGetIMUAccData", "KxGetIMUGyrData"])
def test_none_camera_gets_an_empty_sample_array(kx, name):
    status, samples = getattr(kx, name)(None, kx.NORMAL)
    assert status == -1 and samples.shape == (0,) and samples.dtype.name == "float32"


def test_capture_on_none_camera(kx, hooks):
    fmt = hooks.format(640, 480, 30, kx.KX_IMAGE_FORMAT_YUY2)
    result, frame = kx.KxGetImage(None, 10, fmt)
    assert result == kx.KX_OTHER_ERROR and frame.shape == (0,) and frame.dtype.name == "uint8"


def test_initial_camera_device_outside_the_list_is_none(kx):
    assert kx.KxInitialCameraDevice(-1) is None


@pytest.mark.parametrize("call", [
    lambda kx, f: kx.KxSetMaxFPS(None, 256),
    lambda kx, f: kx.KxSetMaxFPS(None, -1),
    lambda kx, f: kx.KxSetMaxFPS(None, 2.0),
    lambda kx, f: kx.KxGetImage(None, 70000, f),
    lambda kx, f: kx.KxGetImage(None, 10, None),
    lambda kx, f: kx.KxGenericI2CWrite(None, 0x10, 2, 0x3000, 1, 256),
    lambda kx, f: kx.KxGenericI2CRead(None, 0x10, 2, 0x10000, 2),
    lambda kx, f: kx.KxInitialCameraDevice(2 ** 31),
    lambda kx, f: kx.KxSetUVCImageProcessing(None, kx.UVC_IMAGE_GAIN, 2 ** 63, 0),
    lambda kx, f: kx.KxGetUVCImageProcessing(None, 9),
    lambda kx, f: kx.KxGetISPImageProcessing(None, kx.UVC_IMAGE_GAIN),
    lambda kx, f: kx.KxSetOSPProfileFlag(None, None),
    lambda kx, f: kx.KxWriteIntrinsics(None, None),
    lambda kx, f: kx.KxOpen("camera"),
    lambda kx, f: kx.KxOpen(camera=None),
    lambda kx, f: kx.KxGetDeviceName(arg0=None),
    lambda kx, f: kx.KxLoadProfileConfig(None, None),
    lambda kx, f: kx.KxUpgradeSensorFW(None, "a.bin", 3),
    lambda kx, f: kx.KxOpen(),
], ids=["u8-above", "u8-negative", "float", "u16-above", "record-none", "data-byte",
        "register-above-u16", "int-above", "long-above", "int-for-enum", "other-enum", "enum-none",
        "record-none-by-value", "not-a-camera", "keyword", "keyword-wrapper", "text-none",
        "not-callable", "missing"])
def test_arguments_that_do_not_convert_raise_type_error_before_the_library(kx, hooks, call):
    fmt = hooks.format(640, 480, 30, kx.KX_IMAGE_FORMAT_YUY2)
    hooks.start_log_capture()
    try:
        with pytest.raises(TypeError):
            call(kx, fmt)
    finally:
        hooks.stop_log_capture()
    assert hooks.captured_log() == []  # the library never saw the call


def test_range_edges_reach_the_library(kx, hooks):
    hooks.start_log_capture()
    try:
        assert kx.KxSetMaxFPS(None, 255) == -1
        assert kx.KxGetImage(None, 65535, hooks.format(2, 2, 1, kx.KX_IMAGE_FORMAT_YUY2))[0] == \
            kx.KX_OTHER_ERROR
    finally:
        hooks.stop_log_capture()
    assert [line for line in hooks.captured_log() if "Invalid Camera Pointer" in line] != []


def test_i2c_write_longer_than_its_one_data_byte_is_refused(kx, hooks):
    hooks.start_log_capture()
    try:
        with pytest.raises(ValueError, match="^KxGenericI2CWrite carries one data byte; length "
                                             "must be 0 or 1$"):
            kx.KxGenericI2CWrite(None, 0x10, 2, 0x3000, 2, 0xAB)
        assert kx.KxGenericI2CWrite(None, 0x10, 2, 0x3000, 1, 0xAB) == -1
    finally:
        hooks.stop_log_capture()
    assert len(hooks.captured_log()) == 1  # only the second call reached the library


def test_sensor_upgrade_needs_a_progress_callable(kx, hooks):
    hooks.start_log_capture()
    try:
        with pytest.raises(TypeError, match="progress"):
            kx.KxUpgradeSensorFW(None, "/nonexistent.bin", None)
    finally:
        hooks.stop_log_capture()
    assert hooks.captured_log() == []


# ---- Boot-data headers from files ----

def header_v2_bytes(version=2, name=b"QLS-AR0234", product_version=5):
    raw = bytearray(144)
    raw[0] = version
    raw[1:3] = struct.pack("<H", 0x90)
    raw[3:3 + len(name)] = name
    raw[67] = product_version
    return bytes(raw)


def test_header_v2_read_from_a_crafted_file(kx, tmp_path):
    path = tmp_path / "image.bin"
    path.write_bytes(header_v2_bytes() + b"\xAA" * 64)
    status, returned, header = kx.KxGetBootdataHeaderV2FromFile(str(path))
    assert (status, returned) == (0, str(path))
    assert (header.headerVersion, header.contentOffset, header.productName,
            header.productVersion) == (2, 0x90, "QLS-AR0234", 5)


def test_header_of_another_version_comes_back_with_what_was_read(kx, tmp_path):
    path = tmp_path / "image.bin"
    path.write_bytes(header_v2_bytes(version=3))
    status, _, header = kx.KxGetBootdataHeaderV2FromFile(str(path))
    assert status == -1 and header.headerVersion == 3 and header.productName == "QLS-AR0234"


@pytest.mark.parametrize("name", ["KxGetBootdataHeaderV2FromFile", "KxGetBootdataHeaderV3FromFile"])
def test_header_from_a_missing_path_is_zero_filled(kx, tmp_path, name):
    path = str(tmp_path / "missing.bin")
    status, returned, header = getattr(kx, name)(path)
    assert (status, returned) == (-1, path) and _zero_header(header)


# A path and a product name as the system holds them, bytes that are not UTF-8 included: the path
# comes back as os.fsdecode gives it, so os.fsencode gives its very bytes back; the name shows
# those bytes as U+FFFD. Nothing raises.
def test_texts_that_are_not_utf8_come_back(kx, tmp_path):
    path = os.fsencode(tmp_path) + b"/caf\xe9.bin"
    with open(path, "wb") as image:
        image.write(header_v2_bytes(name=b"QLS-\xff\xfe-Cam") + b"\xAA" * 64)
    status, returned, header = kx.KxGetBootdataHeaderV2FromFile(path)
    assert status == 0 and header.productName == "QLS-\ufffd\ufffd-Cam"
    assert returned == os.fsdecode(path) and os.fsencode(returned) == path


# A str holding "\x00" reaches the library as a path with a NUL byte, which the system would cut
# there: the file before the NUL is neither read nor written.
def test_paths_holding_a_nul_are_refused(kx, tmp_path):
    image = tmp_path / "image.bin"
    image.write_bytes(header_v2_bytes())
    status, _, header = kx.KxGetBootdataHeaderV2FromFile(str(image) + "\x00.bak")
    assert status == -1 and _zero_header(header)
    sensor = tmp_path / "sensor.bin"
    sensor.write_bytes(b"KX-Unknown 1".ljust(35, b"\0"))
    json_file = tmp_path / "sensor.json"
    assert kx.KxDecodeSensorConfig(str(sensor), str(json_file) + "\x00.bak") == -1
    assert not json_file.exists()


# ---- Paths as Python gives them ----

# A file named in bytes that are not UTF-8 (a Latin-1 "caf\u00e9"): os.listdir and os.fsdecode give
# its name as a str holding a surrogate escape, which must reach the library as the bytes it
# stands for; the same name as bytes, bytearray or os.PathLike names the same file.
PATH_FORMS = {
    "surrogate-escaped-str": os.fsdecode,
    "bytes": bytes,
    "bytearray": bytearray,
    "path-like": lambda raw: pathlib.PurePosixPath(os.fsdecode(raw)),
}

@pytest.mark.parametrize("form", PATH_FORMS.values(), ids=PATH_FORMS.keys())
def test_files_named_in_bytes_that_are_not_utf8(kx, tmp_path, form):
    image = os.fsencode(tmp_path) + b"/caf\xe9.bin"
    with open(image, "wb") as file:
        file.write(header_v2_bytes())
    status, returned, header = kx.KxGetBootdataHeaderV2FromFile(form(image))
    # The path comes back as the str the caller gave, or would have given.
    assert (status, returned, header.productName) == (0, os.fsdecode(image), "QLS-AR0234")
    status, returned, _ = kx.KxGetBootdataHeaderV3FromFile(form(image))
    assert (status, returned) == (-1, os.fsdecode(image))


# Every other parameter that names a file or a folder takes such a str (what each does with it
# is shown in the simulated world's tests); a lone surrogate stands for no byte and is refused as
# any other argument that does not convert.
@pytest.mark.parametrize("call, expected", [
    (lambda kx, path: kx.KxExportSensorConfig(None, path), -1),
    (lambda kx, path: kx.KxDecodeSensorConfig(path, path), -1),
    (lambda kx, path: kx.KxFlashProductInfo(None, path), -1),
    (lambda kx, path: kx.KxUpgradeSensorFW(None, path, print), "KX_UPGRADE_OTHER_ERROR"),
], ids=["export", "decode", "flash-product-info", "upgrade-sensor"])
def test_path_parameters_take_surrogate_escapes(kx, tmp_path, call, expected):
    missing = os.fsdecode(os.fsencode(tmp_path) + b"/caf\xe9.bin")
    expected = getattr(kx, expected) if isinstance(expected, str) else expected
    assert call(kx, missing) == expected
    with pytest.raises(TypeError):
        call(kx, "caf\ud800.bin")


# ---- The progress bridge, driven as an upgrade drives it ----

def test_progress_values_arrive_in_order_before_the_call_returns(hooks):
    seen = []
    assert hooks.run_progress_bridge(seen.append, [0, 10, 55, 98, 100], 0) == 0
    assert seen == [0, 10, 55, 98, 100]


def test_exception_in_progress_is_kept_back_until_the_upgrade_ends(hooks):
    seen = []

    def progress(value):
        seen.append(value)
        if value == 10:
            raise ZeroDivisionError("stop")

    with pytest.raises(ZeroDivisionError) as raised:
        hooks.run_progress_bridge(progress, [0, 10, 55, 100], -5)
    assert seen == [0, 10]  # no further reports after the exception
    assert raised.value.__notes__ == ["the upgrade returned -5"]


def test_interrupt_during_upgrade_is_raised_after_it(hooks):
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    seen = []

    def progress(value):
        seen.append(value)
        if value == 10:
            _thread.interrupt_main()  # as Ctrl-C does

    with pytest.raises(KeyboardInterrupt) as raised:
        hooks.run_progress_bridge(progress, [0, 10, 55, 100], 0)
    assert seen[:2] == [0, 10] and 100 not in seen
    assert raised.value.__notes__ == ["the upgrade returned 0"]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_other_threads_run_while_the_progress_bridge_waits(hooks):
    # The bridge reports with the lock released in between; a callable that waits for another
    # thread would hang if the lock were held across the reports.
    ready = threading.Event()
    threading.Thread(target=ready.set).start()
    assert hooks.run_progress_bridge(lambda value: ready.wait(5), [1], 0) == 0
    assert ready.is_set()
