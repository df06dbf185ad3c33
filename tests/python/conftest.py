"""Imports the package pykestrosdk from the build folder's staged tree.

The staged tree (<build>/python) is laid out as the package installs, so these tests run the module
exactly as it ships. KX_BUILD_DIR names the build folder; the default is build/ at the repository
root.

Tests marked ``world("<scenario>.yaml")`` run against a simulated world instead: each runs in a
child pytest that imports the scenario build (<build>/python-sim) with KX_SIM_SCENARIO naming the
scenario file in tests/python/scenarios/. A process loads one world, and the two builds are one
package name, so the child is a process of its own.
"""

import ctypes
import json
import os
import pathlib
import subprocess
import sys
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


def pytest_configure(config):
    config.addinivalue_line("markers", "world(scenario): run the test in the world of a scenario")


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
