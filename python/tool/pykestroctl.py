# pykestroctl: the interactive camera tool for the terminal.
#
# Compiled with Cython 0.29 (cython3 -3) into the package pykestrosdk, so it keeps to what that
# compiler takes: no assignment expressions, no match statements.
#
# Every library function is looked up on the package at the moment it is called. Screens do not
# call one another: each returns the next screen as (method, arguments), or None to go back to
# the home menu, and `main` runs them in a loop, so a long session never deepens the stack.
#
# Text prompts read their lines with the prompt layer's readLine, not input(): input() can leave
# keys typed ahead in C's buffer, out of the menus' reach, and fails on a byte that is not UTF-8.
# File paths are read with its readPath, which keeps the bytes typed: a file gets the name the
# user typed even when that is not text in the terminal's encoding.

import pykestrosdk
from pykestrosdk import (KX_CAMERA_INTERFACE_TYPE, KX_CAMERA_PRODUCT_TYPE, KX_IMAGE_FORMAT,
                         KX_ISP_IMAGE_PROPERTIES, KX_OSP_PROFILE_FLAG, KX_CAPTURE_RESULT,
                         KX_IMU_MODE, KX_IMU_SELF_TEST_MODE)
from pykestrosdk import kxprompt as inquirer
BlueComposure = inquirer.themes.BlueComposure
import os
import sys
import numpy as np
if os.name == "posix":
    import termios


class _PromptErrors(Exception):
    """The same question failed to be asked several times in a row."""


# How often in a row a question may fail to be asked before the tool gives up.
_PROMPT_ATTEMPTS = 3

# Set while the home loop runs: a screen that goes home through mainCallback then returns to the
# loop instead of starting a second one.
_homeLoopRunning = False

_BACK_TO_CAMERA_MENU = " < Back to Camera Control and Management Tool"


def _ask(tool, name, message, choices):
    """Asks one list question through OptionTerminal and returns the chosen text."""
    question = [inquirer.List(name, message=message, choices=choices, carousel=True)]
    for _ in range(_PROMPT_ATTEMPTS):
        answers = tool.OptionTerminal(question)
        if answers is not None:
            return answers[name]
    raise _PromptErrors()


def _isDigits(text):
    # str.isdigit also takes digits of other scripts and superscripts, which int() then refuses
    # or reads as something else.
    return text != "" and all("0" <= c <= "9" for c in text)


def _parseInteger(text):
    """An integer with optional blanks around it and an optional sign; None for anything else."""
    text = text.strip(" \t")
    digits = text[1:] if text[:1] in ("+", "-") else text
    if not _isDigits(digits):
        return None
    return int(text)


def _shownPath(path):
    """A path as typed, for the terminal: bytes that are not text in its encoding are shown as
    \\x escapes (caf\\xe9.raw), which no terminal mistakes for anything else."""
    encoding = getattr(sys.stdout, "encoding", None) or "utf-8"
    return os.fsencode(path).decode(encoding, "backslashreplace")


def _leaveWithCamera(tool, cam):
    """The "exit" of every camera screen."""
    tool.clearConsole()
    pykestrosdk.KxClose(cam)
    sys.exit(0)


def _cameraMenu(tool, cam, message, steps):
    """A question of a camera screen: `steps` pairs each choice, in display order, with the
    screen it leads to; "exit" follows them and closes the camera."""
    choice = _ask(tool, "pyKestroCtl", message, [text for text, _ in steps] + ["exit"])
    for text, step in steps:
        if choice == text:
            return step
    if choice == "exit":
        _leaveWithCamera(tool, cam)
    return None


def _backOrExit(tool, cam, message, back, backScreen):
    """The closing question of a screen: its way back, or "exit"."""
    return _cameraMenu(tool, cam, message, [(back, backScreen)])


def _backToTimestamp(tool, cam):
    return _backOrExit(tool, cam, "", " < Back to Timestamp Operations", (tool.Timestamp, (cam,)))


def _backToMediaRoute(tool, message):
    choice = _ask(tool, "pyKestroCtl", message, ["< Back to Media Route Operations", "exit"])
    if choice == "< Back to Media Route Operations":
        return (tool.MediaRoute, ())
    if choice == "exit":
        tool.clearConsole()
        sys.exit(0)
    return None


def _hundredths(value):
    # %-formatting rounds the exact binary value, ties to the even digit (0.125 -> 0.12).
    return "%.2f" % value


def _backToImu(tool, cam):
    return _backOrExit(tool, cam, "", " < Back to IMU Operations", (tool.IMUData, (cam,)))


def _changeImuMode(tool, cam, name, message, change, word):
    """The enable and reboot screens: one mode, one call (named `change`), a line on success."""
    tool.clearConsole()
    label = _ask(tool, name, message, ["Self-Test", "ISPU"])
    status = -1
    if label == "Self-Test":
        status = getattr(pykestrosdk, change)(cam, KX_IMU_MODE.SELF_TEST)
    elif label == "ISPU":
        status = getattr(pykestrosdk, change)(cam, KX_IMU_MODE.ISPU)
    if status == 0:
        print("Success to " + word + " IMU " + label + " mode")
    return _backToImu(tool, cam)


def _imuSample(tool, cam, name, read, word):
    """The accelerometer and gyroscope screens: one sample, read by the function named `read`."""
    tool.clearConsole()
    modes = [("Normal", KX_IMU_SELF_TEST_MODE.NORMAL),
             ("Positive", KX_IMU_SELF_TEST_MODE.POSITIVE),
             ("Negative", KX_IMU_SELF_TEST_MODE.NEGATIVE)]
    label = _ask(tool, name, "Select a mode to retrieve", [text for text, _ in modes])
    status = -1
    sample = None
    for text, mode in modes:
        if label == text:
            status, sample = getattr(pykestrosdk, read)(cam, mode)
    if status == 0:
        print("Success to get IMU " + word + " " + label + " data:\n (" + _hundredths(sample[0])
              + ", " + _hundredths(sample[1]) + ", " + _hundredths(sample[2]) + ")\n")
    else:
        print("Failed to get IMU " + word + " " + label + " data\n")
    return _backToImu(tool, cam)


_MODE_HINTS = {
    "White_Balance_Mode": " Manual Temperature(0), Auto(1)",
    "Exposure_Mode": " Manual Mode(0), Auto Mode(1), Auto gain(2)",
    "Flick_Mode": " Disable(0), 50Hz(1), 60Hz(2), Auto(3)",
    "Special_Effect": " Normal Mode(0), Black White Mode(1), Grayscale Mode(2), Negative Mode(3), "
                      "Sketch Mode(4)",
    "Flip_Mode": " Normal(0), H-Mirror(1), V-Mirror(2), Rotate-180(3)",
    "Trigger_mode": " Disable(0), Sync(1), Periodic(2), Non Periodic(3)",
    "eHDR_Mode": " Enable(0), Disable(1)",
}


def _controlLine(cam, propName, entry):
    """(name, value and range of one control, whether it is read-only), or None when it cannot
    be read. Throughput and Max_FPS show the reading stored in the catalogue."""
    if propName == "Throughput":
        return ("{:25} {:>8} | {:>8.2f} - {:<8.2f}".format(propName, entry[1], 10.0, 1000.0),
                False)
    if propName == "Max_FPS":
        return "{:25} {:>8} | {:>8} - {:<8}".format(propName, entry[1], 1, 120), False
    status, value, flag = pykestrosdk.KxGetISPImageProcessing(cam, entry)
    if status == -1:
        return None
    ranges = pykestrosdk.KxGetISPImageProcessingRange(cam, entry)
    line = "{:25} {:>8} | {:>8} - {:<8}".format(propName, value, ranges[1], ranges[2])
    return line, flag == 1


def _printControl(propName, prefix, shown):
    line, readOnly = shown
    if readOnly:
        print(propName + " control is read-only")
        line += " (Read-only)"
    print(prefix + line)


def _afterReading(tool, cam, controls):
    return _cameraMenu(tool, cam, "", [
        (" < Back to Get Controls Menu", (tool.GetControl, (cam, controls))),
        (" << Back to Camera Control Menu", (tool.CameraControl, (cam,))),
    ])


def _cameraOf(screen):
    """The camera that the running screen holds open, or None."""
    if screen is None or not screen[1]:
        return None
    return screen[1][0]


def _closeAndExit(screen, message, status):
    """Ends the tool with `message` and `status`, closing the camera the running screen holds."""
    print(message)
    cam = _cameraOf(screen)
    if cam is not None:
        pykestrosdk.KxClose(cam)
    sys.exit(status)


class pyKestroCtl:
    def __init__(self, mainCallback):
        self.mainCallback = mainCallback

    def clearConsole(self):
        import subprocess
        sys.stdout.flush()
        if not inquirer.ownsTerminal() or not inquirer.terminalDescribed():
            # In the background the screen is the shell's; and `clear` can only complain about
            # a terminal type it has no description of.
            return None
        if os.name in ("nt", "dos"):
            # "cls" exists only inside the command interpreter.
            return subprocess.call("cls", shell=True)
        try:
            return subprocess.call(["clear"])
        except OSError:
            return 127

    def DisableEcho(self):
        """
        prevent special characters appear '^ [[' during continuous pressing of up or down
        """
        if os.name != "posix":
            return None
        fd = sys.stdin.fileno()
        # A question follows: in the background the tool stops here, as a reader would, until
        # it has the terminal again.
        inquirer.waitForTerminal()
        old = termios.tcgetattr(fd)
        new = termios.tcgetattr(fd)
        new[3] = new[3] & ~termios.ECHO
        termios.tcsetattr(fd, termios.TCSADRAIN, new)
        return old

    def EnableEcho(self, old):
        if os.name != "posix":
            return None
        try:
            # Ending in the background (a termination), the modes are the shell's.
            if inquirer.ownsTerminal():
                termios.tcsetattr(sys.stdin.fileno(), termios.TCSADRAIN, old)
        except termios.error:
            # A terminal that hung up has no echo left to give back; the tool is ending then.
            pass
        return None

    def OptionTerminal(self, options):
        """
        Restored echo state after the prompt, regardless of success or failure. 
        """
        old = self.DisableEcho()
        try:
            answers = inquirer.prompt(options, theme=BlueComposure())
            if answers:
                return answers
            print("Prompt cancelled or no selection. Exiting...")
            sys.exit(0)
        except EOFError:
            raise
        except Exception as error:
            print("Error during prompt: " + str(error))
            return None
        finally:
            self.EnableEcho(old)

    def GetDeviceList(self):
        count, names = pykestrosdk.KxDiscoverCameraDevices()
        cameras = []
        for name in names:
            cameras.append(name)
        if not cameras:
            self.clearConsole()
            choice = _ask(self, "pyKestroCtl", "No Camera detected! Please exit.", ["exit"])
            if choice == "exit":
                sys.exit(0)
            return None
        self.clearConsole()
        choice = _ask(self, "pyKestroCtl", "Cameras List", cameras)
        devIndex = cameras.index(choice)
        cam = self.InitialDev(devIndex)
        return (self.CtlList, (cam,))

    def InitialDev(self, devIndex):
        cam = pykestrosdk.KxInitialCameraDevice(devIndex)
        pykestrosdk.KxOpen(cam)
        return cam

    def CtlList(self, cam):
        self.clearConsole()
        camtype = pykestrosdk.KxGetDeviceProductType(cam)[1]
        screens = [
            ("Device Information", self.DeviceInfo),
            ("Camera Control", self.CameraControl),
            ("List Formats", self.FormatList),
            ("Image operations", self.ImageOperation),
            ("OSP Profile management", self.OSPProfile),
            ("Timestamp operations", self.Timestamp),
            ("Sensor config operations", self.SensorConfig),
            ("IMU operations", self.IMUData),
        ]
        choices = [text for text, _ in screens[:7]]
        if camtype == KX_CAMERA_PRODUCT_TYPE.KXCAM_PRODUCT_TYPE_ZEPM:
            choices.append(screens[7][0])
        choices += [" < Back to Device List", "exit"]
        choice = _ask(self, "pyKestroCtl", "Camera Control and Management Tool", choices)
        for text, screen in screens:
            if choice == text:
                return (screen, (cam,))
        if choice == " < Back to Device List":
            pykestrosdk.KxClose(cam)
            return (self.GetDeviceList, ())
        if choice == "exit":
            _leaveWithCamera(self, cam)
        return None

    def GetFWVersion(self, cam, interface, camtype):
        if interface == KX_CAMERA_INTERFACE_TYPE.INTERFACE_USB:
            usbFirmware = pykestrosdk.KxGetUSBFirmwareVersion(cam)[1]
            hardwareId = pykestrosdk.KxGetHardwareID(cam)[1]
            print("HardWareID: ", hardwareId)
            print("Interface Type: ", "USB")
            print("USB Firmware: ", usbFirmware)
        elif interface == KX_CAMERA_INTERFACE_TYPE.INTERFACE_MIPI_CSI2:
            print("Interface Type: ", "Sensor")
        else:
            print("Interface Type: ", "Unknown")
        if camtype == KX_CAMERA_PRODUCT_TYPE.KXCAM_PRODUCT_TYPE_ZEPI:
            print("Sensor Firmware: ", pykestrosdk.KxGetSensorFirmwareVersion(cam)[1])
        elif (camtype == KX_CAMERA_PRODUCT_TYPE.KXCAM_PRODUCT_TYPE_ZEPS
              or camtype == KX_CAMERA_PRODUCT_TYPE.KXCAM_PRODUCT_TYPE_ZEPM):
            print("Sensor Firmware: ", pykestrosdk.KxGetZEPSFirmwareVersion(cam)[1])
        return None

    def DeviceInfo(self, cam):
        self.clearConsole()
        print("Device Information:")
        print("Device Name: ", pykestrosdk.KxGetDeviceName(cam)[1])
        if pykestrosdk.KxIsKestroCamera(cam) == 0:
            interface = pykestrosdk.KxGetDeviceInterfaceType(cam)[1]
            camtype = pykestrosdk.KxGetDeviceProductType(cam)[1]
            self.GetFWVersion(cam, interface, camtype)
        return _backOrExit(self, cam, "", _BACK_TO_CAMERA_MENU, (self.CtlList, (cam,)))

    def CameraControl(self, cam):
        isp = KX_ISP_IMAGE_PROPERTIES
        controls = {
            "Brightness": isp.ISP_IMAGE_BRIGHTNESS,
            "Contrast": isp.ISP_IMAGE_CONTRAST,
            "Saturation": isp.ISP_IMAGE_SATURATION,
            "Gamma": isp.ISP_IMAGE_GAMMA,
            "Sharpness": isp.ISP_IMAGE_SHARPNESS,
            "Backlight": isp.ISP_IMAGE_BACKLIGHT_COMPENSATION,
            "Noise": isp.ISP_IMAGE_DENOISE,
            "White_Balance_Mode": isp.ISP_IMAGE_WHITEBALANCE_MODE,
            "White_Balance_Temperature": isp.ISP_IMAGE_WHITEBALANCE_TEMPERATURE,
            "JPEG_Quality": isp.ISP_IMAGE_JPEG_QUALITY,
            "Exposure_Mode": isp.ISP_IMAGE_EXPOSURE_MODE,
            "Exposure_Time": isp.ISP_IMAGE_EXPOSURE_TIME,
            "Exposure_Min_Time": isp.ISP_IMAGE_EXPOSURE_MIN_TIME,
            "Exposure_Max_Time": isp.ISP_IMAGE_EXPOSURE_MAX_TIME,
            "Exposure_Gain": isp.ISP_IMAGE_EXPOSURE_GAIN,
            "Flick_Mode": isp.ISP_IMAGE_FLICK_MODE,
            "Special_Effect": isp.ISP_IMAGE_SPECIAL_EFFECT_MODE,
            "Flip_Mode": isp.ISP_IMAGE_FLIP_MODE,
            "Pan_Target": isp.ISP_IMAGE_PAN,
            "Tilt_Target": isp.ISP_IMAGE_TILT,
            "Zoom_Target": isp.ISP_IMAGE_ZOOM,
        }
        controls["Throughput"] = pykestrosdk.KxGetThroughPut(cam)
        controls["Max_FPS"] = pykestrosdk.KxGetMaxFPS(cam)
        interfaceStatus, interface = pykestrosdk.KxGetDeviceInterfaceType(cam)
        if (interfaceStatus == 0
                and interface == KX_CAMERA_INTERFACE_TYPE.INTERFACE_MIPI_CSI2):
            controls["Trigger_mode"] = isp.ISP_IMAGE_TRIGGER_MODE
        productStatus, product = pykestrosdk.KxGetDeviceProductType(cam)
        nameStatus, name = pykestrosdk.KxGetDeviceName(cam)
        products = (KX_CAMERA_PRODUCT_TYPE.KXCAM_PRODUCT_TYPE_ZEPI,
                    KX_CAMERA_PRODUCT_TYPE.KXCAM_PRODUCT_TYPE_ZEPS,
                    KX_CAMERA_PRODUCT_TYPE.KXCAM_PRODUCT_TYPE_ZEPM)
        if (productStatus == 0 and nameStatus == 0 and product in products
                and ("AR0821" in name or "AR0822" in name)):
            controls["eHDR_Mode"] = isp.ISP_IMAGE_EHDR_MODE
            controls["eHDR_Exposure_Min_Number"] = isp.ISP_EHDR_EXPOSURE_MIN_NUMBER
            controls["eHDR_Exposure_Max_Number"] = isp.ISP_EHDR_EXPOSURE_MAX_NUMBER
            controls["eHDR_Ratio_Min"] = isp.ISP_EHDR_RATIO_MIN
            controls["eHDR_Ratio_Max"] = isp.ISP_EHDR_RATIO_MAX
            controls["eHDR_Atm_Weight"] = isp.ISP_EHDR_ATM_WEIGHT
            controls["eHDR_Atm_Max"] = isp.ISP_EHDR_ATM_MAX
        self.clearConsole()
        choice = _ask(self, "pyKestroCtl", "Camera Control",
                      ["Get Controls", "Set Controls", _BACK_TO_CAMERA_MENU, "exit"])
        if choice == "Get Controls":
            return (self.GetControl, (cam, controls))
        if choice == "Set Controls":
            self.clearConsole()
            return (self.SetControl, (cam, controls))
        if choice == _BACK_TO_CAMERA_MENU:
            return (self.CtlList, (cam,))
        if choice == "exit":
            _leaveWithCamera(self, cam)
        return None

    def GetControl(self, cam, controls):
        self.clearConsole()
        choice = _ask(self, "pyKestroCtl", "Get Controls",
                      ["Get all controls value", "Get specific control value",
                       " < Back to Camera Control Menu", "exit"])
        if choice == "Get all controls value":
            self.clearConsole()
            self.GetAllControl(cam, controls)
            return _afterReading(self, cam, controls)
        if choice == "Get specific control value":
            return (self.GetSpecificControl, (cam, controls))
        if choice == " < Back to Camera Control Menu":
            return (self.CameraControl, (cam,))
        if choice == "exit":
            _leaveWithCamera(self, cam)
        return None

    def GetAllControl(self, cam, controls):
        print("Available controls:")
        print("=" * 61)
        position = 0
        for propName, entry in controls.items():
            shown = _controlLine(cam, propName, entry)
            if shown is None:
                print("Failed to get [" + str(position) + "]: " + propName)
            else:
                _printControl(propName, "[%2d] " % position, shown)
                if propName in _MODE_HINTS:
                    print(" " * 39 + " | " + " " * 6 + _MODE_HINTS[propName])
            position += 1
        return None

    def GetValidIndex(self, prompt, maxIdx):
        while True:
            text = inquirer.readLine(prompt)
            if not _isDigits(text):
                print("The input must be a positive integer.")
                continue
            index = int(text)
            if index > maxIdx - 1:
                print("The property index is out of range!")
                continue
            return index

    def GetSpecificControl(self, cam, controls):
        self.clearConsole()
        names = list(controls.keys())
        for position, propName in enumerate(names):
            print("[" + str(position) + "] " + propName)
        index = self.GetValidIndex("\nEnter a property index: ", len(names))
        propName = names[index]
        print("{:25} {:>8} | {:>8}".format("Name", "Value", "Range"))
        shown = _controlLine(cam, propName, controls[propName])
        if shown is None:
            print("Failed to get " + propName)
        else:
            _printControl(propName, "", shown)
        return _afterReading(self, cam, controls)

    def ValidProperty(self, propName, minVal, maxVal):
        bounds = str(minVal) + "-" + str(maxVal)
        while True:
            text = inquirer.readLine("\n(Range of " + propName + ": " + bounds
                                     + ")\nEnter a value: ")
            if text == "":
                print("The input cannot be empty.")
                continue
            value = _parseInteger(text)
            if value is None:
                print("The input must be a number.")
                continue
            if value < minVal or value > maxVal:
                print("The value is out of range. " + propName + " Range: " + bounds)
                continue
            return value

    def SetControl(self, cam, controls):
        self.GetAllControl(cam, controls)
        names = list(controls.keys())
        index = self.GetValidIndex("\nEnter a property index: ", len(names))
        propName = names[index]
        entry = controls[propName]
        if propName == "Throughput":
            minVal, maxVal = 10.0, 1000.0
        elif propName == "Max_FPS":
            minVal, maxVal = 1, 120
        else:
            status, value, flag = pykestrosdk.KxGetISPImageProcessing(cam, entry)
            if flag == 1:
                self.clearConsole()
                print(propName + " control is read-only")
                return (self.SetControl, (cam, controls))
            if status == -1:
                self.clearConsole()
                print(propName + " fail to be set")
                return (self.SetControl, (cam, controls))
            ranges = pykestrosdk.KxGetISPImageProcessingRange(cam, entry)
            minVal, maxVal = ranges[1], ranges[2]
        value = self.ValidProperty(propName, minVal, maxVal)
        if propName == "Throughput":
            pykestrosdk.KxSetThroughPut(cam, value)
        elif propName == "Max_FPS":
            pykestrosdk.KxSetMaxFPS(cam, value)
        elif pykestrosdk.KxSetISPImageProcessing(cam, entry, value) == 0:
            print("Set Successfully!")
        else:
            print("Fail to set " + propName)
        return _backOrExit(self, cam, "", " < Back to Camera Control Menu",
                           (self.CameraControl, (cam,)))

    def FormatList(self, cam):
        self.clearConsole()
        self.GetFormatList(cam)
        return _backOrExit(self, cam, "Format List", _BACK_TO_CAMERA_MENU, (self.CtlList, (cam,)))

    def FormattoStr(self, format):
        names = [
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_YUY2, "YUY2"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_UYVY, "UYVY"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_NV12, "NV12"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_MJPG, "MJPG"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_BGRA, "BGRA"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_BGRX, "BGRX"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_BGR, "BGR"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_RGB16, "RGB16"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_RGB, "RGB"),
            (KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_NONE, "UNKNOWN"),
        ]
        for member, text in names:
            if format == member:
                return text
        return None

    def GetFormatList(self, cam):
        records = pykestrosdk.KxGetFormatList(cam)[1]
        formatList = []
        formats = []
        row = 0
        for record in records:
            if record.format == KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_NONE:
                continue
            text = self.FormattoStr(record.format)
            if text is None:
                # A value the enumeration does not know: its number still tells the user something.
                text = str(int(record.format))
            # Not "%5s": Cython turns a width on a string into format(text, "5"), which aligns
            # left, so the compiled tool would print other rows than this source.
            line = "[%2d]: %5d x %4d %s %4dfps" % (row, record.width, record.height,
                                                  text.rjust(5), record.framerate)
            print(line)
            formats.append(line)
            formatList.append(record)
            row += 1
        return formatList, formats

    def SetFormat(self, cam, formatList, formats):
        index = self.GetValidIndex("\nChoose a format index: ", len(formatList))
        self.clearConsole()
        chosen = formatList[index]
        status = pykestrosdk.KxSetFormat(cam, chosen)
        if status == 0:
            print("Set Format Success: \n", formats[index])
        else:
            print("Fail to Set Format.\n")
        return status, chosen

    def ImageOperation(self, cam):
        self.clearConsole()
        return _cameraMenu(self, cam, "Image Operation", [
            ("Save Image", (self.SaveImage, (cam,))),
            (_BACK_TO_CAMERA_MENU, (self.CtlList, (cam,))),
        ])

    def ValidFilePath(self, filePath, typeName):
        if not isinstance(filePath, str) or filePath == "":
            print("File Path must be a non-empty string.")
            return False
        if "." not in filePath:
            print("Filename must include a file extension.")
            return False
        extension = filePath.rsplit(".", 1)[1]
        imageExtensions = ("npy", "raw")
        jpegExtensions = ("jpg", "jpeg")
        if typeName == "img" and extension not in imageExtensions:
            print("Filename must include a file extension.(npy, raw)")
            return False
        if (typeName == "jpg" and extension not in imageExtensions
                and extension not in jpegExtensions):
            print("Filename must include a file extension.(npy, raw, jpg, jpeg)")
            return False
        if typeName == "bin" and extension != "bin":
            print("Filename must include a file extension.(bin)")
            return False
        if typeName == "json" and extension != "json":
            print("Filename must include a file extension.(json)")
            return False
        if typeName == "yaml" and extension != "yaml":
            print("Filename must include a file extension.(yaml)")
            return False
        return True

    def SaveImage(self, cam):
        self.clearConsole()
        formatList, formats = self.GetFormatList(cam)
        status, imgFormat = self.SetFormat(cam, formatList, formats)
        if status == 0:
            if imgFormat.format == KX_IMAGE_FORMAT.KX_IMAGE_FORMAT_MJPG:
                typeName = "jpg"
                print("Valid extension: npy, raw, jpg, jpeg")
            else:
                typeName = "img"
                print("Valid extension: npy, raw")
            filePath = inquirer.readPath("Enter the File Path (e.g: test.raw): ")
            while not self.ValidFilePath(filePath, typeName):
                filePath = inquirer.readPath("Enter the File Path (e.g: test.raw): ")
            while True:
                text = inquirer.readLine("Enter the numbers of image to skip: ")
                if _isDigits(text):
                    imgSkip = int(text)
                    break
                print("The input string contains non-digit characters.")
            while True:
                text = inquirer.readLine("Enter the numbers of image to save: ")
                if not _isDigits(text):
                    print("The input string contains non-digit characters.")
                    continue
                imgSave = int(text)
                if imgSave == 0:
                    print("Number is invalid, please enter the number > 0.")
                    continue
                break
            pykestrosdk.KxStartStreaming(cam)
            for s in range(1, imgSkip + 1):
                print("Skip ", s)
                result = pykestrosdk.KxGetImage(cam, 3000, imgFormat)[0]
                if result != KX_CAPTURE_RESULT.KX_SUCCESS:
                    print("Failed to get image during skip.")
                    break
            for i in range(1, imgSave + 1):
                result, frame = pykestrosdk.KxGetImage(cam, 3000, imgFormat)
                if result != KX_CAPTURE_RESULT.KX_SUCCESS:
                    print("Failed to save image.")
                    break
                if imgSave == 1:
                    newfilePath = filePath
                else:
                    fileName, extension = filePath.rsplit(".", 1)
                    newfilePath = fileName + "_" + str(i) + "." + extension
                try:
                    frame.tofile(newfilePath)
                    print("Save the image to " + _shownPath(newfilePath))
                except (OSError, ValueError) as error:
                    print("Error to save the image: " + str(error))
                    break
            pykestrosdk.KxStopStreaming(cam)
        return _backOrExit(self, cam, "", " << Back to Camera Control and Management Tool",
                           (self.CtlList, (cam,)))

    def OSPProfile(self, cam):
        flagType = {
            KX_OSP_PROFILE_FLAG.DISABLED: "DISABLED",
            KX_OSP_PROFILE_FLAG.ENABLED: "ENABLED",
            KX_OSP_PROFILE_FLAG.ENABLED_AND_SAVE: "ENABLE_AND_SAVE",
        }
        self.clearConsole()
        return _cameraMenu(self, cam, "OSP Profile Management", [
            ("Get OSP Flag", (self.GetOSPFlag, (cam, flagType))),
            ("Set OSP Flag", (self.SetOSPFlag, (cam, flagType))),
            (_BACK_TO_CAMERA_MENU, (self.CtlList, (cam,))),
        ])

    def GetOSPFlag(self, cam, flagType):
        self.clearConsole()
        flag = pykestrosdk.KxGetOSPProfileFlag(cam)[1]
        text = flagType.get(flag)
        if text is None:
            # The camera stores a byte; one the enumeration has no member for is shown as is.
            text = "UNKNOWN (" + str(int(flag)) + ")"
        print("OSP Profile Flag: ", text)
        return _backOrExit(self, cam, "OSP Profile Management",
                           " < Back to OSP Profile Management", (self.OSPProfile, (cam,)))

    def SetOSPFlag(self, cam, flagType):
        self.clearConsole()
        texts = list(flagType.values())
        chosen = _ask(self, "setOSP", "", texts)
        flag = list(flagType.keys())[texts.index(chosen)]
        if pykestrosdk.KxSetOSPProfileFlag(cam, flag) == 0:
            print("Set OSP Profile Successful!")
        return _backOrExit(self, cam, "OSP Profile Management",
                           " < Back to OSP Profile Management", (self.OSPProfile, (cam,)))

    def Timestamp(self, cam):
        self.clearConsole()
        print("[!] The reset functions must be used when the camera is streaming.")
        return _cameraMenu(self, cam, "Timestamp Operations", [
            ("Get Timestamp", (self.GetTimestamp, (cam,))),
            ("Get FrameCount", (self.GetFrameCount, (cam,))),
            ("Reset Timestamp", (self.ResetTimestamp, (cam,))),
            ("Reset FrameCount", (self.ResetFrameCount, (cam,))),
            (_BACK_TO_CAMERA_MENU, (self.CtlList, (cam,))),
        ])

    def GetTimestamp(self, cam):
        self.clearConsole()
        print("Timestamp: " + str(pykestrosdk.KxGetTimestamp(cam)[1]) + "\n")
        return _backToTimestamp(self, cam)

    def GetFrameCount(self, cam):
        self.clearConsole()
        print("FrameCount: " + str(pykestrosdk.KxGetFrameCount(cam)[1]) + "\n")
        return _backToTimestamp(self, cam)

    def ResetTimestamp(self, cam):
        self.clearConsole()
        pykestrosdk.KxResetTimestamp(cam)
        return _backToTimestamp(self, cam)

    def ResetFrameCount(self, cam):
        self.clearConsole()
        pykestrosdk.KxResetFrameCount(cam)
        return _backToTimestamp(self, cam)

    def SensorConfig(self, cam):
        self.clearConsole()
        return _cameraMenu(self, cam, "Sensor Config Operations", [
            ("Export sensor config", (self.ExportSensor, (cam,))),
            ("Decode sensor config", (self.DecodeSensor, (cam,))),
            (_BACK_TO_CAMERA_MENU, (self.CtlList, (cam,))),
        ])

    def ExportSensor(self, cam):
        self.clearConsole()
        binPath = inquirer.readPath("Enter the File Path (e.g: config.bin): ")
        while not self.ValidFilePath(binPath, "bin"):
            binPath = inquirer.readPath("Enter the File Path (e.g: config.bin): ")
        if pykestrosdk.KxExportSensorConfig(cam, binPath) == 0:
            print("Save the sensor config to ", _shownPath(binPath))
        return _backOrExit(self, cam, "Export Sensor:", " < Back to Sensor Config Operations",
                           (self.SensorConfig, (cam,)))

    def CheckFileExist(self, binPath):
        if not os.path.exists(binPath):
            print("The binary file doesn't exist. Please ensure the binary path exists.")
            return False
        return True

    def DecodeSensor(self, cam):
        self.clearConsole()
        binPath = inquirer.readPath("Enter the Binary File Path (e.g: config.bin): ")
        while not (self.ValidFilePath(binPath, "bin") and self.CheckFileExist(binPath)):
            binPath = inquirer.readPath("Enter the Binary File Path (e.g: config.bin): ")
        jsonPath = inquirer.readPath("Enter the JSON File Path (e.g: config.json): ")
        while not self.ValidFilePath(jsonPath, "json"):
            jsonPath = inquirer.readPath("Enter the JSON File Path (e.g: config.json): ")
        if pykestrosdk.KxDecodeSensorConfig(binPath, jsonPath) == 0:
            print("Decode the sensor config to ", _shownPath(jsonPath))
        return _backOrExit(self, cam, "Decode Sensor:", " < Back to Sensor Config Operations",
                           (self.SensorConfig, (cam,)))

    def ResetRoute(self):
        # The guard covers this screen only: the screen chosen at its question runs after it.
        try:
            self.clearConsole()
            if pykestrosdk.KxResetActiveRoutes() == 0:
                print("Active routes have been reset. Route configuration required before "
                      "device operation.\n")
            else:
                print("Route reset failed. Please ensure your platform supports active route "
                      "management.\n")
            return _backToMediaRoute(self, "Reset Active Routes")
        except Exception:
            print("This platform does not support Media Route Operations.\n")
        return _backToMediaRoute(self, "Reset Active Routes")

    def ActivateRoute(self):
        failed = ("Route activation failed. Please ensure your YAML file is correct or verify the "
                  "platform supports active route management.\n")
        try:
            self.clearConsole()
            path = inquirer.readPath("Enter the File Path (e.g: routes.yaml): ")
            while not self.ValidFilePath(path, "yaml"):
                path = inquirer.readPath("Enter the File Path (e.g: routes.yaml): ")
            routes = pykestrosdk.KxLoadRouteYaml(path)
            if routes:
                if pykestrosdk.KxActivateYamlRoutes(routes) == 0:
                    print("Activate the routes from YAML file.\n")
                else:
                    print(failed)
            else:
                print("Failed to load the routes from YAML file")
            return _backToMediaRoute(self, "Activate YAML routes")
        except Exception:
            print(failed)
        return _backToMediaRoute(self, "Activate YAML routes")

    def MediaRoute(self):
        self.clearConsole()
        choice = _ask(self, "pyKestroCtl", "Media Route Operations",
                      ["Reset Active Routes", "Activate YAML routes", "< Back to Home menu",
                       "exit"])
        if choice == "Reset Active Routes":
            return (self.ResetRoute, ())
        if choice == "Activate YAML routes":
            return (self.ActivateRoute, ())
        if choice == "< Back to Home menu":
            return self.mainCallback()
        if choice == "exit":
            self.clearConsole()
            sys.exit(0)
        return None

    def IMUData(self, cam):
        self.clearConsole()
        return _cameraMenu(self, cam, "IMU Operations:", [
            ("Enable IMU", (self.EnableIMU, (cam,))),
            ("Reboot IMU", (self.RebootIMU, (cam,))),
            ("IMU Acc data", (self.IMUAcc, (cam,))),
            ("IMU Gyr data", (self.IMUGyr, (cam,))),
            ("IMU ISPU data", (self.IMUIspu, (cam,))),
            (_BACK_TO_CAMERA_MENU, (self.CtlList, (cam,))),
        ])

    def EnableIMU(self, cam):
        return _changeImuMode(self, cam, "EnableMode", "Select a mode to enable:",
                              "KxEnableIMUMode", "enable")

    def RebootIMU(self, cam):
        return _changeImuMode(self, cam, "RebootMode", "Select a mode to reboot:",
                              "KxRebootIMUMode", "reboot")

    def IMUAcc(self, cam):
        return _imuSample(self, cam, "AccMode", "KxGetIMUAccData", "Accelerometer")

    def IMUGyr(self, cam):
        return _imuSample(self, cam, "GyrMode", "KxGetIMUGyrData", "Gyroscope")

    def IMUIspu(self, cam):
        self.clearConsole()
        ispuStatus, ispu = pykestrosdk.KxGetISPUData(cam)
        temperatureStatus, temperature = pykestrosdk.KxGetIMUTemperature(cam)
        timeStatus, sensorTime = pykestrosdk.KxGetIMUSensorTime(cam)
        if ispuStatus == 0:
            print("Success to get ISPU data:")
            print("Data: (" + _hundredths(ispu.x) + ", " + _hundredths(ispu.y) + ", "
                  + _hundredths(ispu.z) + ")")
            print("Scalar: " + _hundredths(ispu.w))
            print("Yaw: " + _hundredths(ispu.yaw))
            print("Pitch: " + _hundredths(ispu.pitch))
            print("Roll: " + _hundredths(ispu.roll))
        else:
            print("Failed to get ISPU data")
        if temperatureStatus == 0:
            print("Temperature (degC): " + _hundredths(temperature))
        else:
            print("\nFailed to get IMU sensor temperature\n")
        if timeStatus == 0:
            print("Time (s): " + _hundredths(sensorTime) + "\n")
        else:
            print("\nFailed to get IMU sensor Time\n")
        return _backToImu(self, cam)

def main():
    global _homeLoopRunning
    if _homeLoopRunning:
        return None
    if not sys.stdin.isatty():
        print("pykestroctl needs an interactive terminal: standard input is not a terminal.")
        sys.exit(1)
    if not sys.stdout.isatty():
        # Standard error, as standard output may go to a file nobody watches; the menus could
        # neither read single keys nor redraw in place there.
        sys.stderr.write("pykestroctl needs an interactive terminal: standard output is not a "
                         "terminal.\n")
        sys.exit(1)
    _homeLoopRunning = True
    screen = None
    try:
        # Ctrl-Z, a termination and a hang-up give the shell its terminal back (see kxprompt).
        with inquirer.terminalSession():
            pyCtl = pyKestroCtl(main)
            try:
                while True:
                    screen = None
                    pyCtl.clearConsole()
                    choice = _ask(pyCtl, "pyKestroCtl", "pyKestroCtl",
                                  ["Device List", "Media Route", "exit"])
                    if choice == "Device List":
                        screen = (pyCtl.GetDeviceList, ())
                    elif choice == "Media Route":
                        screen = (pyCtl.MediaRoute, ())
                    elif choice == "exit":
                        pyCtl.clearConsole()
                        sys.exit(0)
                    while screen is not None:
                        method, arguments = screen
                        screen = method(*arguments)
            except KeyboardInterrupt:
                print("\nPrompt cancelled. Exiting...")
                sys.exit(0)
            except EOFError:
                _closeAndExit(screen, "\nEnd of input. Exiting...", 0)
            except _PromptErrors:
                _closeAndExit(screen, "Too many prompt errors. Exiting...", 1)
    finally:
        _homeLoopRunning = False


if __name__ == "__main__":
    main()
