# SPDX-License-Identifier: MIT
"""The README's QGIS section as a new user runs it, in a fresh folder laid out as the repository with its build: the
installation into the default profile, the qgis_process example, the CSV form and the standalone script."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qgis_test_support as support  # noqa: E402


def qgis_section():
    with open(os.path.join(support.SOURCE_DIR, "README.md"), encoding="utf-8") as file:
        text = file.read()
    start = text.index("\n## QGIS\n")
    return text[start:text.index("\n## ", start + 1)]


def blocks(section, language):
    return re.findall(rf"```{language}\n(.*?)```", section, re.S)


class ReadmeTest(unittest.TestCase):
    def test_the_qgis_section_runs_as_written(self):
        root = tempfile.mkdtemp(prefix="catfield-qgis-readme-")
        self.addCleanup(support.remove, root)
        clone = os.path.join(root, "clone")
        os.makedirs(clone)
        for name in ("examples", "qgis"):
            os.symlink(os.path.join(support.SOURCE_DIR, name), os.path.join(clone, name))
        os.symlink(support.BUILD_DIR, os.path.join(clone, "build"))
        home = os.path.join(root, "home")
        os.makedirs(home)
        # A user's own environment: QGIS's default profile under HOME, no profile folder given.
        environment = {name: value for name, value in os.environ.items() if not name.startswith("QGIS_")}
        environment.update(HOME=home, PYTHONDONTWRITEBYTECODE="1")
        section = qgis_section()
        install, custom, example = blocks(section, "sh")
        # The packages and the build are the test's own; the rest is run line by line as written.
        commands = [line for line in install.splitlines() if not line.startswith(("apt-get", "cmake"))]
        commands += [example]
        for command in commands:
            with self.subTest(command.splitlines()[0]):
                done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=clone, env=environment,
                                      capture_output=True, text=True, timeout=240)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for name in ("most_probable.tif", "probabilities.tif"):
            self.assertEqual(support.grid(os.path.join(clone, "qgis-example", name))[2], (60, 50))

        csv_samples = re.search(r'`"(SAMPLES=examples/gis/points\.csv[^"]*)"`', section).group(1)
        csv_command = re.sub(r"SAMPLES=\S+", f"'{csv_samples}'", example).replace("qgis-example/most_probable.tif",
                                                                                 "qgis-example/csv_most_probable.tif")
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", csv_command], cwd=clone, env=environment,
                              capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(support.bands(os.path.join(clone, "qgis-example", "csv_most_probable.tif"))[0][0].tolist(),
                         support.bands(os.path.join(clone, "qgis-example", "most_probable.tif"))[0][0].tolist())

        [script] = blocks(section, "python")
        environment.update(XDG_RUNTIME_DIR=tempfile.mkdtemp(dir=root))
        done = subprocess.run([sys.executable, "-c", script], cwd=clone, env=environment, capture_output=True,
                              text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout.strip().splitlines()[-1], "qgis-example/script_most_probable.tif")
        self.assertTrue(os.path.exists(os.path.join(clone, "qgis-example", "script_most_probable.tif")))
        self.assertIn("QGIS_CUSTOM_CONFIG_PATH", custom)


if __name__ == "__main__":
    unittest.main()
