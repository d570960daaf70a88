"""shapely.ops.transform with grid.forward_xy and grid.reverse_xy: every kind
of geometry, with and without z, the same bits as the arrays' conversion."""

import functools

import numpy as np
import pytest
from shapely import wkt
from shapely.geometry import mapping
from shapely.ops import transform

import quelmarn
from conftest import same_bits

GEOMETRIES = {
    "point": "POINT (-71.3 41.6)",
    "point z": "POINT Z (-71.3 41.6 12.5)",
    "line": "LINESTRING (-73.9 40.2, -72.5 41.1, -71.2 42.4, -70.4 42.9)",
    "ring": "LINEARRING (-72 41, -71 41, -71 42, -72 42, -72 41)",
    "polygon with a hole": "POLYGON ((-73.5 40.5, -70.5 40.5, -70.5 42.8, -73.5 42.8, -73.5 40.5),"
                           " (-72.5 41.5, -71.5 41.5, -71.5 42.5, -72.5 41.5))",
    "multipolygon z": "MULTIPOLYGON Z (((-73 41 1, -72 41 2, -72 42 3, -73 41 1)),"
                      " ((-71 42 4, -70.5 42 5, -70.5 42.5 6, -71 42 4)))",
    "collection": "GEOMETRYCOLLECTION (POINT (-71.3 41.6), LINESTRING (-72 41, -71 42))",
}


def coordinates(geometry):
    """Every coordinate of the geometry in order, as an (n, 2 or 3) array."""
    def walk(c):
        if isinstance(c, (int, float)):
            return None
        if c and isinstance(c[0], (int, float)):
            return [tuple(c)]
        return [p for part in c for p in (walk(part) or [])]
    m = mapping(geometry)
    parts = m["geometries"] if m["type"] == "GeometryCollection" else [m]
    return np.array([p for part in parts for p in walk(part["coordinates"])])


@pytest.mark.parametrize("name", GEOMETRIES, ids=list(GEOMETRIES))
@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "reverse"])
def test_transform(nested_grid, name, reverse):
    geometry = wkt.loads(GEOMETRIES[name])
    shift = nested_grid.reverse_xy if reverse else nested_grid.forward_xy
    moved = transform(shift, geometry)
    assert moved.geom_type == geometry.geom_type
    before, after = coordinates(geometry), coordinates(moved)
    convert = nested_grid.reverse if reverse else nested_grid.forward
    x, y, status = convert(before[:, 0], before[:, 1])
    assert np.all(status == quelmarn.CONVERTED)
    assert same_bits(after[:, 0], x) and same_bits(after[:, 1], y)
    if before.shape[1] == 3:
        assert same_bits(after[:, 2], before[:, 2])  # heights unchanged


def test_points_outside_are_nan_or_kept(nested_grid):
    line = wkt.loads("LINESTRING (-71.3 41.6, 10 10)")
    assert np.isnan(coordinates(transform(nested_grid.forward_xy, line))[1]).all()
    kept = transform(functools.partial(nested_grid.forward_xy, keep_unconverted=True), line)
    assert same_bits(coordinates(kept)[1], [10.0, 10.0])
