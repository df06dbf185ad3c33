"""Imports the package pykestrosdk from the build folder's staged tree.

The staged tree (<build>/python) is laid out as the package installs, so these tests run the module
exactly as it ships. KX_BUILD_DIR names the build folder; the default is build/ at the repository
root.

Tests marked ``world("<scenario>.yaml")`` run against a simulated world instead: each runs in a
child pytest that imports the scenario build (<build>/python-sim) with KX_SIM_SCENARIO naming the
scenario file in tests/python/scenarios/. A process loads one world, and the two builds are one
package name, so the child is a process of its own.

Every process the suite starts keeps its temporary files in a folder of the session's own
(TMPDIR), which must be as empty at the end as it was at the start, pytest's own folders aside:
a world, a tool or a test that leaves something there fails the session.
"""

import ctypes
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("KX_BUILD_DIR", REPOSITORY / "build")).resolve()
SCENARIOS = pathlib.Path(__file__).resolve().parent / "scenarios"
IN_WORLD = os.environ.get("KX_PYTEST_WORLD") == "1"
STAGE = BUILD_DIR / ("python-sim" if IN_WORLD else "python")
HOOKS_DIR = BUILD_DIR / "tests" / "python"

sys.path.insert(0, str(STAGE))
import pykestrosdk  # noqa: E402

if pathlib.Path(pykestrosdk.__file__).resolve().parent != STAGE / "pykestrosdk":
    raise RuntimeError(f"pykestrosdk was imported from {pykestrosdk.__file__}, not from {STAGE}")

# The hooks build records of the classes that pyKestroSDK registered, so they come second.
sys.path.append(str(HOOKS_DIR))
import kx_binding_test_hooks  # noqa: E402


@pytest.fixture
def kx():
    """The package, as callers use it."""
    return pykestrosdk


@pytest.fixture
def binding():
    """The extension module itself."""
    return pykestrosdk.pyKestroSDK


@pytest.fixture
def hooks():
    return kx_binding_test_hooks


@pytest.fixture
def stage():
    return STAGE


@pytest.fixture
def mcu_image(tmp_path):
    """A TI MCU image: control section at 0x8000, boot data at 0x1E000, product information at
    0x1FC00."""
    control, bootdata, info = bytes(range(256)) * 2, bytes(range(200)), bytes(range(16))
    image = bytes([24, 7, 1, 0]) + struct.pack("<IIII", 0x8000, len(control), 0x1E000,
                                                len(bootdata))
    image += control + bootdata + struct.pack("<II", 0x1FC00, len(info)) + info
    path = tmp_path / "mcu.bin"
    path.write_bytes(image)
    return str(path)


def pytest_configure(config):
    config.addinivalue_line("markers", "world(scenario): run the test in the world of a scenario")
    config.addinivalue_line("markers", "sanitized: run on the scenario build under AddressSanitizer"
                            " + UBSan (ctest -L asan)")


# The sanitizer's run-time library, which programs of the sanitized scenario build
# (<build>/python-sim-asan) preload. ctest names it when it runs the tests marked ``sanitized``
# (label "asan", once target kx_asan_tests has built that stage); other runs skip them, since
# the stage may be missing or older than the sources.
ASAN_RUNTIME = os.environ.get("KX_ASAN_RUNTIME")


def pytest_collection_modifyitems(config, items):
    if ASAN_RUNTIME:
        return
    skip = pytest.mark.skip(reason="runs on the sanitized scenario build, under ctest -L asan")
    for item in items:
        if item.get_closest_marker("sanitized") is not None:
            item.add_marker(skip)


@pytest.fixture
def sanitized():
    """The sanitized scenario build's stage, and what the environment of a program that imports
    it needs."""
    stage = BUILD_DIR / "python-sim-asan"
    assert (stage / "pykestrosdk").is_dir(), f"no sanitized stage in {BUILD_DIR}"
    # The interpreter does not free all it holds when it ends: leaks are not checked.
    return stage, {"LD_PRELOAD": ASAN_RUNTIME, "ASAN_OPTIONS": "detect_leaks=0",
                   "UBSAN_OPTIONS": "print_stacktrace=1"}


# How long processes that a test ended may take to finish cleaning up after the last test.
LEFTOVER_GRACE = 10.0
# The session's temporary folder and the TMPDIR it replaced.
_SUITE_TEMPORARY = pytest.StashKey[tuple]()


def _leftovers(folder):
    return sorted(entry.name for entry in folder.iterdir()
                  if not entry.name.startswith("pytest-of-"))


def pytest_sessionstart(session):
    if IN_WORLD:
        return
    # This process keeps the temporary folder it has (pytest's own folders stay where they are).
    tempfile.gettempdir()
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kxs-"))
    session.config.stash[_SUITE_TEMPORARY] = (folder, os.environ.get("TMPDIR"))
    os.environ["TMPDIR"] = str(folder)


def pytest_sessionfinish(session, exitstatus):
    if IN_WORLD or _SUITE_TEMPORARY not in session.config.stash:
        return
    folder, before = session.config.stash[_SUITE_TEMPORARY]
    if before is None:
        os.environ.pop("TMPDIR", None)
    else:
        os.environ["TMPDIR"] = before
    deadline = time.monotonic() + LEFTOVER_GRACE
    while _leftovers(folder) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = _leftovers(folder)
    shutil.rmtree(folder, ignore_errors=True)
    if left:
        reporter = session.config.pluginmanager.get_plugin("terminalreporter")
        message = "the suites left these in the temporary folder: " + ", ".join(left)
        if reporter is not None:
            reporter.write("\n")
            reporter.write_line(message, red=True)
        else:
            print(message, file=sys.stderr)
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_pyfunc_call(pyfuncitem):
    marker = pyfuncitem.get_closest_marker("world")
    if marker is None or IN_WORLD:
        return None
    scenario = SCENARIOS / marker.args[0]
    assert scenario.is_file(), f"no scenario {scenario}"
    env = dict(os.environ, KX_PYTEST_WORLD="1", KX_SIM_SCENARIO=str(scenario),
               KX_BUILD_DIR=str(BUILD_DIR))
    env.pop("KX_SIM_REPORT", None)
    child = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", "--no-header",
         f"{pyfuncitem.path}::{pyfuncitem.name}"],
        env=env, cwd=str(pyfuncitem.path.parent), capture_output=True, text=True, timeout=300)
    if child.returncode != 0:
        pytest.fail(f"in the world of {scenario.name}:\n{child.stdout}\n{child.stderr}",
                    pytrace=False)
    return True


class World:
    """The simulated world of the running scenario, seen from the test."""

    def __init__(self):
        library = next((STAGE / "pykestrosdk.libs").glob("libKestroSDK.so.*"))
        self._library = ctypes.CDLL(str(library))
        self._library.kx_sim_world_record.restype = ctypes.c_char_p

    def record(self):
        """Descriptors open, streams, and each camera's device transactions so far."""
        return json.loads(self._library.kx_sim_world_record())

    def camera_record(self, node):
        return next(camera for camera in self.record()["cameras"] if camera["node"] == node)

    def sources_released(self, timeout=1.0):
        """Whether every simulated source element is gone within `timeout` seconds. GStreamer's
        streaming thread can hold the last reference for a moment after a pipeline was dropped."""
        deadline = time.monotonic() + timeout
        while self.record()["live_source_elements"] and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.record()["live_source_elements"] == 0


@pytest.fixture
def world():
    """The running world; None outside one (the test then runs in a child)."""
    return World() if IN_WORLD else None
