"""The terminal tool's device-information, profile-flag, timestamp and sensor-configuration
screens, in process on the source and the compiled module (see tooltest.py)."""

import numpy
import pytest

import pykestrosdk
from tooltest import session  # noqa: F401

BACK_TO_MENU = " < Back to Camera Control and Management Tool"
FLAG = pykestrosdk.KX_OSP_PROFILE_FLAG


def printed(session):
    return session.transcript.output().splitlines()


# ---- Device information ----

@pytest.mark.parametrize("kestro, interface, product, lines", [
    (-1, "INTERFACE_USB", "KXCAM_PRODUCT_TYPE_GENERIC_CAMERA", []),
    (0, "INTERFACE_USB", "KXCAM_PRODUCT_TYPE_ZEPS",
     ["HardWareID:  2B03:F780", "Interface Type:  USB", "USB Firmware:  24.7.3.0",
      "Sensor Firmware:  24.7.1.1"]),
    (0, "INTERFACE_MIPI_CSI2", "KXCAM_PRODUCT_TYPE_ZEPM",
     ["Interface Type:  Sensor", "Sensor Firmware:  24.7.1.1"]),
    (0, "INTERFACE_USB", "KXCAM_PRODUCT_TYPE_RECOVERY",
     ["HardWareID:  2B03:F780", "Interface Type:  USB", "USB Firmware:  24.7.3.0"]),
    (0, "INTERFACE_ETHERNET", "KXCAM_PRODUCT_TYPE_ZEPI",
     ["Interface Type:  Unknown", "Sensor Firmware:  1.2.3"]),
], ids=["generic", "usb-zeps", "mipi-zepm", "usb-recovery", "other-zepi"])
def test_device_information_lines(session, kestro, interface, product, lines):
    values = session.library.values
    values["KxIsKestroCamera"] = kestro
    values["KxGetDeviceInterfaceType"] = (0, getattr(pykestrosdk, interface))
    session.library.product = getattr(pykestrosdk, product)
    session.script.answer(BACK_TO_MENU)
    session.run("DeviceInfo", "cam")
    assert printed(session) == ["Device Information:", "Device Name:  Cam A"] + lines
    assert session.transcript.questions() == [
        ("pyKestroCtl", "", (BACK_TO_MENU, "exit"), True)]
    assert session.result == (session.ctl.CtlList, ("cam",))


def test_failed_version_query_prints_its_label_only(session):
    session.library.values.update(KxIsKestroCamera=0, KxGetSensorFirmwareVersion=(-1, ""),
                                  KxGetDeviceInterfaceType=(0, pykestrosdk.INTERFACE_MIPI_CSI2))
    session.library.product = pykestrosdk.KXCAM_PRODUCT_TYPE_ZEPI
    session.script.answer("exit")
    assert session.run("DeviceInfo", "cam") == 0
    assert printed(session)[-1] == "Sensor Firmware:  "
    assert session.transcript.calls()[-1] == ("KxClose", ("cam",))


# ---- Profile flag ----

def flag_screens(session, *answers):
    session.script.answer(*answers)
    session.follow("OSPProfile", "cam")


@pytest.mark.parametrize("text, member", [
    ("DISABLED", FLAG.DISABLED), ("ENABLED", FLAG.ENABLED),
    ("ENABLE_AND_SAVE", FLAG.ENABLED_AND_SAVE)])
def test_set_flag_writes_the_member_of_the_chosen_text(session, text, member):
    flag_screens(session, "Set OSP Flag", text, " < Back to OSP Profile Management", BACK_TO_MENU)
    assert session.transcript.calls("KxSetOSPProfileFlag") == [
        ("KxSetOSPProfileFlag", ("cam", member))]
    assert printed(session) == ["Set OSP Profile Successful!"]
    assert session.transcript.questions()[1] == (
        "setOSP", "", ("DISABLED", "ENABLED", "ENABLE_AND_SAVE"), True)


def test_failed_flag_write_prints_nothing_and_asks_on(session):
    session.library.values["KxSetOSPProfileFlag"] = -1
    flag_screens(session, "Set OSP Flag", "ENABLED", " < Back to OSP Profile Management",
                 BACK_TO_MENU)
    assert printed(session) == []
    assert [q[1] for q in session.transcript.questions()] == [
        "OSP Profile Management", "", "OSP Profile Management", "OSP Profile Management"]


@pytest.mark.parametrize("flag, line", [
    (FLAG.ENABLED, "OSP Profile Flag:  ENABLED"),
    (FLAG.ENABLED_AND_SAVE, "OSP Profile Flag:  ENABLE_AND_SAVE"),
    # A stored byte the enumeration has no member for.
    (FLAG(7), "OSP Profile Flag:  UNKNOWN (7)"),
])
def test_flag_display(session, flag, line):
    session.library.values["KxGetOSPProfileFlag"] = (0, flag)
    flag_screens(session, "Get OSP Flag", " < Back to OSP Profile Management", BACK_TO_MENU)
    assert printed(session) == [line]
    assert session.transcript.questions()[1] == (
        "pyKestroCtl", "OSP Profile Management", (" < Back to OSP Profile Management", "exit"),
        True)


# ---- Timestamp and frame count ----

WARNING = "[!] The reset functions must be used when the camera is streaming."


@pytest.mark.parametrize("choice, value, lines", [
    ("Get Timestamp", (0, float(numpy.float32(0.1))), ["Timestamp: 0.10000000149011612", ""]),
    ("Get Timestamp", (0, 3.0), ["Timestamp: 3.0", ""]),
    ("Get Timestamp", (-1, 0.0), ["Timestamp: 0.0", ""]),
    ("Get FrameCount", (0, 255), ["FrameCount: 255", ""]),
    ("Reset Timestamp", 0, []),
    ("Reset FrameCount", -1, []),
])
def test_timestamp_screens(session, choice, value, lines):
    name = {"Get Timestamp": "KxGetTimestamp", "Get FrameCount": "KxGetFrameCount",
            "Reset Timestamp": "KxResetTimestamp", "Reset FrameCount": "KxResetFrameCount"}
    session.library.values[name[choice]] = value
    session.script.answer(choice, " < Back to Timestamp Operations", BACK_TO_MENU)
    session.follow("Timestamp", "cam")
    assert printed(session) == [WARNING] + lines + [WARNING]
    assert session.transcript.calls(name[choice]) == [(name[choice], ("cam",))]
    assert session.transcript.questions()[1] == (
        "pyKestroCtl", "", (" < Back to Timestamp Operations", "exit"), True)
    assert session.result == (session.ctl.CtlList, ("cam",))


# ---- Sensor configuration ----

def test_export_asks_until_a_bin_path_and_confirms(session):
    session.script.type("config.txt", "config.bin")
    session.script.answer(" < Back to Sensor Config Operations")
    session.run("ExportSensor", "cam")
    assert printed(session) == ["Filename must include a file extension.(bin)",
                                "Save the sensor config to  config.bin"]
    assert session.transcript.calls("KxExportSensorConfig") == [
        ("KxExportSensorConfig", ("cam", "config.bin"))]
    assert session.transcript.questions() == [
        ("pyKestroCtl", "Export Sensor:", (" < Back to Sensor Config Operations", "exit"), True)]
    assert session.result == (session.ctl.SensorConfig, ("cam",))


def test_failed_export_goes_straight_to_the_question(session):
    session.library.values["KxExportSensorConfig"] = -1
    session.script.type("config.bin").answer("exit")
    assert session.run("ExportSensor", "cam") == 0
    assert printed(session) == []


def test_decode_checks_the_binary_then_the_json_path(session, tmp_path):
    (tmp_path / "dump.bin").write_bytes(b"\x00")
    session.script.type("missing.bin", "nopoint", "dump.bin", "out.yaml", "out.json")
    session.script.answer(" < Back to Sensor Config Operations")
    session.run("DecodeSensor", "cam")
    assert printed(session) == [
        "The binary file doesn't exist. Please ensure the binary path exists.",
        "Filename must include a file extension.",
        "Filename must include a file extension.(json)",
        "Decode the sensor config to  out.json"]
    prompts = [e[1] for e in session.transcript.events if e[0] == "input"]
    assert prompts == ["Enter the Binary File Path (e.g: config.bin): "] * 3 + [
        "Enter the JSON File Path (e.g: config.json): "] * 2
    assert session.transcript.calls("KxDecodeSensorConfig") == [
        ("KxDecodeSensorConfig", ("dump.bin", "out.json"))]


def test_sensor_config_menu(session):
    session.script.answer("Decode sensor config", BACK_TO_MENU)
    session.run("SensorConfig", "cam")
    assert session.result == (session.ctl.DecodeSensor, ("cam",))
    session.run("SensorConfig", "cam")
    assert session.result == (session.ctl.CtlList, ("cam",))
    assert session.transcript.questions()[0] == (
        "pyKestroCtl", "Sensor Config Operations",
        ("Export sensor config", "Decode sensor config", BACK_TO_MENU, "exit"), True)


# ---- Media routes ----

RESET_FAILED = ("Route reset failed. Please ensure your platform supports active route "
                "management.")
ACTIVATION_FAILED = ("Route activation failed. Please ensure your YAML file is correct or verify "
                     "the platform supports active route management.")
ROUTE_BACK = ("< Back to Media Route Operations", "exit")


@pytest.mark.parametrize("reset, lines", [
    (0, ["Active routes have been reset. Route configuration required before device operation.",
         ""]),
    (-1, [RESET_FAILED, ""]),
    (RuntimeError("no media device"), ["This platform does not support Media Route Operations.",
                                       ""]),
], ids=["reset", "failed", "raising"])
def test_reset_routes(session, reset, lines):
    session.library.values["KxResetActiveRoutes"] = reset
    session.script.answer("Media Route", "Reset Active Routes", "< Back to Media Route Operations",
                          "< Back to Home menu", "exit")
    assert session.run() == 0
    assert printed(session) == lines
    assert [q[1:3] for q in session.transcript.questions()] == [
        ("pyKestroCtl", ("Device List", "Media Route", "exit")),
        ("Media Route Operations", ("Reset Active Routes", "Activate YAML routes",
                                    "< Back to Home menu", "exit")),
        ("Reset Active Routes", ROUTE_BACK),
        ("Media Route Operations", ("Reset Active Routes", "Activate YAML routes",
                                    "< Back to Home menu", "exit")),
        ("pyKestroCtl", ("Device List", "Media Route", "exit"))]


@pytest.mark.parametrize("lines, loaded, activation, output", [
    (["", "routes.yml", "routes", "routes.yaml"], None, 0,
     ["File Path must be a non-empty string.",
      "Filename must include a file extension.(yaml)",
      "Filename must include a file extension.",
      "Failed to load the routes from YAML file"]),
    ([" r.yaml"], "handle", 0, ["Activate the routes from YAML file.", ""]),
    (["r.yaml"], "handle", -1, [ACTIVATION_FAILED, ""]),
    (["r.yaml"], "handle", RuntimeError("gone"), [ACTIVATION_FAILED, ""]),
    ([EOFError()], None, 0, [ACTIVATION_FAILED, ""]),
], ids=["refused-then-missing", "activated", "failed", "raising", "end-of-input"])
def test_activate_routes(session, lines, loaded, activation, output):
    session.library.values.update(KxLoadRouteYaml=loaded, KxActivateYamlRoutes=activation)
    session.script.type(*lines).answer("exit")
    assert session.run("ActivateRoute") == 0
    assert printed(session) == output
    assert session.transcript.questions() == [
        ("pyKestroCtl", "Activate YAML routes", ROUTE_BACK, True)]
    loads = session.transcript.calls("KxLoadRouteYaml")
    assert loads == ([] if isinstance(lines[-1], EOFError) else
                     [("KxLoadRouteYaml", (lines[-1],))])
    assert len(session.transcript.calls("KxActivateYamlRoutes")) == (loaded is not None)


def test_route_guard_covers_only_its_own_screen(session):
    # The menu shown after the reset screen fails to be asked: its error is not the reset's.
    session.script.answer("< Back to Media Route Operations", RuntimeError("x"),
                          RuntimeError("x"), RuntimeError("x"))
    with pytest.raises(Exception) as raised:
        session.follow("ResetRoute")
    assert type(raised.value).__name__ == "_PromptErrors"
    assert printed(session) == [RESET_FAILED, ""] + ["Error during prompt: x"] * 3


# ---- IMU ----

IMU = pykestrosdk.KX_IMU_MODE
SELF_TEST = pykestrosdk.KX_IMU_SELF_TEST_MODE
IMU_BACK = ("pyKestroCtl", "", (" < Back to IMU Operations", "exit"), True)


def imu_screen(session, menu_choice, *answers):
    session.script.answer(menu_choice, *answers, " < Back to IMU Operations", BACK_TO_MENU)
    session.follow("IMUData", "cam")
    assert session.result == (session.ctl.CtlList, ("cam",))


@pytest.mark.parametrize("screen, function, label, member, status, lines", [
    ("Enable IMU", "KxEnableIMUMode", "ISPU", IMU.ISPU, 0, ["Success to enable IMU ISPU mode"]),
    ("Enable IMU", "KxEnableIMUMode", "Self-Test", IMU.SELF_TEST, 0,
     ["Success to enable IMU Self-Test mode"]),
    ("Reboot IMU", "KxRebootIMUMode", "Self-Test", IMU.SELF_TEST, -1, []),
    ("Reboot IMU", "KxRebootIMUMode", "ISPU", IMU.ISPU, 0, ["Success to reboot IMU ISPU mode"]),
])
def test_imu_mode_change(session, screen, function, label, member, status, lines):
    session.library.values[function] = status
    imu_screen(session, screen, label)
    assert session.transcript.calls(function) == [(function, ("cam", member))]
    assert printed(session) == lines
    name = "EnableMode" if screen == "Enable IMU" else "RebootMode"
    questions = session.transcript.questions()
    assert questions[1] == (name, f"Select a mode to {screen.split()[0].lower()}:",
                            ("Self-Test", "ISPU"), True)
    assert questions[2] == IMU_BACK


@pytest.mark.parametrize("screen, function, word, label, member, answer, lines", [
    ("IMU Gyr data", "KxGetIMUGyrData", "Gyroscope", "Positive", SELF_TEST.POSITIVE,
     (0, numpy.array([0.0, 12.25, -3.5], numpy.float32)),
     ["Success to get IMU Gyroscope Positive data:", " (0.00, 12.25, -3.50)", ""]),
    ("IMU Acc data", "KxGetIMUAccData", "Accelerometer", "Normal", SELF_TEST.NORMAL,
     (0, numpy.array([0.125, 1000.0, -0.5], numpy.float32)),
     ["Success to get IMU Accelerometer Normal data:", " (0.12, 1000.00, -0.50)", ""]),
    ("IMU Acc data", "KxGetIMUAccData", "Accelerometer", "Negative", SELF_TEST.NEGATIVE,
     (-1, numpy.zeros(0, numpy.float32)), ["Failed to get IMU Accelerometer Negative data", ""]),
])
def test_imu_samples(session, screen, function, word, label, member, answer, lines):
    session.library.values[function] = answer
    imu_screen(session, screen, label)
    assert session.transcript.calls(function) == [(function, ("cam", member))]
    assert printed(session) == lines
    assert session.transcript.questions()[1][1:3] == ("Select a mode to retrieve",
                                                      ("Normal", "Positive", "Negative"))


class Ispu:
    x, y, z, w, yaw, pitch, roll = 0.5, -1.25, 2.0, 0.125, 90.0, -45.5, 0.0


@pytest.mark.parametrize("ispu, temperature, time, lines", [
    ((0, Ispu()), (0, 36.5), (0, 12.25),
     ["Success to get ISPU data:", "Data: (0.50, -1.25, 2.00)", "Scalar: 0.12", "Yaw: 90.00",
      "Pitch: -45.50", "Roll: 0.00", "Temperature (degC): 36.50", "Time (s): 12.25", ""]),
    ((-1, None), (0, 36.5), (0, 12.25),
     ["Failed to get ISPU data", "Temperature (degC): 36.50", "Time (s): 12.25", ""]),
    ((-1, None), (-1, 0.0), (0, 1.0),
     ["Failed to get ISPU data", "", "Failed to get IMU sensor temperature", "",
      "Time (s): 1.00", ""]),
    ((-1, None), (0, -0.5), (-1, 0.0),
     ["Failed to get ISPU data", "Temperature (degC): -0.50", "",
      "Failed to get IMU sensor Time", ""]),
])
def test_imu_ispu_readings_are_judged_one_by_one(session, ispu, temperature, time, lines):
    session.library.values.update(KxGetISPUData=ispu, KxGetIMUTemperature=temperature,
                                  KxGetIMUSensorTime=time)
    imu_screen(session, "IMU ISPU data")
    assert printed(session) == lines
    assert [name for name, _ in session.transcript.calls()] == [
        "KxGetISPUData", "KxGetIMUTemperature", "KxGetIMUSensorTime"]
    assert session.transcript.questions()[1] == IMU_BACK


def test_imu_round_trips_do_not_grow_the_stack(session):
    session.library.product = pykestrosdk.KXCAM_PRODUCT_TYPE_ZEPM
    session.script.answer("Device List", "Cam A (/dev/video0)", "IMU operations")
    for _ in range(2000):
        session.script.answer("Enable IMU", "ISPU", " < Back to IMU Operations")
    session.script.answer("exit")
    assert session.run_on_a_shallow_stack() == 0
    assert len(session.transcript.calls("KxEnableIMUMode")) == 2000
    assert session.transcript.calls()[-1] == ("KxClose", (("camera", 0),))


def test_media_route_and_home_round_trips_do_not_grow_the_stack(session):
    for _ in range(2000):
        session.script.answer("Media Route", "< Back to Home menu")
    session.script.answer("exit")
    assert session.run_on_a_shallow_stack() == 0
    assert len(session.transcript.questions()) == 4001
