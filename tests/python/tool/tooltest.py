"""Harness for the terminal tool's tests (fixtures `session`, `tool` and `pane`).

In process, every test runs twice: on the tool's source module (python/tool/pykestroctl.py) and
on the compiled module that ships (the one the launchers import), which must behave alike.
Questions are answered by a scripted `prompt` and text prompts by a scripted `readLine` (and
`readPath`, for file paths) of the prompt layer; everything the tool prints, asks, reads, clears
and calls on the package lands in one transcript.

In a pseudo-terminal, the tests start the compiled tool through the staged launcher of the
scenario build (<build>/python-sim/bin/pykestroctl), in the world of a scenario file: `tool`
matches the output as text (pexpect), `pane` plays it on a terminal emulator (pyte) and looks at
the screen as a user sees it.
"""

import importlib.util
import json
import os
import pathlib
import shlex
import sys
import time

import pytest

import pykestrosdk
from pykestrosdk import kxprompt

REPOSITORY = pathlib.Path(__file__).resolve().parents[3]
SOURCE = REPOSITORY / "python" / "tool" / "pykestroctl.py"
BUILD_DIR = pathlib.Path(os.environ.get("KX_BUILD_DIR", REPOSITORY / "build")).resolve()
SCENARIOS = REPOSITORY / "tests" / "python" / "scenarios"

# Keys as a terminal sends them, cursor keys in both of their forms.
UP, DOWN, UP_SS3, DOWN_SS3, ENTER = "\x1b[A", "\x1b[B", "\x1bOA", "\x1bOB", "\r"


class Cancel:
    """A scripted answer: the user cancels the question (the prompt returns None)."""


class Transcript:
    def __init__(self):
        self.events = []

    def write(self, text):
        if self.events and self.events[-1][0] == "out":
            self.events[-1] = ("out", self.events[-1][1] + text)
        else:
            self.events.append(("out", text))
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        # The transcript stands in for the terminal.
        return True

    def add(self, *event):
        self.events.append(event)

    def output(self):
        return "".join(event[1] for event in self.events if event[0] == "out")

    def questions(self):
        return [event[1:] for event in self.events if event[0] == "question"]

    def calls(self, *names):
        return [event[1:] for event in self.events
                if event[0] == "call" and (not names or event[1] in names)]

    def kinds(self):
        """The events in order, with printed text as ("out", text) and the rest by kind."""
        return [event if event[0] == "out" else event[:2] for event in self.events]


class Script:
    """Answers for the questions and lines for the text prompts, in the order they are asked."""

    def __init__(self, transcript):
        self.transcript = transcript
        self.answers = []
        self.lines = []

    def answer(self, *answers):
        self.answers.extend(answers)
        return self

    def type(self, *lines):
        self.lines.extend(lines)
        return self

    def prompt(self, questions, theme=None):
        (question,) = questions
        self.transcript.add("question", question.name, question.message,
                            tuple(question.choices), question.carousel)
        assert isinstance(theme, kxprompt.themes.BlueComposure)
        assert self.answers, "the tool asked a question the script does not answer"
        answer = self.answers.pop(0)
        if answer is Cancel:
            return None
        if isinstance(answer, BaseException):
            raise answer
        assert answer in question.choices, f"{answer!r} is not offered: {question.choices}"
        return {question.name: answer}

    def readLine(self, text):
        self.transcript.add("input", text)
        assert self.lines, f"the tool read a line the script does not give: {text!r}"
        line = self.lines.pop(0)
        if isinstance(line, BaseException):
            raise line
        return line


class FakeTermios:
    """Terminal attributes of a standard input that is a terminal."""

    ECHO = 0o10
    TCSADRAIN = 1

    def __init__(self, transcript):
        self.transcript = transcript
        self.lflag = 0o10 | 0o2

    def tcgetattr(self, fd):
        return [0, 0, 0, self.lflag, 0, 0, []]

    def tcsetattr(self, fd, when, attributes):
        assert when == self.TCSADRAIN
        self.lflag = attributes[3]
        self.transcript.add("echo", bool(self.lflag & self.ECHO))

    def echo(self):
        return bool(self.lflag & self.ECHO)


class Stdin:
    """A terminal on standard input (FakeTermios takes any descriptor); the script types."""

    def isatty(self):
        return True

    def fileno(self):
        return -1


class Frames:
    """What the fake KxGetImage delivers: a list of results; a bytes entry is a good frame."""

    def __init__(self):
        self.queue = []

    def __call__(self, cam, timeout, image_format):
        import numpy
        assert timeout == 3000
        if not self.queue:
            return pykestrosdk.KX_TIMEOUT, numpy.zeros(0, numpy.uint8)
        item = self.queue.pop(0)
        if isinstance(item, bytes):
            return pykestrosdk.KX_SUCCESS, numpy.frombuffer(item, numpy.uint8).copy()
        return item, numpy.zeros(0, numpy.uint8)


class FakeFormat:
    def __init__(self, width, height, framerate, image_format):
        self.width, self.height, self.framerate, self.format = (width, height, framerate,
                                                                image_format)

    def __repr__(self):
        return f"FakeFormat({self.width}, {self.height}, {self.framerate}, {self.format})"


class Library:
    """The package functions the tool calls, answering for a set of fake cameras."""

    def __init__(self, transcript, monkeypatch):
        self.transcript = transcript
        self.names = ["Cam A (/dev/video0)"]
        self.product = pykestrosdk.KXCAM_PRODUCT_TYPE_GENERIC_CAMERA
        self.product_status = 0
        self.formats = [FakeFormat(640, 480, 30, pykestrosdk.KX_IMAGE_FORMAT_YUY2)]
        self.set_format_status = 0
        self.frames = Frames()
        answers = {
            "KxDiscoverCameraDevices": lambda: (len(self.names),
                                                pykestrosdk.KxStringList(self.names)),
            "KxInitialCameraDevice": lambda index: ("camera", index),
            "KxOpen": lambda cam: 0,
            "KxClose": lambda cam: 0,
            "KxGetDeviceProductType": lambda cam: (self.product_status, self.product),
            "KxGetFormatList": lambda cam: (0, list(self.formats)),
            "KxSetFormat": lambda cam, chosen: self.set_format_status,
            "KxStartStreaming": lambda cam: 0,
            "KxStopStreaming": lambda cam: 0,
            "KxGetImage": self.frames,
        }
        # Further functions answer from `values` (name -> result), which tests change freely.
        self.values = {
            "KxGetDeviceName": (0, "Cam A"),
            "KxIsKestroCamera": -1,
            "KxGetDeviceInterfaceType": (0, pykestrosdk.INTERFACE_USB),
            "KxGetUSBFirmwareVersion": (0, "24.7.3.0"),
            "KxGetHardwareID": (0, "2B03:F780"),
            "KxGetSensorFirmwareVersion": (0, "1.2.3"),
            "KxGetZEPSFirmwareVersion": (0, "24.7.1.1"),
            "KxGetOSPProfileFlag": (0, pykestrosdk.KX_OSP_PROFILE_FLAG.DISABLED),
            "KxSetOSPProfileFlag": 0,
            "KxGetTimestamp": (0, 0.0),
            "KxGetFrameCount": (0, 0),
            "KxResetTimestamp": 0,
            "KxResetFrameCount": 0,
            "KxExportSensorConfig": 0,
            "KxDecodeSensorConfig": 0,
            "KxResetActiveRoutes": -1,
            "KxLoadRouteYaml": None,
            "KxActivateYamlRoutes": -1,
            "KxEnableIMUMode": 0,
            "KxRebootIMUMode": 0,
            "KxGetIMUAccData": (-1, None),
            "KxGetIMUGyrData": (-1, None),
            "KxGetISPUData": (-1, None),
            "KxGetIMUTemperature": (0, 36.5),
            "KxGetIMUSensorTime": (0, 12.25),
            "KxGetThroughPut": (0, 250),
            "KxGetMaxFPS": (0, 30),
            "KxSetThroughPut": 0,
            "KxSetMaxFPS": 0,
            "KxSetISPImageProcessing": 0,
            # ISP controls answer from `isp` (entry -> (status, value, flag)); the rest fail.
            "KxGetISPImageProcessing": lambda cam, entry: self.isp.get(entry, (-1, 0, 0)),
            "KxGetISPImageProcessingRange": lambda cam, entry: (0, 0, 255, 1, 128),
        }
        self.isp = {}
        for name in self.values:
            answers[name] = (lambda name: lambda *arguments: self._answer(name, arguments))(name)
        for name, answer in answers.items():
            monkeypatch.setattr(pykestrosdk, name, self._recorder(name, answer))

    def _answer(self, name, arguments):
        value = self.values[name]
        if isinstance(value, BaseException):
            raise value
        if callable(value):
            return value(*arguments)
        return value

    def _recorder(self, name, answer):
        def call(*arguments):
            self.transcript.add("call", name, arguments)
            return answer(*arguments)
        return call


class Session:
    """The source module wired to a transcript, a script and a fake library."""

    def __init__(self, module, transcript, script, library, termios):
        self.module = module
        self.transcript = transcript
        self.script = script
        self.library = library
        self.termios = termios
        self.ctl = module.pyKestroCtl(module.main)
        self.stdin = Stdin()

    def run(self, method=None, *arguments):
        """Runs main (or one method); returns the exit status, or None when it returned.

        Standard output goes to the transcript and standard input is a terminal while it runs
        (pytest puts its own streams back between a test's phases, so a fixture cannot)."""
        streams = sys.stdout, sys.stdin
        sys.stdout, sys.stdin = self.transcript, self.stdin
        try:
            if method is None:
                self.module.main()
            else:
                self.result = getattr(self.ctl, method)(*arguments)
        except SystemExit as end:
            return end.code
        finally:
            sys.stdout, sys.stdin = streams
        return None

    def run_on_a_shallow_stack(self):
        """Runs main with the recursion limit at 200: a session whose screens nest, instead of
        returning to the loop, fails with RecursionError."""
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(200)
        try:
            return self.run()
        finally:
            sys.setrecursionlimit(limit)

    def follow(self, method, *arguments):
        """Runs a screen and the screens it leads to, until one leads to the camera menu (or
        home, or the end); returns the exit status or None."""
        status = self.run(method, *arguments)
        while status is None and isinstance(self.result, tuple) and (
                self.result[0] != self.ctl.CtlList):
            method, arguments = self.result
            status = self.run(method.__name__, *arguments)
        return status


def load_source_module():
    spec = importlib.util.spec_from_file_location("pykestroctl_source", SOURCE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def compiled_module():
    """The compiled tool of the staged tree, which the launchers import."""
    module = importlib.import_module("pykestrosdk.pykestroctl")
    assert module.__file__.endswith(".cpython-311-x86_64-linux-gnu.so"), module.__file__
    return module


@pytest.fixture(params=["source", "compiled"])
def session(request, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)  # saved images land here
    transcript = Transcript()
    script = Script(transcript)
    module = compiled_module() if request.param == "compiled" else load_source_module()
    termios = FakeTermios(transcript)
    monkeypatch.setattr(module, "termios", termios)
    monkeypatch.setattr(kxprompt, "prompt", script.prompt)
    monkeypatch.setattr(kxprompt, "readLine", script.readLine)
    monkeypatch.setattr(kxprompt, "readPath", script.readLine)
    monkeypatch.setattr(os, "name", "posix")

    def call(command, shell=False):
        transcript.add("clear", command, shell)
        return 0

    import subprocess
    monkeypatch.setattr(subprocess, "call", call)
    return Session(module, transcript, script, Library(transcript, monkeypatch), termios)


# ---- The compiled tool in a pseudo-terminal ----

def launcher(stage="python-sim"):
    return str(BUILD_DIR / stage / "bin" / "pykestroctl")


def tool_environment(scenario, report, extra=None):
    env = dict(os.environ, TERM="xterm", KX_SIM_REPORT=str(report))
    # The tool runs as a user starts it. PYTHONUNBUFFERED (set on this machine) would make C's
    # standard input read a byte at a time, hiding keys that its buffer takes from the terminal.
    for name in ("PYTHONPATH", "LD_LIBRARY_PATH", "PYTHONUNBUFFERED", "PYTHONIOENCODING"):
        env.pop(name, None)
    # A value of None leaves the variable out (TERM unset, for example).
    for name, value in (extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    if scenario is not None:
        env["KX_SIM_SCENARIO"] = str(SCENARIOS / scenario)
    return env


class Tool:
    """The compiled tool, started through its launcher in a pseudo-terminal."""

    def __init__(self, scenario, cwd, stage="python-sim"):
        import pexpect
        self.report = pathlib.Path(cwd) / "world.json"
        # With no arguments pexpect splits the command as a shell would: quoted, a path with spaces
        # stays whole.
        self.child = pexpect.spawn(shlex.quote(str(launcher(stage))), [],
                                   env=tool_environment(scenario, self.report), cwd=str(cwd),
                                   encoding="utf-8", dimensions=(40, 120), timeout=15)

    def expect(self, text):
        self.child.expect_exact(text)
        return self

    def keys(self, *keys):
        self.child.send("".join(keys))
        return self

    def choose(self, downs, wait_for=None):
        """Moves the cursor down `downs` rows from the first choice and takes that choice."""
        self.child.send(DOWN * downs + ENTER)
        if wait_for is not None:
            self.expect(wait_for)
        return self

    def line(self, text):
        self.child.sendline(text)
        return self

    def echo(self):
        return self.child.getecho()

    def finish(self):
        """Waits for the end; returns the exit status."""
        import pexpect
        self.child.expect(pexpect.EOF)
        # The terminal outlives the tool until it is closed here.
        self.echo_at_end = self.child.getecho()
        self.child.close()
        return self.child.exitstatus

    def record(self):
        return json.loads(self.report.read_text())


@pytest.fixture
def tool(tmp_path):
    started = []

    def start(scenario, stage="python-sim"):
        started.append(Tool(scenario, tmp_path, stage))
        return started[-1]

    yield start
    for running in started:
        if running.child.isalive():
            running.child.terminate(force=True)


class Pane:
    """The compiled tool in a pseudo-terminal of `rows` x `columns`, its output played on a pyte
    screen. Keys are texts or bytes, sent as they are; waits end when the screen shows what is
    asked, or fail after a while with what it shows. `reported` is the size the pseudo-terminal
    tells the tool when it is not the screen's own, as (0, 0) for a serial console."""

    def __init__(self, scenario, cwd, rows, columns, environment=None, reported=None):
        import pexpect
        import pyte
        env = tool_environment(scenario, pathlib.Path(cwd) / "world.json", environment)
        self.child = pexpect.spawn(shlex.quote(str(launcher())), [], env=env, cwd=str(cwd),
                                   dimensions=reported or (rows, columns), timeout=15)
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = b""  # everything the tool wrote, as it wrote it
        self.ended = False

    def send(self, *keys):
        self.child.send(b"".join(k if isinstance(k, bytes) else k.encode() for k in keys))
        return self

    def lines(self):
        """The screen's rows without trailing blanks, the empty rows at the bottom left out."""
        lines = [line.rstrip() for line in self.screen.display]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def _read(self, timeout):
        import pexpect
        try:
            data = self.child.read_nonblocking(65536, timeout)
        except pexpect.TIMEOUT:
            return
        except pexpect.EOF:
            self.ended = True
            return
        self.output += data
        self.stream.feed(data)

    def wait(self, done, what):
        deadline = time.monotonic() + 15
        while not done(self.lines()):
            assert not self.ended and time.monotonic() < deadline, (
                f"{what}; the screen shows:\n" + "\n".join(self.lines()))
            self._read(0.1)
        return self.lines()

    def shows(self, *lines):
        """Waits until the screen shows exactly `lines`."""
        self.wait(lambda shown: shown == list(lines), "expected the screen " + repr(lines))
        return self

    def showing(self, text):
        """Waits until a row of the screen holds `text`."""
        self.wait(lambda shown: any(text in line for line in shown), f"{text!r} never appeared")
        return self

    def finish(self):
        """Waits for the end; returns the exit status."""
        import pexpect
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus


@pytest.fixture
def pane(tmp_path):
    started = []

    def start(scenario, rows=24, columns=80, environment=None, reported=None):
        """`environment`: variables added to the tool's environment (None removes one)."""
        started.append(Pane(scenario, tmp_path, rows, columns, environment, reported))
        return started[-1]

    yield start
    for running in started:
        if running.child.isalive():
            running.child.terminate(force=True)
