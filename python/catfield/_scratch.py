# SPDX-License-Identifier: MIT
"""The package's temporary folders: named after the process that made them, and those of dead processes removed."""

import contextlib
import os
import re
import shutil
import tempfile

# catfield-PID-KIND-XXXXXXXX: the process id first, so that a later process tells whose a folder is.
_PREFIX = "catfield-"
_OWNED = re.compile(r"^" + re.escape(_PREFIX) + r"(\d+)-")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    except OverflowError:
        return False
    return True


def sweep(folder=None):
    """Removes this user's folders of the package in ``folder`` (default: the temporary folder)
    whose process has died: a process killed during an export or an estimate leaves its
    folder, and the next one that makes a folder there takes it away."""
    folder = folder or tempfile.gettempdir()
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return
    for entry in entries:
        match = _OWNED.match(entry.name)
        if match is None:
            continue
        pid = int(match.group(1))
        try:
            mine = entry.stat(follow_symlinks=False).st_uid == os.getuid()
            if not mine or pid == os.getpid() or _alive(pid) or not entry.is_dir(follow_symlinks=False):
                continue
        except OSError:
            continue
        shutil.rmtree(entry.path, ignore_errors=True)


@contextlib.contextmanager
def temporary_folder(kind):
    """A fresh folder for the package's own files, removed with everything in it on leaving."""
    sweep()
    path = tempfile.mkdtemp(prefix=f"{_PREFIX}{os.getpid()}-{kind}-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
