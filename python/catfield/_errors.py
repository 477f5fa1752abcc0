"""The exceptions and the warning class of catfield, and how the extension raises them."""

import warnings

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
    """The fields of the program's error: operation, file, line, message, reason, exit status."""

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

    def __init__(self, report, **fields):
        OSError.__init__(self, report)
        self._set_fields(report, **fields)

    def __str__(self):
        return self.report


class StoppedError(_RunErrorFields, RuntimeError):
    """A run that a stop request (not a signal) ended; ``str(error)`` is the program's report."""

    def __init__(self, report, **fields):
        RuntimeError.__init__(self, report)
        self._set_fields(report, **fields)


class _CatfieldMemoryError(_RunErrorFields, MemoryError):
    """A run refused for the memory it needs; caught as MemoryError."""

    def __init__(self, report, **fields):
        MemoryError.__init__(self, report)
        self._set_fields(report, **fields)


_SIGINT_STATUS = 128 + 2
_ERROR_OF_KIND = {0: InputError, 1: OutputError, 2: _CatfieldMemoryError, 3: StoppedError}



def _with_fields(error, report, operation="", file="", line=0, message="", reason="", exit_status=1):
    for name, value in (("report", report), ("operation", operation), ("file", file), ("line", line),
                        ("message", message), ("reason", reason), ("exit_status", exit_status)):
        setattr(error, name, value)
    return error


def _stopped_by_signal(report, **fields):
    # Python's own KeyboardInterrupt, not a subclass: an uncaught one ends the interpreter
    # as Ctrl-C does (by the signal, status 130 in a shell), which a subclass would not.
    return _with_fields(KeyboardInterrupt(report), report, **fields)


def _from_run_error(kind, report, operation, file, line, message, reason, exit_status):
    error_type = _ERROR_OF_KIND.get(kind, InputError)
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
    # Past this function and the catfield function that ran the extension: the caller's line.
    warnings.warn(text, CatfieldWarning, stacklevel=3)


def _warn_tool_line(text):
    warnings.warn(text, CatfieldWarning, stacklevel=3)
