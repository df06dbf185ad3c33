"""The terminal tool's frame, validators, camera menu, formats and image capture, in process on
the source and the compiled module (see tooltest.py)."""

import os

import numpy
import pytest

import pykestrosdk
from tooltest import (Cancel, FakeFormat, compiled_module, load_source_module,
                      session)  # noqa: F401

BACK_TO_MENU = " < Back to Camera Control and Management Tool"
CAMERA_MENU = ("Device Information", "Camera Control", "List Formats", "Image operations",
               "OSP Profile management", "Timestamp operations", "Sensor config operations")
METHODS = [
    "__init__", "clearConsole", "DisableEcho", "EnableEcho", "OptionTerminal", "GetDeviceList",
    "InitialDev", "CtlList", "GetFWVersion", "DeviceInfo", "CameraControl", "GetControl",
    "GetAllControl", "GetValidIndex", "GetSpecificControl", "ValidProperty", "SetControl",
    "FormatList", "FormattoStr", "GetFormatList", "SetFormat", "ImageOperation", "ValidFilePath",
    "SaveImage", "OSPProfile", "GetOSPFlag", "SetOSPFlag", "Timestamp", "GetTimestamp",
    "GetFrameCount", "ResetTimestamp", "ResetFrameCount", "SensorConfig", "ExportSensor",
    "CheckFileExist", "DecodeSensor", "ResetRoute", "ActivateRoute", "MediaRoute", "IMUData",
    "EnableIMU", "RebootIMU", "IMUAcc", "IMUGyr", "IMUIspu"]
DOCSTRINGS = {
    "OptionTerminal": "\n        Restored echo state after the prompt, regardless of success or failure. \n"
                      "        ",
    "DisableEcho": "\n        prevent special characters appear '^ [[' during continuous pressing of "
                   "up or down\n        ",
}


# ---- Module frame ----

@pytest.mark.parametrize("load", [load_source_module, compiled_module], ids=["source", "compiled"])
def test_module_names_class_methods_and_docstrings(load):
    module = load()
    public = [name for name in vars(module) if not name.startswith("_")]
    assert public == [
        "pykestrosdk", "KX_CAMERA_INTERFACE_TYPE", "KX_CAMERA_PRODUCT_TYPE", "KX_IMAGE_FORMAT",
        "KX_ISP_IMAGE_PROPERTIES", "KX_OSP_PROFILE_FLAG", "KX_CAPTURE_RESULT", "KX_IMU_MODE",
        "KX_IMU_SELF_TEST_MODE", "inquirer", "BlueComposure", "os", "sys", "np", "termios",
        "pyKestroCtl", "main"]
    assert module.inquirer is pykestrosdk.kxprompt
    assert module.BlueComposure is pykestrosdk.kxprompt.themes.BlueComposure
    cls = module.pyKestroCtl
    assert cls.__bases__ == (object,)
    assert [name for name, value in vars(cls).items() if callable(value)] == METHODS
    assert {name: getattr(cls, name).__doc__ for name in METHODS
            if getattr(cls, name).__doc__ and name != "__init__"} == DOCSTRINGS
    assert vars(cls(module.main)) == {"mainCallback": module.main}


def test_staged_tree_ships_no_tool_source():
    package = os.path.dirname(pykestrosdk.__file__)
    assert "pykestroctl.py" not in os.listdir(package)


# ---- OptionTerminal, echo and the console ----

def test_echo_is_off_only_while_a_question_is_asked_and_exit_at_home(session):
    session.script.answer("exit")
    assert session.run() == 0
    # "exit" at home clears the console and calls nothing of the library.
    assert session.transcript.kinds() == [("clear", ["clear"]), ("echo", False),
                                          ("question", "pyKestroCtl"), ("echo", True),
                                          ("clear", ["clear"])]
    assert session.termios.echo()


@pytest.mark.parametrize("answer, status, message", [
    (Cancel, 0, "Prompt cancelled or no selection. Exiting...\n"),
    (KeyboardInterrupt(), 0, "\nPrompt cancelled. Exiting...\n"),
    (EOFError(), 0, "\nEnd of input. Exiting...\n"),
], ids=["cancelled", "ctrl-c", "end-of-input"])
def test_leaving_at_a_menu_restores_echo(session, answer, status, message):
    session.script.answer(answer)
    assert session.run() == status
    assert session.transcript.output() == message
    assert session.termios.echo()


def test_prompt_errors_ask_again_and_three_in_a_row_end_the_tool(session):
    # Two failures, then an answer: the same question comes back and the tool goes on.
    session.script.answer(RuntimeError("no terminal"), RuntimeError("no terminal"),
                          "Device List", "Cam A (/dev/video0)",
                          ValueError("a"), ValueError("b"), ValueError("c"))
    assert session.run() == 1
    questions = [q[1] for q in session.transcript.questions()]
    assert questions == ["pyKestroCtl"] * 3 + ["Cameras List"] + [
        "Camera Control and Management Tool"] * 3
    assert session.transcript.output() == (
        "Error during prompt: no terminal\n" * 2
        + "Error during prompt: a\nError during prompt: b\nError during prompt: c\n"
        "Too many prompt errors. Exiting...\n")
    assert session.transcript.calls("KxClose") == [("KxClose", (("camera", 0),))]
    assert session.termios.echo()


def test_end_of_input_at_a_text_prompt_closes_the_camera(session):
    session.script.answer("Device List", "Cam A (/dev/video0)", "Image operations", "Save Image")
    session.script.type(EOFError())
    assert session.run() == 0
    assert session.transcript.output().endswith("\nEnd of input. Exiting...\n")
    assert session.transcript.calls("KxClose") == [("KxClose", (("camera", 0),))]


def test_standard_input_that_is_no_terminal_ends_the_tool(session, monkeypatch):
    monkeypatch.setattr(session.stdin, "isatty", lambda: False)
    assert session.run() == 1
    assert session.transcript.output() == (
        "pykestroctl needs an interactive terminal: standard input is not a terminal.\n")
    assert session.transcript.questions() == []


@pytest.mark.parametrize("system, command", [
    ("posix", (["clear"], False)), ("java", (["clear"], False)),
    ("nt", ("cls", True)), ("dos", ("cls", True)),
])
def test_console_clearing_command_by_system(session, monkeypatch, system, command):
    monkeypatch.setattr(os, "name", system)
    session.run("clearConsole")
    assert session.transcript.events == [("clear",) + command]


def test_echo_switching_does_nothing_off_posix(session, monkeypatch):
    monkeypatch.setattr(os, "name", "nt")
    session.script.answer("exit")
    assert session.ctl.DisableEcho() is None
    assert session.ctl.EnableEcho(None) is None
    assert session.ctl.OptionTerminal([pykestrosdk.kxprompt.List(
        "pyKestroCtl", message="m", choices=["exit"], carousel=True)]) == {"pyKestroCtl": "exit"}
    assert [e for e in session.transcript.events if e[0] == "echo"] == []


# ---- Camera list and camera menu ----

def test_question_records_of_the_camera_screens(session):
    session.library.names = ["Cam A (/dev/video0)", "Cam B (/dev/video1)", "Cam C (/dev/video2)"]
    session.library.product = pykestrosdk.KXCAM_PRODUCT_TYPE_ZEPM
    session.script.answer("Device List", "Cam C (/dev/video2)", "List Formats", BACK_TO_MENU,
                          "Image operations", "Save Image", "exit")
    session.script.type("0", "x.raw", "0", "1")
    session.library.frames.queue = [b"\x01\x02"]
    session.run()
    camera_menu = ("pyKestroCtl", "Camera Control and Management Tool",
                   CAMERA_MENU + ("IMU operations", " < Back to Device List", "exit"), True)
    assert session.transcript.questions() == [
        ("pyKestroCtl", "pyKestroCtl", ("Device List", "Media Route", "exit"), True),
        ("pyKestroCtl", "Cameras List", tuple(session.library.names), True),
        camera_menu,
        ("pyKestroCtl", "Format List", (BACK_TO_MENU, "exit"), True),
        camera_menu,
        ("pyKestroCtl", "Image Operation", ("Save Image", BACK_TO_MENU, "exit"), True),
        ("pyKestroCtl", "", (" << Back to Camera Control and Management Tool", "exit"), True),
    ]
    assert session.transcript.calls("KxInitialCameraDevice") == [("KxInitialCameraDevice", (2,))]


@pytest.mark.parametrize("product, rows", [
    ("KXCAM_PRODUCT_TYPE_ZEPM", 10), ("KXCAM_PRODUCT_TYPE_ZEPS", 9),
    ("KXCAM_PRODUCT_TYPE_GENERIC_CAMERA", 9), ("KXCAM_PRODUCT_TYPE_NONE_CAMERA", 9)])
def test_camera_menu_rows_by_product_type(session, product, rows):
    session.library.product = getattr(pykestrosdk, product)
    session.script.answer("exit")
    assert session.run("CtlList", "cam") == 0
    (question,) = session.transcript.questions()
    assert len(question[2]) == rows and question[2][:7] == CAMERA_MENU
    assert session.transcript.kinds()[-2:] == [("clear", ["clear"]), ("call", "KxClose")]


def test_back_to_device_list_closes_the_camera_before_discovering(session):
    session.script.answer("Device List", "Cam A (/dev/video0)", " < Back to Device List",
                          KeyboardInterrupt())
    session.run()
    calls = [name for name, _ in session.transcript.calls()]
    assert calls == ["KxDiscoverCameraDevices", "KxInitialCameraDevice", "KxOpen",
                     "KxGetDeviceProductType", "KxClose", "KxDiscoverCameraDevices"]


def test_no_camera_offers_only_exit_and_calls_nothing_else(session):
    session.library.names = []
    session.script.answer("Device List", "exit")
    assert session.run() == 0
    assert session.transcript.questions()[-1] == (
        "pyKestroCtl", "No Camera detected! Please exit.", ("exit",), True)
    assert [name for name, _ in session.transcript.calls()] == ["KxDiscoverCameraDevices"]


def test_equal_camera_texts_open_the_first(session):
    session.library.names = ["Same (/dev/video0)", "Same (/dev/video0)"]
    session.script.answer("Device List", "Same (/dev/video0)", KeyboardInterrupt())
    session.run()
    assert session.transcript.calls("KxInitialCameraDevice") == [("KxInitialCameraDevice", (0,))]


def test_screens_run_in_a_loop_that_does_not_grow_the_stack(session):
    session.script.answer("Device List", "Cam A (/dev/video0)")
    for _ in range(2000):
        session.script.answer("List Formats", BACK_TO_MENU)
    session.script.answer("exit")
    assert session.run_on_a_shallow_stack() == 0
    assert len(session.transcript.calls("KxGetFormatList")) == 2000


# ---- Validators ----

@pytest.mark.parametrize("lines, result, messages", [
    (["0"], 0, []),
    (["02"], 2, []),
    (["3", "2"], 2, ["The property index is out of range!"]),
    (["12345678901234567890", "1"], 1, ["The property index is out of range!"]),
    (["-1", "1.0", "one", " 1", "", "+1", "1"], 1, ["The input must be a positive integer."] * 6),
    # Digits of other scripts and superscripts are not row numbers.
    (["\u00b2", "\u0661", "\uff11", "1"], 1, ["The input must be a positive integer."] * 3),
])
def test_get_valid_index(session, lines, result, messages):
    session.script.type(*lines)
    session.run("GetValidIndex", "\nEnter a property index: ", 3)
    assert session.result == result
    assert session.transcript.output().splitlines() == messages
    assert {e[1] for e in session.transcript.events if e[0] == "input"} == {
        "\nEnter a property index: "}


def test_get_valid_index_with_no_rows_refuses_every_number(session):
    session.script.type("0", "1", KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        session.run("GetValidIndex", "\nChoose a format index: ", 0)
    assert session.transcript.output() == "The property index is out of range!\n" * 2


OUT_OF_RANGE = "The value is out of range. Brightness Range: 0-255"


@pytest.mark.parametrize("lines, result, messages", [
    (["", "abc", "12.5", " 42 "], 42, ["The input cannot be empty.",
                                       "The input must be a number.",
                                       "The input must be a number."]),
    (["+7"], 7, []),
    (["256", "-1", "0"], 0, [OUT_OF_RANGE, OUT_OF_RANGE]),
    (["255"], 255, []),
    (["-0"], 0, []),
    # int() would read these; the prompt asks for plain decimal digits.
    (["1_0", "\u0661", "   ", "5"], 5, ["The input must be a number."] * 3),
])
def test_valid_property(session, lines, result, messages):
    session.script.type(*lines)
    session.run("ValidProperty", "Brightness", 0, 255)
    assert session.result == result
    assert [line for line in session.transcript.output().splitlines()] == messages
    assert session.transcript.events[0] == ("input",
                                            "\n(Range of Brightness: 0-255)\nEnter a value: ")


def test_valid_property_with_real_bounds(session):
    session.script.type("9", "1001", "10")
    session.run("ValidProperty", "Throughput", 10.0, 1000.0)
    assert session.result == 10
    assert session.transcript.events[0] == ("input",
                                            "\n(Range of Throughput: 10.0-1000.0)\nEnter a value: ")
    assert session.transcript.output() == (
        "The value is out of range. Throughput Range: 10.0-1000.0\n" * 2)
    session.script.type("1000")
    session.run("ValidProperty", "Throughput", 10.0, 1000.0)
    assert session.result == 1000


@pytest.mark.parametrize("path, kind, message", [
    ("", "img", "File Path must be a non-empty string."),
    (None, "img", "File Path must be a non-empty string."),
    ("shot", "img", "Filename must include a file extension."),
    ("a.NPY", "img", "Filename must include a file extension.(npy, raw)"),
    (".npy", "img", None),
    ("x/y.raw", "img", None),
    ("shot.jpeg", "img", "Filename must include a file extension.(npy, raw)"),
    ("shot.jpeg", "jpg", None),
    ("shot.npy", "jpg", None),
    ("shot.png", "jpg", "Filename must include a file extension.(npy, raw, jpg, jpeg)"),
    ("x.tar.gz", "bin", "Filename must include a file extension.(bin)"),
    ("fw.bin", "bin", None),
    ("out.yaml.json", "json", None),
    ("out.jsn", "json", "Filename must include a file extension.(json)"),
    ("routes.", "yaml", "Filename must include a file extension.(yaml)"),
    ("routes.yml", "yaml", "Filename must include a file extension.(yaml)"),
    ("notes.txt", "other", None),
    # The last point of the whole path counts, a folder's included.
    ("dir.raw/file", "img", "Filename must include a file extension.(npy, raw)"),
    ("dir.d/file", "other", None),
])
def test_valid_file_path(session, path, kind, message):
    session.run("ValidFilePath", path, kind)
    assert session.result is (message is None)
    assert session.transcript.output() == ("" if message is None else message + "\n")


@pytest.mark.parametrize("make, exists", [
    (lambda d: d, True),
    (lambda d: (d / "f.bin").write_bytes(b"") or d / "f.bin", True),
    (lambda d: d / "missing.bin", False),
    (lambda d: d / "\0bad", False),
])
def test_check_file_exist(session, tmp_path, make, exists):
    session.run("CheckFileExist", str(make(tmp_path)))
    assert session.result is exists
    assert session.transcript.output() == ("" if exists else
        "The binary file doesn't exist. Please ensure the binary path exists.\n")


# ---- Formats ----

def formats(*specs):
    return [FakeFormat(w, h, fps, getattr(pykestrosdk, "KX_IMAGE_FORMAT_" + name))
            for w, h, fps, name in specs]


def test_format_rows_skip_unknown_formats_without_gaps(session):
    session.library.formats = formats((1920, 1080, 30, "YUY2"), (160, 120, 15, "NONE"),
                                      (640, 480, 5, "MJPG"), (32, 24, 120, "RGB16"))
    session.run("GetFormatList", "cam")
    shown, rows = session.result
    assert rows == ["[ 0]:  1920 x 1080  YUY2   30fps",
                    "[ 1]:   640 x  480  MJPG    5fps",
                    "[ 2]:    32 x   24 RGB16  120fps"]
    assert shown == [session.library.formats[i] for i in (0, 2, 3)]
    assert session.transcript.output() == "".join(row + "\n" for row in rows)


def test_format_rows_from_100_widen(session):
    session.library.formats = formats(*[(640, 480, 30, "NV12")] * 101 + [(12345, 10000, 1000,
                                                                          "BGRX")])
    session.run("GetFormatList", "cam")
    rows = session.result[1]
    assert rows[99] == "[99]:   640 x  480  NV12   30fps"
    assert rows[100] == "[100]:   640 x  480  NV12   30fps"
    assert rows[101] == "[101]: 12345 x 10000  BGRX 1000fps"


def test_format_value_without_member_shows_its_number(session):
    session.library.formats = [FakeFormat(64, 48, 30, 42)]
    session.run("GetFormatList", "cam")
    assert session.result[1] == ["[ 0]:    64 x   48    42   30fps"]


@pytest.mark.parametrize("member, text", [
    ("YUY2", "YUY2"), ("UYVY", "UYVY"), ("NV12", "NV12"), ("MJPG", "MJPG"), ("BGRA", "BGRA"),
    ("BGRX", "BGRX"), ("BGR", "BGR"), ("RGB16", "RGB16"), ("RGB", "RGB"), ("NONE", "UNKNOWN")])
def test_format_texts(session, member, text):
    assert session.ctl.FormattoStr(getattr(pykestrosdk, "KX_IMAGE_FORMAT_" + member)) == text


def test_format_text_of_a_non_member_is_none(session):
    assert session.ctl.FormattoStr(42) is None


@pytest.mark.parametrize("status, output", [
    (0, "Set Format Success: \n [ 1]:   640 x  480  MJPG    5fps\n"),
    (-1, "Fail to Set Format.\n\n"),
])
def test_set_format_outcome(session, status, output):
    session.library.formats = formats((1920, 1080, 30, "YUY2"), (640, 480, 5, "MJPG"))
    session.library.set_format_status = status
    session.script.type("1")
    session.run("SetFormat", "cam", session.library.formats, [
        "[ 0]:  1920 x 1080  YUY2   30fps", "[ 1]:   640 x  480  MJPG    5fps"])
    assert session.result == (status, session.library.formats[1])
    assert session.transcript.kinds()[1:] == [
        ("clear", ["clear"]), ("call", "KxSetFormat"), ("out", output)]


# ---- Image capture ----

@pytest.mark.parametrize("path, count, names", [
    ("test.raw", 1, ["test.raw"]),
    ("test.raw", 3, ["test_1.raw", "test_2.raw", "test_3.raw"]),
    ("a.b.raw", 2, ["a.b_1.raw", "a.b_2.raw"]),
])
def test_saved_file_names(session, tmp_path, monkeypatch, path, count, names):
    monkeypatch.chdir(tmp_path)
    frames = [bytes([n]) * (10 + n) for n in range(count)]
    session.library.frames.queue = list(frames)
    session.script.type("0", path, "0", str(count))
    session.script.answer("exit")
    assert session.run("SaveImage", "cam") == 0
    assert sorted(os.listdir(tmp_path)) == sorted(names)
    assert [(tmp_path / name).read_bytes() for name in names] == frames
    assert session.transcript.output().count("Save the image to ") == count


def test_capture_counts_are_read_until_valid(session, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    session.library.frames.queue = [b"s"] * 7 + [b"frame"]
    session.script.type("0", "shot.jpg", "pic.raw", " 1", "+1", "1.0", "", "\u00b2", "007",
                        "-1", "0", "1")
    session.script.answer(" << Back to Camera Control and Management Tool")
    session.run("SaveImage", "cam")
    out = session.transcript.output()
    assert "Valid extension: npy, raw\n" in out
    assert out.count("Filename must include a file extension.(npy, raw)\n") == 1
    assert out.count("The input string contains non-digit characters.\n") == 6
    assert out.count("Number is invalid, please enter the number > 0.\n") == 1
    assert out.count("Skip  ") == 7 and "Skip  7\n" in out
    assert (tmp_path / "pic.raw").read_bytes() == b"frame"


def test_failed_set_format_goes_straight_to_the_closing_menu(session):
    session.library.set_format_status = -1
    session.script.type("0")
    session.script.answer(" << Back to Camera Control and Management Tool", "exit")
    session.run("SaveImage", "cam")
    assert [e for e in session.transcript.events if e[0] == "input"] == [
        ("input", "\nChoose a format index: ")]
    assert session.transcript.calls("KxStartStreaming", "KxStopStreaming", "KxGetImage") == []
    assert [e for e in session.transcript.kinds() if e[0] != "echo"][-2:] == [
        ("out", "Fail to Set Format.\n\n"), ("question", "pyKestroCtl")]
    assert session.result == (session.ctl.CtlList, ("cam",))


def test_skip_failure_is_reported_once_and_saving_goes_on(session, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    session.library.frames.queue = [pykestrosdk.KX_TIMEOUT, b"saved"]
    session.script.type("0", "x.raw", "5", "1")
    session.script.answer(" << Back to Camera Control and Management Tool")
    session.run("SaveImage", "cam")
    out = session.transcript.output()
    assert "Skip  1\nFailed to get image during skip.\nSave the image to x.raw\n" in out
    assert "Skip  2" not in out
    assert [name for name, _ in session.transcript.calls()][-1] == "KxStopStreaming"
