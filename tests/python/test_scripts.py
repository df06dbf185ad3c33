"""The repository's scripts, run in a copy of their tree with stand-ins for what they start."""

import os
import pathlib
import shutil
import subprocess

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def run_tool_script(tree, cached_generator):
    """Runs scripts/tool.sh on a build folder configured before by `cached_generator` (None: a
    new folder); returns the arguments of every cmake call it made."""
    scripts = tree / "scripts"
    scripts.mkdir()
    shutil.copy(REPOSITORY / "scripts" / "tool.sh", scripts / "tool.sh")
    (scripts / "setup.sh").write_text("#!/bin/sh\n")
    bin_dir = tree / "bin"
    bin_dir.mkdir()
    calls = tree / "cmake-calls"
    (bin_dir / "cmake").write_text(f'#!/bin/sh\nprintf "%s|" "$@" >>"{calls}"\necho >>"{calls}"\n')
    build = tree / "build-elsewhere"
    (build / "python" / "bin").mkdir(parents=True)
    (build / "python" / "bin" / "pykestroctl").write_text("#!/bin/sh\n")
    if cached_generator is not None:
        (build / "CMakeCache.txt").write_text(
            "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n"
            f"CMAKE_GENERATOR:INTERNAL={cached_generator}\n"
            "CMAKE_GENERATOR_PLATFORM:INTERNAL=\n")
    for script in [scripts / "tool.sh", scripts / "setup.sh", bin_dir / "cmake",
                   build / "python" / "bin" / "pykestroctl"]:
        script.chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", KX_BUILD_DIR=str(build))
    subprocess.run([str(scripts / "tool.sh")], env=env, check=True, timeout=60,
                   stdin=subprocess.DEVNULL, capture_output=True)
    return [line.split("|")[:-1] for line in calls.read_text().splitlines()]


@pytest.mark.parametrize("cached, expected", [
    (None, "Ninja"),
    ("Ninja", "Ninja"),
    ("Unix Makefiles", "Unix Makefiles"),
])
def test_tool_script_configures_a_build_folder_with_its_own_generator(tmp_path, cached, expected):
    configure = run_tool_script(tmp_path, cached)[0]
    assert configure[configure.index("-G") + 1] == expected
