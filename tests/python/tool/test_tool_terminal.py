"""The compiled terminal tool, started through its staged launcher in a pseudo-terminal (pexpect,
and pyte for the screen) or in tmux, against simulated worlds (see conftest.py)."""

import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest

from tooltest import (DOWN, DOWN_SS3, ENTER, REPOSITORY, SCENARIOS, UP, UP_SS3, launcher, pane,
                      tool)  # noqa: F401

NO_CAMERA = "No Camera detected! Please exit."
CAMERA_MENU = "Camera Control and Management Tool"
CLOSING_BACK = " << Back to Camera Control and Management Tool"


def counting_frame(number, size):
    """The bytes the simulated camera puts in frame `number`."""
    return number.to_bytes(8, "little") + bytes((i + number) % 256 for i in range(8, size))


def frame_number(data):
    number = int.from_bytes(data[:8], "little")
    assert data == counting_frame(number, len(data)), "not a frame of the simulated camera"
    return number


def open_capture_cam(tool, camera=0):
    """Capture scenario: home, camera list, camera `camera`, Image operations, Save Image."""
    run = tool("tool_capture.yaml")
    run.expect("pyKestroCtl: ").choose(0, "Cameras List: ")
    run.choose(camera, CAMERA_MENU).choose(3, "Image Operation: ").choose(0)
    return run.expect("Choose a format index: ")


def test_wrap_around_in_both_key_forms_and_the_no_camera_notice(tool):
    run = tool("empty.yaml")
    run.expect("pyKestroCtl: ")
    # Down three times comes back to the first choice; Up from there is "exit"; Down again is
    # "Device List", which shows the notice.
    run.keys(DOWN, DOWN, DOWN, UP_SS3, DOWN_SS3, ENTER).expect(NO_CAMERA)
    assert not run.echo()
    run.keys(UP, ENTER)
    assert run.finish() == 0


def test_ctrl_c_at_a_menu(tool):
    run = tool("empty.yaml")
    run.expect("pyKestroCtl: ")
    run.child.sendintr()
    run.expect("Prompt cancelled or no selection. Exiting...")
    assert run.finish() == 0
    assert run.echo_at_end


def test_ctrl_c_at_a_text_prompt_with_echo_on(tool):
    run = open_capture_cam(tool)
    assert run.echo()
    run.child.sendintr()
    run.expect("\r\nPrompt cancelled. Exiting...")
    assert run.finish() == 0
    assert run.echo_at_end


def test_three_cameras_third_opens_with_ten_choices_and_back_closes_it_first(tool):
    run = tool("tool_cameras.yaml")
    run.expect("pyKestroCtl: ").choose(0, "Cameras List: ")
    run.expect("Left Cam (/dev/video0)").expect("Right Cam (/dev/video1)")
    run.expect("QLM-AR0234")
    run.choose(2, CAMERA_MENU)
    for row in ("Sensor config operations", "IMU operations", " < Back to Device List", "exit"):
        run.expect(row)
    # Up wraps to "exit", once more is the way back to the camera list.
    run.keys(UP, UP, ENTER).expect("Cameras List: ")
    # Left Cam goes back to the list as well; Right Cam, opened last, leaves through "exit" and
    # shows how many descriptors an open camera holds.
    run.choose(0, CAMERA_MENU).keys(UP, UP, ENTER).expect("Cameras List: ")
    run.choose(1, CAMERA_MENU).keys(UP, ENTER)
    assert run.finish() == 0
    cameras = run.record()["cameras"]
    # Each camera was opened once by the tool, and its descriptors were closed before the list
    # was discovered again: never one more open than the camera itself holds.
    assert cameras[0]["most_open"] == cameras[1]["most_open"]


def test_save_image_skips_and_saves_frames_then_stops_the_stream(tool, tmp_path):
    run = open_capture_cam(tool)
    run.line("0").expect("Valid extension: npy, raw")
    run.expect("Enter the File Path (e.g: test.raw): ").line("test.raw")
    run.expect("skip: ").line("2").expect("save: ").line("3")
    run.expect("Skip  1").expect("Skip  2")
    for n in (1, 2, 3):
        run.expect(f"Save the image to test_{n}.raw")
    run.expect(CLOSING_BACK)
    assert not run.echo()
    # A stream left running would go on making frames while the menu waits.
    time.sleep(0.3)
    run.keys(DOWN, ENTER)
    assert run.finish() == 0
    numbers = [frame_number((tmp_path / f"test_{n}.raw").read_bytes()) for n in (1, 2, 3)]
    assert all(len((tmp_path / f"test_{n}.raw").read_bytes()) == 64 * 48 * 2 for n in (1, 2, 3))
    assert numbers == sorted(set(numbers)) and numbers[0] >= 2
    camera = run.record()["cameras"][0]
    assert camera["frames_produced"] <= numbers[-1] + 3


def test_mjpg_takes_jpg_and_a_missing_folder_ends_the_saving(tool, tmp_path):
    run = open_capture_cam(tool)
    run.line("1").expect("Valid extension: npy, raw, jpg, jpeg")
    run.expect("(e.g: test.raw): ").line("shot.png")
    run.expect("Filename must include a file extension.(npy, raw, jpg, jpeg)")
    run.expect("(e.g: test.raw): ").line("shot.jpg")
    run.expect("skip: ").line("0").expect("save: ").line("1")
    run.expect("Save the image to shot.jpg").expect(CLOSING_BACK)
    frame_number((tmp_path / "shot.jpg").read_bytes())
    assert len((tmp_path / "shot.jpg").read_bytes()) == 64 * 48 // 8
    # Back to the camera menu, and once more to Save Image with a folder that does not exist.
    run.keys(ENTER).expect(CAMERA_MENU).choose(3, "Image Operation: ").choose(0)
    run.expect("Choose a format index: ").line("0")
    run.expect("(e.g: test.raw): ").line("missing/x.raw")
    run.expect("skip: ").line("0").expect("save: ").line("2")
    run.expect("Error to save the image: [Errno 2] No such file or directory: 'missing/x_1.raw'")
    run.expect(CLOSING_BACK)
    run.keys(DOWN, ENTER)
    assert run.finish() == 0
    assert not (tmp_path / "missing").exists()


def test_capture_failing_at_the_second_save(tool, tmp_path):
    run = open_capture_cam(tool, camera=1)
    run.line("0").expect("(e.g: test.raw): ").line("f.raw")
    run.expect("skip: ").line("0").expect("save: ").line("3")
    run.expect("Save the image to f_1.raw\r\n").expect("Failed to save image.\r\n")
    run.expect(CLOSING_BACK)
    run.keys(DOWN, ENTER)
    assert run.finish() == 0
    assert sorted(p.name for p in tmp_path.glob("*.raw")) == ["f_1.raw"]
    assert frame_number((tmp_path / "f_1.raw").read_bytes()) == 0


def test_ctrl_c_during_captures(tool, tmp_path):
    run = open_capture_cam(tool)
    run.line("0").expect("(e.g: test.raw): ").line("x.raw")
    run.expect("skip: ").line("1000000").expect("save: ").line("1")
    run.expect("Skip  3")
    run.child.sendintr()
    run.expect("\r\nPrompt cancelled. Exiting...")
    assert run.finish() == 0
    assert not (tmp_path / "x.raw").exists()


def test_standard_input_that_is_no_terminal(tmp_path):
    child = subprocess.run([launcher()], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, cwd=tmp_path, timeout=60,
                           env=dict(os.environ, KX_SIM_SCENARIO=str(SCENARIOS / "empty.yaml")))
    assert (child.returncode, child.stdout) == (
        1, "pykestroctl needs an interactive terminal: standard input is not a terminal.\n")


def test_standard_output_that_is_no_terminal(tmp_path):
    """`pykestroctl | tee log`: the menus could neither read single keys nor redraw in place."""
    master, terminal = os.openpty()
    try:
        child = subprocess.run([launcher()], stdin=terminal, capture_output=True, text=True,
                               cwd=tmp_path, timeout=60,
                               env=dict(os.environ, TERM="xterm",
                                        KX_SIM_SCENARIO=str(SCENARIOS / "empty.yaml")))
    finally:
        os.close(master)
        os.close(terminal)
    assert (child.returncode, child.stdout, child.stderr) == (
        1, "", "pykestroctl needs an interactive terminal: standard output is not a terminal.\n")


def test_readme_command_starts_the_tool_on_this_machine(tool):
    """The last step of scripts/tool.sh, on the real library: this machine has no camera."""
    last = (REPOSITORY / "scripts" / "tool.sh").read_text().strip().splitlines()[-1]
    assert last == 'exec "$build/python/bin/pykestroctl"'
    run = tool(None, stage="python")
    run.expect("pyKestroCtl: ").keys(ENTER).expect(NO_CAMERA)
    run.keys(ENTER)
    assert run.finish() == 0


# ---- What the terminal shows: the output played on a terminal emulator (pyte) ----

FORMAT_ROWS = ["[ 0]:  1920 x 1080  YUY2   30fps", "[ 1]:  1280 x  720  MJPG   60fps",
               "[ 2]:   640 x  480   BGR   15fps", "[ 3]:   320 x  240 RGB16    5fps"]


def test_format_rows_and_keys_typed_ahead(pane, tmp_path):
    run = pane("tool_formats.yaml")
    run.showing("Device List").send(ENTER).showing("Format Cam (").send(ENTER)
    run.showing(CAMERA_MENU).send(DOWN, DOWN, ENTER)
    run.shows(*FORMAT_ROWS, "[?] Format List:",
              ">  < Back to Camera Control and Management Tool", "  exit")
    assert "".join(row + "\r\n" for row in FORMAT_ROWS).encode() in run.output
    run.send(ENTER).showing(CAMERA_MENU)
    # One burst: "Image operations", "Save Image" and row 3, which is confirmed with its row.
    run.send(DOWN * 3, ENTER, ENTER, "3", ENTER)
    run.shows("Set Format Success:", " " + FORMAT_ROWS[3], "Valid extension: npy, raw",
              "Enter the File Path (e.g: test.raw):")
    assert f"Set Format Success: \r\n {FORMAT_ROWS[3]}\r\n".encode() in run.output
    # Another: the text prompts, then "exit" at the question after the capture.
    run.send("t.raw\r0\r1\r", UP, ENTER)
    assert run.finish() == 0
    assert len((tmp_path / "t.raw").read_bytes()) == 320 * 240 * 2


CAMERA_CONTROL = ["[?] Camera Control:", "> Get Controls", "  Set Controls",
                  "   < Back to Camera Control and Management Tool", "  exit"]


def open_camera_control(pane, **options):
    run = pane("tool_maker.yaml", **options)
    run.showing("Device List").send(ENTER).showing("QLS-AR0234").send(ENTER)
    return run.showing(CAMERA_MENU).send(DOWN, ENTER).shows(*CAMERA_CONTROL)


def test_one_burst_through_menus_and_text_prompts(pane):
    """Keys typed ahead at a menu reach the text prompts and the menus after them."""
    run = open_camera_control(pane, rows=40)
    # "Set Controls", row 0 and its value, the way back, "Get Controls", "Get specific control
    # value" and row 0 again.
    run.send(DOWN, ENTER, "0\r", "5\r", ENTER, ENTER, DOWN, ENTER, "0\r")
    run.wait(lambda shown: shown[-5:] == [
        "Brightness                       5 |      -10 - 10", "[?]",
        ">  < Back to Get Controls Menu", "   << Back to Camera Control Menu", "  exit"],
        "the control read back never came")
    run.send(UP, ENTER)
    assert run.finish() == 0


# What Python makes of standard input under a UTF-8 locale such as en_US.UTF-8: strict decoding.
# This machine's C.UTF-8 escapes such bytes instead.
STRICT_UTF8 = {"PYTHONIOENCODING": "utf-8:strict"}


@pytest.mark.parametrize("environment", [STRICT_UTF8, None], ids=["strict", "escaping"])
def test_latin1_bytes_at_text_prompts(pane, tmp_path, environment):
    """A Latin-1 terminal's \u00e9 is refused where a number is asked, and a path keeps it: the
    file is named in the bytes typed, and the tool shows the byte that is not UTF-8 escaped."""
    run = open_camera_control(pane, environment=environment)
    run.send(DOWN, ENTER).showing("Enter a property index:").send(b"\xe9\r")
    run.wait(lambda shown: shown[-3:] == ["The input must be a positive integer.", "",
                                          "Enter a property index:"], "no refusal")
    run.send("0\r").showing("Enter a value:").send(b"1\xe9\r")
    run.wait(lambda shown: shown[-4:] == ["The input must be a number.", "",
                                          "(Range of Brightness: -10-10)", "Enter a value:"],
             "no refusal")
    run.send("1\r").showing(">  < Back to Camera Control Menu").send(ENTER)
    run.shows(*CAMERA_CONTROL).send(DOWN, DOWN, ENTER).showing("Sensor config operations")
    run.send(DOWN * 6, ENTER).showing("Export sensor config").send(ENTER)
    run.showing("(e.g: config.bin):").send(b"\xe9.bin\r")
    run.showing("Save the sensor config to  \\xe9.bin").showing("[?] Export Sensor:")
    run.send(DOWN, ENTER)
    assert run.finish() == 0
    assert b"Traceback" not in run.output
    assert os.listdir(os.fsencode(tmp_path)).count(b"\xe9.bin") == 1
    assert os.path.getsize(os.fsencode(tmp_path) + b"/\xe9.bin") > 0


@pytest.mark.parametrize("environment", [STRICT_UTF8, None], ids=["strict", "escaping"])
def test_latin1_file_name_at_save_image(pane, tmp_path, environment):
    run = pane("tool_capture.yaml", environment=environment)
    run.showing("Device List").send(ENTER).showing("Cameras List:").send(ENTER)
    run.showing(CAMERA_MENU).send(DOWN * 3, ENTER).showing("Image Operation:").send(ENTER)
    run.showing("Choose a format index:").send("0\r").showing("(e.g: test.raw):")
    run.send(b"caf\xe9.raw\r").showing("skip:").send("0\r").showing("save:").send("1\r")
    run.showing("Save the image to caf\\xe9.raw")
    run.showing(CLOSING_BACK).send(DOWN, ENTER)
    assert run.finish() == 0
    assert os.listdir(os.fsencode(tmp_path)).count(b"caf\xe9.raw") == 1
    assert os.path.getsize(os.fsencode(tmp_path) + b"/caf\xe9.raw") == 64 * 48 * 2


def test_answer_lines_and_keys_that_cost_no_further_key(pane):
    run = pane("tool_maker.yaml")
    run.shows("[?] pyKestroCtl:", "> Device List", "  Media Route", "  exit")
    # The Escape key, and Down at once after it.
    run.send("\x1b", DOWN, ENTER).showing("Media Route Operations:")
    # A Latin-1 terminal's \u00e9, then Enter.
    run.send(b"\xe9", ENTER).showing("[?] Reset Active Routes:")
    # The lead byte of a UTF-8 sequence, cut short by Down.
    run.send(ENTER).showing("Media Route Operations:").send(b"\xc3", DOWN, DOWN, ENTER)
    run.showing("[?] pyKestroCtl:").send(ENTER).showing("QLS-AR0234").send(ENTER)
    # A question answered on a screen that goes on below it keeps its answer line.
    run.showing(CAMERA_MENU).send(DOWN * 4, ENTER).showing("OSP Profile Management:")
    run.send(DOWN, ENTER).showing("ENABLE_AND_SAVE").send(DOWN, ENTER)
    run.shows("[?] ENABLED", "Set OSP Profile Successful!", "[?] OSP Profile Management:",
              ">  < Back to OSP Profile Management", "  exit")
    run.send(DOWN, ENTER)
    assert run.finish() == 0


CAMERA_MENU_30 = ["[?] Camera Control and Managem", "ent Tool:"]


def test_menus_in_a_narrow_short_terminal(pane):
    """30 columns wrap the camera menu's title and the Format List's way back; 8 rows hold six of
    the camera menu's ten choices."""
    run = pane("tool_cameras.yaml", rows=8, columns=30)
    run.shows("[?] pyKestroCtl:", "> Device List", "  Media Route", "  exit")
    run.send(ENTER).showing("QLM-AR0234").send(DOWN, DOWN, ENTER)
    run.shows(*CAMERA_MENU_30, "> Device Information", "  Camera Control", "  List Formats",
              "  Image operations", "  OSP Profile management", "  Timestamp operations")
    run.send(UP)
    run.shows(*CAMERA_MENU_30, "  OSP Profile management", "  Timestamp operations",
              "  Sensor config operations", "  IMU operations", "   < Back to Device List",
              "> exit")
    run.send(DOWN * 3)
    run.shows(*CAMERA_MENU_30, "  Device Information", "  Camera Control", "> List Formats",
              "  Image operations", "  OSP Profile management", "  Timestamp operations")
    run.send(ENTER)
    table = ["[ 0]:    64 x   48  YUY2   30f", "ps", "[?] Format List:"]
    run.shows(*table, ">  < Back to Camera Control an", "d Management Tool", "  exit")
    run.send(DOWN)
    run.shows(*table, "   < Back to Camera Control an", "d Management Tool", "> exit")
    run.send(ENTER)
    assert run.finish() == 0


# ---- tmux: what the terminal shows ----

class Tmux:
    """A tmux server of the test's own, with one session "tool" (TERM=screen, no status line)."""

    def __init__(self, folder):
        self.folder = folder
        self.socket = str(folder / "tmux.sock")

    def __call__(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, *arguments], check=True,
                              capture_output=True, text=True).stdout

    def start(self, command, columns=80, rows=24):
        """Runs the shell command `command` in the session, in a window `columns` x `rows`."""
        configuration = self.folder / "tmux.conf"
        configuration.write_text("set -g status off\n")
        self("-f", str(configuration), "new-session", "-d", "-s", "tool", "-x", str(columns),
             "-y", str(rows), "-e", "TERM=screen", command)

    def end(self):
        """Ends the server, and with it the terminal of whatever still runs in it."""
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)

    def send(self, *keys):
        self("send-keys", "-t", "tool", *keys)

    def tool_pid(self):
        """The tool's process: the child of the pane's shell."""
        shell = self("display", "-p", "-t", "tool", "#{pane_pid}").strip()
        children = pathlib.Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
        assert len(children) == 1, children
        return int(children[0])

    def cursor_shown(self):
        return self("display", "-p", "-t", "tool", "#{cursor_flag}").strip() == "1"

    def screen(self):
        return self("capture-pane", "-p", "-t", "tool").rstrip("\n")

    def wait_for(self, text):
        return self.wait_until(lambda screen: text in screen, f"{text!r} never appeared")

    def wait_until(self, done, what="the screen never came"):
        deadline = time.monotonic() + 15
        while not done(self.screen()):
            assert time.monotonic() < deadline, f"{what}:\n{self.screen()}"
            time.sleep(0.02)
        return self.screen()


@pytest.fixture
def tmux(tmp_path):
    """A tmux server, ended after the test."""
    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")
    server = Tmux(tmp_path)
    yield server
    server.end()


def test_home_menu_drawn_and_console_cleared_between_screens(tmux):
    tmux.start(f"KX_SIM_SCENARIO={SCENARIOS / 'empty.yaml'} {launcher()}; "
               f"echo status=$?; sleep 30")
    home = tmux.wait_for("exit")
    assert home.splitlines() == ["[?] pyKestroCtl:", "> Device List", "  Media Route", "  exit"]
    tmux.send("Enter")
    notice = tmux.wait_for(NO_CAMERA)
    assert notice.splitlines() == [f"[?] {NO_CAMERA}:", "> exit"]
    tmux.send("Enter")
    tmux.wait_for("status=0")


def state(pid):
    """The process's state letter (R, S, T for stopped, Z), or None once it is gone."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return None
    return stat.rsplit(")", 1)[1].split()[0]


def running(pid):
    return state(pid) not in (None, "Z")


def wait_for_state(pid, letter):
    deadline = time.monotonic() + 15
    while state(pid) != letter:
        assert time.monotonic() < deadline, f"process {pid} is in state {state(pid)}"
        time.sleep(0.02)


needs_bash = pytest.mark.skipif(shutil.which("bash") is None, reason="bash is not installed")


def start_shell(tmux, tmp_path, scenario):
    """An interactive bash (prompt "$ ") in `tmp_path`, where the tool finds the world of
    `scenario`; returns the temporary folder of what it starts."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    tmux.start(f"cd {tmp_path} && env 'PS1=$ ' TMPDIR={folder} "
               f"KX_SIM_SCENARIO={SCENARIOS / scenario} bash --norc --noprofile -i",
               columns=100, rows=30)
    shell_prompt_again(tmux)
    return folder


def last_line_is(tmux, line):
    return tmux.wait_until(lambda screen: screen.splitlines()[-1:] == [line.rstrip()],
                           f"the last line is not {line!r}")


def shell_prompt_again(tmux):
    return last_line_is(tmux, "$")


def lines_of(tmux, *lines):
    """Waits until the screen shows each of `lines` as a whole line (a command's output, not the
    command line that prints it)."""
    return tmux.wait_until(lambda screen: set(lines) <= set(screen.splitlines()),
                           f"no lines {lines}")


JOB_STATE = ("until jobs -l | grep -q 'Stopped (tty input)'; do sleep 0.05; done; "
             "jobs -l | grep -o 'Stopped.*' | cut -d' ' -f1-3")

ROUTES_PROMPT = "Enter the File Path (e.g: routes.yaml): "


@needs_bash
@pytest.mark.parametrize("where", ["menu", "text prompt"])
@pytest.mark.parametrize("background", [False, True], ids=["fg", "bg-then-fg"])
def test_ctrl_z_gives_the_shell_its_terminal_and_fg_takes_it_back(tmux, tmp_path, where,
                                                                  background):
    start_shell(tmux, tmp_path, "empty.yaml")
    tmux.send(launcher(), "Enter")
    tmux.wait_for("  exit")
    tmux.send("Down")
    tmux.wait_for("> Media Route")
    if where == "text prompt":
        tmux.send("Enter")
        tmux.wait_for("Activate YAML routes")
        tmux.send("Down", "Enter")
        last_line_is(tmux, ROUTES_PROMPT)
    tmux.send("C-z")
    shell_prompt_again(tmux)
    assert "Stopped" in tmux.screen() and tmux.cursor_shown()
    # The shell's own modes: a command it runs reads a line as typed.
    tmux.send("read line; echo got=$line", "Enter")
    tmux.send("abc", "Enter")
    tmux.wait_for("got=abc")
    if background:
        # Continued in the background, the tool leaves the terminal alone until it would read
        # it, and stops there as a reader does.
        tmux.send("stty tostop; bg; " + JOB_STATE, "Enter")
        lines_of(tmux, "Stopped (tty input)")
    tmux.send("fg", "Enter")
    if where == "text prompt":
        # The prompt again, below what the shell wrote; a line typed now is read whole.
        last_line_is(tmux, ROUTES_PROMPT)
        tmux.send("cd.yml", "Enter")
        tmux.wait_for("Filename must include a file extension.(yaml)")
        last_line_is(tmux, ROUTES_PROMPT)
        tmux.send("C-c")
        shell_prompt_again(tmux)
        return
    # The question again, below what the shell wrote, with the choice it had.
    menu = ["[?] pyKestroCtl:", "  Device List", "> Media Route", "  exit"]
    tmux.wait_until(lambda screen: screen.splitlines()[-4:] == menu)
    assert not tmux.cursor_shown()
    # Keys act at once again, without echo.
    tmux.send("Down")
    menu[2:] = ["  Media Route", "> exit"]
    tmux.wait_until(lambda screen: screen.splitlines()[-4:] == menu)
    assert "^[" not in tmux.screen()
    tmux.send("Enter")
    shell_prompt_again(tmux)
    assert tmux.cursor_shown()


@needs_bash
def test_started_in_the_background_the_tool_waits_for_the_terminal(tmux, tmp_path):
    """`pykestroctl &`: the shell's screen stays as it is (no clearing), and the tool stops at its
    first question as a reader does; `fg` gives it the terminal and the question."""
    start_shell(tmux, tmp_path, "empty.yaml")
    tmux.send(f"echo written before; {launcher()} &", "Enter")
    tmux.send(JOB_STATE, "Enter")
    lines_of(tmux, "written before", "Stopped (tty input)")
    tmux.send("fg", "Enter")
    tmux.wait_until(lambda screen: screen.splitlines()[-4:] == HOME)
    assert not tmux.cursor_shown()
    tmux.send("Up", "Enter")
    shell_prompt_again(tmux)
    assert tmux.cursor_shown()


def open_save_image(tmux):
    """From the home menu of the capture scenario to the format question of Save Image."""
    tmux.send("Enter")
    tmux.wait_for("Capture Cam")
    tmux.send("Enter")
    tmux.wait_for("Image operations")
    tmux.send("Down", "Down", "Down", "Enter")
    tmux.wait_for("Image Operation:")
    tmux.send("Enter")
    tmux.wait_for("Choose a format index:")


@needs_bash
@pytest.mark.parametrize("where", ["menu", "text prompt"])
@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP], ids=["term", "hang-up"])
def test_kill_ends_a_stopped_tool_and_leaves_the_shell_its_terminal(tmux, tmp_path, where,
                                                                    number):
    """bash's kill sends a stopped job the signal, then SIGCONT: continued in the background,
    the tool ends at once and touches nothing of the terminal (with tostop, writing to it would
    stop the tool again)."""
    folder = start_shell(tmux, tmp_path, "tool_capture.yaml")
    tmux.send("stty tostop; modes=$(stty -g)", "Enter")
    tmux.send(launcher(), "Enter")
    tmux.wait_for("  exit")
    if where == "menu":
        tmux.send("Enter")
        tmux.wait_for("Capture Cam")
    else:
        open_save_image(tmux)
    assert list(folder.iterdir()) != []
    tmux.send("C-z")
    shell_prompt_again(tmux)
    kill = "kill %1" if number == signal.SIGTERM else "kill -HUP %1"
    tmux.send(f'{kill}; wait -f %1; echo status=$?; [ "$(stty -g)" = "$modes" ] && echo same modes',
              "Enter")
    screen = lines_of(tmux, f"status={128 + number}", "same modes")
    assert "Traceback" not in screen
    assert list(folder.iterdir()) == []


@needs_bash
def test_bg_lets_a_capture_go_on(tmux, tmp_path):
    folder = start_shell(tmux, tmp_path, "tool_capture.yaml")
    tmux.send("stty -tostop", "Enter")
    tmux.send(launcher(), "Enter")
    tmux.wait_for("  exit")
    open_save_image(tmux)
    tmux.send("0", "Enter")
    tmux.wait_for("(e.g: test.raw):")
    tmux.send("f.raw", "Enter")
    tmux.wait_for("skip:")
    tmux.send("0", "Enter")
    tmux.wait_for("save:")
    tmux.send("1000000", "Enter")
    tmux.wait_for("Save the image to f_3.raw")
    tmux.send("C-z")
    shell_prompt_again(tmux)

    def saved():
        return len(list(tmp_path.glob("f_*.raw")))

    stopped = saved()
    tmux.send("bg", "Enter")
    deadline = time.monotonic() + 15
    while saved() < stopped + 30:
        assert time.monotonic() < deadline, f"{saved()} frames saved, {stopped} at the stop"
        time.sleep(0.05)
    tmux.send("kill %1; wait -f %1; echo status=$?", "Enter")
    lines_of(tmux, "status=143")
    assert list(folder.iterdir()) == []


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP], ids=["term", "hang-up"])
def test_a_signal_at_a_menu_gives_the_terminal_back_and_removes_the_world(tmux, tmp_path,
                                                                         number):
    folder = tmp_path / "tmp"
    folder.mkdir()
    modes = "stty -a | tr ' ;' '\\n\\n' | grep -x -e '-\\?echo' -e '-\\?icanon' | tr '\\n' ' '"
    tmux.start(f"TMPDIR={folder} KX_SIM_SCENARIO={SCENARIOS / 'tool_cameras.yaml'} "
               f"{launcher()}; echo status=$?; {modes}; echo; sleep 30")
    tmux.wait_for("Media Route")
    tmux.send("Enter")
    tmux.wait_for("QLM-AR0234")
    assert list(folder.iterdir()) != []
    os.kill(tmux.tool_pid(), number)
    screen = tmux.wait_until(lambda screen: "echo" in screen.split("status=")[-1])
    assert screen.splitlines()[-2:] == [f"status={128 + number}", "icanon echo"]
    assert tmux.cursor_shown()
    assert list(folder.iterdir()) == []


def test_a_closed_terminal_ends_the_tool_and_removes_the_world(tmux, tmp_path):
    folder = tmp_path / "tmp"
    folder.mkdir()
    tmux.start(f"TMPDIR={folder} KX_SIM_SCENARIO={SCENARIOS / 'tool_cameras.yaml'} "
               f"{launcher()}; sleep 30")
    tmux.wait_for("Media Route")
    pid = tmux.tool_pid()
    tmux.end()
    deadline = time.monotonic() + 15
    while running(pid) or list(folder.iterdir()):
        assert time.monotonic() < deadline, list(folder.iterdir())
        time.sleep(0.05)


@pytest.mark.parametrize("where", ["menu", "text prompt"])
@pytest.mark.parametrize("first, second", [(signal.SIGTERM, signal.SIGHUP),
                                           (signal.SIGHUP, signal.SIGTERM)],
                         ids=["term-then-hang-up", "hang-up-then-term"])
def test_a_termination_and_a_hang_up_at_once(pane, where, first, second):
    """As when a login ends. Sent while the tool is stopped, both wait for it and arrive
    together when it continues: one ends the tool, the other is absorbed without a word."""
    run = pane("empty.yaml")
    run.shows(*HOME)
    if where == "text prompt":
        run.send(DOWN, ENTER).showing("Activate YAML routes").send(DOWN, ENTER)
        run.showing("routes.yaml):")
    pid = run.child.pid
    os.kill(pid, signal.SIGSTOP)
    wait_for_state(pid, "T")
    os.kill(pid, first)
    os.kill(pid, second)
    os.kill(pid, signal.SIGCONT)
    assert run.finish() in (128 + first, 128 + second)
    # What the tool writes as it ends: the cursor shown, and a line break.
    import re
    ending = run.child.before
    assert re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", ending).strip() == b"", ending


def in_system_call(pid, number):
    """Whether the process is blocked in the system call `number` (1: write)."""
    return pathlib.Path(f"/proc/{pid}/syscall").read_text().split()[0] == str(number)


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGTSTP], ids=["term", "stop"])
def test_a_signal_while_a_drawing_waits_for_the_terminal(pane, number):
    """Output held up (Ctrl-S) while a question is drawn: the signal's handler runs inside the
    drawing's write, where the stream refuses a write of its own. A termination still ends the
    tool; after a stop (which, without a shell's job control, does not stop it) the question
    still works."""
    run = pane("empty.yaml")
    run.shows(*HOME)
    run.send(b"\x13", DOWN)
    pid = run.child.pid
    deadline = time.monotonic() + 15
    while not in_system_call(pid, 1):
        assert time.monotonic() < deadline, "the drawing never waited for the terminal"
        time.sleep(0.02)
    os.kill(pid, number)
    run.send(b"\x11")
    if number == signal.SIGTERM:
        assert run.finish() == 143
    else:
        run.showing("> Media Route").send(ENTER).showing("Media Route Operations:")
        run.send(UP, ENTER)
        assert run.finish() == 0
    assert b"Error during prompt" not in run.output + run.child.before


# ---- Camera screens ----

def test_device_information_then_a_control_read_set_and_read_back(tool):
    import re
    run = tool("webcam_and_qls.yaml")
    run.expect("pyKestroCtl: ").choose(0, "Cameras List: ")
    # The generic webcam: its name only.
    run.choose(0, CAMERA_MENU).choose(0, "Device Information:")
    run.expect("Device Name:  HD Webcam\r\n").expect(" < Back to Camera Control")
    assert "Interface Type" not in run.child.before
    run.keys(ENTER).expect(CAMERA_MENU).keys(UP, UP, ENTER).expect("Cameras List: ")
    # The maker's QLS camera: the hardware id comes before the interface.
    run.choose(1, CAMERA_MENU).choose(0, "Device Name:  QLS-AR0234")
    run.child.expect(r"HardWareID:  .*\r\nInterface Type:  USB\r\nUSB Firmware:  .*\r\n"
                     r"Sensor Firmware:  ")
    run.expect(" < Back to Camera Control").keys(ENTER).expect(CAMERA_MENU)
    # Set Brightness to its maximum, then read it back.
    run.choose(1, "Camera Control: ").choose(1, "Available controls:")
    run.child.expect(r"\[ 0\] Brightness +(-?\d+) \| +(-?\d+) - (-?\d+)")
    before, maximum = int(run.child.match.group(1)), int(run.child.match.group(3))
    target = maximum if before != maximum else int(run.child.match.group(2))
    run.expect("Enter a property index: ").line("0")
    run.expect("(Range of Brightness: ").expect("Enter a value: ").line(str(target))
    run.expect("Set Successfully!").expect(" < Back to Camera Control Menu").keys(ENTER)
    run.expect("Camera Control: ").choose(0, "Get Controls: ").choose(1)
    run.expect("Enter a property index: ").line("0")
    run.child.expect(r"Brightness +(-?\d+) \|")
    assert int(run.child.match.group(1)) == target
    # Throughput: the bounds are refused and nothing reports the write.
    run.expect(" < Back to Get Controls Menu").choose(1, "Camera Control: ")
    run.choose(1, "Enter a property index: ").line("21")
    run.expect("(Range of Throughput: 10.0-1000.0)")
    for refused in ("9", "1001"):
        run.expect("Enter a value: ").line(refused)
        run.expect("The value is out of range. Throughput Range: 10.0-1000.0")
    run.expect("Enter a value: ").line("10").expect(" < Back to Camera Control Menu")
    assert "Set Successfully" not in run.child.before and "Fail to set" not in run.child.before
    # A new catalogue reads the throughput again.
    run.keys(ENTER).expect("Camera Control: ").choose(0, "Get Controls: ").choose(0)
    run.child.expect(r"\[21\] Throughput +10 \|")
    run.expect(" < Back to Get Controls Menu").keys(UP, ENTER)
    assert run.finish() == 0


def test_camera_names_cut_inside_a_character_or_not_utf8(pane):
    """A name the kernel cut inside a character shows its whole characters, and bytes that are
    not UTF-8 show as U+FFFD, in the camera list and on the information screen."""
    cut, not_utf8 = "カメラ日本語テスト用", "Cam \ufffd\ufffd X"
    run = pane("cut_names.yaml")
    run.showing("Device List").send(ENTER)
    run.shows("[?] Cameras List:", f"> {cut} (/dev/video0)", f"  {not_utf8} (/dev/video1)")
    run.send(DOWN, ENTER).showing(CAMERA_MENU).send(ENTER)
    run.showing(f"Device Name:  {not_utf8}").showing(" < Back to Camera Control")
    run.send(ENTER).showing(CAMERA_MENU).send(UP, UP, ENTER).showing("Cameras List")
    run.send(ENTER).showing(CAMERA_MENU).send(ENTER)
    run.showing(f"Device Name:  {cut}").showing(" < Back to Camera Control").send(DOWN, ENTER)
    assert run.finish() == 0
    assert b"Traceback" not in run.output


def test_media_routes_on_this_machine(tool):
    run = tool(None, stage="python")
    run.expect("pyKestroCtl: ").choose(1, "Media Route Operations: ")
    run.choose(0, "Route reset failed. Please ensure your platform supports active route "
               "management.\r\n\r\n").expect("Reset Active Routes: ")
    run.keys(ENTER).expect("Media Route Operations: ").choose(1, "routes.yaml): ")
    run.line("routes.yml").expect("Filename must include a file extension.(yaml)")
    run.expect("routes.yaml): ").line("missing.yaml")
    run.expect("Failed to load the routes from YAML file\r\n").expect("Activate YAML routes: ")
    run.keys(ENTER).expect("Media Route Operations: ").choose(1, "routes.yaml): ")
    run.child.sendeof()
    run.expect("Route activation failed. Please ensure your YAML file is correct or verify the "
               "platform supports active route management.\r\n")
    run.expect("Activate YAML routes: ").keys(ENTER).expect("Media Route Operations: ")
    run.choose(2, "pyKestroCtl: ").expect("Device List").keys(UP, ENTER)
    assert run.finish() == 0


def test_profile_flag_counters_and_sensor_configuration_on_a_maker_camera(tool, tmp_path):
    import json
    run = tool("tool_maker.yaml")
    run.expect("pyKestroCtl: ").choose(0, "Cameras List: ").choose(0, CAMERA_MENU)
    # "ENABLE_AND_SAVE" writes 2, and the camera then reports it.
    run.choose(4, "OSP Profile Management: ").choose(1, "ENABLE_AND_SAVE")
    run.choose(2, "Set OSP Profile Successful!").expect(" < Back to OSP Profile Management")
    run.keys(ENTER).expect("OSP Profile Management: ").choose(0, "OSP Profile Flag:  ")
    run.expect("ENABLE_AND_SAVE\r\n").expect(" < Back to OSP Profile Management")
    run.keys(ENTER).expect("OSP Profile Management: ").choose(2, CAMERA_MENU)
    # The counters; a reset while the sensor is in standby leaves the frame count as it was.
    run.choose(5, "[!] The reset functions must be used when the camera is streaming.")
    run.expect("Timestamp Operations: ").choose(0, "Timestamp: 3.5\r\n\r\n")
    run.expect(" < Back to Timestamp Operations").keys(ENTER).expect("Timestamp Operations: ")
    run.choose(3, " < Back to Timestamp Operations").keys(ENTER)
    run.expect("Timestamp Operations: ").choose(1, "FrameCount: 7\r\n\r\n")
    run.expect(" < Back to Timestamp Operations").keys(ENTER).expect("Timestamp Operations: ")
    run.choose(4, CAMERA_MENU)
    # Export the sensor configuration, then decode that file.
    run.choose(6, "Sensor Config Operations: ").choose(0, "(e.g: config.bin): ")
    run.line("cfg.txt").expect("Filename must include a file extension.(bin)")
    run.expect("(e.g: config.bin): ").line("cfg.bin")
    run.expect("Save the sensor config to  cfg.bin\r\n").expect("Export Sensor:")
    run.keys(ENTER).expect("Sensor Config Operations: ").choose(1, "Binary File Path")
    run.line("cfg.bin").expect("JSON File Path (e.g: config.json): ").line("cfg.json")
    run.expect("Decode the sensor config to  cfg.json\r\n").expect("Decode Sensor:")
    run.keys(DOWN, ENTER)
    assert run.finish() == 0
    assert (tmp_path / "cfg.bin").stat().st_size > 0
    json.loads((tmp_path / "cfg.json").read_text())
    flags = [q["data"] for q in run.record()["cameras"][0]["extension_unit"]
             if q["selector"] == 7 and q["query"] == 1]
    assert flags == ["02"]
    resets = [m for m in run.record()["cameras"][0]["i2c"]
              if m["address"] == 0x48 and not m["read"] and m["bytes"].startswith("3184")
              and len(m["bytes"]) > 4]  # a register address alone only precedes a read
    assert resets == []


ROUTES = ("Routes:\n"
          "  - device: crossbar\n"
          "    links:\n"
          "      - {enable: 1, src: 0/0, dst: 2/0}\n"
          "MediaLinks:\n"
          "  - {enable: 1, src: 'zeps 2-0048:0', dst: 'csidev-4ad30000.csi:0'}\n")


def test_media_routes_activated_and_reset_on_a_media_graph(tool, tmp_path):
    (tmp_path / "routes.yaml").write_text(ROUTES)
    run = tool("imx95_media.yaml")
    run.expect("pyKestroCtl: ").choose(1, "Media Route Operations: ").choose(1, "routes.yaml): ")
    run.line("routes.yaml").expect("Activate the routes from YAML file.\r\n\r\n")
    run.expect("Activate YAML routes: ").keys(ENTER).expect("Media Route Operations: ")
    run.choose(0, "Active routes have been reset. Route configuration required before device "
               "operation.\r\n\r\n").expect("Reset Active Routes: ")
    run.keys(DOWN, ENTER)
    assert run.finish() == 0
    record = run.record()
    # The sensor's link was set up once, and the reset emptied the crossbar's routing table.
    assert record["media_link_setups"] == 1
    assert record["media_routes"] == {"crossbar": 0, "csi": 0}
    assert record["open_descriptors"] == 0


def test_imu_screens_on_a_zepm_camera(tool):
    run = tool("tool_imu.yaml")
    run.expect("pyKestroCtl: ").choose(0, "Cameras List: ").choose(0, CAMERA_MENU)
    run.choose(7, "IMU Operations:")
    # ISPU mode: the MCU reports the mode ready.
    run.choose(0, "Select a mode to enable:").choose(1, "Success to enable IMU ISPU mode\r\n")
    run.expect(" < Back to IMU Operations").keys(ENTER).expect("IMU Operations:")
    # An accelerometer sample with the negative excitation.
    run.choose(2, "Select a mode to retrieve").choose(2)
    run.expect("Success to get IMU Accelerometer Negative data:\r\n"
               " (244.00, -24.40, 0.00)\r\n\r\n")
    run.expect(" < Back to IMU Operations").keys(ENTER).expect("IMU Operations:")
    run.choose(4, "Success to get ISPU data:\r\n")
    run.expect("Data: (0.12, -0.50, 1000.00)\r\nScalar: 1.00\r\nYaw: 12.25\r\nPitch: 0.00\r\n"
               "Roll: -3.50\r\nTemperature (degC): 35.50\r\nTime (s): 1.00\r\n\r\n")
    run.expect(" < Back to IMU Operations").keys(ENTER).expect("IMU Operations:")
    run.choose(5, CAMERA_MENU).keys(UP, ENTER)
    assert run.finish() == 0
    writes = [m["bytes"] for m in run.record()["cameras"][0]["i2c"]
              if m["address"] == 0x48 and not m["read"] and m["bytes"][:2] == "50"
              and len(m["bytes"]) > 4]
    # The mode, then the accelerometer's negative excitation.
    assert writes == ["50000001", "50340002"]


def hint(text):
    return " " * 39 + " | " + " " * 6 + text + "\r\n"


def test_mipi_camera_information_trigger_mode_and_ehdr_entries(tool):
    import re
    run = tool("tool_mipi.yaml")
    run.expect("pyKestroCtl: ").choose(0, "ZEPM-AR0822-C (/dev/video0)").keys(ENTER)
    run.expect(CAMERA_MENU).choose(0, "Device Name:  ZEPM-AR0822-C\r\n")
    run.expect("Interface Type:  Sensor\r\nSensor Firmware:  26.03.00.01\r\n")
    assert "HardWareID" not in run.child.before
    run.expect(" < Back to Camera Control").keys(ENTER).expect(CAMERA_MENU)
    # A MIPI camera with the AR0822: "Trigger_mode" at 23 with its hint, then the seven eHDR
    # entries, each read from the camera.
    run.choose(1, "Camera Control: ").choose(1, "Available controls:")
    run.expect("Enter a property index: ")
    table = run.child.before
    assert re.search(r"\[23\] Trigger_mode +0 \| +0 - 3 +\r\n"
                     + re.escape(hint(" Disable(0), Sync(1), Periodic(2), Non Periodic(3)"))
                     + r"\[24\] eHDR_Mode +0 \| +0 - 1 +\r\n"
                     + re.escape(hint(" Enable(0), Disable(1)")), table)
    rows = re.findall(r"\[(\d\d)\] (eHDR_\w+) +-?\d+ \| ", table)
    assert rows == [("24", "eHDR_Mode"), ("25", "eHDR_Exposure_Min_Number"),
                    ("26", "eHDR_Exposure_Max_Number"), ("27", "eHDR_Ratio_Min"),
                    ("28", "eHDR_Ratio_Max"), ("29", "eHDR_Atm_Weight"), ("30", "eHDR_Atm_Max")]
    assert "[31]" not in table
    run.line("23").expect("(Range of Trigger_mode: 0-3)").expect("Enter a value: ").line("2")
    run.expect("Set Successfully!").expect(" < Back to Camera Control Menu").keys(ENTER)
    run.expect("Camera Control: ").choose(0, "Get Controls: ").choose(1)
    run.expect("Enter a property index: ").line("23")
    run.child.expect(r"Trigger_mode +2 \| +0 - 3 +\r\n")
    run.expect(" < Back to Get Controls Menu").keys(UP, ENTER)
    assert run.finish() == 0
    assert [0x982905, 2] in run.record()["cameras"][0]["control_writes"]


def test_menu_redrawn_when_the_terminal_shrinks(tmux):
    """tmux wraps the lines on screen anew when it gets narrower, as most terminals do."""
    tmux.start(f"KX_SIM_SCENARIO={SCENARIOS / 'tool_cameras.yaml'} {launcher()}; sleep 30")
    tmux.wait_for("Media Route")
    tmux.send("Enter")
    tmux.wait_for("QLM-AR0234")
    tmux.send("Down", "Down", "Enter")
    tmux.wait_for("IMU operations")
    tmux("resize-window", "-t", "tool", "-x", "30", "-y", "8")
    first = CAMERA_MENU_30 + ["> Device Information", "  Camera Control", "  List Formats",
                              "  Image operations", "  OSP Profile management",
                              "  Timestamp operations"]
    tmux.wait_until(lambda screen: screen.splitlines() == first)
    tmux.send("Up")
    tmux.wait_until(lambda screen: screen.splitlines() == CAMERA_MENU_30 + [
        "  OSP Profile management", "  Timestamp operations", "  Sensor config operations",
        "  IMU operations", "   < Back to Device List", "> exit"])


# ---- Terminals of every kind ----

HOME = ["[?] pyKestroCtl:", "> Device List", "  Media Route", "  exit"]
HOME_MOVED = ["[?] pyKestroCtl:", "  Device List", "> Media Route", "  exit"]
CAMERAS_LIST = ["[?] Cameras List:", "> Left Cam (/dev/video0)", "  Right Cam (/dev/video1)",
                "  QLM-AR0234-12345 (/dev/video2)"]
LEFT_CAM_MENU = ["[?] Camera Control and Management Tool:", "> Device Information",
                 "  Camera Control", "  List Formats", "  Image operations",
                 "  OSP Profile management", "  Timestamp operations",
                 "  Sensor config operations", "   < Back to Device List", "  exit"]
FORMAT_LIST = ["[ 0]:    64 x   48  YUY2   30fps", "[?] Format List:",
               ">  < Back to Camera Control and Management Tool", "  exit"]


UNKNOWN_TYPES = {"xterm-kitty": "xterm-kitty", "\udcff": "\\xff"}


@pytest.mark.parametrize("term", ["vt100", "vt102", "vt220", "linux", "xterm", "screen", "ansi",
                                  "dumb", None, *UNKNOWN_TYPES])
def test_menus_on_each_terminal_type(pane, term):
    """Padding in a terminal description ("$<2>") is a delay, not text. A terminal that cannot
    move the cursor (dumb, or none named) gets each drawing whole below the last one; so does
    one of a type that this machine has no description of (xterm-kitty; a name that is not even
    UTF-8), which the tool says once, and nothing else complains about."""
    run = pane("tool_cameras.yaml", environment={"TERM": term})
    moves = term not in ("dumb", None, *UNKNOWN_TYPES)

    def screen(*lines):
        if moves:
            run.shows(*lines)
        else:
            run.wait(lambda shown: shown[-len(lines):] == list(lines), f"no drawing {lines}")

    screen(*HOME)
    run.send(DOWN)
    # Each drawing replaces the last one, or comes below it.
    screen(*(HOME_MOVED if moves else HOME + HOME_MOVED))
    run.send(UP, ENTER)
    screen(*CAMERAS_LIST)
    run.send(ENTER)
    screen(*LEFT_CAM_MENU)
    run.send(DOWN, DOWN, ENTER)
    screen(*FORMAT_LIST)
    run.send(DOWN, ENTER)
    assert run.finish() == 0
    assert b"$<" not in run.output
    for complaint in (b"Warning", b"setupterm", b"unknown terminal type", b"TERM environment"):
        assert complaint not in run.output
    assert b"Error during prompt" not in run.output
    if term in UNKNOWN_TYPES:
        notice = (f"Unknown terminal type '{UNKNOWN_TYPES[term]}': menus are drawn without moving "
                  "the cursor.\r\n").encode()
        assert run.output.startswith(notice) and run.output.count(notice) == 1
    else:
        assert b"Unknown terminal type" not in run.output


CAMERA_MENU_ROWS = ["Device Information", "Camera Control", "List Formats", "Image operations",
                    "OSP Profile management", "Timestamp operations", "Sensor config operations",
                    "IMU operations", " < Back to Device List", "exit"]


@pytest.mark.parametrize("environment, rows, columns, camera_menu, format_list", [
    # Nothing tells the size: 80 x 24.
    ({"LINES": None, "COLUMNS": None}, 24, 80,
     ["[?] Camera Control and Management Tool:", "> " + CAMERA_MENU_ROWS[0]]
     + ["  " + row for row in CAMERA_MENU_ROWS[1:]],
     ["[ 0]:    64 x   48  YUY2   30fps", "[?] Format List:",
      "   < Back to Camera Control and Management Tool", "> exit"]),
    # LINES and COLUMNS stand in for the size the terminal does not report.
    ({"LINES": "8", "COLUMNS": "30"}, 8, 30,
     CAMERA_MENU_30 + ["> " + CAMERA_MENU_ROWS[0]] + ["  " + row for row in CAMERA_MENU_ROWS[1:6]],
     ["[ 0]:    64 x   48  YUY2   30f", "ps", "[?] Format List:",
      "   < Back to Camera Control an", "d Management Tool", "> exit"]),
], ids=["default", "environment"])
def test_terminal_that_reports_no_size(pane, environment, rows, columns, camera_menu,
                                       format_list):
    """A serial console reports 0 rows and 0 columns: lists still show as many choices as fit,
    and a redrawn question keeps the format table printed above it."""
    run = pane("tool_cameras.yaml", rows=rows, columns=columns, environment=environment,
               reported=(0, 0))
    run.shows(*HOME).send(ENTER).showing("QLM-AR0234").send(DOWN, DOWN, ENTER)
    run.shows(*camera_menu)
    run.send(DOWN, DOWN, ENTER).showing("[?] Format List:").send(DOWN)
    run.shows(*format_list)
    run.send(ENTER)
    assert run.finish() == 0


def test_double_width_names_on_a_narrow_terminal(tmux):
    """A character two columns wide that does not fit in a row's last column starts the next row
    (tmux does as terminals do): counted as one more row, each drawing replaces the last."""
    tmux.start(f"KX_SIM_SCENARIO={SCENARIOS / 'tool_wide_names.yaml'} {launcher()}; "
               f"echo status=$?; sleep 30", columns=9)
    tmux.wait_for("Device")
    tmux.send("Enter")
    listed = ["[?] Camer", "as List:",
              "> 前後左", "右上下広", "角望遠 (/", "dev/video", "0)",
              "  広角望", "遠前後左", "右上下 (/", "dev/video", "1)"]
    moved = listed[:2] + ["  " + listed[2][2:]] + listed[3:7] + ["> " + listed[7][2:]] \
        + listed[8:]
    tmux.wait_until(lambda screen: screen.splitlines() == listed)
    for shown in (moved, listed, moved):
        tmux.send("Down")
        tmux.wait_until(lambda screen: screen.splitlines() == shown)
    # The tool ends by its camera menu's "exit", with the world it built.
    tmux.send("Enter")
    tmux.wait_for("> Device")
    tmux.send("Up", "Enter")
    tmux.wait_for("status=0")
