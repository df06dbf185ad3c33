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

