"""A Python program whose daemon threads are inside module calls (discoveries, a capture, a
firmware upgrade with a progress callable) when it ends: by falling off its end, by sys.exit, or by
Ctrl-C. It ends with the status it chose, every run, whatever the threads are doing then; and so
does a child it forks while those threads run."""

import os
import pathlib
import signal
import subprocess
import sys

import pytest

SCENARIO = pathlib.Path(__file__).resolve().parent / "scenarios" / "webcam_and_qls.yaml"

PROGRAM = """
import sys, threading, time
sys.path.insert(0, sys.argv[1])
import pykestrosdk as kx

how, image = sys.argv[2], sys.argv[3]
counts = {"discoveries": 0, "frames": 0, "reports": 0}

webcam = kx.KxInitialCameraDevice(0)
assert kx.KxOpen(webcam) == 0
fmt = next(f for f in kx.KxGetFormatList(webcam)[1] if (f.width, f.height) == (320, 240))
assert kx.KxSetFormat(webcam, fmt) == 0 and kx.KxStartStreaming(webcam) == 0
qls = kx.KxInitialCameraDevice(1)
assert kx.KxOpen(qls) == 0

def discover():
    while True:
        kx.KxDiscoverCameraDevices()
        counts["discoveries"] += 1

def capture():
    while True:
        if kx.KxGetImage(webcam, 3000, fmt)[0] == kx.KX_SUCCESS:
            counts["frames"] += 1

def report(percent):
    counts["reports"] += 1

def upgrade():
    while True:
        kx.KxUpgradeSensorFW(qls, image, report)

for target in [discover] * 4 + [capture, upgrade]:
    threading.Thread(target=target, daemon=True).start()
deadline = time.monotonic() + 30
while counts["discoveries"] < 8 or counts["frames"] < 3 or counts["reports"] < 3:
    assert time.monotonic() < deadline, counts
    time.sleep(0.005)
print("ending", file=sys.stderr, flush=True)
if how == "exit":
    sys.exit(3)
if how == "interrupt":
    time.sleep(60)  # until Ctrl-C
"""

RUNS = 3


@pytest.mark.parametrize("how, status", [
    ("end", 0),
    ("exit", 3),
    ("interrupt", -signal.SIGINT),  # what Python does on an unhandled KeyboardInterrupt
])
def test_program_ends_with_its_own_status_while_daemon_threads_are_in_calls(
        stage, tmp_path, mcu_image, how, status):
    # The world's folders go in here: a program ended by SIGINT does not remove them.
    env = dict(os.environ, KX_SIM_SCENARIO=str(SCENARIO), TMPDIR=str(tmp_path))
    env.pop("KX_SIM_REPORT", None)
    programs = [subprocess.Popen(
        [sys.executable, "-c", PROGRAM, str(stage.parent / "python-sim"), how, mcu_image],
        env=env, cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for _ in range(RUNS)]
    for program in programs:
        try:
            assert program.stderr.readline() == "ending\n"
            if how == "interrupt":
                program.send_signal(signal.SIGINT)
            err = program.communicate(timeout=60)[1]
        finally:
            program.kill()
            program.wait()
        assert program.returncode == status, err
        assert "terminate called" not in err, err
        if how == "interrupt":
            assert "KeyboardInterrupt" in err, err
        else:
            assert err == "", err


# Waits for a forked child under a deadline; prints "ended", or "hung" for one still there after
# a while (it is then killed).
AWAIT_CHILD = """
import os, time

def await_child(child):
    deadline = time.monotonic() + 10
    while os.waitpid(child, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            print("hung", flush=True)
            os.kill(child, 9)
            os.waitpid(child, 0)
            return
        time.sleep(0.005)
    print("ended", flush=True)
"""


# Forks children while two daemon threads loop in discoveries (each thread is most of the time on
# its way back into the interpreter, waiting for the lock the forking thread holds); each child
# ends at once through sys.exit. Prints each child's status, or "hung" for one still there after
# a while (it is then killed).
FORKING = AWAIT_CHILD + """
import os, sys, threading, time
sys.path.insert(0, sys.argv[1])
import pykestrosdk as kx

def discover():
    while True:
        kx.KxDiscoverCameraDevices()

for _ in range(2):
    threading.Thread(target=discover, daemon=True).start()
time.sleep(0.1)
for _ in range(int(sys.argv[2])):
    child = os.fork()
    if child == 0:
        sys.exit(5)
    await_child(child)
"""


def test_forked_child_ends_with_its_own_status_while_daemon_threads_are_in_calls(stage, tmp_path):
    env = dict(os.environ, KX_SIM_SCENARIO=str(SCENARIO), TMPDIR=str(tmp_path))
    env.pop("KX_SIM_REPORT", None)
    program = subprocess.run(
        [sys.executable, "-c", FORKING, str(stage.parent / "python-sim"), str(RUNS * 3)],
        env=env, cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert (program.returncode, program.stdout, program.stderr) == (0, "ended\n" * RUNS * 3, "")


# Forks inside a module call: inside a path object's __fspath__, or inside a firmware upgrade's
# progress callable. The child finishes the call, then ends through sys.exit; the parent prints
# the child's status, or "hung" for a child still there after a while (it is then killed).
FORK_INSIDE_A_CALL = AWAIT_CHILD + """
import os, sys, time
sys.path.insert(0, sys.argv[1])
import pykestrosdk as kx

kx.KxSetLogLevel(kx.KX_LOG_LEVEL.KX_LOG_LEVEL_OFF)  # the missing route file is not news
child = None

def fork():
    global child
    if child is None:
        child = os.fork()

class ForkingPath:
    def __fspath__(self):
        fork()
        return "/nonexistent/routes.yaml"

if sys.argv[2] == "path":
    kx.KxLoadRouteYaml(ForkingPath())
else:
    qls = kx.KxInitialCameraDevice(1)
    assert kx.KxOpen(qls) == 0
    kx.KxUpgradeSensorFW(qls, sys.argv[3], lambda percent: fork())
if child == 0:
    sys.exit(5)
await_child(child)
"""


@pytest.mark.parametrize("inside", ["path", "progress"])
def test_child_forked_inside_a_call_ends_with_its_own_status(stage, tmp_path, mcu_image, inside):
    env = dict(os.environ, KX_SIM_SCENARIO=str(SCENARIO), TMPDIR=str(tmp_path))
    env.pop("KX_SIM_REPORT", None)
    program = subprocess.run(
        [sys.executable, "-c", FORK_INSIDE_A_CALL, str(stage.parent / "python-sim"), inside,
         mcu_image], env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert (program.returncode, program.stdout, program.stderr) == (0, "ended\n", "")


# A daemon thread is inside a module call, in work that lets go of the interpreter lock and takes
# it back by itself, when the program ends: NumPy's import on the first call that makes or takes an
# array and NumPy's copies and conversions after it, or a path object's __fspath__. CPython would
# end that thread with pthread_exit inside the call's frames, which the sanitizers report. The
# program waits until the thread is in there, then ends through sys.exit.
INSIDE_AT_EXIT = """
import atexit, sys, threading, time
ending = threading.Event()
atexit.register(ending.set)  # runs after the module's own exit function, registered later
sys.path.insert(0, sys.argv[1])
import pykestrosdk as kx

kx.KxSetLogLevel(kx.KX_LOG_LEVEL.KX_LOG_LEVEL_OFF)  # the missing route file is not news
webcam = kx.KxInitialCameraDevice(0)
assert kx.KxOpen(webcam) == 0
fmt = next(f for f in kx.KxGetFormatList(webcam)[1] if (f.width, f.height) == (320, 240))
assert kx.KxSetFormat(webcam, fmt) == 0 and kx.KxStartStreaming(webcam) == 0
intrinsics = kx.KxIntrinsics()
inside = threading.Event()

class SlowPath:
    def __fspath__(self):  # lets go of the interpreter lock, as one that reads a file would,
        inside.set()       # until the program's end is under way (or for a second)
        ending.wait(1)
        return "/nonexistent/routes.yaml"

def set_coeffs():
    intrinsics.coeffs = [1, 2, 3, 4, 5]

call = {"KxGetImage": lambda: kx.KxGetImage(webcam, 3000, fmt),
        "coeffs": lambda: intrinsics.coeffs,
        "coeffs=": set_coeffs,
        "path": lambda: kx.KxLoadRouteYaml(SlowPath())}[sys.argv[2]]
assert "numpy" not in sys.modules
threading.Thread(target=call, daemon=True).start()
while "numpy" not in sys.modules and not inside.is_set():
    time.sleep(0.0005)
sys.exit(3)
"""


@pytest.mark.sanitized
@pytest.mark.parametrize("call", ["KxGetImage", "coeffs", "coeffs=", "path"])
def test_program_ends_cleanly_while_a_daemon_thread_works_inside_a_call(
        sanitized, tmp_path, call):
    stage, sanitizer_env = sanitized
    env = dict(os.environ, KX_SIM_SCENARIO=str(SCENARIO), TMPDIR=str(tmp_path), **sanitizer_env)
    env.pop("KX_SIM_REPORT", None)
    programs = [subprocess.Popen(
        [sys.executable, "-c", INSIDE_AT_EXIT, str(stage), call], env=env, cwd=tmp_path,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for _ in range(RUNS)]
    for program in programs:
        try:
            err = program.communicate(timeout=120)[1]
        finally:
            program.kill()
            program.wait()
        assert (program.returncode, err) == (3, "")
