"""The Grid: an NTv2 grid file opened once, shared by threads, converting numpy
arrays through libquelmarn's engine with the GIL released."""

import json
import os
import sys

import numpy as np

from . import _core

SOURCE_DATUM = _core.SOURCE_DATUM  # "NAD27"
TARGET_DATUM = _core.TARGET_DATUM  # "NAD83"
CONVERTED = _core.CONVERTED
OUTSIDE = _core.OUTSIDE
INVALID = _core.INVALID

# dtype kinds taken as numbers (float, signed and unsigned integers, and
# objects numpy can make floats of); bool, complex, text and dates are not.
_NUMBER_KINDS = frozenset("fiuO")


class GridError(Exception):
    """A grid file (or bytes) that the engine refuses to load.

    str(error) is the one sentence the tool gives for the file (the
    `module.reason` of `quelmarn info --json`); `code` is libquelmarn's result
    code (QUELMARN_E_*), `source` the path or the name given for the bytes.
    """

    def __init__(self, reason, code, source):
        super().__init__(reason)
        self.reason = reason
        self.code = code
        self.source = source


def _datum(name, argument):
    if name is None:
        return None
    if not isinstance(name, str):
        raise TypeError(f"{argument} must be a str or None, not {type(name).__name__}")
    return name


def _is_scalar(v):
    return isinstance(v, (float, int, np.floating, np.integer)) and not isinstance(
        v, (bool, np.bool_))


def _series_type():
    # pandas is never imported here: a Series can only come from a program
    # that has imported it already.
    pandas = sys.modules.get("pandas")
    return pandas.Series if pandas is not None else None


def _coordinates(v, argument, series):
    """A new C-contiguous float64 array of v's values, in v's shape."""
    if series is not None and isinstance(v, series) and v.dtype.kind in "fiu":
        # pandas' nullable columns (Float64, Int32, ...): a missing value is NaN.
        return np.array(v.to_numpy(dtype=np.float64, na_value=np.nan), order="C", copy=True)
    a = np.asarray(v)
    if a.dtype.kind not in _NUMBER_KINDS:
        raise TypeError(f"{argument} must hold numbers, not {a.dtype}")
    return np.array(a, dtype=np.float64, order="C", copy=True)


def _restore(source, from_datum, to_datum, node_budget, name):
    """Unpickles a Grid: opens the path again, or the bytes it was given."""
    if isinstance(source, bytes):
        return Grid(source, from_datum, to_datum, name=name)
    return Grid(source, from_datum, to_datum, node_budget=node_budget)


class Grid:
    """An NTv2 grid, opened from a file or from the bytes of one.

    Grid(path, from_datum="NAD27", to_datum="NAD83", *, node_budget=None)
    Grid(data, from_datum="NAD27", to_datum="NAD83", *, name="<bytes>")

    `path` is a str or os.PathLike; `data` is bytes or any buffer (bytearray,
    memoryview, a numpy array), whose contents are copied unless it is bytes.
    The file's SYSTEM_F and SYSTEM_T must be `from_datum` and `to_datum`
    (None accepts the file's own). `node_budget` is the most memory, in
    bytes, that the grid keeps of the node records it has read (16 MiB by
    default; results never depend on it). Raises GridError for a refused
    grid.

    One Grid may be used by any number of threads at once: each call takes a
    context of the grid's own for its thread, and array calls release the
    GIL. A Grid pickles by its path (made absolute when opened), or by its
    bytes when opened from memory.
    """

    __slots__ = ("_core", "_source", "_from", "_to", "_budget", "_name", "__weakref__")

    def __init__(self, source, from_datum=_core.SOURCE_DATUM, to_datum=_core.TARGET_DATUM, *,
                 node_budget=None, name=None):
        self._core = None
        self._from = _datum(from_datum, "from_datum")
        self._to = _datum(to_datum, "to_datum")
        if isinstance(source, (str, os.PathLike)):
            if name is not None:
                raise TypeError("name is for a grid opened from bytes; a file is named by its path")
            if node_budget is not None:
                node_budget = int(node_budget)
            path = os.path.abspath(os.fspath(source))
            self._source, self._budget, self._name = path, node_budget, os.fsdecode(path)
            code, core, description, text = _core.open_path(
                os.fsencode(path), self._from, self._to, node_budget)
        else:
            if node_budget is not None:
                raise TypeError("node_budget is for a grid file: bytes are held whole")
            try:
                data = source if type(source) is bytes else bytes(memoryview(source))
            except TypeError:
                raise TypeError("a Grid opens a path (str or os.PathLike) or the bytes of a "
                                f"grid file, not {type(source).__name__}") from None
            self._source, self._budget = data, None
            self._name = "<bytes>" if name is None else str(name)
            code, core, description, text = _core.open_memory(
                data, self._name, self._from, self._to)
        if code != 0:
            raise GridError(_reason(description, text), code, self._name)
        self._core = core

    # ---- conversions ---------------------------------------------------------

    def forward(self, lon, lat, keep_unconverted=False):
        """NAD27 -> NAD83 (the grid's source datum to its target datum).

        lon, lat: degrees (longitude positive east), as numbers, or arrays,
        lists or pandas Series of one shape; converted to float64. Returns
        new (lon, lat, status): float64 arrays of that shape and a uint8
        status (0 converted, 1 outside the grid, 2 invalid: not finite, or a
        latitude beyond 90 degrees); floats and an int for numbers, Series
        with lon's index for Series. A point not converted is NaN, or keeps
        its input with keep_unconverted=True.
        """
        return self._convert(False, lon, lat, keep_unconverted)

    def reverse(self, lon, lat, keep_unconverted=False):
        """NAD83 -> NAD27, by the engine's fixed inversion of the forward
        shift; arguments and results as forward()."""
        return self._convert(True, lon, lat, keep_unconverted)

    def forward_xy(self, x, y, z=None, *, keep_unconverted=False):
        """forward() as shapely.ops.transform calls it: (x, y) or (x, y, z)
        sequences in, the same out (z unchanged), no status.

            shapely.ops.transform(grid.forward_xy, geometry)
        """
        lon, lat, _ = self._convert(False, x, y, keep_unconverted)
        return (lon, lat) if z is None else (lon, lat, z)

    def reverse_xy(self, x, y, z=None, *, keep_unconverted=False):
        """reverse() as shapely.ops.transform calls it; see forward_xy()."""
        lon, lat, _ = self._convert(True, x, y, keep_unconverted)
        return (lon, lat) if z is None else (lon, lat, z)

    def _convert(self, reverse, lon, lat, keep):
        core = self._core
        if core is None:
            raise ValueError("the grid is closed")
        keep = bool(keep)
        if _is_scalar(lon) and _is_scalar(lat):
            return core.point(reverse, float(lon), float(lat), keep)
        series = _series_type()
        index = None
        if series is not None and (isinstance(lon, series) or isinstance(lat, series)):
            index = _common_index(lon, lat, series)
        x = _coordinates(lon, "lon", series)
        y = _coordinates(lat, "lat", series)
        if x.shape != y.shape:
            raise ValueError(f"lon and lat differ in shape: {x.shape} and {y.shape}")
        status = np.empty(x.shape, dtype=np.uint8)
        core.convert(reverse, x, y, status, keep)
        if index is not None:
            return (series(x, index=index, name=getattr(lon, "name", None), copy=False),
                    series(y, index=index, name=getattr(lat, "name", None), copy=False),
                    series(status, index=index, name="status", copy=False))
        return x, y, status

    # ---- the grid itself -----------------------------------------------------

    def info(self):
        """What the grid file holds, as a dict: the document `quelmarn info
        --json` prints for it (file, size, overview, coverage_deg, subgrids,
        module {loads, reason}, warnings). Raises MemoryError when memory is
        too short to make it."""
        if self._core is None:
            raise ValueError("the grid is closed")
        if isinstance(self._source, bytes):
            description = _core.describe_bytes(self._source, self._name, self._from, self._to)
        else:
            description = _core.describe_path(os.fsencode(self._source), self._from, self._to)
        return json.loads(description)

    @property
    def source(self):
        """The absolute path of the file, or the name given for the bytes."""
        return self._name

    @property
    def source_datum(self):
        """The file's SYSTEM_F, as it holds it (at most 8 characters)."""
        return self._names()[0]

    @property
    def target_datum(self):
        """The file's SYSTEM_T."""
        return self._names()[1]

    @property
    def subgrid_count(self):
        """The number of sub-grids the engine read."""
        return self._names()[2]

    def _names(self):
        core = self._core
        if core is None:
            raise ValueError("the grid is closed")
        f, t, count = core.names()
        return f.decode("latin-1"), t.decode("latin-1"), count

    def close(self):
        """Closes the file (or lets go of the bytes) once calls running in
        other threads end; later calls raise ValueError. Closing again does
        nothing."""
        core, self._core = self._core, None
        if core is not None:
            core.close()

    @property
    def closed(self):
        return self._core is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __reduce__(self):
        if self._core is None:
            raise ValueError("a closed grid cannot be pickled")
        return (_restore, (self._source, self._from, self._to, self._budget, self._name))

    def __repr__(self):
        source = repr(self._name) if not isinstance(self._source, bytes) else (
            f"<{len(self._source)} bytes, name={self._name!r}>")
        state = ", closed" if self._core is None else ""
        return (f"quelmarn.Grid({source}, from_datum={self._from!r}, "
                f"to_datum={self._to!r}{state})")


def _reason(description, text):
    """The sentence for a refused grid: the document's module.reason, else
    (memory short in the open, or a file changed since) the code's words."""
    return json.loads(description)["module"]["reason"] or text


def _common_index(lon, lat, series):
    """The index of the Series given; two Series must share one."""
    lon_index = lon.index if isinstance(lon, series) else None
    lat_index = lat.index if isinstance(lat, series) else None
    if lon_index is not None and lat_index is not None:
        if lon_index is not lat_index and not lon_index.equals(lat_index):
            raise ValueError("lon and lat are Series with different indexes")
    return lon_index if lon_index is not None else lat_index
