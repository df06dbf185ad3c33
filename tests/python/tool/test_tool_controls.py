"""The terminal tool's control screens (catalogue, reading, setting), in process on the source
and the compiled module (see tooltest.py)."""

import pytest

import pykestrosdk
from tooltest import session  # noqa: F401

ISP = pykestrosdk.KX_ISP_IMAGE_PROPERTIES
HINT = " " * 39 + " | " + " " * 6


def printed(session):
    return session.transcript.output().splitlines()


def catalogue(session):
    session.script.answer("Get Controls")
    session.run("CameraControl", "cam")
    method, (cam, controls) = session.result
    assert method == session.ctl.GetControl
    return controls


@pytest.mark.parametrize("interface, product, name, count, positions", [
    ((0, "INTERFACE_USB"), (0, "ZEPS"), (0, "QLS-AR0822"), 30,
     {"eHDR_Mode": 23, "eHDR_Atm_Max": 29}),
    ((0, "INTERFACE_MIPI_CSI2"), (0, "ZEPS"), (0, "ZEPS-AR0822"), 31,
     {"Trigger_mode": 23, "eHDR_Mode": 24, "eHDR_Atm_Max": 30}),
    ((0, "INTERFACE_MIPI_CSI2"), (0, "ZEPM"), (0, "ZEPM-AR1335"), 24, {"Trigger_mode": 23}),
    ((-1, "INTERFACE_MIPI_CSI2"), (0, "ZEPI"), (0, "AR0821"), 30, {"eHDR_Mode": 23}),
    ((0, "INTERFACE_USB"), (0, "ZEPS"), (0, "qls-ar0821"), 23, {}),
    ((0, "INTERFACE_USB"), (0, "GENERIC_CAMERA"), (0, "AR0821 cam"), 23, {}),
    ((0, "INTERFACE_USB"), (0, "ZEPS"), (-1, "AR0821"), 23, {}),
    ((0, "INTERFACE_USB"), (-1, "ZEPS"), (0, "AR0821"), 23, {}),
], ids=["usb-eHDR", "mipi-eHDR", "mipi", "interface-fails", "lower-case", "generic",
        "name-fails", "product-fails"])
def test_catalogue_entries(session, interface, product, name, count, positions):
    session.library.values.update(
        KxGetDeviceInterfaceType=(interface[0], getattr(pykestrosdk, interface[1])),
        KxGetDeviceName=name)
    session.library.product = getattr(pykestrosdk, "KXCAM_PRODUCT_TYPE_" + product[1])
    session.library.product_status = product[0]
    controls = catalogue(session)
    names = list(controls)
    assert len(names) == count
    assert names[:3] == ["Brightness", "Contrast", "Saturation"]
    assert names[21:23] == ["Throughput", "Max_FPS"] and controls["Throughput"] == (0, 250)
    assert {n: names.index(n) for n in positions} == positions
    assert session.transcript.questions()[0] == (
        "pyKestroCtl", "Camera Control", ("Get Controls", "Set Controls",
                                          " < Back to Camera Control and Management Tool",
                                          "exit"), True)


def test_all_controls_of_a_generic_camera(session):
    session.library.values.update(KxGetThroughPut=(-1, 0), KxGetMaxFPS=(0, 60))
    controls = catalogue(session)
    session.transcript.events.clear()
    session.run("GetAllControl", "cam", controls)
    lines = printed(session)
    assert lines[:2] == ["Available controls:", "=" * 61]
    assert lines[2] == "Failed to get [0]: Brightness"
    assert lines[12] == "Failed to get [10]: Exposure_Mode"  # no hint after a failure
    assert lines[23] == "[21] Throughput                       0 |    10.00 - 1000.00 "
    assert lines[24] == "[22] Max_FPS                         60 |        1 - 120     "
    assert len(lines) == 25


def test_all_controls_rows_read_only_and_hints(session):
    session.library.values["KxGetDeviceInterfaceType"] = (0, pykestrosdk.INTERFACE_MIPI_CSI2)
    session.library.isp.update({
        ISP.ISP_IMAGE_WHITEBALANCE_TEMPERATURE: (0, 4600, 0),
        ISP.ISP_IMAGE_EXPOSURE_MODE: (0, 1, 1),
        ISP.ISP_IMAGE_BRIGHTNESS: (0, -3, 0),
        ISP.ISP_IMAGE_TRIGGER_MODE: (0, 0, 0),
    })
    controls = catalogue(session)
    session.transcript.events.clear()
    session.run("GetAllControl", "cam", controls)
    lines = printed(session)
    assert lines[2] == "[ 0] Brightness                      -3 |        0 - 255     "
    at = lines.index("[ 8] White_Balance_Temperature     4600 |        0 - 255     ")
    assert lines[at - 1] == "Failed to get [7]: White_Balance_Mode"
    at = lines.index("Exposure_Mode control is read-only")
    assert lines[at + 1:at + 3] == [
        "[10] Exposure_Mode                    1 |        0 - 255      (Read-only)",
        HINT + " Manual Mode(0), Auto Mode(1), Auto gain(2)"]
    assert lines[-2:] == ["[23] Trigger_mode                     0 |        0 - 255     ",
                          HINT + " Disable(0), Sync(1), Periodic(2), Non Periodic(3)"]


@pytest.mark.parametrize("index, isp, lines", [
    ("0", (0, 7, 1), ["Brightness control is read-only",
                      "Brightness                       7 |        0 - 255      (Read-only)"]),
    ("10", (-1, 0, 0), ["Failed to get Exposure_Mode"]),
    ("21", None, ["Throughput                     250 |    10.00 - 1000.00 "]),
])
def test_one_control(session, index, isp, lines):
    if isp is not None:
        session.library.isp[ISP.ISP_IMAGE_BRIGHTNESS if index == "0" else
                            ISP.ISP_IMAGE_EXPOSURE_MODE] = isp
    controls = catalogue(session)
    session.transcript.events.clear()
    session.script.type("23", "x", index).answer(" < Back to Get Controls Menu")
    session.run("GetSpecificControl", "cam", controls)
    out = printed(session)
    assert out[:2] == ["[0] Brightness", "[1] Contrast"] and out[22] == "[22] Max_FPS"
    assert out[23:26] == ["The property index is out of range!",
                          "The input must be a positive integer.",
                          "Name                         Value |    Range"]
    assert out[26:] == lines
    assert session.result == (session.ctl.GetControl, ("cam", controls))
    assert session.transcript.questions()[-1] == (
        "pyKestroCtl", "", (" < Back to Get Controls Menu", " << Back to Camera Control Menu",
                            "exit"), True)


# ---- Setting ----

@pytest.mark.parametrize("index, values, writer, arguments, outcome", [
    ("21", ["9", "1001", "10"], "KxSetThroughPut", ("cam", 10), []),
    ("22", ["0", "121", "120"], "KxSetMaxFPS", ("cam", 120), []),
    ("0", ["256", "42"], "KxSetISPImageProcessing", ("cam", ISP.ISP_IMAGE_BRIGHTNESS, 42),
     ["Set Successfully!"]),
], ids=["throughput", "max-fps", "brightness"])
def test_set_control_ranges_and_outcome(session, index, values, writer, arguments, outcome):
    session.library.isp[ISP.ISP_IMAGE_BRIGHTNESS] = (0, 1, 0)
    controls = catalogue(session)
    session.transcript.events.clear()
    session.script.type(index, *values).answer(" < Back to Camera Control Menu")
    session.run("SetControl", "cam", controls)
    assert session.transcript.calls(writer) == [(writer, arguments)]
    out = printed(session)
    refusals = [line for line in out if line.startswith("The value is out of range.")]
    assert len(refusals) == len(values) - 1
    if writer == "KxSetThroughPut":
        assert refusals == ["The value is out of range. Throughput Range: 10.0-1000.0"] * 2
    results = [line for line in out if line.startswith(("Set Successfully", "Fail to set"))]
    assert results == outcome and (not outcome or out[-1] == outcome[0])
    assert session.result == (session.ctl.CameraControl, ("cam",))
    assert session.transcript.questions()[-1] == (
        "pyKestroCtl", "", (" < Back to Camera Control Menu", "exit"), True)


def test_set_control_failure_line(session):
    session.library.isp[ISP.ISP_IMAGE_CONTRAST] = (0, 1, 0)
    session.library.values["KxSetISPImageProcessing"] = -1
    controls = catalogue(session)
    session.transcript.events.clear()
    session.script.type("1", "5").answer("exit")
    assert session.run("SetControl", "cam", controls) == 0
    assert printed(session)[-1] == "Fail to set Contrast"
    assert session.transcript.calls()[-1] == ("KxClose", ("cam",))


@pytest.mark.parametrize("isp, line", [
    ((0, 5, 1), "Exposure_Time control is read-only"),
    ((-1, 0, 0), "Exposure_Time fail to be set"),
])
def test_refused_control_starts_the_screen_again_through_the_loop(session, isp, line):
    session.library.isp[ISP.ISP_IMAGE_EXPOSURE_TIME] = isp
    controls = catalogue(session)
    session.transcript.events.clear()
    session.script.type("11")
    session.run("SetControl", "cam", controls)
    assert session.result == (session.ctl.SetControl, ("cam", controls))
    assert [e for e in session.transcript.kinds() if e[0] != "out"][-1] == ("clear", ["clear"])
    assert printed(session)[-1] == line
    assert session.transcript.calls("KxSetISPImageProcessing") == []


def test_many_refusals_do_not_grow_the_stack(session):
    session.library.values["KxIsKestroCamera"] = 0
    session.script.answer("Device List", "Cam A (/dev/video0)", "Camera Control", "Set Controls")
    session.script.type(*["0"] * 1000 + ["21", "10"])
    session.script.answer("exit")
    assert session.run_on_a_shallow_stack() == 0
    assert session.transcript.output().count("Brightness fail to be set") == 1000
    assert session.transcript.calls("KxSetThroughPut") == [("KxSetThroughPut", (("camera", 0), 10))]
