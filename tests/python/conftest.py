"""Imports the package pykestrosdk from the build folder's staged tree.

The staged tree (<build>/python) is laid out as the package installs, so these tests run the module
exactly as it ships. KX_BUILD_DIR names the build folder; the default is build/ at the repository
root.
"""

import os
import pathlib
import sys

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("KX_BUILD_DIR", REPOSITORY / "build")).resolve()
STAGE = BUILD_DIR / "python"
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
