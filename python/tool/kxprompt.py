"""Terminal questions for pykestroctl, drawn with blessed.

The interface follows the small part of inquirer that the tool relies on: the question class
`List`, `prompt(questions, theme=...)` returning a mapping from question name to answer, and
`themes.BlueComposure`. Ctrl-C while a question is on screen makes
`prompt` return None; the end of standard input raises EOFError.

Keys come from a key source: a callable that returns the next key as the text the terminal sent
("\\x1b[A", "\\r", "a", ...) and raises EOFError at the end of input. `prompt` reads the terminal
unless it is given one, so questions can be driven without a terminal.
"""

import codecs
import os
import select
import sys

import blessed

# Escape sequences of the keys the questions react to, in both cursor-key modes.
KEY_UP = ("\x1b[A", "\x1bOA")
KEY_DOWN = ("\x1b[B", "\x1bOB")
KEY_ENTER = ("\r", "\n")
KEY_INTERRUPT = "\x03"

# Longest list shown at once; longer lists scroll around the selected row.
WINDOW_ROWS = 13

# How long the rest of an escape sequence may take to arrive after its ESC.
_ESCAPE_WAIT = 0.05


class _Colors:
    def __init__(self, **names):
        self.__dict__.update(names)


class themes:
    """Colour sets, named after blessed's formatting attributes."""

    class Default:
        def __init__(self):
            self.Question = _Colors(mark_color="yellow", brackets_color="normal",
                                    default_color="normal")
            self.List = _Colors(selection_color="cyan", selection_cursor=">",
                                unselected_color="normal")

    class BlueComposure(Default):
        def __init__(self):
            themes.Default.__init__(self)
            self.Question.mark_color = "yellow"
            self.Question.brackets_color = "bright_blue"
            self.List.selection_color = "bold_black_on_bright_blue"


class List:
    def __init__(self, name, message="", choices=(), default=None, carousel=False):
        self.name = name
        self.message = message
        self.default = default
        self.choices = list(choices)
        self.carousel = carousel

    def __repr__(self):
        return "%s(%r, message=%r)" % (type(self).__name__, self.name, self.message)


class TerminalKeys:
    """Keys typed on standard input; the terminal must be in cbreak mode while they are read."""

    def __init__(self, fd=None):
        self._fd = sys.stdin.fileno() if fd is None else fd
        self._decoder = codecs.getincrementaldecoder("utf-8")("replace")

    def _byte(self, timeout=None):
        if timeout is not None:
            ready, _, _ = select.select([self._fd], [], [], timeout)
            if not ready:
                return b""
        try:
            data = os.read(self._fd, 1)
        except OSError:
            # A terminal that has gone away reads as an error (EIO), not as empty.
            raise EOFError("the terminal was closed")
        if not data and timeout is None:
            raise EOFError("end of input")
        return data

    def __call__(self):
        first = self._byte()
        if first == b"\x1b":
            return "\x1b" + self._escapeRest()
        text = self._decoder.decode(first)
        while not text:
            text = self._decoder.decode(self._byte())
        return text

    def _escapeRest(self):
        second = self._byte(_ESCAPE_WAIT)
        if second not in (b"[", b"O"):
            return second.decode("latin-1")
        rest = second
        while True:
            byte = self._byte(_ESCAPE_WAIT)
            if not byte:
                break
            rest += byte
            # Parameters and intermediates are 0x20-0x3F; the final byte ends the sequence.
            if 0x40 <= byte[0] <= 0x7E:
                break
        return rest.decode("latin-1")


def _moveUp(term, rows):
    # Without styling blessed has no terminal description to fill the count into.
    return term.move_up(rows) if term.does_styling else ""


class _Screen:
    """Draws a question's lines and redraws them in place."""

    def __init__(self, term, stream):
        self.term = term
        self.stream = stream
        self.drawn = 0

    def draw(self, lines):
        out = []
        styled = self.term.does_styling
        if self.drawn and styled:
            out.append(_moveUp(self.term, self.drawn - 1) + "\r")
        elif self.drawn:
            # A stream that cannot move the cursor gets each drawing below the last one.
            out.append("\n")
        for index, line in enumerate(lines):
            if index:
                out.append("\n")
            out.append(line + self.term.clear_eol)
        if styled and self.drawn > len(lines):
            # Lines of a taller earlier drawing are wiped.
            out.append(("\n" + self.term.clear_eol) * (self.drawn - len(lines)))
            out.append(_moveUp(self.term, self.drawn - len(lines)))
        self.stream.write("".join(out))
        self.stream.flush()
        self.drawn = max(len(lines), 1)

    def finish(self, line):
        """Replaces the drawing by one line and moves below it."""
        self.draw([line])
        self.stream.write(self.term.clear_eos + "\n")
        self.stream.flush()
        self.drawn = 0


def _paint(term, name, text):
    if term.number_of_colors < 16:
        # Terminals with eight colours have no bright ones; blessed would ask for them anyway.
        name = name.replace("bright_", "")
    return getattr(term, name, term.normal) + text + term.normal


def _header(term, theme, message, answer=None):
    q = theme.Question
    head = (_paint(term, q.brackets_color, "[") + _paint(term, q.mark_color, "?")
            + _paint(term, q.brackets_color, "]") + " ")
    if message:
        head += message + ": "
    if answer is not None:
        head += answer
    return head


def _window(count, current):
    """First and last row (exclusive) shown for a list of `count` rows."""
    if count <= WINDOW_ROWS:
        return 0, count
    start = max(0, min(current - WINDOW_ROWS // 2, count - WINDOW_ROWS))
    return start, start + WINDOW_ROWS


def _move(question, current, step):
    count = len(question.choices)
    target = current + step
    if question.carousel:
        return target % count
    return max(0, min(target, count - 1))


def _askList(question, term, theme, keys, screen):
    if not question.choices:
        raise ValueError("the question %r has no choices" % question.name)
    current = 0
    if question.default in question.choices:
        current = question.choices.index(question.default)
    colors = theme.List
    blank = " " * len(colors.selection_cursor)
    while True:
        lines = [_header(term, theme, question.message)]
        start, end = _window(len(question.choices), current)
        for index in range(start, end):
            choice = str(question.choices[index])
            if index == current:
                lines.append(_paint(term, colors.selection_color,
                                    colors.selection_cursor + " " + choice))
            else:
                lines.append(_paint(term, colors.unselected_color, blank + " " + choice))
        screen.draw(lines)
        key = keys()
        if key in KEY_UP:
            current = _move(question, current, -1)
        elif key in KEY_DOWN:
            current = _move(question, current, 1)
        elif key in KEY_ENTER:
            answer = question.choices[current]
            screen.finish(_header(term, theme, question.message, str(answer)))
            return answer
        elif key == KEY_INTERRUPT:
            raise KeyboardInterrupt


def prompt(questions, theme=None, keys=None, term=None):
    """Asks the questions in order; returns {name: answer}, or None when Ctrl-C cancels."""
    if theme is None:
        theme = themes.Default()
    if term is None:
        term = blessed.Terminal()
    screen = _Screen(term, term.stream)

    def askAll(source):
        return dict((q.name, _askList(q, term, theme, source, screen)) for q in questions)

    try:
        if keys is not None:
            return askAll(keys)
        with term.cbreak(), term.hidden_cursor():
            return askAll(TerminalKeys())
    except KeyboardInterrupt:
        term.stream.write(term.normal + "\n")
        term.stream.flush()
        return None
