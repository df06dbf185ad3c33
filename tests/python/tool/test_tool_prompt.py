"""The prompt layer kxprompt, driven by an injected key source without a terminal."""

import io
import os

import blessed
import pytest

from pykestrosdk import kxprompt
from tooltest import DOWN, DOWN_SS3, ENTER, UP, UP_SS3


def keys(*sequence):
    pending = list(sequence)

    def next_key():
        if not pending:
            raise AssertionError("the question read more keys than the test gave")
        key = pending.pop(0)
        if isinstance(key, BaseException):
            raise key
        return key
    return next_key


def ask(question, *sequence):
    out = io.StringIO()
    term = blessed.Terminal(stream=out, force_styling=None)
    answers = kxprompt.prompt([question], theme=kxprompt.themes.BlueComposure(),
                              keys=keys(*sequence), term=term)
    return answers, out.getvalue()


def menu(carousel=True, count=3):
    return kxprompt.List("q", message="Pick", choices=[f"c{i}" for i in range(count)],
                         carousel=carousel)


@pytest.mark.parametrize("carousel, sequence, answer", [
    (True, [ENTER], "c0"),
    (True, [UP, ENTER], "c2"),
    (True, [UP_SS3, UP_SS3, ENTER], "c1"),
    (True, [DOWN, DOWN, DOWN, ENTER], "c0"),
    (True, [DOWN_SS3, "\n"], "c1"),
    (True, ["x", "\x1b", DOWN, ENTER], "c1"),
    (False, [UP, ENTER], "c0"),
    (False, [DOWN] * 5 + [ENTER], "c2"),
])
def test_list_moves_and_wraps(carousel, sequence, answer):
    assert ask(menu(carousel), *sequence)[0] == {"q": answer}


def test_list_draws_header_and_first_choice_selected():
    _, out = ask(menu(), ENTER)
    assert out.splitlines() == ["[?] Pick: ", "> c0", "  c1", "  c2", "[?] Pick: c0"]


def test_long_list_shows_a_window_of_thirteen_rows_around_the_cursor():
    _, out = ask(menu(count=30), *([DOWN] * 20 + [ENTER]))
    drawings = out.split("[?] Pick: ")[1:-1]
    assert [len(d.splitlines()) - 1 for d in drawings] == [13] * 21
    assert drawings[0].splitlines()[1:] == ["> c0"] + [f"  c{i}" for i in range(1, 13)]
    last = drawings[-1].splitlines()[1:]
    assert (last[0], last[6], last[-1]) == ("  c14", "> c20", "  c26")


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt(), "\x03"])
def test_ctrl_c_returns_none(interrupt):
    assert ask(menu(), DOWN, interrupt)[0] is None


def test_end_of_input_raises():
    with pytest.raises(EOFError):
        ask(menu(), DOWN, EOFError())


@pytest.mark.parametrize("typed, read", [
    (b"\x1bOA\x1b[B\xc3\xa9", [UP_SS3, DOWN, "\u00e9"]),
    # A Latin-1 terminal's \u00e9 is one key that no question takes; the Enter after it acts.
    (b"\xe9\r", [kxprompt.KEY_INVALID, ENTER]),
    (b"\xe9\xe9\r", [kxprompt.KEY_INVALID, kxprompt.KEY_INVALID, ENTER]),
    (b"\xc3\x1b[B", [kxprompt.KEY_INVALID, DOWN]),
    (b"\xe0\x80a", [kxprompt.KEY_INVALID, kxprompt.KEY_INVALID, "a"]),
    # The Escape key at once followed by Down.
    (b"\x1b\x1b[B", ["\x1b", DOWN]),
])
def test_terminal_keys_read_until_the_end_of_input(typed, read):
    reader, writer = os.pipe()
    os.write(writer, typed)
    os.close(writer)
    source = kxprompt.TerminalKeys(reader)
    try:
        assert [source() for _ in read] == read
        # The end of input raises instead of spinning.
        with pytest.raises(EOFError):
            source()
    finally:
        os.close(reader)


# Closing one side of a pseudo-terminal hangs up the other: its reads then come back empty, or,
# on the master side, fail with EIO.
HANG_UP_SLAVE, HANG_UP_MASTER = "hang-up", "EIO"


@pytest.mark.parametrize("typed, lines, rest", [
    # The line ends at Enter; the keys after it stay queued for the question that reads next.
    (b"12\r\x1b[B\r", ["12"], b"\x1b[B\n"),
    (b"caf\xc3\xa9\r", ["caf\u00e9"], b""),
    # A Latin-1 terminal's \u00e9 is a character that no number or extension matches.
    (b"1\xe9\r", ["1\ufffd"], b""),
    # Ctrl-D inside a line keeps reading; a second one ends the line where it stands.
    (b"ab\x04cd\r", ["abcd"], b""),
    (b"ab\x04\x04x\r", ["ab", "x"], b""),
    # Ctrl-D on an empty line is the end of input, and reading can go on after it.
    (b"\x04x\r", [EOFError, "x"], b""),
    (HANG_UP_SLAVE, [EOFError, EOFError], b""),
    (HANG_UP_MASTER, [EOFError], b""),
])
def test_read_line_from_a_terminal(monkeypatch, capsys, typed, lines, rest):
    master, slave = os.openpty()
    try:
        reader = slave
        if typed == HANG_UP_SLAVE:
            os.close(master)
            master = None
        elif typed == HANG_UP_MASTER:
            os.close(slave)
            reader, slave = master, None
        else:
            os.write(master, typed)
        monkeypatch.setattr("sys.stdin", open(reader, encoding="utf-8", closefd=False))
        for line in lines:
            if line is EOFError:
                with pytest.raises(EOFError):
                    kxprompt.readLine("> ")
            else:
                assert kxprompt.readLine("> ") == line
        assert capsys.readouterr().out == "> " * len(lines)
        if slave is not None and master is not None:
            # What a question would read now.
            set_cbreak(slave)
            assert os.read(slave, 100) == rest
    finally:
        for fd in (master, slave):
            if fd is not None:
                os.close(fd)


@pytest.mark.parametrize("typed, path", [
    # A Latin-1 terminal's \u00e9 stays the byte typed, as a surrogate escape.
    (b"caf\xe9.raw\r", b"caf\xe9.raw"),
    (b"caf\xc3\xa9.raw\r", b"caf\xc3\xa9.raw"),
    (b"\xff\xfe/x.bin\r", b"\xff\xfe/x.bin"),
])
def test_read_path_keeps_the_bytes_typed(monkeypatch, capsys, typed, path):
    master, slave = os.openpty()
    try:
        os.write(master, typed)
        monkeypatch.setattr("sys.stdin", open(slave, encoding="utf-8", closefd=False))
        line = kxprompt.readPath("> ")
        assert (os.fsencode(line), line) == (path, os.fsdecode(path))
        assert capsys.readouterr().out == "> "
    finally:
        os.close(master)
        os.close(slave)


def set_cbreak(fd, on=True):
    import termios
    mode = termios.tcgetattr(fd)
    if on:
        mode[3] &= ~termios.ICANON
        mode[6][termios.VMIN] = mode[6][termios.VTIME] = 0
    else:
        mode[3] |= termios.ICANON
    termios.tcsetattr(fd, termios.TCSADRAIN, mode)


def test_read_line_of_keys_typed_ahead_at_a_question(monkeypatch, capsys):
    """Keys typed while a question had the terminal in cbreak mode come as one block when it
    goes back to lines; each line takes its own, and the keys after them stay queued."""
    master, slave = os.openpty()
    try:
        set_cbreak(slave)
        os.write(master, b"0\r5\r\x1b[B\r")
        set_cbreak(slave, False)
        monkeypatch.setattr("sys.stdin", open(slave, encoding="utf-8", closefd=False))
        assert [kxprompt.readLine(""), kxprompt.readLine("")] == ["0", "5"]
        set_cbreak(slave)
        assert os.read(slave, 100) == b"\x1b[B\n"
    finally:
        os.close(master)
        os.close(slave)
