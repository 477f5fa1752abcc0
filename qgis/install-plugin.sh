#!/usr/bin/env bash
# Installs the catfield Processing plugin into a QGIS profile, enables it and tells it where the programs are.
set -euo pipefail

usage() {
  echo "usage: $0 --build-dir BUILD [--profile DIR]" >&2
  echo "  BUILD: the CMake build folder (holding catfield and tools/catfield-tools), or the folder where they" >&2
  echo "         are installed" >&2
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
[[ -n "$build" ]] || usage
build="$(cd "$build" && pwd)"
found=0
for program in "$build/catfield" "$build/bin/catfield"; do
  [[ -x "$program" ]] && found=1
done
((found)) || { echo "no catfield in $build or $build/bin: build it first, or name the folder holding it" >&2; exit 1; }

# QGIS's Python is Debian's: another python3 first on PATH (a virtual environment, pyenv) has no PyQt5 of QGIS.
python=""
for candidate in /usr/bin/python3 "$(command -v python3 || true)"; do
  if [[ -x "$candidate" ]] && "$candidate" -c "import qgis.PyQt.QtCore" 2>/dev/null; then
    python="$candidate"
    break
  fi
done
[[ -n "$python" ]] || { echo "no python3 that imports QGIS's Python: install python3-qgis" >&2; exit 1; }

here="$(cd "$(dirname "$0")" && pwd)"
plugins="$profile/python/plugins"
mkdir -p "$plugins" "$profile/QGIS"
rm -rf "$plugins/catfield_processing"
cp -r "$here/catfield_processing" "$plugins/"
find "$plugins/catfield_processing" -name __pycache__ -prune -exec rm -rf {} +

# The profile's settings file is Qt's ini format; Qt writes it, so that its quoting and groups stay its own.
"$python" - "$profile/QGIS/QGIS3.ini" "$build" <<'PY'
import sys
from qgis.PyQt.QtCore import QSettings
settings = QSettings(sys.argv[1], QSettings.IniFormat)
settings.setValue("PythonPlugins/catfield_processing", True)
settings.setValue("catfield/build_dir", sys.argv[2])
settings.sync()
sys.exit(0 if settings.status() == QSettings.NoError else 1)
PY
echo "catfield_processing installed in $plugins and enabled; programs from $build"
