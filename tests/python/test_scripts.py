"""The repository's scripts, run in a copy of their tree with stand-ins for what they start."""

import os
import pathlib
import subprocess

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]

# Configures like CMake as far as folders and generators go: a folder keeps the generator stored
# in its cache, and asking it for another one fails as CMake does. It builds and installs nothing.
STAND_IN_CMAKE = r"""#!/bin/sh
{ printf '%s|' cmake "$PWD" "$@"; echo; } >>"$KX_CALLS"
folder= generator=
while [ $# -gt 0 ]; do
  case $1 in
    --build) exit 0 ;;
    --install) echo "the stand-in installs nothing" >&2; exit 1 ;;
    -B) folder=$2; shift ;;
    -G) generator=$2; shift ;;
  esac
  shift
done
cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$folder/CMakeCache.txt" 2>/dev/null)
if [ -n "$cached" ] && [ -n "$generator" ] && [ "$generator" != "$cached" ]; then
  printf 'CMake Error: Error: generator : %s\nDoes not match the generator used previously: %s\n' \
    "$generator" "$cached" >&2
  exit 1
fi
mkdir -p "$folder"
printf 'CMAKE_GENERATOR:INTERNAL=%s\n' "${generator:-${cached:-Unix Makefiles}}" \
  >"$folder/CMakeCache.txt"
"""

# A program that only notes how it was called.
RECORDER = '#!/bin/sh\n{{ printf "%s|" {name} "$PWD" "$0" "$@"; echo; }} >>"$KX_CALLS"\n'

# The Python suites of the copy: one test that notes the build folder it was given.
RECORDING_SUITE = """import os

def test_notes_its_build_folder():
    with open(os.environ["KX_CALLS"], "a") as calls:
        calls.write(f"pytest|{os.getcwd()}|{os.environ['KX_BUILD_DIR']}|\\n")
"""

SCRIPTS = ["test.sh", "tool.sh", "fuzz.sh", "install_test.sh", "build_folder.sh"]


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)


@pytest.fixture
def base(tmp_path):
    """A folder holding a copy of the repository's scripts ("kestro sdk") with stand-ins for
    cmake, ctest and the machine's set-up, one fuzz target, and a folder to start them from
    ("work dir")."""
    tree = tmp_path / "kestro sdk"
    for script in SCRIPTS:
        executable(tree / "scripts" / script, (REPOSITORY / "scripts" / script).read_text())
    executable(tree / "scripts" / "setup.sh", "#!/bin/sh\n")
    executable(tmp_path / "bin" / "cmake", STAND_IN_CMAKE)
    executable(tmp_path / "bin" / "ctest", RECORDER.format(name="ctest"))
    (tree / "tests" / "python").mkdir(parents=True)
    (tree / "tests" / "python" / "test_build_folder.py").write_text(RECORDING_SUITE)
    (tree / "tests" / "fuzz").mkdir()
    (tree / "tests" / "fuzz" / "a_fuzz.cpp").write_text("")
    executable(tree / "build-fuzz" / "fuzz" / "a_fuzz", "#!/bin/sh\n")
    (tmp_path / "work dir").mkdir()
    return tmp_path


def run_script(base, script, caller, build_dir, *args):
    """Runs a script of the copy from `caller` with KX_BUILD_DIR set to `build_dir` ({base}: the
    base folder; None: unset); returns the exit status, its output and its calls, each a list of
    what was called, the folder it ran in and its arguments."""
    # The copy's own Python suite needs none of pytest's plugins.
    env = dict(os.environ, PATH=f"{base / 'bin'}:{os.environ['PATH']}",
               KX_CALLS=str(base / "calls"), PYTEST_DISABLE_PLUGIN_AUTOLOAD="1",
               PYTEST_ADDOPTS="-p no:cacheprovider")
    env.pop("KX_BUILD_DIR", None)
    if build_dir is not None:
        env["KX_BUILD_DIR"] = build_dir.format(base=base)
    result = subprocess.run([str(base / "kestro sdk" / "scripts" / script), *args],
                            cwd=base / caller, env=env, timeout=60, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    calls = (base / "calls").read_text().splitlines() if (base / "calls").exists() else []
    return (result.returncode, result.stdout + result.stderr,
            [call.split("|")[:-1] for call in calls])


def folder_named(base, cwd, path):
    return pathlib.Path(os.path.normpath(pathlib.Path(cwd) / path)).relative_to(base).as_posix()


def folders_used(base, calls):
    """The folders the calls named, by what they did with them, relative to the base folder."""
    used = {}
    for name, cwd, *args in calls:
        if name == "cmake" and args[0] in ("--build", "--install"):
            what, folder = args[0][2:], args[1]
        elif name == "cmake":
            what, folder = "configure", args[args.index("-B") + 1]
        elif name == "ctest":
            what, folder = "test", args[args.index("--test-dir") + 1]
        elif name == "pytest":
            what, folder = "Python suites", args[0]
        elif name == "install_test.sh":
            what, folder = "install test", args[1]
        elif name == "pykestroctl":
            what, folder = "start", pathlib.Path(args[0]).parents[2]
        else:
            continue
        used.setdefault(what, set()).add(folder_named(base, cwd, folder))
    return used


def generators(base):
    """The generator of every configured folder below the base folder."""
    return {cache.parent.relative_to(base).as_posix():
            cache.read_text().split("CMAKE_GENERATOR:INTERNAL=")[1].splitlines()[0]
            for cache in base.rglob("CMakeCache.txt")}


TSAN, FUZZ = "kestro sdk/build-tsan", "kestro sdk/build-fuzz"
NINJA, MAKE = "Ninja", "Unix Makefiles"


# script, the folder it is started in, KX_BUILD_DIR, the folders configured before with their
# generator, the build folder it must use, and every configured folder with its generator after.
@pytest.mark.parametrize("script, caller, build_dir, before, build, after", [
    ("tool.sh", "kestro sdk", None, {}, "kestro sdk/build", {"kestro sdk/build": NINJA}),
    ("tool.sh", "work dir", None, {}, "kestro sdk/build", {"kestro sdk/build": NINJA}),
    ("tool.sh", "kestro sdk", None, {"kestro sdk/build": MAKE}, "kestro sdk/build",
     {"kestro sdk/build": MAKE}),
    ("tool.sh", "kestro sdk", "{base}/elsewhere", {"elsewhere": NINJA}, "elsewhere",
     {"elsewhere": NINJA}),
    ("tool.sh", "work dir", "{base}/elsewhere", {"elsewhere": MAKE}, "elsewhere",
     {"elsewhere": MAKE}),
    ("tool.sh", "work dir", "b 1", {}, "work dir/b 1", {"work dir/b 1": NINJA}),
    ("tool.sh", "work dir", "b 1", {"work dir/b 1": MAKE}, "work dir/b 1",
     {"work dir/b 1": MAKE}),
    ("test.sh", "kestro sdk", None, {}, "kestro sdk/build",
     {"kestro sdk/build": NINJA, TSAN: NINJA, FUZZ: NINJA}),
    ("test.sh", "work dir", None, {"kestro sdk/build": MAKE, TSAN: MAKE, FUZZ: MAKE},
     "kestro sdk/build", {"kestro sdk/build": MAKE, TSAN: MAKE, FUZZ: MAKE}),
    ("test.sh", "work dir", "b 1", {"work dir/b 1": MAKE}, "work dir/b 1",
     {"work dir/b 1": MAKE, TSAN: NINJA, FUZZ: NINJA}),
])
def test_scripts_use_the_named_build_folder_with_its_own_generator(base, script, caller,
                                                                   build_dir, before, build,
                                                                   after):
    for folder, generator in before.items():
        (base / folder).mkdir(parents=True, exist_ok=True)
        (base / folder / "CMakeCache.txt").write_text(
            "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n"
            f"CMAKE_GENERATOR:INTERNAL={generator}\n"
            "CMAKE_GENERATOR_PLATFORM:INTERNAL=\n")
    executable(base / build / "python" / "bin" / "pykestroctl", RECORDER.format(name="pykestroctl"))
    executable(base / "kestro sdk" / "scripts" / "install_test.sh",
               RECORDER.format(name="install_test.sh"))

    status, output, calls = run_script(base, script, caller, build_dir)

    assert status == 0, output
    assert generators(base) == after
    others = {TSAN, FUZZ} if script == "test.sh" else set()
    expected = {"configure": {build} | others, "build": {build} | others}
    if script == "test.sh":
        expected |= {"test": {build, TSAN}, "Python suites": {build}, "install test": {build}}
    else:
        expected["start"] = {build}
    assert folders_used(base, calls) == expected
    # Without a job count, make builds one file at a time.
    for call in calls:
        if call[0] == "cmake" and call[2] == "--build":
            assert "-j" in call and int(call[call.index("-j") + 1]) > 0, call


@pytest.mark.parametrize("caller, args, build", [
    ("work dir", [], "kestro sdk/build"),
    ("work dir", ["b 1"], "work dir/b 1"),
    ("kestro sdk", ["{base}/elsewhere"], "elsewhere"),
])
def test_install_test_installs_from_the_folder_named_where_it_was_started(base, caller, args,
                                                                           build):
    # The stand-in installs nothing, so the script ends at its first install.
    _, _, calls = run_script(base, "install_test.sh", caller, None,
                             *[arg.format(base=base) for arg in args])
    assert folders_used(base, calls) == {"install": {build}}
