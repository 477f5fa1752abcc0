# Builds the package's extension with CMake from the repository around this folder; nothing is downloaded.
# SPDX-License-Identifier: MIT
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        output = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DCATFIELD_PYTHON=ON",
            "-DCATFIELD_BUILD_TESTS=OFF",
            "-DCATFIELD_BUILD_BENCHMARKS=OFF",
            # One process per run here: the ranks of an MPI launcher are the program's.
            "-DCATFIELD_MPI=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DCATFIELD_PYTHON_OUTPUT_DIRECTORY={output}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        subprocess.run(["cmake", "--build", str(build), "--target", "_catfield", "-j", jobs], check=True)


setup(ext_modules=[Extension("catfield._catfield", sources=[])], cmdclass={"build_ext": CMakeBuild})
