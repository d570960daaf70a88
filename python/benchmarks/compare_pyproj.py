"""quelmarn's Python package beside pyproj (PROJ's +proj=hgridshift) on the same
NTv2 grid, points and machine, in one run; prints a Markdown table.

    /usr/bin/python3 python/benchmarks/compare_pyproj.py [--grid FILE] [--box W S E N]

Without --grid the shared Canadian test grid is used, its datums set to NAD27
and NAD83 by build/linux's python_fixture_grids (build the tree first). The
package is the build tree's (build/linux/python) unless --installed is given.
Each figure is the best of --repeats runs, after one run to warm up. Rates
are millions of points per second; the single-point figures microseconds per
call.
"""

import argparse
import os
import pathlib
import platform
import subprocess
import sys
import tempfile
import threading
import time
import timeit

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "linux"

# The Canadian grid's coverage (40.4..83.6 N, 141.6..44.4 W), in degrees east.
CANADA = (-141.6, 40.4, -44.4, 83.6)


def best(run, repeats):
    run()
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        run()
        times.append(time.perf_counter() - t)
    return min(times)


def in_threads(count, work):
    """Runs work(i) in `count` threads at once; returns the seconds taken."""
    start = threading.Barrier(count + 1)
    threads = [threading.Thread(target=lambda i=i: (start.wait(), work(i))) for i in range(count)]
    for t in threads:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - t0


def workloads(box, n, rng):
    west, south, east, north = box
    random = (rng.uniform(west, east, n), rng.uniform(south, north, n))
    # A track: points 30 m apart (about 2.7e-4 degrees) along a line across
    # the south-east of the box.
    lon0, lat0 = west + 0.6 * (east - west), south + 0.1 * (north - south)
    step = 2.7e-4 * np.arange(n) / np.sqrt(2)
    track = (lon0 + step % (0.3 * (east - west)), lat0 + step % (0.3 * (north - south)))
    return {"random over the coverage": random, "track, 30 m apart": track}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grid", help="an NTv2 file shifting NAD27 to NAD83")
    parser.add_argument("--box", nargs=4, type=float, metavar=("W", "S", "E", "N"),
                        default=CANADA, help="where random points lie, degrees east and north")
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--dask-points", type=int, default=10_000_000)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--installed", action="store_true",
                        help="the installed quelmarn, not build/linux's")
    args = parser.parse_args()

    if not args.installed:
        sys.path.insert(0, str(BUILD / "python"))
    import pyproj
    from pyproj.enums import TransformDirection

    import quelmarn

    with tempfile.TemporaryDirectory() as scratch:
        grid_file = args.grid
        if grid_file is None:
            done = subprocess.run([str(BUILD / "python" / "python_fixture_grids"), "real", scratch],
                                  stdout=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.exit(f"no grid: {done.stdout.strip()} (or give --grid FILE)")
            grid_file = done.stdout.strip()
        grid = quelmarn.Grid(grid_file)
        proj = pyproj.Transformer.from_pipeline(f"+proj=hgridshift +grids={grid_file}")
        inverse = TransformDirection.INVERSE
        rows = []

        def row(what, ours, theirs, unit="Mpts/s"):
            better = ours / theirs if unit == "Mpts/s" else theirs / ours
            rows.append((what, ours, theirs, better, unit))

        rng = np.random.default_rng(20260522)
        n = args.points
        for name, (lon, lat) in workloads(args.box, n, rng).items():
            lon83, lat83, status = grid.forward(lon, lat)
            converted = np.mean(status == quelmarn.CONVERTED)
            label = f"{n:,} points, {name} ({converted:.0%} inside), 1 thread"
            row(f"{label}, forward", n / best(lambda: grid.forward(lon, lat), args.repeats) / 1e6,
                n / best(lambda: proj.transform(lon, lat), args.repeats) / 1e6)
            row(f"{label}, reverse",
                n / best(lambda: grid.reverse(lon83, lat83), args.repeats) / 1e6,
                n / best(lambda: proj.transform(lon83, lat83, direction=inverse),
                         args.repeats) / 1e6)
            if name.startswith("random"):
                random_points = lon, lat
                one_thread = rows[-2][1]

        # Where the time of one thread goes: the same points through a Grid
        # opened from the file's bytes (nodes read in place), and through
        # libquelmarn's quelmarn_forward alone (one call, no copy, no NaN).
        lon, lat = random_points
        with open(grid_file, "rb") as f:
            from_bytes = quelmarn.Grid(f.read())
        notes = [f"the same random points through a Grid opened from bytes, forward: "
                 f"{n / best(lambda: from_bytes.forward(lon, lat), args.repeats) / 1e6:.1f} Mpts/s"]
        alone = library_alone(grid_file, lon, lat, args.repeats)
        if alone is not None:
            notes.append("the same through libquelmarn's quelmarn_forward alone: "
                         f"{alone:.1f} Mpts/s")

        # Threads sharing one Grid (one Transformer): each converts its own
        # copy of the points, so the rate is threads * n / time.
        lon, lat = random_points
        k = args.threads
        ours = min(in_threads(k, lambda i: grid.forward(lon, lat)) for _ in range(args.repeats))
        theirs = min(in_threads(k, lambda i: proj.transform(lon, lat)) for _ in range(args.repeats))
        row(f"{k} threads sharing one Grid, {n:,} random points each, forward",
            k * n / ours / 1e6, k * n / theirs / 1e6)
        scaling = k * n / ours / 1e6 / one_thread

        # Dask: map_blocks on the threaded scheduler, the same chunks and
        # workers for both.
        import dask.array as da
        m = args.dask_points
        big_lon, big_lat = (np.resize(v, m) for v in random_points)
        dlon = da.from_array(big_lon, chunks=m // 10)
        dlat = da.from_array(big_lat, chunks=m // 10)

        def ours_block(x, y):
            return np.stack(grid.forward(x, y)[:2])

        def theirs_block(x, y):
            return np.stack(proj.transform(x, y))

        def dask_rate(block):
            graph = da.map_blocks(block, dlon, dlat, new_axis=0, chunks=((2,),) + dlon.chunks,
                                  dtype=np.float64)
            return m / best(lambda: graph.compute(scheduler="threads", num_workers=k),
                            args.repeats) / 1e6

        row(f"Dask map_blocks, {k} thread workers, {m:,} random points in 10 blocks, forward",
            dask_rate(ours_block), dask_rate(theirs_block))

        # One point per call.
        calls = 200_000

        def per_call(f):
            return min(timeit.repeat(f, number=calls, repeat=args.repeats)) / calls * 1e6

        x, y = float(lon[0]), float(lat[0])
        row("one point per call, Python floats", per_call(lambda: grid.forward(x, y)),
            per_call(lambda: proj.transform(x, y)), unit="us/call")
        ax, ay = lon[:1].copy(), lat[:1].copy()
        row("one point per call, 1-element arrays", per_call(lambda: grid.forward(ax, ay)),
            per_call(lambda: proj.transform(ax, ay)), unit="us/call")

    print(f"quelmarn {quelmarn.__version__} ({pathlib.Path(quelmarn.__file__).parent}), "
          f"pyproj {pyproj.__version__} with PROJ {pyproj.proj_version_str}, "
          f"numpy {np.__version__}, Python {platform.python_version()}")
    print(f"grid {grid_file}; machine: {cpu_name()}, {os.cpu_count()} cores\n")
    print("| workload | quelmarn | pyproj | speed-up over pyproj |")
    print("|---|---:|---:|---:|")
    for what, ours, theirs, better, unit in rows:
        print(f"| {what} | {ours:.1f} {unit} | {theirs:.1f} {unit} | {better:.2f}x |"
              if unit == "Mpts/s" else
              f"| {what} | {ours:.2f} {unit} | {theirs:.2f} {unit} | {better:.2f}x |")
    print(f"\n{k} threads against quelmarn's one thread (random points): {scaling:.2f}x")
    for note in notes:
        print(note)


def library_alone(grid_file, lon, lat, repeats):
    """Millions of points a second of one quelmarn_forward call on copies of
    lon, lat (the copies made outside the time), through ctypes; None without
    build/linux's libquelmarn."""
    import ctypes
    import quelmarn
    path = BUILD / "library" / "libquelmarn.so.0"
    if not path.exists():
        return None
    lib = ctypes.CDLL(str(path))
    lib.quelmarn_context_new.restype = ctypes.c_void_p
    lib.quelmarn_context_new.argtypes = [ctypes.c_void_p]
    lib.quelmarn_context_free.argtypes = [ctypes.c_void_p]
    lib.quelmarn_grid_close.argtypes = [ctypes.c_void_p]
    lib.quelmarn_forward.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                     ctypes.c_void_p, ctypes.c_void_p]
    grid = ctypes.c_void_p()
    if lib.quelmarn_grid_open(os.fsencode(grid_file), quelmarn.SOURCE_DATUM.encode(),
                              quelmarn.TARGET_DATUM.encode(), ctypes.byref(grid)):
        return None
    ctx = lib.quelmarn_context_new(grid)
    status = np.empty(lon.size, dtype=np.uint8)
    times = []
    for _ in range(repeats + 1):
        x, y = lon.copy(), lat.copy()
        t = time.perf_counter()
        lib.quelmarn_forward(ctx, x.size, x.ctypes.data, y.ctypes.data, status.ctypes.data)
        times.append(time.perf_counter() - t)
    lib.quelmarn_context_free(ctx)
    lib.quelmarn_grid_close(grid)
    return lon.size / min(times[1:]) / 1e6


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


if __name__ == "__main__":
    main()
