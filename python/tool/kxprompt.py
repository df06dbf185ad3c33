"""Terminal questions for pykestroctl, drawn with blessed.

The interface follows the small part of inquirer that the tool relies on: the question class
`List`, `prompt(questions, theme=...)` returning a mapping from question name to answer, and
`themes.BlueComposure`. Ctrl-C while a question is on screen makes
`prompt` return None; the end of standard input raises EOFError.

Keys come from a key source: a callable that returns the next key as the text the terminal sent
("\\x1b[A", "\\r", "a", ...) and raises EOFError at the end of input. `prompt` reads the terminal
unless it is given one, so questions can be driven without a terminal.

On a terminal the list is fitted to the terminal's size, measured again at every drawing, and
is drawn again when the size changes. A terminal that reports no size (0 x 0, as a serial console
does) is taken to be LINES x COLUMNS, or 24 x 80. A terminal that cannot move the cursor up (TERM
dumb, or none) gets each drawing whole below the last one. Keys typed ahead are kept: the
terminal's modes are switched without discarding pending input, so a paste or a quick typist
reaches the next question or text prompt.

Text prompts read their line with `readLine(prompt)` instead of `input`. On a terminal it takes the
line from the descriptor one byte at a time while the terminal edits and echoes it, so keys typed
after the line stay queued for the question that reads next; C's buffered standard input would
keep them where the questions never look. A byte that is not in the terminal's encoding reads as
U+FFFD, which the tool's checks refuse like any other wrong character. File paths are read with
`readPath(prompt)` instead, which keeps such bytes: they come back as the surrogate escapes of
os.fsdecode, so os.fsencode (and every file function) gives the bytes typed.

While `terminalSession()` runs, the tool gives the terminal back as it found it when it is
stopped (Ctrl-Z) and takes it again, with the question drawn anew, when it continues; a
termination (SIGTERM) or hang-up (SIGHUP) restores the terminal and ends the process through
SystemExit, with the status 128 + the signal's number, so that everything that cleans up at a
normal exit still does. The terminal is touched (its modes set, the cursor shown or hidden, a
question drawn) only while the tool's process group is the terminal's foreground group: continued
in the background (bg), the tool goes on without it until it would read a key, where it stops as
any reader in the background does; `fg` then gives it the terminal, and the question is drawn
anew. Ended in the background, it leaves the terminal, and its modes, to the shell. A terminal
type (TERM) that this machine has no description of is drawn for as dumb, and said so once.
"""

import codecs
import contextlib
import errno
import os
import re
import select
import signal
import sys
import threading

import blessed
from wcwidth import wcwidth

try:
    import termios
except ImportError:  # not a POSIX system
    termios = None

# Escape sequences of the keys the questions react to, in both cursor-key modes.
KEY_UP = ("\x1b[A", "\x1bOA")
KEY_DOWN = ("\x1b[B", "\x1bOB")
KEY_ENTER = ("\r", "\n")
KEY_INTERRUPT = "\x03"
# Not a key the terminal sends: what TerminalKeys returns when the terminal's size changed.
KEY_RESIZE = "<resize>"
# Nor this: the tool was stopped and has continued; the shell has written on the terminal since.
KEY_CONTINUED = "<continued>"
# What a byte sequence that is not UTF-8 reads as: one key that no question reacts to.
KEY_INVALID = "\ufffd"

# Longest list shown at once; longer lists scroll around the selected row.
WINDOW_ROWS = 13

# The size of a terminal that reports none, unless LINES and COLUMNS tell it: rows, columns.
DEFAULT_SIZE = (24, 80)

# A delay written into a terminal description ("$<2>", "$<50/>", "$<5*>") for slow serial lines;
# written out, it shows as text. curses' tputs sends it as a pause, or leaves it out when the
# terminal declares flow control (xon), as vt100 and vt102 do. It is left out here: every
# terminal that keeps up with its line needs no pause.
_PADDING = re.compile(r"\$<(?=[0-9.])[0-9]*(?:\.[0-9]*)?[*/]*>")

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
    """Keys typed on standard input; the terminal must be in cbreak mode while they are read.

    Inside its `with` block it also reports, while it waits for a key, a change of the terminal's
    size (SIGWINCH) as KEY_RESIZE (unless `sizes` is false) and, within terminalSession(), a
    continue after a stop as KEY_CONTINUED."""

    def __init__(self, fd=None, sizes=True):
        self._fd = sys.stdin.fileno() if fd is None else fd
        self._sizes = sizes
        # A byte read ahead that turned out to begin the next key.
        self._back = b""
        self._signals = None

    def __enter__(self):
        if _session is not None:
            # A stop before this question has nothing of it to draw again.
            _session.continued = False
        # Signals can be reported to a descriptor only on the main thread.
        if threading.current_thread() is not threading.main_thread():
            return self
        reader, writer = os.pipe()
        os.set_blocking(reader, False)
        os.set_blocking(writer, False)
        self._oldWakeup = signal.set_wakeup_fd(writer, warn_on_full_buffer=False)
        if self._sizes:
            # Without a Python handler the signal would not reach the descriptor.
            self._oldHandler = signal.signal(signal.SIGWINCH, lambda number, frame: None)
        self._signals = (reader, writer)
        return self

    def __exit__(self, *exception):
        if self._signals is None:
            return
        if self._sizes:
            signal.signal(signal.SIGWINCH,
                          signal.SIG_DFL if self._oldHandler is None else self._oldHandler)
        signal.set_wakeup_fd(self._oldWakeup)
        for fd in self._signals:
            os.close(fd)
        self._signals = None

    def _signalled(self):
        """The numbers of the signals reported since the last look."""
        numbers = b""
        try:
            while True:
                chunk = os.read(self._signals[0], 64)
                if not chunk:
                    break
                numbers += chunk
        except BlockingIOError:
            pass
        return numbers

    def _byte(self, timeout=None):
        if self._back:
            byte, self._back = self._back, b""
            return byte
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

    def wait(self):
        """Waits, inside the `with` block, until the terminal has input (None) or something is to
        be drawn anew (KEY_RESIZE, KEY_CONTINUED). Within terminalSession() the tool first waits
        to be in the foreground: in the background it is stopped here, as a reader would be."""
        while True:
            if _session is not None:
                _session.awaitForeground()
                if _session.takeContinued():
                    return KEY_CONTINUED
            ready, _, _ = select.select([self._fd, self._signals[0]], [], [])
            if self._signals[0] in ready:
                resized = signal.SIGWINCH in self._signalled()
                if _session is not None and _session.continued:
                    # A stop has been handled (and ended) before select returned: the question
                    # is drawn anew, in the foreground, at whatever size the terminal has now.
                    continue
                if resized:
                    return KEY_RESIZE
            if self._fd in ready:
                return None

    def __call__(self):
        if not self._back and self._signals is not None:
            event = self.wait()
            if event is not None:
                return event
        first = self._byte()
        if first == b"\x1b":
            return "\x1b" + self._escapeRest()
        return self._character(first)

    def _character(self, first):
        """The character that `first` begins. A sequence that is not UTF-8 (a Latin-1 terminal's
        0xE9) is one key, KEY_INVALID, and the byte that showed it begins the next key."""
        decoder = codecs.getincrementaldecoder("utf-8")()
        byte, later = first, False
        while True:
            try:
                text = decoder.decode(byte)
            except UnicodeDecodeError:
                if later:
                    self._back = byte
                return KEY_INVALID
            if text:
                return text
            # A terminal sends the bytes of one character together.
            byte, later = self._byte(_ESCAPE_WAIT), True
            if not byte:
                return KEY_INVALID

    def _escapeRest(self):
        second = self._byte(_ESCAPE_WAIT)
        if second not in (b"[", b"O"):
            # A lone ESC is a key of its own; what follows it begins the next key.
            self._back = second
            return ""
        rest = second
        while True:
            byte = self._byte(_ESCAPE_WAIT)
            if not byte:
                break
            if not 0x20 <= byte[0] <= 0x7E:
                self._back = byte
                break
            rest += byte
            # Parameters and intermediates are 0x20-0x3F; the final byte ends the sequence.
            if 0x40 <= byte[0] <= 0x7E:
                break
        return rest.decode("latin-1")


@contextlib.contextmanager
def _cbreak(fd):
    """Keys are read one by one as they are typed, without echo.

    Unlike tty.setcbreak and blessed's cbreak, the switches never flush: keys typed ahead stay
    queued for whatever reads the terminal next."""
    if termios is None or not os.isatty(fd):
        yield
        return
    saved = termios.tcgetattr(fd)
    mode = termios.tcgetattr(fd)
    mode[3] &= ~(termios.ECHO | termios.ICANON)
    mode[6][termios.VMIN] = 1
    mode[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSADRAIN, mode)
    try:
        yield
    finally:
        try:
            if ownsTerminal():
                termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        except termios.error:
            # A terminal that hung up has no modes left to restore.
            pass


def _writeQuietly(stream, text):
    try:
        stream.write(text)
        stream.flush()
    except (OSError, ValueError):
        # A terminal that hung up takes nothing more.
        pass
    except RuntimeError:
        # A signal's handler that interrupted a write to the same stream (a drawing held up by
        # a slow or stopped terminal): the stream refuses the call inside its own, and what the
        # handler writes goes to the descriptor.
        try:
            os.write(stream.fileno(), text.encode(stream.encoding or "utf-8", "replace"))
        except (OSError, ValueError, AttributeError):
            pass


def _unpadded(sequence):
    """A capability's sequence as it is to be written: without its padding."""
    return _PADDING.sub("", sequence)


@contextlib.contextmanager
def _hiddenCursor(term):
    """blessed's hidden_cursor, its sequences written without padding, and told to the session
    so that a stop shows the cursor meanwhile."""
    hide, show = _unpadded(term.hide_cursor), _unpadded(term.normal_cursor)
    _writeQuietly(term.stream, hide)
    if _session is not None:
        _session.cursor = (hide, show, term.stream)
    try:
        yield
    finally:
        if _session is not None:
            _session.cursor = None
        if ownsTerminal():
            _writeQuietly(term.stream, show)


def _canRedraw(term):
    """Whether the terminal can go back up over a drawing and clear it: its description has both
    a cursor-up and a clear-to-end-of-screen sequence."""
    return bool(term.does_styling and term.move_up(1) and term.clear_eos)


def _moveUp(term, rows):
    # Without styling blessed has no terminal description to fill the count into; a count of 0
    # would move one row.
    return _unpadded(term.move_up(rows)) if term.does_styling and rows > 0 else ""


def _environmentSize(name, default):
    try:
        value = int(os.environ.get(name, ""))
    except ValueError:
        return default
    return value if value > 0 else default


def _size(term):
    """(rows, columns) of the terminal, measured now. A size of 0 (a serial console's, or a
    pseudo-terminal nobody sized) or one that cannot be read is taken from LINES and COLUMNS,
    else from DEFAULT_SIZE: counting rows against 0 columns would send the cursor far above
    the drawing."""
    try:
        measured = (term.height, term.width)
    except (OSError, ValueError, TypeError):
        measured = (0, 0)
    return tuple(value if isinstance(value, int) and value > 0
                 else _environmentSize(name, default)
                 for value, name, default in zip(measured, ("LINES", "COLUMNS"), DEFAULT_SIZE))


def _rows(text, columns):
    """Terminal rows that the printable `text` takes on a terminal `columns` wide.

    A terminal moves a character two columns wide that does not fit in the last column of a row
    to the next row, leaving that column empty: counting cells alone would miss that row."""
    rows, column = 1, 0
    for char in text:
        width = wcwidth(char)
        if width <= 0:
            continue
        if column + width > columns and column > 0:
            rows += 1
            column = 0
        column += width
    return rows


class _Screen:
    """Draws a question's lines and redraws them in place."""

    def __init__(self, term, stream):
        self.term = term
        self.stream = stream
        self.redraws = _canRedraw(term)
        # Printable text of the lines drawn last; None when nothing is to be redrawn.
        self.texts = None

    def _backToTop(self):
        """Moves from the end of the last drawing to the start of its first row and clears from
        there on. Its lines are measured by the terminal's size now: a terminal made narrower
        has wrapped them anew. The cursor never goes above the drawing's first row, nor would it
        above the screen's."""
        if self.texts is None:
            return ""
        height, columns = _size(self.term)
        rows = sum(_rows(text, columns) for text in self.texts)
        return (_moveUp(self.term, min(rows, height) - 1) + "\r"
                + _unpadded(self.term.clear_eos))

    def draw(self, lines):
        if self.redraws:
            out = self._backToTop()
        else:
            # A stream that cannot move the cursor gets each drawing whole below the last one.
            out = "" if self.texts is None else "\n"
        self.stream.write(out + "\n".join(lines))
        self.stream.flush()
        self.texts = [self.term.strip_seqs(line) for line in lines]

    def finish(self, line):
        """Replaces the drawing by one line and moves below it."""
        self.draw([line])
        self.stream.write("\n")
        self.stream.flush()
        self.texts = None


def _paint(term, name, text):
    if term.number_of_colors < 16:
        # Terminals with eight colours have no bright ones; blessed would ask for them anyway.
        name = name.replace("bright_", "")
    return _unpadded(getattr(term, name, term.normal)) + text + _unpadded(term.normal)


def _header(term, theme, message, answer=None):
    q = theme.Question
    head = (_paint(term, q.brackets_color, "[") + _paint(term, q.mark_color, "?")
            + _paint(term, q.brackets_color, "]") + " ")
    if message:
        head += message + ": "
    if answer is not None:
        head += answer
    return head


def _window(count, current, rows=None, budget=None):
    """First and last choice (exclusive) shown of `count`: at most WINDOW_ROWS around the current
    one and, when `rows(index)` tells the terminal rows a choice takes, no more than fit in
    `budget` rows. The current choice is always shown."""
    for size in range(min(count, WINDOW_ROWS), 0, -1):
        start = max(0, min(current - size // 2, count - size))
        if (budget is None or size == 1
                or sum(rows(index) for index in range(start, start + size)) <= budget):
            return start, start + size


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
        header = _header(term, theme, question.message)
        lines = [header]
        rows = budget = None
        if term.does_styling:
            # The terminal's size is read anew for every drawing: it may have changed.
            height, columns = _size(term)
            texts = [blank + " " + term.strip_seqs(str(choice)) for choice in question.choices]
            budget = height - _rows(term.strip_seqs(header), columns)
            rows = lambda index: _rows(texts[index], columns)
        start, end = _window(len(question.choices), current, rows, budget)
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
        elif key == KEY_CONTINUED:
            # The shell wrote below the last drawing: the next one starts afresh at the cursor.
            screen.texts = None


def prompt(questions, theme=None, keys=None, term=None):
    """Asks the questions in order; returns {name: answer}, or None when Ctrl-C cancels."""
    if theme is None:
        theme = themes.Default()
    if term is None:
        term = blessed.Terminal(kind=None if _session is None else _session.kind)
    screen = _Screen(term, term.stream)

    def askAll(source):
        return dict((q.name, _askList(q, term, theme, source, screen)) for q in questions)

    try:
        if keys is not None:
            return askAll(keys)
        fd = sys.stdin.fileno()
        # A question reads the terminal: in the background the tool stops before it changes
        # the terminal's modes, until it is in the foreground again.
        waitForTerminal()
        with _cbreak(fd), _hiddenCursor(term), TerminalKeys(fd) as source:
            return askAll(source)
    except KeyboardInterrupt:
        if ownsTerminal():
            term.stream.write(_unpadded(term.normal) + "\n")
            term.stream.flush()
        return None


def _readByte(fd):
    try:
        # One byte at a time: whatever follows the line stays in the terminal.
        return os.read(fd, 1)
    except OSError:
        # A terminal that has hung up may read as an error (EIO) instead of as empty.
        return b""


def _lineOf(nextByte):
    line = b""
    while True:
        byte = nextByte()
        if not byte:
            if not line:
                raise EOFError("end of input")
            break
        if byte == b"\n":
            break
        line += byte
    return line


def _readBytes(prompt, fd):
    """Shows `prompt` and returns the bytes typed on the terminal `fd` before the line break."""
    # In the background the tool stops before it shows the prompt, as a reader would.
    waitForTerminal()
    sys.stdout.write(prompt)
    sys.stdout.flush()
    if _session is None or threading.current_thread() is not threading.main_thread():
        return _lineOf(lambda: _readByte(fd))
    _session.textPrompt = prompt
    try:
        # The line is waited for as a question's keys are: a stop and a continue in the
        # background are seen there, and the prompt is shown again once the tool is in the
        # foreground (in canonical mode the terminal reports input once a line is complete).
        with TerminalKeys(fd, sizes=False) as keys:
            def nextByte():
                while keys.wait() is not None:
                    pass
                return _readByte(fd)
            return _lineOf(nextByte)
    finally:
        _session.textPrompt = None


def _terminalInput():
    """The descriptor of standard input when it is a terminal, else None."""
    try:
        fd = sys.stdin.fileno()
    except (AttributeError, ValueError, OSError):
        return None
    return fd if fd >= 0 and os.isatty(fd) else None


def readLine(prompt=""):
    """Shows `prompt` and returns the line typed after it, without its line break.

    Ctrl-C raises KeyboardInterrupt; the end of input (Ctrl-D on an empty line, a terminal that
    was closed) raises EOFError. Ctrl-D after some text does not end the line, as with `input`;
    a second one ends it there. Without a terminal on standard input this is `input`."""
    fd = _terminalInput()
    if fd is None:
        return input(prompt)
    encoding = getattr(sys.stdin, "encoding", None) or "utf-8"
    return _readBytes(prompt, fd).decode(encoding, "replace")


def readPath(prompt=""):
    """readLine for a file path: the line keeps the bytes typed, those that are not text in the
    file system's encoding as surrogate escapes (os.fsdecode), so that os.fsencode and every
    file function give the bytes back."""
    fd = _terminalInput()
    if fd is None:
        return input(prompt)
    return os.fsdecode(_readBytes(prompt, fd))


# ---- The terminal for the length of the tool's run ----

_session = None

# The signals that end the tool's run.
_ENDINGS = (signal.SIGTERM, signal.SIGHUP)


def ownsTerminal():
    """Whether the tool may change the terminal now (its modes, what it shows): always outside
    terminalSession(); within it, while the tool's process group is the terminal's foreground
    group. Continued in the background, the tool leaves the terminal to the shell."""
    return _session is None or _session.foreground()


def waitForTerminal():
    """Returns when the tool has the terminal (see ownsTerminal); until then, in the background,
    the tool is stopped as any reader of the terminal is ("Stopped (tty input)"), and `fg`
    gives it the terminal back with its modes, its cursor and its text prompt. A terminal that
    the tool can no longer read (its process group orphaned in the background) raises
    EOFError, as the end of input does."""
    if _session is not None:
        _session.awaitForeground()


def terminalDescribed():
    """Whether the terminal's type (TERM) names a description that this machine has; outside
    terminalSession() it is taken to. Without one, `clear` cannot clear the terminal and only
    complains about it."""
    return _session is None or _session.described


def _describedType(name, fd):
    """Whether this machine has a description (terminfo) of the terminal type `name`."""
    if not name:
        return False
    import curses
    try:
        # The first description read successfully is the process's for good; blessed reads the
        # same one afterwards.
        curses.setupterm(name, fd)
    except (curses.error, ValueError):
        # ValueError: a name that is not text (a byte that is not UTF-8) names no description.
        return False
    return True


class _Session:
    """The terminal as the tool found it, and what the prompt layer has changed on it since."""

    def __init__(self, fd):
        self.fd = fd
        # The shell's modes, given back while the tool is stopped and when it is ended.
        self.modes = termios.tcgetattr(fd)
        # The tool's modes when it was last stopped, taken again when it has the terminal back.
        self.stopModes = None
        # (hide, show, stream) while a question hides the cursor.
        self.cursor = None
        # The prompt of the line being read, shown again when the tool continues.
        self.textPrompt = None
        self.continued = False
        # The terminal was given back at a stop and not yet taken again.
        self.untaken = False
        self.ending = False
        # The terminal type the questions are drawn for: dumb (each drawing below the last)
        # when TERM names no type this machine has a description of, as blessed would warn at
        # every question, with its own file's name.
        term = os.environ.get("TERM", "")
        self.described = _describedType(term, fd)
        self.kind = term if self.described else "dumb"
        if term and not self.described:
            shown = os.fsencode(term).decode("ascii", "backslashreplace")
            _writeQuietly(sys.stderr, "Unknown terminal type '%s': menus are drawn without "
                          "moving the cursor.\n" % shown)

    def takeContinued(self):
        continued, self.continued = self.continued, False
        return continued

    def foreground(self):
        """Whether the tool's process group is the terminal's foreground group: the terminal and
        its modes are the tool's only then."""
        try:
            return os.tcgetpgrp(self.fd) == os.getpgrp()
        except OSError as error:
            # ENOTTY: the terminal is not the process's controlling terminal, and no job control
            # hands it over; EIO: it has hung up.
            return error.errno == errno.ENOTTY

    def _setModes(self, modes):
        # Called only in the foreground. Were the tool stopped and sent to the background just
        # after that was checked, the terminal's job control would stop it here (SIGTTOU, left
        # to its default action) rather than change the modes of the shell: a change from the
        # background never goes through, and `fg` completes it. Blocking or ignoring SIGTTOU
        # would let it go through.
        try:
            termios.tcsetattr(self.fd, termios.TCSADRAIN, modes)
            return True
        except termios.error:
            return False

    def terminalThere(self):
        try:
            termios.tcgetattr(self.fd)
            return True
        except termios.error:
            return False

    def giveBack(self):
        """The terminal as the shell had it: its modes, and the cursor shown (in the foreground
        only). False when the terminal is gone."""
        if self.cursor is not None:
            _writeQuietly(self.cursor[2], self.cursor[1])
        return self._setModes(self.modes)

    def take(self):
        """The terminal as the tool had it before a stop (in the foreground only): its modes, the
        cursor hidden in a question, which is then drawn anew, and a text prompt shown again."""
        self.untaken = False
        self.continued = True
        if self.stopModes is not None:
            self._setModes(self.stopModes)
        if self.cursor is not None:
            _writeQuietly(self.cursor[2], self.cursor[0])
        if self.textPrompt is not None:
            _writeQuietly(sys.stdout, self.textPrompt)

    def awaitForeground(self):
        """See waitForTerminal. A read of no bytes is judged by the terminal's job control as
        any read is: in the background it stops the process (SIGTTIN) until it is continued,
        again and again while it is continued in the background; in the foreground it returns
        at once, and reads nothing."""
        try:
            os.read(self.fd, 0)
        except OSError:
            raise EOFError("the terminal cannot be read")
        if self.untaken and self.foreground():
            self.take()

    def onStop(self, number, frame):
        if self.foreground():
            try:
                self.stopModes = termios.tcgetattr(self.fd)
            except termios.error:
                self.stopModes = None
            self.giveBack()
            self.untaken = True
        signal.signal(signal.SIGTSTP, signal.SIG_DFL)
        try:
            # Stops here, as the signal would have, until the shell continues the tool.
            os.kill(os.getpid(), signal.SIGTSTP)
        finally:
            signal.signal(signal.SIGTSTP, self.onStop)
        self.continued = True
        # Continued in the background (bg), the tool takes its terminal when it next reads it.
        if self.untaken and self.foreground():
            self.take()

    def onEnd(self, number, frame):
        # One ending: a second signal (a closed terminal hangs the tool up twice; the end of a
        # login sends a termination and a hang-up together) is absorbed here, also one that came
        # with the first and waits behind it. Ignoring them from here would leave such a waiting
        # one to the interpreter, which reports it as an error ("ignored due to race
        # condition"); the way out of terminalSession() ignores them, before the interpreter
        # puts the default actions back.
        if self.ending:
            return
        self.ending = True
        if self.foreground():
            onScreen = self.cursor is not None or self.textPrompt is not None
            stream = self.cursor[2] if self.cursor is not None else sys.stdout
            if self.giveBack():
                if onScreen:
                    # The shell's prompt then begins a line of its own.
                    _writeQuietly(stream, "\n")
            else:
                self._silence()
        elif not self.terminalThere():
            self._silence()
        # Otherwise the tool is in the background: the terminal, and its modes, are the shell's.
        raise SystemExit(128 + number)

    @staticmethod
    def _silence():
        # The terminal is gone: what is still to be written for it goes nowhere, so that the end
        # of the process is not an error of its own.
        for target in (1, 2):
            try:
                null = os.open(os.devnull, os.O_WRONLY)
                os.dup2(null, target)
                os.close(null)
            except OSError:
                pass


@contextlib.contextmanager
def terminalSession():
    """The tool's run on the terminal of standard input (see the module's notes); outside the
    main thread, or without a terminal, nothing changes."""
    global _session
    fd = _terminalInput()
    if (termios is None or fd is None or _session is not None
            or threading.current_thread() is not threading.main_thread()):
        yield
        return
    session = _Session(fd)
    handlers = [(signal.SIGTSTP, session.onStop), (signal.SIGTERM, session.onEnd),
                (signal.SIGHUP, session.onEnd)]
    previous = []
    for number, handler in handlers:
        before = signal.getsignal(number)
        if before == signal.SIG_IGN:
            # Ignored by whoever started the tool (nohup, for one): it stays ignored.
            continue
        signal.signal(number, handler)
        previous.append((number, before))
    _session = session
    try:
        yield
    finally:
        if session.ending:
            # Whatever the way out changed on the terminal after a signal, it is the shell's.
            if session.foreground():
                session.giveBack()
        elif not session.terminalThere():
            # A terminal that is gone sends its hang-up when it pleases, maybe after the end of
            # input has ended the tool: it must not cut the process's way out short.
            session.ending = True
        mask = None
        if session.ending:
            # From here on they are ignored, and the interpreter would report one that it found
            # waiting for its handler then as an error. Blocked first, none reaches this thread
            # (the tool's only one at its questions) between the interpreter's last look, which
            # hands what came before to onEnd, and the switch.
            mask = signal.pthread_sigmask(signal.SIG_BLOCK, _ENDINGS)
        for number, before in previous:
            if number in _ENDINGS and session.ending:
                signal.signal(number, signal.SIG_IGN)
            else:
                signal.signal(number, signal.SIG_DFL if before is None else before)
        if mask is not None:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        _session = None
