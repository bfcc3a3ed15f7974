"""Builds the extension vizir._vizir with the project's CMake build (target vizir_python).

Environment: VIZIR_BUILD_JOBS (default: the CPU count, at most 6), CMAKE_ARGS (extra
configure arguments, split on spaces).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake",
            "-S", str(ROOT),
            "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVIZIR_PYTHON=ON",
            "-DVIZIR_BUILD_TESTS=OFF",
            "-DVIZIR_BUILD_CLI=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ] + os.environ.get("CMAKE_ARGS", "").split()
        jobs = os.environ.get("VIZIR_BUILD_JOBS", str(min(os.cpu_count() or 1, 6)))
        subprocess.run(configure, check=True)
        subprocess.run(
            ["cmake", "--build", str(build_dir), "--target", "vizir_python", "-j", jobs],
            check=True,
        )
        built = sorted((build_dir / "python" / "vizir").glob("_vizir*.so"))
        if not built:
            raise RuntimeError(f"the CMake build made no _vizir module in {build_dir}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[CMakeExtension("vizir._vizir")], cmdclass={"build_ext": CMakeBuild})
