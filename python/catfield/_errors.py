# SPDX-License-Identifier: MIT
"""The exceptions and the warning class of catfield, and how the extension raises them."""

import contextlib
import contextvars
import re
import warnings

from ._catfield import ErrorKind

_PROGRAM_WARNING = "catfield: warning: "


class CatfieldWarning(UserWarning):
    """A warning the program writes on its standard error (zero shares, samples outside the mask).

    The text is the program's, without its "catfield: warning: " prefix::

        import warnings
        with warnings.catch_warnings(record=True) as caught:
            result = catfield.simulate(inputs)
        texts = [str(w.message) for w in caught if w.category is catfield.CatfieldWarning]
    """


class _RunErrorFields:
    """The fields of the program's error: its kind, operation, file, line, message, reason, exit status."""

    def _set_fields(self, report, operation="", file="", line=0, message="", reason="", exit_status=1):
        self.report = report
        self.operation = operation
        self.file = file
        self.line = line
        self.message = message
        self.reason = reason
        self.exit_status = exit_status


class InputError(_RunErrorFields, ValueError):
    """An input file or value that the program refuses; ``str(error)`` is the program's report.

    Example::

        try:
            catfield.read_folder("run")
        except catfield.InputError as error:
            print(error.file, error.line, error.message)
    """

    kind = ErrorKind.INPUT

    def __init__(self, report, **fields):
        ValueError.__init__(self, report)
        self._set_fields(report, **fields)


class OutputError(_RunErrorFields, OSError):
    """An output file that cannot be created or written; ``str(error)`` is the program's report.

    Example::

        try:
            result.write("/read-only/folder")
        except catfield.OutputError as error:
            print(error.file, error.reason)
    """

    kind = ErrorKind.OUTPUT

    def __init__(self, report, **fields):
        OSError.__init__(self, report)
        self._set_fields(report, **fields)

    def __str__(self):
        return self.report


class StoppedError(_RunErrorFields, RuntimeError):
    """A run that a stop request (not a signal) ended; ``str(error)`` is the program's report."""

    kind = ErrorKind.STOPPED

    def __init__(self, report, **fields):
        RuntimeError.__init__(self, report)
        self._set_fields(report, **fields)


class _CatfieldMemoryError(_RunErrorFields, MemoryError):
    """A run refused for the memory it needs; caught as MemoryError."""

    kind = ErrorKind.MEMORY

    def __init__(self, report, **fields):
        MemoryError.__init__(self, report)
        self._set_fields(report, **fields)


_SIGINT_STATUS = 128 + 2
_ERROR_OF_KIND = {error_type.kind: error_type for error_type in (InputError, OutputError, _CatfieldMemoryError,
                                                                   StoppedError)}



# The tools' command-line words in a message, and the package's arguments for them; the
# longer patterns first.
_FLAG_WORDS = [
    (re.compile(r"--mean-length (\d+)=VALUE"), r"mean_lengths={\1: VALUE}"),
    (re.compile(r"--mean-length\b"), "mean_lengths"),
    (re.compile(r"--model (\w+)"), r'model="\1"'),
    (re.compile(r"--classes FILE"), "classes=FILE"),
    (re.compile(r"pass --force to replace it"), "pass overwrite=True to replace it"),
    (re.compile(r"--force"), "overwrite=True"),
]
_FLAG = re.compile(r"--([a-z]+(?:-[a-z]+)*)")
# Paths of the files the package writes for a tool, by what the caller gave instead.
_ALIASES = contextvars.ContextVar("catfield_aliases", default=())


@contextlib.contextmanager
def _naming(aliases):
    """While a tool works on files the package made, its messages name what the caller gave:
    ``aliases`` maps each path (or folder with its separator) to the words for it."""
    token = _ALIASES.set(tuple(sorted(aliases.items(), key=lambda item: -len(item[0]))))
    try:
        yield
    finally:
        _ALIASES.reset(token)


_CELL_VALUE = re.compile(r"(sample|mask) value (-?\d+) at column (\d+), row (\d+)")
_ARRAY_LINE = re.compile(r"\b(samples|mask), line \d+")


def _cell_words(text):
    """A reader's cell of a grid file ("sample value 3 at column 1, row 2") as the array's
    element ("samples[1, 0] = 3"): the file's rows and columns count from 1, the array's from 0."""
    def element(cell):
        array = "samples" if cell.group(1) == "sample" else "mask"
        return f"{array}[{int(cell.group(4)) - 1}, {int(cell.group(3)) - 1}] = {cell.group(2)}"
    return _CELL_VALUE.sub(element, text)


def _in_package_words(text):
    """A tool's text with the package's arguments for its flags and the caller's names for
    the files the package made (a grid file's line and cell as the array's element)."""
    for pattern, words in _FLAG_WORDS:
        text = pattern.sub(words, text)
    text = _FLAG.sub(lambda flag: flag.group(1).replace("-", "_"), text)
    aliases = _ALIASES.get()
    for path, words in aliases:
        text = text.replace(path, words)
    if aliases:
        text = _cell_words(_ARRAY_LINE.sub(r"\1", text))
    return text


def _with_fields(error, report, operation="", file="", line=0, message="", reason="", exit_status=1):
    for name, value in (("kind", ErrorKind.STOPPED), ("report", report), ("operation", operation), ("file", file), ("line", line),
                        ("message", message), ("reason", reason), ("exit_status", exit_status)):
        setattr(error, name, value)
    return error


def _stopped_by_signal(report, **fields):
    # Python's own KeyboardInterrupt, not a subclass: an uncaught one ends the interpreter
    # as Ctrl-C does (by the signal, status 130 in a shell), which a subclass would not.
    return _with_fields(KeyboardInterrupt(report), report, **fields)


def _from_run_error(kind, report, operation, file, line, message, reason, exit_status):
    error_type = _ERROR_OF_KIND.get(kind, InputError)
    report, file, message = _in_package_words(report), _in_package_words(file), _in_package_words(message)
    fields = dict(operation=operation, file=file, line=line, message=message, reason=reason, exit_status=exit_status)
    if error_type is StoppedError and exit_status == _SIGINT_STATUS:
        return _stopped_by_signal(report, **fields)
    return error_type(report, **fields)


_STOPPED_IN_MEMORY = "simulate was stopped by Ctrl-C and returns no result"


def _keyboard_interrupt(report, in_memory):
    """Ctrl-C's exception for a run that it stopped: a run in a folder says which files it
    kept, as the program does; a run in memory has no files to speak of."""
    if in_memory:
        return _stopped_by_signal(f"catfield: {_STOPPED_IN_MEMORY}\n", operation="stopping", file="the run",
                                  message=_STOPPED_IN_MEMORY, exit_status=_SIGINT_STATUS)
    return _stopped_by_signal(report, operation="stopping", file="the run", exit_status=_SIGINT_STATUS)


def _warn_program_line(line):
    text = line[len(_PROGRAM_WARNING):] if line.startswith(_PROGRAM_WARNING) else line
    if _ALIASES.get():
        # A run in memory: its inputs are no files.
        text = _in_package_words(text)
    # Past this function and the catfield function that ran the extension: the caller's line.
    warnings.warn(text, CatfieldWarning, stacklevel=3)


def _warn_tool_line(text):
    warnings.warn(_in_package_words(text), CatfieldWarning, stacklevel=3)


def _usage_error(text):
    """A tool's refusal of its options: an argument the caller gave."""
    text = _in_package_words(text)
    return InputError(f"catfield: {text}\n", operation="checking", file="the arguments", message=text)
