#!/usr/bin/env bash
# Installs the catfield Processing plugin into a QGIS profile, enables it and tells it where the catfield Python package is.
# SPDX-License-Identifier: MIT
set -euo pipefail

usage() {
  echo "usage: $0 [--build-dir BUILD] [--profile DIR]" >&2
  echo "  BUILD: the CMake build folder, whose python/package holds the catfield package; without it the package" >&2
  echo "         must be installed in /usr/bin/python3 (pip install ./python)" >&2
  echo "  DIR:   the QGIS profile folder (default: ~/.local/share/QGIS/QGIS3/profiles/default)" >&2
  exit 2
}

build=""
profile="${HOME}/.local/share/QGIS/QGIS3/profiles/default"
while (($# > 0)); do
  case "$1" in
    --build-dir) (($# >= 2)) || usage; build="$2"; shift 2 ;;
    --profile) (($# >= 2)) || usage; profile="$2"; shift 2 ;;
    -h | --help) usage ;;
    *) echo "unknown argument: $1" >&2; usage ;;
  esac
done
package=""
if [[ -n "$build" ]]; then
  [[ -d "$build" ]] || { echo "no folder $build" >&2; exit 1; }
  build="$(cd "$build" && pwd)"
  package="$build/python/package"
fi

# QGIS's Python is Debian's: another python3 first on PATH (a virtual environment, pyenv) has no PyQt5 of QGIS.
python=""
for candidate in /usr/bin/python3 "$(command -v python3 || true)"; do
  if [[ -x "$candidate" ]] && "$candidate" -c "import qgis.PyQt.QtCore" 2>/dev/null; then
    python="$candidate"
    break
  fi
done
[[ -n "$python" ]] || { echo "no python3 that imports QGIS's Python: install python3-qgis" >&2; exit 1; }

# The plugin runs everything through the package: refuse here, saying what to build, rather than at the first run.
search="${PYTHONPATH:-}"
[[ -z "$package" ]] || search="$package${search:+:$search}"
if ! problem=$(PYTHONPATH="$search" "$python" - <<'PY' 2>&1
import sys
try:
    import catfield
except ImportError as error:
    sys.exit(f"the catfield Python package does not import in {sys.executable} ({error})")
missing = [name for name in ("read_points", "read_raster", "estimate", "simulate", "check", "report")
           if not hasattr(catfield, name)]
if missing:
    sys.exit(f"the catfield package at {catfield.__path__[0]} lacks {', '.join(missing)}: it was built without "
             "catfield-tools or GDAL (install libcli11-dev libeigen3-dev libpng-dev libfftw3-dev libgdal-dev, "
             "configure again and build)")
PY
); then
  echo "$problem" >&2
  if [[ -n "$build" ]]; then
    echo "build the package in $build: cmake --build $build --target catfield_python_files" >&2
  else
    echo "give --build-dir BUILD after cmake --build BUILD --target catfield_python_files, or" \
      "install the package: /usr/bin/python3 -m pip install ./python" >&2
  fi
  exit 1
fi

here="$(cd "$(dirname "$0")" && pwd)"
plugins="$profile/python/plugins"
mkdir -p "$plugins" "$profile/QGIS"
rm -rf "$plugins/catfield_processing"
cp -r "$here/catfield_processing" "$plugins/"
find "$plugins/catfield_processing" -name __pycache__ -prune -exec rm -rf {} +

# The profile's settings file is Qt's ini format; Qt writes it, so that its quoting and groups stay its own.
"$python" - "$profile/QGIS/QGIS3.ini" "$package" <<'PY'
import sys
from qgis.PyQt.QtCore import QSettings
settings = QSettings(sys.argv[1], QSettings.IniFormat)
settings.setValue("PythonPlugins/catfield_processing", True)
settings.setValue("catfield/python_path", sys.argv[2])
# The programs folder of an earlier install: the plugin runs no program now.
settings.remove("catfield/build_dir")
settings.sync()
sys.exit(0 if settings.status() == QSettings.NoError else 1)
PY
echo "catfield_processing installed in $plugins and enabled; the catfield package from ${package:-the site packages of $python}"
