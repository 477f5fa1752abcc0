# SPDX-License-Identifier: MIT
"""The plugin's one way to the catfield Python package: importing it, its messages in the algorithms' words, stopping a run."""

import contextlib
import os
import re
import sys
import warnings

from qgis.core import QgsProcessingException, QgsSettings

# Set by install-plugin.sh in the profile's settings: the folder holding the catfield package (a build tree's
# python/package), put first on sys.path; empty where the package is installed in QGIS's Python.
PACKAGE_SETTING = "catfield/python_path"
# What the algorithms call; a package built without catfield-tools or without GDAL lacks some of them.
NEEDED = ("read_points", "read_raster", "estimate", "simulate", "check", "report")


class Canceled(Exception):
    """Raised from the run's progress callback when the user cancels: the package stops the run at the next
    realization and raises it again once the run has ended."""


def load():
    """The catfield package, from the plugin's setting or QGIS's Python, or a QgsProcessingException saying
    what to build or install."""
    path = QgsSettings().value(PACKAGE_SETTING, "") or ""
    if path and path not in sys.path:
        sys.path.insert(0, path)
    try:
        import catfield
    except ImportError as error:
        raise QgsProcessingException(
            f"the catfield Python package cannot be imported in QGIS's Python ({error}); build it "
            "(cmake --build BUILD --target catfield_python_files) and run qgis/install-plugin.sh --build-dir BUILD, "
            "or install it into /usr/bin/python3 (pip install ./python)") from None
    missing = [name for name in NEEDED if not hasattr(catfield, name)]
    if missing:
        raise QgsProcessingException(
            f"the catfield package at {os.path.dirname(catfield.__file__)} lacks {', '.join(missing)}: it was "
            "built without catfield-tools or without GDAL (install libcli11-dev libeigen3-dev libpng-dev "
            "libfftw3-dev libgdal-dev and build again)")
    return catfield


# The package's arguments in its messages, and the algorithms' parameters for them; the longer patterns first.
_ARGUMENT_WORDS = [
    (re.compile(r"mean_lengths=\{(\d+): VALUE\}"), r"MEAN_LENGTHS (\1=VALUE)"),
    (re.compile(r"proportions=\{(\d+): VALUE\}"), r"PROPORTIONS (\1=VALUE)"),
    (re.compile(r'model="(\w+)"'), r"MODEL \1"),
    (re.compile(r"classes=FILE"), "CLASSES"),
    (re.compile(r"\bsample=(\S+)"), r"SAMPLE_FRACTION \1"),
    (re.compile(r"\bsearch_radius\b"), "SEARCH_RADIUS"),
    (re.compile(r"\bmean_lengths\b"), "MEAN_LENGTHS"),
    (re.compile(r"\bmin_pairs\b"), "MIN_PAIRS"),
    (re.compile(r"\bmax_lag\b"), "MAX_LAG"),
    (re.compile(r"\bmatch_proportions\b"), "MATCH_PROPORTIONS"),
    # The package's refusals of a value: "seed = -5 is outside the range ...".
    (re.compile(r"\b(seed|realizations|threads|decluster|proportions|sample) = "),
     lambda m: {"sample": "SAMPLE_FRACTION"}.get(m.group(1), m.group(1).upper()) + " = "),
]


def in_qgis_words(text, aliases=None):
    """A message of the package with the algorithms' parameters for its arguments and, through ALIASES (a path
    to the words for it), the user's layers for the copies the plugin made of them."""
    for path, words in sorted((aliases or {}).items(), key=lambda item: -len(item[0])):
        text = text.replace(path, words)
    for pattern, words in _ARGUMENT_WORDS:
        text = pattern.sub(words, text)
    # The package's reports start with its name, which the user of an algorithm never called.
    return re.sub(r"(?m)^catfield: (error )?", lambda m: "" if not m.group(1) else "error ", text).strip()


@contextlib.contextmanager
def speaking_qgis(feedback, aliases=None):
    """Turns the package's warnings into warnings in the algorithm's log and its errors into a
    QgsProcessingException, both in the algorithms' words."""
    catfield = load()
    # catch_warnings swaps the module's hooks for the whole process: a warning another thread raises meanwhile
    # lands in this log, which is better than losing one of the run's.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            yield
        except Canceled:
            raise
        except (ValueError, OSError, MemoryError, catfield.StoppedError) as error:
            # The package's InputError and OutputError are ValueError and OSError; an OSError of the plugin's
            # own writing is a message too, never a traceback.
            message = in_qgis_words(str(error), aliases)
            if getattr(error, "kind", None) == catfield.ErrorKind.MEMORY:
                message += ("\nAsk for fewer REALIZATIONS or THREADS, or give a TEMPLATE of fewer cells, or leave "
                            "REALIZATIONS_OUTPUT out")
            raise QgsProcessingException(message) from None
        finally:
            for warning in caught:
                if issubclass(warning.category, catfield.CatfieldWarning):
                    feedback.pushWarning(in_qgis_words(str(warning.message), aliases))


def progress_callback(feedback, start, end):
    """The package's progress callback: it moves the bar from START to END one realization at a time and asks
    the run to stop when the user cancels."""
    span = end - start

    def progress(done, total):
        if feedback.isCanceled():
            raise Canceled()
        feedback.setProgress(start + span * done / max(total, 1))

    return progress
