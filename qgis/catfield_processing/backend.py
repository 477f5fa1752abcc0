"""The one place where the plugin starts catfield and catfield-tools: finding them, running them, stopping them."""

import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
from dataclasses import dataclass

# Set by install-plugin.sh in the profile's settings: a build folder, an install prefix or its bin folder.
PROGRAMS_SETTING = "catfield/build_dir"
RUN_FOLDER_PREFIX = "catfield-run-"

_REALIZATION_LINE = re.compile(r"^\s*REALIZATION\s+(\d+)\s*$")


class CatfieldError(Exception):
    """A program refused its input or failed; the message is what it wrote on its standard error."""


class RunCanceled(Exception):
    """The user asked the run to stop, and the program has stopped."""


@dataclass
class Programs:
    catfield: str
    tools: str


def _candidates(folder, name):
    # A build folder holds tools/catfield-tools; an install prefix holds bin/.
    return [os.path.join(folder, name), os.path.join(folder, "tools", name), os.path.join(folder, "bin", name)]


def _executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_programs(folder=None):
    """The two programs from FOLDER (the plugin's setting) when given, else from PATH."""
    found = {}
    for name in ("catfield", "catfield-tools"):
        paths = _candidates(folder, name) if folder else []
        path = next((p for p in paths if _executable(p)), None) or shutil.which(name)
        if path is None:
            where = f"in {folder} or on PATH" if folder else "on PATH"
            raise CatfieldError(
                f"{name} was not found {where}; run qgis/install-plugin.sh --build-dir BUILD "
                f"or set the '{PROGRAMS_SETTING}' setting to the folder holding it")
        found[name] = path
    return Programs(found["catfield"], found["catfield-tools"])


class RunFolder:
    """A fresh temporary folder for one run, removed with everything in it when the run ends, whatever its end."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix=RUN_FOLDER_PREFIX)
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False


def _available_processors():
    return sorted(os.sched_getaffinity(0))


def _start(argv, cwd, threads):
    """Starts ARGV; with THREADS > 0 it may use only that many processors (catfield sizes its pool by them)."""
    kwargs = dict(cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                  text=True, errors="replace", bufsize=1)
    processors = _available_processors()
    if not threads or threads >= len(processors):
        return subprocess.Popen(argv, **kwargs)
    # On Linux the affinity of pid 0 is that of the calling thread alone, and a child inherits it from the
    # thread that forks it: the rest of the application keeps all its processors.
    os.sched_setaffinity(0, processors[:threads])
    try:
        return subprocess.Popen(argv, **kwargs)
    finally:
        os.sched_setaffinity(0, processors)


def _pump(stream, tag, lines):
    for line in stream:
        lines.put((tag, line.rstrip("\n")))
    lines.put((tag, None))


def run(argv, cwd, feedback, on_stdout_line=None, threads=0):
    """Runs ARGV in CWD and returns its standard output and standard error.

    Standard output goes line by line to ON_STDOUT_LINE (else to the feedback's console); a cancel
    request sends SIGTERM, waits for the program to stop and raises RunCanceled; a failure raises
    CatfieldError with the program's standard error."""
    if feedback is not None and feedback.isCanceled():
        raise RunCanceled()
    process = _start(argv, cwd, threads)
    lines = queue.Queue()
    readers = [threading.Thread(target=_pump, args=(process.stdout, "out", lines), daemon=True),
               threading.Thread(target=_pump, args=(process.stderr, "err", lines), daemon=True)]
    for reader in readers:
        reader.start()
    out, err, open_streams, canceled = [], [], 2, False
    # Both streams are drained here, in the caller's thread, so the feedback is only ever called from it.
    while open_streams:
        try:
            tag, line = lines.get(timeout=0.1)
        except queue.Empty:
            tag, line = None, None
        if tag is not None:
            if line is None:
                open_streams -= 1
            elif tag == "out":
                out.append(line)
                if on_stdout_line is not None:
                    on_stdout_line(line)
                elif feedback is not None:
                    feedback.pushConsoleInfo(line)
            else:
                err.append(line)
        if not canceled and feedback is not None and feedback.isCanceled():
            canceled = True
            process.send_signal(signal.SIGTERM)
    status = process.wait()
    for reader in readers:
        reader.join()
    process.stdout.close()
    process.stderr.close()
    if canceled:
        raise RunCanceled()
    if status != 0:
        message = "\n".join(line for line in err if line.strip())
        raise CatfieldError(message or f"{os.path.basename(argv[0])} ended with status {status}")
    if feedback is not None:
        for line in err:
            if line.strip():
                feedback.pushInfo(line)
    return "\n".join(out), "\n".join(err)


def tools(programs, arguments, cwd, feedback, **options):
    return run([programs.tools, *arguments], cwd, feedback, **options)


def simulate(programs, folder, realizations, feedback, threads=0, progress_from=0.0, progress_to=100.0):
    """Runs catfield in FOLDER, moving the progress from PROGRESS_FROM to PROGRESS_TO one realization at a time."""
    span = progress_to - progress_from

    def realization_done(line):
        match = _REALIZATION_LINE.match(line)
        if match and feedback is not None:
            feedback.setProgress(progress_from + span * min(int(match.group(1)), realizations) / realizations)

    return run([programs.catfield], folder, feedback, on_stdout_line=realization_done, threads=threads)
