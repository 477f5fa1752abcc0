# SPDX-License-Identifier: MIT
"""The folder of one run's copies of the user's layers: named after the process, removed at the end of the run,
and swept by a later run where the process that made it has died."""

import os
import re
import shutil
import tempfile

PREFIX = "catfield-qgis-"
_OWN = re.compile(re.escape(PREFIX) + r"(\d+)-")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def sweep(folder=None, pattern=_OWN):
    """Removes the entries of FOLDER (default: the temporary folder) whose names PATTERN gives the id of a process
    that has died (a qgis_process killed during a run), this user's only: run folders, or unfinished outputs."""
    folder = folder or tempfile.gettempdir()
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return
    for entry in entries:
        match = pattern.match(entry.name)
        try:
            mine = entry.stat(follow_symlinks=False).st_uid == os.getuid()
        except OSError:
            continue
        if match and mine and int(match.group(1)) != os.getpid() and not _alive(int(match.group(1))):
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path, ignore_errors=True)
            else:
                os.remove(entry.path)


class ScratchFolder:
    """A fresh folder for one run, removed with everything in it whatever the run's end."""

    def __enter__(self):
        sweep()
        # The package's own temporary folders are named after the process too, and swept by the package.
        self.path = tempfile.mkdtemp(prefix=f"{PREFIX}{os.getpid()}-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False
