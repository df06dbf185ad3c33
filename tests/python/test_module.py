import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from enumeration_table import ENUMERATIONS
from function_table import BOUND, HANDLES_BEFORE

_BUILD_DIR = pathlib.Path(os.environ.get("KX_BUILD_DIR", pathlib.Path(__file__).resolve().parents[2] / "build"))
_MAJOR = re.search(r"^CMAKE_PROJECT_VERSION_MAJOR:\w+=(\d+)$",
                   (_BUILD_DIR / "CMakeCache.txt").read_text(), re.M).group(1)
# The package's private copy of the library carries the name the module asks for: its SONAME.
PRIVATE_LIBRARY = f"libKestroSDK.so.{_MAJOR}"

# Imports the package from a given folder in a fresh interpreter and reports what it sees.
PROBE = """
import json, sys
sys.path.insert(0, sys.argv[1])
import pykestrosdk
# The path is the sixth field, and may hold spaces itself.
libraries = sorted({line.split(None, 5)[5].rstrip("\\n") for line in open("/proc/self/maps")
                   if "libKestroSDK" in line})
numpy_at_import = "numpy" in sys.modules
pykestrosdk.KxIntrinsics().coeffs
print(json.dumps({"doc": pykestrosdk.pyKestroSDK.__doc__, "numpy_at_import": numpy_at_import,
                  "numpy_after_coeffs": "numpy" in sys.modules, "libraries": libraries,
                  "package": pykestrosdk.__file__}))
"""


def import_in_clean_process(folder, cwd):
    result = subprocess.run([sys.executable, "-c", PROBE, str(folder)], env={}, cwd=cwd,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1])


def test_staged_package_imports_in_a_clean_environment(stage, tmp_path):
    seen = import_in_clean_process(stage, tmp_path)
    assert seen["doc"] == "Python bindings for KestroSDK"
    # NumPy comes with the first array, not with the import.
    assert (seen["numpy_at_import"], seen["numpy_after_coeffs"]) == (False, True)
    assert seen["libraries"] == [str(stage / "pykestrosdk.libs" / PRIVATE_LIBRARY)]
    assert pathlib.Path(seen["package"]).parent == stage / "pykestrosdk"


def test_module_finds_the_library_through_its_runtime_path(binding):
    dynamic = subprocess.run(["readelf", "-d", binding.__file__], capture_output=True, text=True,
                             check=True).stdout
    paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines()
             if "(RUNPATH)" in line or "(RPATH)" in line]
    assert paths == ["$ORIGIN:$ORIGIN/..:$ORIGIN/../pykestrosdk.libs"]
    assert f"Shared library: [{PRIVATE_LIBRARY}]" in dynamic


@pytest.mark.skipif(shutil.which("cmake") is None, reason="needs cmake")
def test_installed_package_imports_from_its_install_folder(stage, tmp_path):
    # The configuration files go to a fixed system folder, so the install is staged below DESTDIR.
    destdir = tmp_path / "destdir"
    subprocess.run(["cmake", "--install", str(stage.parent), "--prefix", "/usr/local"], check=True,
                   capture_output=True, env={**os.environ, "DESTDIR": str(destdir)})
    cache = (stage.parent / "CMakeCache.txt").read_text()
    install_dir = re.search(r"^KX_PYTHON_INSTALL_DIR:\w+=(.*)$", cache, re.M).group(1)
    site = destdir / "usr/local" / install_dir
    seen = import_in_clean_process(site, tmp_path)
    assert seen["libraries"] == [str(site / "pykestrosdk.libs" / PRIVATE_LIBRARY)]
    assert pathlib.Path(seen["package"]).parent == site / "pykestrosdk"


def test_embedding_program_imports_the_module_once_per_process_and_ends(stage, tmp_path):
    """A program that embeds the interpreter finalises it while a daemon thread is inside a module
    call and goes on; an import by a later interpreter, or by a sub-interpreter, is refused with
    ImportError."""
    program = stage.parent / "tests" / "python" / "kx_embedding_program"
    env = dict(os.environ, PYTHONPATH=str(stage.parent / "python-sim"), TMPDIR=str(tmp_path),
               KX_SIM_SCENARIO=str(pathlib.Path(__file__).parent / "scenarios" /
                                   "webcam_and_qls.yaml"))
    env.pop("KX_SIM_REPORT", None)
    result = subprocess.run([str(program)], env=env, cwd=tmp_path, capture_output=True, text=True,
                            timeout=60)
    once = "ImportError: pyKestroSDK is imported once per process: the interpreter that imported" \
           " it has been finalized"
    assert (result.returncode, result.stderr, result.stdout.splitlines()) == (0, "", [
        "sub-interpreter: ImportError: pyKestroSDK is imported by the main interpreter only, not"
        " by a sub-interpreter",
        "first: imported",
        "finalised",
        f"second: {once}",
        f"again: {once}",
        "finalised"])


def test_registration_order(binding):
    expected = ["KxStringList"]
    classes_after = {"KX_USB_DEVICE_SPEED": ["KxFormat"],
                     "KX_IMAGE_FORMAT": ["KxHeaderV2", "KxHeaderV3"],
                     "KX_IMU_SELF_TEST_MODE": ["KxImuIspu"],
                     "KX_DISTORTION_MODEL": ["KxIntrinsics"]}
    for name, members, _ in ENUMERATIONS:
        expected += [name] + [member for member, _ in members] + classes_after.get(name, [])
    for name, _ in BOUND:
        if name in HANDLES_BEFORE:
            expected.append(HANDLES_BEFORE[name])
        expected.append(name)
    assert [name for name in vars(binding) if not name.startswith("__")] == expected


def test_package_exposes_everything_the_module_registers(kx, binding):
    public = [name for name in vars(binding) if not name.startswith("_")]
    assert all(getattr(kx, name) is getattr(binding, name) for name in public)


@pytest.mark.parametrize("version, accepted", [
    ("3.11.2 (main, Mar 13 2023, 12:18:29) [GCC 12.2.0]", True),
    ("3.11", True),
    ("3.110", False),
    ("3.12.1", False),
    ("3.1", False),
    ("", False),
])
def test_interpreter_version_check(hooks, version, accepted):
    refusal = hooks.interpreter_version_refusal("3.11", version)
    if accepted:
        assert refusal is None
    else:
        assert refusal == ("Python version mismatch: module was compiled for Python 3.11, but the "
                           f"interpreter version is incompatible: {version}.")


@pytest.mark.parametrize("name, signature, doc", [
    ("HelloKestroSDK", "HelloKestroSDK() -> None",
     "A function that prints Hello KestroSDK and version"),
    ("KxSetLogFile", "KxSetLogFile(arg0: str) -> int", "Set log file path"),
    ("KxSetLogLevel", "KxSetLogLevel(arg0: pykestrosdk.pyKestroSDK.KX_LOG_LEVEL) -> None",
     "Set log level"),
])
def test_greeting_and_log_function_docstrings(binding, name, signature, doc):
    assert getattr(binding, name).__doc__ == f"{signature}\n\n{doc}\n"


def test_enumeration_parameters_take_only_their_members(kx):
    assert kx.KxSetLogLevel(kx.KX_LOG_LEVEL_INFO) is None
    for wrong in (2, kx.KX_DIST_MODEL_RADTAN):
        with pytest.raises(TypeError):
            kx.KxSetLogLevel(wrong)
    with pytest.raises(TypeError):
        kx.KxSetLogLevel(arg0=kx.KX_LOG_LEVEL_INFO)  # parameters are positional only


def test_library_shows_only_the_camera_type_identity_and_destructor(stage):
    """The binding needs KxCamera's type information and destructor; its other members stay
    internal to the library."""
    symbols = subprocess.run(["nm", "-DC", "--defined-only",
                              str(stage / "pykestrosdk.libs" / PRIVATE_LIBRARY)],
                             capture_output=True, text=True, check=True).stdout
    camera = {line.split(" ", 2)[2] for line in symbols.splitlines()
              if re.search(r"(for KxCamera$|KxCamera::)", line)}
    assert camera == {"typeinfo for KxCamera", "typeinfo name for KxCamera", "vtable for KxCamera",
                      "KxCamera::~KxCamera()"}


def test_library_holds_no_test_only_reset(stage):
    """Resetting the camera manager is for tests only; the shipped library keeps its manager until
    it is unloaded."""
    library = (stage / "pykestrosdk.libs" / PRIVATE_LIBRARY).read_bytes()
    assert b"ResetCameraManager" not in library
