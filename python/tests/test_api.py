"""The Grid's interface: what it accepts (numbers, arrays of any shape and
layout, lists, Series, float32 and integers), what it refuses, what it returns,
the statuses and NaN, opening, datums, closing and pickling."""

import json
import os
import pathlib
import pickle
import subprocess

import numpy as np
import pandas as pd
import pytest

import quelmarn
from conftest import same_bits


@pytest.fixture(scope="module")
def points(nested):
    """Nested-fixture points of each kind: 6 converted ones, one outside
    every sub-grid, and invalid ones (NaN, infinite, latitude beyond 90)."""
    path, lon, lat = nested
    _, _, status = quelmarn.Grid(path).forward(lon[:1000], lat[:1000])
    inside = np.flatnonzero(status == quelmarn.CONVERTED)[:6]
    lon = np.concatenate([lon[inside], [10.0, np.nan, -71.0, np.inf, -71.0]])
    lat = np.concatenate([lat[inside], [10.0, 42.0, np.nan, 42.0, 90.5]])
    status = np.array([0] * 6 + [quelmarn.OUTSIDE] + [quelmarn.INVALID] * 4, dtype=np.uint8)
    return lon, lat, status


@pytest.fixture(scope="module")
def grid(nested_grid):
    return nested_grid


@pytest.fixture(scope="module")
def expected(grid, points):
    """Each point converted on its own, through the scalar path."""
    lon, lat, _ = points
    out = [grid.forward(float(x), float(y), keep_unconverted=True) for x, y in zip(lon, lat)]
    return np.array([o[0] for o in out]), np.array([o[1] for o in out]), np.array(
        [o[2] for o in out], dtype=np.uint8)


def test_statuses_and_nan(grid, points):
    lon, lat, status = points
    x, y, s = grid.forward(lon, lat)
    assert s.dtype == np.uint8 and np.array_equal(s, status)
    bad = status != 0
    assert np.all(np.isnan(x[bad])) and np.all(np.isnan(y[bad]))
    assert not np.any(np.isnan(x[~bad]))
    # Kept: the input's own bits, as the module leaves them.
    kx, ky, ks = grid.forward(lon, lat, keep_unconverted=True)
    assert same_bits(kx[bad], lon[bad]) and same_bits(ky[bad], lat[bad])
    assert same_bits(kx[~bad], x[~bad]) and np.array_equal(ks, s)


def test_scalars_give_floats_and_an_int(grid, points, expected):
    lon, lat, status = points
    for i in range(len(lon)):
        for kind in (float, np.float64):
            x, y, s = grid.forward(kind(lon[i]), kind(lat[i]), keep_unconverted=True)
            assert type(x) is float and type(y) is float and type(s) is int
            assert same_bits(x, expected[0][i]) and same_bits(y, expected[1][i])
            assert s == status[i]
    x, y, s = grid.forward(float(lon[-2]), float(lat[-2]))  # invalid: NaN
    assert np.isnan(x) and np.isnan(y) and s == quelmarn.INVALID
    # Integers are degrees too.
    x, y, s = grid.forward(10, 10, keep_unconverted=True)
    assert (x, y, s) == (10.0, 10.0, quelmarn.OUTSIDE)


def test_arrays_as_the_scalar_path(grid, points, expected):
    lon, lat, _ = points
    x, y, s = grid.forward(lon, lat, keep_unconverted=True)
    assert same_bits(x, expected[0]) and same_bits(y, expected[1])
    assert np.array_equal(s, expected[2])


# Layouts and containers that must give the same bits as a plain array.
LAYOUTS = {
    "list": lambda a: list(a),
    "tuple": lambda a: tuple(a),
    "2-D": lambda a: a.reshape(1, -1),
    "3-D": lambda a: np.tile(a, 4).reshape(2, 2, -1),
    "strided": lambda a: np.repeat(a, 3)[::3],
    "reversed": lambda a: a[::-1],
    "fortran": lambda a: np.asfortranarray(np.tile(a, 3).reshape(3, -1).T),
    "read-only": lambda a: np.frombuffer(a.tobytes(), dtype=np.float64),
    "big-endian": lambda a: a.astype(">f8"),
    "nested list": lambda a: [list(a[:5]), list(a[5:10])],
}


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
def test_layouts(grid, points, layout):
    lon, lat, _ = points
    shape_of = LAYOUTS[layout]
    a, b = shape_of(lon), shape_of(lat)
    plain_a, plain_b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    before_a, before_b = np.array(a, copy=True), np.array(b, copy=True)
    x, y, s = grid.forward(a, b, keep_unconverted=True)
    wx, wy, ws = grid.forward(plain_a.ravel(), plain_b.ravel(), keep_unconverted=True)
    assert x.shape == y.shape == s.shape == plain_a.shape
    assert x.dtype == np.float64 and s.dtype == np.uint8 and x.flags.c_contiguous
    assert same_bits(x.ravel(), wx) and same_bits(y.ravel(), wy)
    assert np.array_equal(s.ravel(), ws)
    # New arrays out; the inputs as they were.
    assert same_bits(np.asarray(a, dtype=np.float64), before_a)
    assert same_bits(np.asarray(b, dtype=np.float64), before_b)


@pytest.mark.parametrize("dtype", [np.float32, np.int32, np.int64, np.uint16, object])
def test_other_number_types_are_converted_to_float64(grid, points, dtype):
    lon, lat, _ = points
    a, b = lon[:7].astype(dtype), lat[:7].astype(dtype)
    x, y, s = grid.forward(a, b, keep_unconverted=True)
    wx, wy, ws = grid.forward(a.astype(np.float64), b.astype(np.float64), keep_unconverted=True)
    assert same_bits(x, wx) and same_bits(y, wy) and np.array_equal(s, ws)


@pytest.mark.parametrize("value,error", [
    (np.array([True, False]), TypeError),
    (np.array(["1.5", "2"]), TypeError),
    (np.array([1 + 2j, 3j]), TypeError),
    (np.array(["2020-01-01", "2020-01-02"], dtype="datetime64[D]"), TypeError),
    ([[1.0, 2.0], [3.0]], ValueError),       # ragged
    (np.array(["x", 2.0], dtype=object), ValueError),
])
def test_what_is_no_coordinate(grid, value, error):
    with pytest.raises(error):
        grid.forward(value, value)


@pytest.mark.parametrize("lon,lat", [
    (np.zeros(3), np.zeros(4)),
    (np.zeros((2, 3)), np.zeros((3, 2))),
    (np.zeros(3), 1.0),
    (1.0, np.zeros(1)),
    (np.zeros((1, 3)), np.zeros(3)),
])
def test_mismatched_shapes(grid, lon, lat):
    with pytest.raises(ValueError, match="differ in shape"):
        grid.forward(lon, lat)
    with pytest.raises(ValueError, match="differ in shape"):
        grid.reverse(lon, lat)


@pytest.mark.parametrize("shape", [(0,), (0, 3), (2, 0, 5)])
def test_empty_arrays(grid, shape):
    x, y, s = grid.forward(np.empty(shape), np.empty(shape))
    assert x.shape == y.shape == s.shape == shape
    assert x.dtype == np.float64 and s.dtype == np.uint8
    assert grid.forward([], [])[0].shape == (0,)


def test_zero_dimensional_arrays_stay_arrays(grid, points, expected):
    lon, lat, _ = points
    x, y, s = grid.forward(np.array(lon[0]), np.array(lat[0]))
    assert isinstance(x, np.ndarray) and x.shape == () and s.shape == ()
    assert same_bits(x, expected[0][0])


def test_series(grid, points):
    lon, lat, status = points
    index = pd.Index([f"p{i}" for i in range(len(lon))], name="id")
    frame = pd.DataFrame({"lon27": lon, "lat27": lat}, index=index)
    frame["lon83"], frame["lat83"], frame["status"] = grid.forward(frame["lon27"], frame["lat27"])
    x, y, s = grid.forward(lon, lat)
    assert frame.index.equals(index)
    assert same_bits(frame["lon83"].to_numpy(), x) and same_bits(frame["lat83"].to_numpy(), y)
    assert frame["status"].dtype == np.uint8 and np.array_equal(frame["status"], status)
    lon83, _, _ = grid.forward(frame["lon27"], frame["lat27"])
    assert lon83.name == "lon27" and lon83.index is index
    # A Series beside an array takes the Series' index; two Series must
    # share one.
    assert grid.forward(frame["lon27"], lat)[0].index.equals(index)
    with pytest.raises(ValueError, match="different indexes"):
        grid.forward(frame["lon27"], frame["lat27"].reset_index(drop=True))
    # Float32 columns.
    small = frame[["lon27", "lat27"]].astype(np.float32)
    sx, _, _ = grid.forward(small["lon27"], small["lat27"], keep_unconverted=True)
    wx, _, _ = grid.forward(lon.astype(np.float32), lat.astype(np.float32), keep_unconverted=True)
    assert sx.dtype == np.float64 and same_bits(sx.to_numpy(), wx)
    # pandas' nullable columns: a missing value is NaN, and invalid.
    nullable = frame[["lon27", "lat27"]].astype("Float64")
    nullable.iloc[0, 0] = pd.NA
    nx, ny, ns = grid.forward(nullable["lon27"], nullable["lat27"], keep_unconverted=True)
    wx, wy, ws = grid.forward(np.where(np.arange(lon.size) == 0, np.nan, lon), lat,
                              keep_unconverted=True)
    assert same_bits(nx.to_numpy(), wx) and same_bits(ny.to_numpy(), wy)
    assert ns.iloc[0] == quelmarn.INVALID and np.array_equal(ns.to_numpy(), ws)


# ---- opening ---------------------------------------------------------------------

def grid_bytes(path):
    with open(path, "rb") as f:
        return f.read()


OPENINGS = {
    "str": lambda p: quelmarn.Grid(p),
    "pathlib": lambda p: quelmarn.Grid(pathlib.Path(p)),
    "bytes": lambda p: quelmarn.Grid(grid_bytes(p)),
    "bytearray": lambda p: quelmarn.Grid(bytearray(grid_bytes(p))),
    "memoryview": lambda p: quelmarn.Grid(memoryview(grid_bytes(p))),
    "numpy": lambda p: quelmarn.Grid(np.frombuffer(grid_bytes(p), dtype=np.uint8)),
    "no datums": lambda p: quelmarn.Grid(p, None, None),
    "budget 0": lambda p: quelmarn.Grid(p, node_budget=0),
}


@pytest.mark.parametrize("opening", OPENINGS, ids=list(OPENINGS))
def test_every_opening_gives_the_same_bits(nested, points, expected, opening):
    lon, lat, _ = points
    g = OPENINGS[opening](nested[0])
    x, y, s = g.forward(lon, lat, keep_unconverted=True)
    assert same_bits(x, expected[0]) and same_bits(y, expected[1])
    assert (g.source_datum, g.target_datum, g.subgrid_count) == ("NAD27", "NAD83", 7)


def test_bytes_are_copied_unless_immutable(nested, points, expected):
    lon, lat, _ = points
    data = bytearray(grid_bytes(nested[0]))
    g = quelmarn.Grid(data)
    data[:] = bytes(len(data))  # the caller's buffer changes; the grid's copy does not
    data.extend(b"more")        # nor may it be resized under the grid
    x, y, _ = g.forward(lon, lat, keep_unconverted=True)
    assert same_bits(x, expected[0]) and same_bits(y, expected[1])


def test_a_relative_path_is_made_absolute(nested, monkeypatch):
    directory, name = os.path.split(nested[0])
    monkeypatch.chdir(directory)
    g = quelmarn.Grid(name)
    assert g.source == nested[0]
    monkeypatch.chdir("/")
    assert pickle.loads(pickle.dumps(g)).source == nested[0]


@pytest.mark.parametrize("from_datum,to_datum,code", [
    ("NAD83", "NAD83", 3),   # QUELMARN_E_SOURCE_DATUM
    ("NAD27", "WGS84", 4),   # QUELMARN_E_TARGET_DATUM
    ("nad27", None, 3),      # compared as written
])
def test_other_datums_are_refused(nested, from_datum, to_datum, code):
    for source in (nested[0], grid_bytes(nested[0])):
        with pytest.raises(quelmarn.GridError) as refused:
            quelmarn.Grid(source, from_datum, to_datum)
        assert refused.value.code == code and str(refused.value)


@pytest.mark.parametrize("source,error", [
    (12, TypeError),
    (None, TypeError),
    ("/nonexistent/NTV2_0.GSB", quelmarn.GridError),
    (b"", quelmarn.GridError),
    (b"not a grid file at all, not even close to one", quelmarn.GridError),
])
def test_what_does_not_open(source, error):
    with pytest.raises(error):
        quelmarn.Grid(source)


def test_argument_errors(nested):
    with pytest.raises(TypeError):
        quelmarn.Grid(nested[0], from_datum=27)
    with pytest.raises(TypeError):
        quelmarn.Grid(grid_bytes(nested[0]), node_budget=0)
    with pytest.raises(TypeError):
        quelmarn.Grid(nested[0], name="a name")
    with pytest.raises(ValueError):
        quelmarn.Grid(nested[0] + "\0")


# ---- closing and pickling ----------------------------------------------------------

def test_close(nested):
    with quelmarn.Grid(nested[0]) as g:
        assert not g.closed
        g.forward(-71.0, 42.0)
    assert g.closed
    g.close()  # again: nothing
    for call in (lambda: g.forward(-71.0, 42.0), lambda: g.reverse([1.0], [2.0]),
                 lambda: g.source_datum, lambda: pickle.dumps(g)):
        with pytest.raises(ValueError, match="closed"):
            call()
    assert "closed" in repr(g)


@pytest.mark.parametrize("opening", ["str", "bytes", "no datums", "budget 0"])
def test_pickle_round_trip(nested, points, expected, opening):
    lon, lat, _ = points
    g = pickle.loads(pickle.dumps(OPENINGS[opening](nested[0])))
    x, y, _ = g.forward(lon, lat, keep_unconverted=True)
    assert same_bits(x, expected[0]) and same_bits(y, expected[1])
    original = OPENINGS[opening](nested[0])
    assert repr(g) == repr(original)


def test_a_pickled_path_grid_holds_no_bytes(nested):
    assert len(pickle.dumps(quelmarn.Grid(nested[0]))) < 1000
    assert len(pickle.dumps(quelmarn.Grid(grid_bytes(nested[0])))) > os.path.getsize(nested[0])


# ---- info --------------------------------------------------------------------------

def test_info(nested, request):
    info = quelmarn.Grid(nested[0]).info()
    assert info["file"] == nested[0] and info["size"] == os.path.getsize(nested[0])
    assert info["module"] == {"loads": True, "reason": None}
    assert info["overview"]["SYSTEM_F"] == "NAD27" and info["overview"]["NUM_FILE"] == 7
    if not quelmarn._core.HAVE_DESCRIBE:
        pytest.skip("info() gives the tool's whole document once libquelmarn has "
                    "quelmarn_describe_file")
    tool = request.getfixturevalue("tool")
    printed = subprocess.run([tool, "info", nested[0], "--json"], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    assert info == json.loads(printed)
    named = quelmarn.Grid(grid_bytes(nested[0]), name=nested[0]).info()
    assert named == json.loads(printed)
