"""quelmarn: NAD27 <-> NAD83 datum shifts with NTv2 grid files, bit for bit
as the quelmarn host module shifts them.

    import quelmarn
    grid = quelmarn.Grid("NTV2_0.GSB")               # NAD27 -> NAD83 by default
    lon83, lat83, status = grid.forward(lon27, lat27)
    lon27, lat27, status = grid.reverse(lon83, lat83)

Points are degrees, longitude positive east. Statuses: CONVERTED (0),
OUTSIDE (1, no sub-grid covers the point), INVALID (2, not finite, or a
latitude beyond 90 degrees).
"""

# The package is versioned with the library it is built over.
from ._core import LIBRARY_VERSION as __version__
from ._grid import CONVERTED, INVALID, OUTSIDE, SOURCE_DATUM, TARGET_DATUM, Grid, GridError

__all__ = [
    "Grid", "GridError", "CONVERTED", "OUTSIDE", "INVALID", "SOURCE_DATUM", "TARGET_DATUM",
    "__version__",
]
