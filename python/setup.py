"""Builds the quelmarn package: the extension quelmarn._core (python/src/core.cpp
with pybind11) over libquelmarn's engine, compiled here from the project's own
sources (library/quelmarn.cpp, ntv2/*.cpp, platform/platform_posix.cpp) with
the flags the CMake build gives them. Run from a checkout of the project:

    pip install --no-build-isolation --no-index ./python
"""

import glob
import os
import platform
import re
import shutil
import struct
import sys
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
if os.name != "posix":
    sys.exit("setup.py: the package is built on POSIX systems (platform/platform_posix.cpp)")


def _read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        return f.read()


def _project_version():
    found = re.search(r"project\(quelmarn VERSION ([0-9.]+)", _read("CMakeLists.txt"))
    if not found:
        sys.exit("setup.py: no project(quelmarn VERSION ...) in CMakeLists.txt")
    return found.group(1)


def _engine_flags():
    """The options cmake/exact_math.cmake gives the engine: the exact-math
    ones (every target; the second set on 32-bit x86 only) and the engine's
    own C++ ones. Read from that file, the one place they are set."""
    text = _read("cmake/exact_math.cmake")
    exact = re.findall(r"target_compile_options\(quelmarn_exact_math INTERFACE ([^)]*)\)", text)
    engine = re.search(
        r"target_compile_options\(quelmarn_engine_code INTERFACE\s*"
        r"\$<\$<COMPILE_LANGUAGE:CXX>:([^>]*)>\)", text)
    if len(exact) != 2 or engine is None or "-ffp-contract=off" not in exact[0]:
        sys.exit("setup.py: cmake/exact_math.cmake no longer reads as expected; "
                 "the engine's flags cannot be taken from it")
    flags = exact[0].split()
    machine = platform.machine().lower()
    if struct.calcsize("P") == 4 and re.match(r"^(i[3-6]86|x86)$", machine):
        flags += exact[1].split()
    return flags, engine.group(1).split()


def _root_definitions():
    """add_compile_definitions of the root CMakeLists.txt outside Windows."""
    found = re.search(r"if\(NOT WIN32\)\s*add_compile_definitions\(([^)]*)\)",
                      _read("CMakeLists.txt"))
    return [tuple(d.split("=", 1)) if "=" in d else (d, None)
            for d in (found.group(1).split() if found else [])]


VERSION = _project_version()
EXACT_FLAGS, ENGINE_CXX_FLAGS = _engine_flags()
ENGINE_SOURCES = (["library/quelmarn.cpp"] + sorted(
    os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "ntv2", "*.cpp"))) +
                  ["platform/platform_posix.cpp"])
COMMON_FLAGS = ["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]


class build_engine_ext(build_ext):
    """Compiles the engine's sources with the engine's flags (no exceptions,
    no RTTI, exact math), in parallel, and links them into the extension,
    whose own source is compiled with exceptions and the same exact math."""

    def build_extension(self, ext):
        import pybind11

        # The library's public headers as users include them,
        # <quelmarn/quelmarn.h>, as the CMake build lays them out.
        include = os.path.join(os.path.abspath(self.build_temp), "include")
        os.makedirs(os.path.join(include, "quelmarn"), exist_ok=True)
        for header in ("quelmarn.h", "quelmarn.hpp"):
            shutil.copyfile(os.path.join(ROOT, "library", header),
                            os.path.join(include, "quelmarn", header))
        definitions = _root_definitions() + [("QUELMARN_VERSION_TEXT", f'"{VERSION}"')]
        objects_dir = os.path.join(os.path.abspath(self.build_temp), "engine")

        def compile_one(source):
            return self.compiler.compile(
                [os.path.join(ROOT, source)], output_dir=objects_dir, macros=definitions,
                include_dirs=[ROOT], extra_postargs=COMMON_FLAGS + EXACT_FLAGS + ENGINE_CXX_FLAGS,
                debug=self.debug)

        # The extension is linked again whenever an engine file changes.
        ext.depends = [os.path.join(ROOT, s) for s in ENGINE_SOURCES] + glob.glob(
            os.path.join(ROOT, "library", "*.h")) + glob.glob(os.path.join(ROOT, "ntv2", "*.h")) + [
                os.path.join(ROOT, "platform", "platform.h")]
        jobs = min(len(ENGINE_SOURCES), os.cpu_count() or 1)
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            ext.extra_objects = [o for objs in pool.map(compile_one, ENGINE_SOURCES) for o in objs]
        ext.include_dirs = [include, pybind11.get_include()]
        ext.define_macros = definitions
        ext.extra_compile_args = COMMON_FLAGS + EXACT_FLAGS
        super().build_extension(ext)


setup(
    name="quelmarn",
    version=VERSION,
    description="NAD27 <-> NAD83 datum shifts with NTv2 grids, bit for bit as the quelmarn "
                "module: numpy arrays, threads, pandas, shapely and Dask",
    license="MIT",
    packages=["quelmarn"],
    ext_modules=[Extension("quelmarn._core", ["src/core.cpp"], language="c++",
                           extra_link_args=[f"-Wl,--version-script={HERE}/src/core.map"])],
    cmdclass={"build_ext": build_engine_ext},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
