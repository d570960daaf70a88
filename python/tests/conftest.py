"""What the Python tests share: the package under test, the grids they read and
the module loaded as a host loads it.

The package is the build tree's when QUELMARN_PYTHON_PATH names its directory
(CTest sets it), else the installed one. The programs and the module come from
the environment (CTest sets QUELMARN_MODULE, QUELMARN_TOOL,
QUELMARN_FIXTURE_GRIDS), else from build/linux.
"""

import contextlib
import ctypes
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "linux"

_build_tree = os.environ.get("QUELMARN_PYTHON_PATH")
if _build_tree:
    sys.path.insert(0, _build_tree)
    # Processes the tests start (Dask's workers) import the same package.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in (_build_tree, os.environ.get("PYTHONPATH")) if p)

import quelmarn  # noqa: E402

_under_test = pathlib.Path(quelmarn.__file__).resolve().parent
if _build_tree:
    assert _under_test.parent == pathlib.Path(_build_tree).resolve(), (
        f"QUELMARN_PYTHON_PATH is {_build_tree}, but quelmarn comes from {_under_test}")
else:
    assert _under_test != ROOT / "python" / "quelmarn", (
        "quelmarn comes from the source tree, which has no extension: run the tests from "
        "another directory, or set QUELMARN_PYTHON_PATH to the build tree's python/")


def pytest_configure(config):
    # Debian's distributed 2022.12 with its tornado warns of this at each
    # cluster's start; it is theirs, not ours.
    config.addinivalue_line("filterwarnings",
                            "ignore:make_current is deprecated:DeprecationWarning")


def pytest_report_header(config):
    return (f"quelmarn {quelmarn.__version__} from {_under_test}; "
            f"describe in the library: {quelmarn._core.HAVE_DESCRIBE}")


def program(variable, relative):
    """A program of the build tree, or a skip saying how to build it."""
    path = os.environ.get(variable) or str(BUILD / relative)
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} is not built ({variable}); build build/linux first")
    return path


# ---- grids ----------------------------------------------------------------------

@pytest.fixture(scope="session")
def nested(tmp_path_factory):
    """The nested fixture of testkit (7 sub-grids on 3 levels, shared bounds)
    as DIR/NTV2_0.GSB, with 1,000,000 points of its stream, mostly on and
    around its node lines and bounds: (path, lon, lat)."""
    directory = tmp_path_factory.mktemp("nested")
    subprocess.run([program("QUELMARN_FIXTURE_GRIDS", "python/python_fixture_grids"), "nested",
                    str(directory), "1000000"], check=True, stdout=subprocess.DEVNULL)
    points = np.fromfile(directory / "points.f64", dtype=np.float64).reshape(-1, 2)
    return str(directory / "NTV2_0.GSB"), points[:, 0].copy(), points[:, 1].copy()


@pytest.fixture(scope="session")
def nested_grid(nested):
    return quelmarn.Grid(nested[0])


@pytest.fixture(scope="session")
def real_grid_path(tmp_path_factory):
    """The shared real Canadian grid with its datums set to NAD27 and NAD83,
    as DIR/NTV2_0.GSB; a skip naming what is missing without it."""
    directory = tmp_path_factory.mktemp("real")
    done = subprocess.run([program("QUELMARN_FIXTURE_GRIDS", "python/python_fixture_grids"),
                           "real", str(directory)], stdout=subprocess.PIPE, text=True)
    if done.returncode == 77:
        pytest.skip(done.stdout.strip())
    done.check_returncode()
    return done.stdout.strip()


# ---- the module, as a host loads it ---------------------------------------------

class Module:
    """quelmarn.so loaded with dlopen (ctypes), its grid from ZERNDATUM."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        handle_p = ctypes.POINTER(ctypes.c_void_p)
        double_p = ctypes.POINTER(ctypes.c_double)
        self.lib.dyn_nad_init.argtypes = [handle_p]
        for name in ("dyn_nad_forward", "dyn_nad_reverse"):
            getattr(self.lib, name).argtypes = [ctypes.c_void_p, double_p, double_p]
        self.lib.dyn_nad_close.argtypes = [ctypes.c_void_p]

    @contextlib.contextmanager
    def grid(self, grid_file):
        """The module's grid, from the directory of `grid_file`, which must be
        named NTV2_0.GSB; the last close lets the next grid be another."""
        directory, name = os.path.split(grid_file)
        assert name == "NTV2_0.GSB"
        saved = os.environ.get("ZERNDATUM")
        os.environ["ZERNDATUM"] = directory
        handle = ctypes.c_void_p()
        try:
            refused = f"the module refuses {grid_file}"
            assert self.lib.dyn_nad_init(ctypes.byref(handle)) == 1, refused
            yield ModuleGrid(self.lib, handle)
        finally:
            if handle:
                self.lib.dyn_nad_close(handle)
            if saved is None:
                del os.environ["ZERNDATUM"]
            else:
                os.environ["ZERNDATUM"] = saved


class ModuleGrid:
    def __init__(self, lib, handle):
        self.lib, self.handle = lib, handle

    def shift(self, reverse, lon, lat):
        """Copies of lon, lat, each point passed to the module one by one, as
        a host does: a point it cannot shift is left as it was."""
        x = np.array(lon, dtype=np.float64)
        y = np.array(lat, dtype=np.float64)
        xs = (ctypes.c_double * x.size).from_buffer(x)
        ys = (ctypes.c_double * y.size).from_buffer(y)
        call = self.lib.dyn_nad_reverse if reverse else self.lib.dyn_nad_forward
        call.argtypes = None  # byref with an offset is passed as it is
        h = self.handle
        for i in range(x.size):
            call(h, ctypes.byref(xs, 8 * i), ctypes.byref(ys, 8 * i))
        return x, y


@pytest.fixture(scope="session")
def module():
    return Module(program("QUELMARN_MODULE", "plugin/quelmarn.so"))


@pytest.fixture(scope="session")
def tool():
    return program("QUELMARN_TOOL", "tools/quelmarn")


def same_bits(a, b):
    """The two float64 arrays hold the same doubles, byte for byte."""
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and a.tobytes() == b.tobytes()


# ---- skips, for scripts/test.sh's summary ----------------------------------------

def pytest_runtest_logreport(report):
    """Notes each skipped test in $QUELMARN_SKIP_LOG (scripts/lib.sh's format:
    remedy, what, suite), with the shared grid as the remedy where that is why."""
    log = os.environ.get("QUELMARN_SKIP_LOG")
    if not log or not report.skipped:
        return
    reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
    remedy = "grid" if "ntv2_0_downsampled.gsb" in reason else reason.replace("\t", " ")
    with open(log, "a", encoding="utf-8") as f:
        f.write(f"{remedy}\t{report.nodeid}\tthe Python tests\n")
