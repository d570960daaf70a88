"""Every point's bits are the module's: 1,000,000 points both ways on the real
Canadian grid (uniform over and around its coverage) and on the nested fixture
(on and around node lines and the bounds of nested and neighbouring
sub-grids), through a Grid opened from the file and from its bytes."""

import numpy as np
import pytest

import quelmarn
from conftest import same_bits

COUNT = 1_000_000


def real_points():
    # Beyond the grid's coverage (40.4..83.6 N, 141.6..44.4 W) on every side.
    rng = np.random.default_rng(20260522)
    return rng.uniform(-146.0, -40.0, COUNT), rng.uniform(37.0, 86.0, COUNT)


@pytest.fixture(scope="module", params=["real", "nested"])
def case(request, module):
    """The grid file, NAD27 points, the module's NAD83 points for them (each
    left as it was where the module does not convert it), and the module's
    NAD27 points for those."""
    if request.param == "real":
        path = request.getfixturevalue("real_grid_path")
        lon, lat = real_points()
    else:
        path, lon, lat = request.getfixturevalue("nested")
    with module.grid(path) as grid:
        lon83, lat83 = grid.shift(False, lon, lat)
        lon27, lat27 = grid.shift(True, lon83, lat83)
    return {"path": path, False: ((lon, lat), (lon83, lat83)),
            True: ((lon83, lat83), (lon27, lat27))}


@pytest.mark.parametrize("opened", ["path", "bytes"])
@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "reverse"])
def test_the_module_bits(case, opened, reverse):
    path = case["path"]
    (lon, lat), (want_lon, want_lat) = case[reverse]
    with open(path, "rb") as f:
        grid = quelmarn.Grid(path) if opened == "path" else quelmarn.Grid(f.read())
    convert = grid.reverse if reverse else grid.forward

    kept_lon, kept_lat, status = convert(lon, lat, keep_unconverted=True)
    assert same_bits(kept_lon, want_lon) and same_bits(kept_lat, want_lat)

    # Statuses: a point the module moved was converted; one not converted is
    # left by the module as it was, and NaN by default.
    moved = (want_lon.view(np.uint64) != lon.view(np.uint64)) | (
        want_lat.view(np.uint64) != lat.view(np.uint64))
    assert not np.any(moved & (status != quelmarn.CONVERTED))
    assert np.all(np.isin(status, [quelmarn.CONVERTED, quelmarn.OUTSIDE, quelmarn.INVALID]))
    assert 0.5 < np.mean(status == quelmarn.CONVERTED) < 1.0  # both kinds are exercised

    nan_lon, nan_lat, nan_status = convert(lon, lat)
    assert np.array_equal(nan_status, status)
    unconverted = status != quelmarn.CONVERTED
    assert np.all(np.isnan(nan_lon[unconverted]) & np.isnan(nan_lat[unconverted]))
    assert same_bits(nan_lon[~unconverted], want_lon[~unconverted])
    assert same_bits(nan_lat[~unconverted], want_lat[~unconverted])
