"""The module functions end to end against simulated cameras: each test runs in the world of its
scenario (see conftest.py)."""

import gc
import json
import os
import pathlib
import signal
import struct
import subprocess
import sys
import threading
import time

import pytest

world = pytest.mark.world


def open_camera(kx, index):
    camera = kx.KxInitialCameraDevice(index)
    assert camera is not None
    assert kx.KxOpen(camera) == 0
    return camera


def start_stream(kx, camera, width, height, image_format):
    status, formats = kx.KxGetFormatList(camera)
    assert status == 0
    chosen = next(f for f in formats
                  if (f.width, f.height, f.format) == (width, height, image_format))
    assert kx.KxSetFormat(camera, chosen) == 0
    assert kx.KxStartStreaming(camera) == 0
    return chosen


def counting_frame(number, size):
    """The bytes the simulated source puts in frame `number`."""
    head = number.to_bytes(8, "little")
    return head + bytes((i + number) % 256 for i in range(8, size))


# A name in bytes that are not UTF-8, as os.listdir gives it: each function that takes a path
# finds, reads or writes the file of those bytes (see test_functions.py for the other forms).
def not_utf8(folder, name):
    return os.fsdecode(os.fsencode(folder) + b"/caf\xe9-" + name.encode())


def wait_for_frames(world, node, count):
    deadline = time.monotonic() + 10
    while world.camera_record(node)["frames_produced"] < count:
        assert time.monotonic() < deadline, "the simulated camera made no frames"
        time.sleep(0.01)


# ---- No devices ----

@world("empty.yaml")
def test_no_cameras_discovered(kx):
    count, names = kx.KxDiscoverCameraDevices()
    assert (count, list(names)) == (0, []) and isinstance(names, kx.KxStringList)
    assert kx.KxInitialCameraDevice(-1) is None
    assert kx.KxInitialCameraDevice(0) is None


@world("empty.yaml")
def test_route_functions_fail_without_media_devices(kx, tmp_path):
    assert kx.KxResetActiveRoutes() == -1
    assert kx.KxLoadRouteYaml(str(tmp_path / "missing.yaml")) is None
    unreadable = tmp_path / "routes.yaml"
    unreadable.write_text("routes: [unclosed\n")
    assert kx.KxLoadRouteYaml(str(unreadable)) is None
    assert kx.KxActivateYamlRoutes(None) == -1


@world("imx95_media.yaml")
def test_route_functions_on_a_media_graph(kx, world, tmp_path):
    routes = tmp_path / "routes.yaml"
    routes.write_text("Routes:\n"
                      "  - device: crossbar\n"
                      "    links:\n"
                      "      - {enable: 1, src: 0/0, dst: 2/0}\n"
                      "MediaLinks:\n"
                      "  - {enable: 1, src: 'zeps 2-0048:0', dst: 'csidev-4ad30000.csi:0'}\n")
    route = kx.KxLoadRouteYaml(str(routes))
    assert isinstance(route, kx.KxRoute)
    assert kx.KxActivateYamlRoutes(route) == 0
    record = world.record()
    assert (record["media_link_setups"], record["media_routes"]["crossbar"]) == (1, 1)
    assert kx.KxResetActiveRoutes() == 0
    assert world.record()["media_routes"]["crossbar"] == 0
    assert world.record()["open_descriptors"] == 0


@world("imx95_media.yaml")
def test_route_file_named_in_bytes_that_are_not_utf8(kx, tmp_path):
    routes = not_utf8(tmp_path, "routes.yaml")
    pathlib.Path(routes).write_text("Routes:\n"
                                    "  - device: crossbar\n"
                                    "    links:\n"
                                    "      - {enable: 1, src: 0/0, dst: 2/0}\n")
    assert isinstance(kx.KxLoadRouteYaml(routes), kx.KxRoute)


# ---- Discovery, formats and capture ----

@world("webcam_and_qls.yaml")
def test_display_texts(kx):
    count, names = kx.KxDiscoverCameraDevices()
    assert count == 2
    assert names == kx.KxStringList(["HD Webcam (/dev/video0)", "QLS-AR0234-98765 (/dev/video2)"])
    webcam = kx.KxInitialCameraDevice(0)
    assert kx.KxGetDeviceName(webcam) == (0, "HD Webcam")
    assert kx.KxIsKestroCamera(webcam) == -1
    assert kx.KxIsKestroCamera(kx.KxInitialCameraDevice(1)) == 0


# A name the kernel cut inside a character lists its whole characters; bytes that are not UTF-8
# read as U+FFFD, in the list, its text form and the name alike. Nothing raises.
@world("cut_names.yaml")
def test_names_cut_inside_a_character_or_not_utf8(kx):
    count, names = kx.KxDiscoverCameraDevices()
    assert count == 2
    expected = ["カメラ日本語テスト用", "Cam \ufffd\ufffd X"]
    assert list(names) == [f"{expected[0]} (/dev/video0)", f"{expected[1]} (/dev/video1)"]
    assert "Cam \ufffd\ufffd X (/dev/video1)" in repr(names)
    for index, name in enumerate(expected):
        camera = kx.KxInitialCameraDevice(index)
        assert kx.KxGetDeviceName(camera) == (0, name)
        assert kx.KxGetDevicePath(camera) == (0, f"/dev/video{index}")


@world("webcam_and_qls.yaml")
def test_format_list_keeps_its_none_entries_in_order(kx):
    camera = open_camera(kx, 0)
    status, formats = kx.KxGetFormatList(camera)
    assert status == 0 and isinstance(formats, list)
    assert [(f.width, f.height, f.framerate, f.format) for f in formats] == [
        (640, 480, 30, kx.KX_IMAGE_FORMAT_YUY2),
        (320, 240, 60, kx.KX_IMAGE_FORMAT_YUY2),
        (160, 120, 15, kx.KX_IMAGE_FORMAT_NONE),
        (640, 480, 30, kx.KX_IMAGE_FORMAT_MJPG),
    ]


@world("webcam_and_qls.yaml")
@pytest.mark.parametrize("width, height, image_format, size", [
    (640, 480, "KX_IMAGE_FORMAT_YUY2", 640 * 480 * 2),
    (320, 240, "KX_IMAGE_FORMAT_YUY2", 320 * 240 * 2),
    # The simulated camera's compressed frames are an eighth of a byte per pixel.
    (640, 480, "KX_IMAGE_FORMAT_MJPG", 640 * 480 // 8),
], ids=["yuy2-vga", "yuy2-qvga", "mjpg"])
def test_capture_returns_the_bytes_delivered(kx, width, height, image_format, size):
    camera = open_camera(kx, 0)
    chosen = start_stream(kx, camera, width, height, getattr(kx, image_format))
    frames = []
    for _ in range(2):
        result, frame = kx.KxGetImage(camera, 3000, chosen)
        assert result == kx.KX_SUCCESS
        assert frame.dtype.name == "uint8" and frame.shape == (size,)
        assert frame.flags.owndata and frame.flags.c_contiguous and frame.flags.writeable
        frames.append(frame)
    # Each array holds its own frame: the first keeps its bytes once the second has come.
    numbers = [int.from_bytes(frame[:8].tobytes(), "little") for frame in frames]
    assert numbers[0] < numbers[1]
    for number, frame in zip(numbers, frames):
        assert frame.tobytes() == counting_frame(number, size)
    # The memory is the array's own, as NumPy's own arrays' is: it grows in place.
    first = frames[0]
    first.resize(2 * size, refcheck=False)
    assert first[:size].tobytes() == counting_frame(numbers[0], size)
    assert kx.KxStopStreaming(camera) == 0


@world("fractional_rates.yaml")
def test_fractional_frame_rates_are_listed_whole_and_stream(kx):
    camera = open_camera(kx, 0)
    status, formats = kx.KxGetFormatList(camera)
    assert status == 0
    assert [(f.width, f.height, f.framerate) for f in formats] == [(160, 120, 7), (320, 240, 29)]
    for chosen in formats:
        assert kx.KxSetFormat(camera, chosen) == 0
        assert kx.KxStartStreaming(camera) == 0
        result, frame = kx.KxGetImage(camera, 3000, chosen)
        assert result == kx.KX_SUCCESS and frame.shape == (chosen.width * chosen.height * 2,)
        assert kx.KxStopStreaming(camera) == 0


@world("webcam_and_qls.yaml")
def test_frame_larger_than_the_format_argument_is_refused(kx, hooks):
    camera = open_camera(kx, 0)
    start_stream(kx, camera, 640, 480, kx.KX_IMAGE_FORMAT_YUY2)
    # 320 x 240 x 3 bytes cannot take a 640 x 480 YUY2 frame.
    result, frame = kx.KxGetImage(camera, 3000, hooks.format(320, 240, 60, kx.KX_IMAGE_FORMAT_YUY2))
    assert result == kx.KX_OTHER_ERROR and frame.shape == (0,)
    result, frame = kx.KxGetImage(camera, 3000, hooks.format(640, 480, 30,
                                                              kx.KX_IMAGE_FORMAT_YUY2))
    assert result == kx.KX_SUCCESS and frame.shape == (640 * 480 * 2,)


@world("stream_faults.yaml")
def test_zero_format_is_refused_without_taking_the_frame_and_then_capture_times_out(kx, hooks,
                                                                                    world):
    camera = open_camera(kx, 0)
    chosen = start_stream(kx, camera, 320, 240, kx.KX_IMAGE_FORMAT_YUY2)
    wait_for_frames(world, "/dev/video0", 1)  # the camera's only frame
    result, frame = kx.KxGetImage(camera, 3000, hooks.format(0, 0, 30, kx.KX_IMAGE_FORMAT_YUY2))
    assert result == kx.KX_OTHER_ERROR and frame.shape == (0,)
    result, frame = kx.KxGetImage(camera, 3000, chosen)
    assert result == kx.KX_SUCCESS and frame[:8].tobytes() == bytes(8)  # frame 0, still there
    result, frame = kx.KxGetImage(camera, 50, chosen)
    assert result == kx.KX_TIMEOUT and frame.shape == (0,) and frame.dtype.name == "uint8"


@world("stream_faults.yaml")
def test_corrupted_frame(kx):
    camera = open_camera(kx, 1)
    chosen = start_stream(kx, camera, 320, 240, kx.KX_IMAGE_FORMAT_YUY2)
    result, frame = kx.KxGetImage(camera, 3000, chosen)
    assert result == kx.KX_BUFFER_CORRUPTED and frame.shape == (0,)


# ---- Maker camera: ISP controls and registers ----

@world("webcam_and_qls.yaml")
def test_isp_getters(kx):
    webcam, qls = open_camera(kx, 0), open_camera(kx, 1)
    assert kx.KxGetISPImageProcessing(webcam, kx.ISP_IMAGE_BRIGHTNESS) == (-1, 0, 0)
    assert kx.KxGetISPImageProcessingRange(webcam, kx.ISP_IMAGE_BRIGHTNESS) == (-1, 0, 0, 0, 0)
    status, minimum, maximum, step, default = kx.KxGetISPImageProcessingRange(
        qls, kx.ISP_IMAGE_BRIGHTNESS)
    assert status == 0 and minimum < maximum and step > 0
    assert kx.KxSetISPImageProcessing(qls, kx.ISP_IMAGE_BRIGHTNESS, maximum) == 0
    assert kx.KxGetISPImageProcessing(qls, kx.ISP_IMAGE_BRIGHTNESS) == (0, maximum, 0)


def i2c_messages(world, address):
    return [(m["read"], m["bytes"]) for m in world.camera_record("/dev/video2")["i2c"]
            if m["address"] == address]


@world("webcam_and_qls.yaml")
@pytest.mark.parametrize("length, value", [(0, 0), (1, 0x1200), (2, 0x1234), (4, 0x1234)])
def test_generic_i2c_read(kx, world, length, value):
    qls = open_camera(kx, 1)
    assert kx.KxGenericI2CRead(qls, 0x10, 2, 0x3000, length) == (0, value)
    if length:
        # The chip delivered every byte asked for, four included: the buffer takes them.
        assert (True, "12345678"[:2 * length]) in i2c_messages(world, 0x10)


@world("webcam_and_qls.yaml")
def test_generic_i2c_write_sends_the_data_byte(kx, world):
    qls = open_camera(kx, 1)
    assert kx.KxGenericI2CWrite(qls, 0x10, 2, 0x3010, 1, 0xAB) == 0
    assert (False, "3010ab") in i2c_messages(world, 0x10)
    assert kx.KxGenericI2CRead(qls, 0x10, 2, 0x3010, 1) == (0, 0xAB00)


@world("webcam_and_qls.yaml")
def test_sensor_config_export_refuses_a_path_holding_a_nul(kx, tmp_path):
    qls = open_camera(kx, 1)
    named = tmp_path / "sensor.bin"
    assert kx.KxExportSensorConfig(qls, str(named) + "\x00.bak") == -1
    assert not named.exists()
    assert kx.KxExportSensorConfig(qls, str(named)) == 0 and named.stat().st_size > 35


# ---- Concurrency ----

@world("stream_faults.yaml")
def test_other_threads_run_while_a_capture_waits(kx):
    camera = open_camera(kx, 2)
    chosen = start_stream(kx, camera, 320, 240, kx.KX_IMAGE_FORMAT_YUY2)
    ticks = 0
    stop = threading.Event()

    def tick():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.02)
    before = ticks
    result, _ = kx.KxGetImage(camera, 300, chosen)
    during = ticks - before
    stop.set()
    ticker.join()
    assert result == kx.KX_TIMEOUT
    assert during >= 20  # about 300 with the lock released, none with it held


def capture_in_threads(kx, cameras, timeout_ms):
    results = []

    def capture(camera, chosen):
        results.append(kx.KxGetImage(camera, timeout_ms, chosen)[0])

    threads = [threading.Thread(target=capture, args=pair) for pair in cameras]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return time.monotonic() - started, results


@world("stream_faults.yaml")
def test_calls_on_one_camera_take_turns_and_other_cameras_do_not_wait(kx):
    a, b = open_camera(kx, 2), open_camera(kx, 3)
    format_a = start_stream(kx, a, 320, 240, kx.KX_IMAGE_FORMAT_YUY2)
    format_b = start_stream(kx, b, 320, 240, kx.KX_IMAGE_FORMAT_YUY2)
    elapsed, results = capture_in_threads(kx, [(a, format_a), (a, format_a)], 500)
    assert results == [kx.KX_TIMEOUT] * 2
    assert elapsed >= 1.0  # one wait after the other
    elapsed, results = capture_in_threads(kx, [(a, format_a), (b, format_b)], 500)
    assert results == [kx.KX_TIMEOUT] * 2
    assert elapsed < 0.9  # side by side


# ---- Maker camera: firmware ----

@world("webcam_and_qls.yaml")
def test_firmware_calls_from_the_progress_callable_are_refused(kx, mcu_image):
    # The camera's lock lets the callable back in on its own thread; the library refuses what
    # would replace the running upgrade's state under it.
    qls = open_camera(kx, 1)
    inner = []

    def progress(value):
        if not inner:
            inner.append(kx.KxUpgradeSensorFW(qls, mcu_image, lambda value: None))
            inner.append(kx.KxFlashProductInfo(qls, mcu_image))

    assert kx.KxUpgradeSensorFW(qls, mcu_image, progress) == kx.KX_UPGRADE_SUCCESS
    assert inner == [kx.KX_UPGRADE_OTHER_ERROR, -1]
    assert kx.KxFlashProductInfo(qls, mcu_image) == 0


@world("webcam_and_qls.yaml")
def test_files_and_folders_named_in_bytes_that_are_not_utf8(kx, tmp_path, mcu_image):
    qls = open_camera(kx, 1)
    sensor, decoded = not_utf8(tmp_path, "sensor.bin"), not_utf8(tmp_path, "sensor.json")
    assert kx.KxExportSensorConfig(qls, sensor) == 0 and os.path.getsize(sensor) > 35
    assert kx.KxDecodeSensorConfig(sensor, decoded) == 0
    json.loads(pathlib.Path(decoded).read_text())
    image = not_utf8(tmp_path, "mcu.bin")
    os.rename(mcu_image, image)
    assert kx.KxFlashProductInfo(qls, image) == 0
    assert kx.KxUpgradeSensorFW(qls, image, lambda value: None) == kx.KX_UPGRADE_SUCCESS
    logs = not_utf8(tmp_path, "logs")
    assert kx.KxSetLogFile(logs) == 0
    kx.KxSetMaxFPS(None, 1)  # logs a line
    assert "Invalid Camera Pointer" in (pathlib.Path(logs) / "kslog.log").read_text()


@world("webcam_and_qls.yaml")
def test_dropping_a_streaming_camera_releases_it(kx, world):
    camera = open_camera(kx, 0)
    chosen = start_stream(kx, camera, 320, 240, kx.KX_IMAGE_FORMAT_YUY2)
    assert kx.KxGetImage(camera, 3000, chosen)[0] == kx.KX_SUCCESS
    assert world.camera_record("/dev/video0")["live_elements"] == 1
    del camera
    gc.collect()
    assert world.sources_released()
    assert world.record()["open_descriptors"] == 0


EXIT_WHILE_STREAMING = """
import sys
sys.path.insert(0, sys.argv[1])
import pykestrosdk as kx
camera = kx.KxInitialCameraDevice(0)
assert kx.KxOpen(camera) == 0
fmt = kx.KxGetFormatList(camera)[1][1]
assert kx.KxSetFormat(camera, fmt) == 0 and kx.KxStartStreaming(camera) == 0
assert kx.KxGetImage(camera, 3000, fmt)[0] == kx.KX_SUCCESS
print("streaming")
"""


def test_process_exits_cleanly_with_a_camera_streaming(stage, tmp_path):
    sim_stage = stage.parent / "python-sim"
    report = tmp_path / "world.json"
    env = dict(os.environ, KX_SIM_REPORT=str(report),
               KX_SIM_SCENARIO=str(pathlib.Path(__file__).parent / "scenarios" /
                                   "webcam_and_qls.yaml"))
    child = subprocess.run([sys.executable, "-c", EXIT_WHILE_STREAMING, str(sim_stage)], env=env,
                           cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stdout) == (0, "streaming\n"), child.stderr
    record = json.loads(report.read_text())
    assert record["open_descriptors"] == 0 and record["live_source_elements"] == 0
    assert record["cameras"][0]["frames_produced"] >= 1


def test_the_world_is_built_after_the_library_and_the_kit(stage):
    """The world is built by the initialiser of a library of its own that depends on the one with
    the library's objects and the kit, so the dynamic loader has initialised those first: the
    world never depends on the order a generator links objects in."""
    sim_stage = stage.parent / "python-sim"
    env = dict(os.environ, LD_DEBUG="files")
    env.pop("KX_SIM_SCENARIO", None)
    child = subprocess.run(
        [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import pykestrosdk",
         str(sim_stage)], env=env, capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    initialised = [pathlib.Path(line.split("calling init: ", 1)[1].strip()).name
                   for line in child.stderr.splitlines() if "calling init: " in line]
    ours = [name for name in initialised if name.startswith("libKestroSDK")]
    assert len(ours) == 2 and ours[0] == "libKestroSDKScenarioCore.so", initialised
    assert ours[1].startswith("libKestroSDK.so."), initialised


# A process that has built the world waits to be ended; with "before" and "after" it installs a
# SIGTERM handler of its own, which ends it with status 7, before or after the world is built.
WAIT_TO_BE_ENDED = """
import signal, sys, time
def end(number, frame):
    sys.exit(7)
if sys.argv[2] == "before":
    signal.signal(signal.SIGTERM, end)
sys.path.insert(0, sys.argv[1])
import pykestrosdk
if sys.argv[2] == "after":
    signal.signal(signal.SIGTERM, end)
print("ready", flush=True)
time.sleep(60)
"""


@pytest.mark.parametrize("number, handler, status", [
    (signal.SIGTERM, "none", -signal.SIGTERM),
    (signal.SIGHUP, "none", -signal.SIGHUP),
    # The world's handler, installed last, leaves the end to the one that was there before.
    (signal.SIGTERM, "before", 7),
    # The process's own handler replaced the world's: its normal exit removes the folders.
    (signal.SIGTERM, "after", 7),
], ids=["term", "hang-up", "handler-before-the-world", "handler-after-the-world"])
def test_the_world_leaves_no_folders_when_a_signal_ends_its_process(stage, tmp_path, number,
                                                                    handler, status):
    folder = tmp_path / "tmp"
    folder.mkdir()
    env = dict(os.environ, TMPDIR=str(folder),
               KX_SIM_SCENARIO=str(pathlib.Path(__file__).parent / "scenarios" /
                                   "webcam_and_qls.yaml"))
    child = subprocess.Popen([sys.executable, "-c", WAIT_TO_BE_ENDED,
                              str(stage.parent / "python-sim"), handler], env=env,
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        # The world keeps its folders inside one of its own.
        [world] = folder.iterdir()
        assert world.name.startswith("kx-sim-world-")
        assert sorted(entry.name.rsplit("-", 1)[0] for entry in world.iterdir()) == [
            "kx-config", "kx-fake-udevadm", "kx-sim-root"]
        child.send_signal(number)
        assert child.wait(timeout=30) == status
    finally:
        child.kill()
        child.wait()
        child.stdout.close()
    assert list(folder.iterdir()) == []


# ---- USB-bridge firmware ----

def fx3_image(records, entry=0x40000000):
    """An FX3 boot image: records of (address, bytes), then the entry point and checksum."""
    image = bytearray(b"CY\x00\xB0")
    checksum = 0
    for address, data in records:
        data = data + bytes(-len(data) % 4)
        image += struct.pack("<II", len(data) // 4, address) + data
        checksum += sum(struct.unpack(f"<{len(data) // 4}I", data))
    return bytes(image + struct.pack("<III", 0, entry, checksum & 0xFFFFFFFF))


@pytest.fixture
def bridge_image(tmp_path):
    path = tmp_path / "bridge.img"
    path.write_bytes(fx3_image([(0x40000000, bytes(range(256)) * 20), (0x40003000, b"\x01" * 100)]))
    return str(path)


@world("usb_bridge.yaml")
def test_fx3_progress_arrives_in_order_before_the_call_returns(kx, bridge_image):
    seen = []
    assert kx.KxUpgradeFX3FW(kx.FW_TARGET_RAM, bridge_image, seen.append) == 0
    assert seen and seen == sorted(seen) and seen[-1] == 100
    assert all(type(value) is int for value in seen)


@world("usb_bridge.yaml")
def test_fx3_image_named_in_bytes_that_are_not_utf8(kx, world, bridge_image, tmp_path):
    image = not_utf8(tmp_path, "bridge.img")
    os.rename(bridge_image, image)
    assert kx.KxUpgradeFX3FW(kx.FW_TARGET_RAM, image, None) == 0
    assert world.record()["usb_transfers"] > 0


@world("usb_bridge.yaml")
def test_fx3_without_progress(kx, world, bridge_image):
    assert kx.KxUpgradeFX3FW(kx.FW_TARGET_RAM, bridge_image, None) == 0
    assert world.record()["usb_transfers"] > 0


@world("usb_bridge.yaml")
def test_fx3_upgrade_runs_to_its_end_past_an_exception_in_progress(kx, world, bridge_image):
    seen = []

    def progress(value):
        seen.append(value)
        raise RuntimeError("progress display failed")

    with pytest.raises(RuntimeError, match="progress display failed") as raised:
        kx.KxUpgradeFX3FW(kx.FW_TARGET_RAM, bridge_image, progress)
    assert len(seen) == 1
    assert raised.value.__notes__ == ["KxUpgradeFX3FW returned 0"]
    transfers = world.record()["usb_transfers"]
    # The same download again, undisturbed, makes as many transfers: the first ran to its end.
    assert kx.KxUpgradeFX3FW(kx.FW_TARGET_RAM, bridge_image, None) == 0
    assert world.record()["usb_transfers"] == 2 * transfers
