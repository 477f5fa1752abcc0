# SPDX-License-Identifier: MIT
"""The README's Python example runs as it stands from the repository's root."""

import os
import re
import subprocess
import sys

import pytest

import catfield
from conftest import SOURCE_DIR


@pytest.mark.skipif(not hasattr(catfield, "read_raster"), reason="catfield is built without GDAL")
def test_readme_example_runs_from_the_repository_root(tmp_path):
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme[readme.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 1
    # Its fresh folder goes under this test's.
    done = subprocess.run([sys.executable, "-c", blocks[0]], cwd=SOURCE_DIR, capture_output=True, text=True,
                          env={**os.environ, "TMPDIR": str(tmp_path), "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    (made,) = tmp_path.iterdir()
    assert (made / "run" / "OPCON.TXT").is_file() and (made / "maps" / "OPCON.tif").is_file()
    assert sorted(path.name for path in (made / "run").iterdir() if path.name.startswith("REALIZ")) == \
        [f"REALIZ{n:02d}.TXT" for n in range(1, 21)]
