"""The Dask examples of docs/python.md: dask.array map_blocks on the threaded
scheduler with 4 workers, and on a dask.distributed LocalCluster of 2 worker
processes (loopback only), each giving one thread's bits. The grid reaches
the workers pickled: by its path, or by its bytes."""

import os

import numpy as np
import pytest

import quelmarn
from conftest import same_bits

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("dask.distributed")


def shifted(grid, lon27, lat27):
    """The docs' example: NAD83 (lon, lat) of dask arrays, stacked as (2, n)."""
    def shift_block(lon, lat):
        lon83, lat83, _ = grid.forward(lon, lat)
        return np.stack([lon83, lat83])

    return da.map_blocks(shift_block, lon27, lat27, new_axis=0,
                         chunks=((2,),) + lon27.chunks, dtype=np.float64)


@pytest.fixture(scope="module")
def work(nested):
    path, lon, lat = nested
    one_thread = quelmarn.Grid(path).forward(lon, lat)
    with open(path, "rb") as f:
        grids = {"path": quelmarn.Grid(path), "bytes": quelmarn.Grid(f.read())}
    return grids, lon, lat, one_thread


@pytest.mark.parametrize("opened", ["path", "bytes"])
def test_threaded_scheduler(work, opened):
    grids, lon, lat, (want_lon, want_lat, _) = work
    lon27 = da.from_array(lon, chunks=50_000)
    lat27 = da.from_array(lat, chunks=50_000)
    lon83, lat83 = shifted(grids[opened], lon27, lat27).compute(scheduler="threads",
                                                                 num_workers=4)
    assert same_bits(lon83, want_lon) and same_bits(lat83, want_lat)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
        dashboard_address=None, local_directory=str(tmp_path_factory.mktemp("dask")))
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


@pytest.mark.parametrize("opened", ["path", "bytes"])
def test_local_cluster_of_two_processes(work, client, opened):
    grids, lon, lat, (want_lon, want_lat, _) = work
    # The workers are other processes, with this package.
    where = client.run(lambda: (os.getpid(), quelmarn.__file__))
    assert len(where) == 2
    assert all(pid != os.getpid() and f == quelmarn.__file__ for pid, f in where.values())

    lon27 = da.from_array(lon, chunks=100_000)
    lat27 = da.from_array(lat, chunks=100_000)
    lon83, lat83 = shifted(grids[opened], lon27, lat27).compute()
    assert same_bits(lon83, want_lon) and same_bits(lat83, want_lat)
