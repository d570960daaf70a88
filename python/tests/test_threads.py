"""One Grid shared by threads: 8 threads converting at once, both ways, give
one thread's bits; array calls release the GIL; a close while others convert
lets their calls end."""

import threading

import numpy as np
import pytest

import quelmarn
from conftest import same_bits

THREADS = 8


def run_together(count, work):
    """Runs work(i) in `count` threads started at once; returns the results,
    re-raising the first error."""
    start = threading.Barrier(count)
    results, errors = [None] * count, []

    def body(i):
        try:
            start.wait()
            results[i] = work(i)
        except BaseException as e:  # noqa: B902 - handed to the main thread
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


@pytest.mark.parametrize("opened", ["path", "bytes"])
def test_eight_threads_share_one_grid(nested, opened):
    path, lon, lat = nested
    with open(path, "rb") as f:
        grid = quelmarn.Grid(path) if opened == "path" else quelmarn.Grid(f.read())
    # One thread's results for every point, both ways.
    alone = {False: grid.forward(lon, lat, keep_unconverted=True)}
    alone[True] = grid.reverse(alone[False][0], alone[False][1], keep_unconverted=True)

    # Each thread takes its own slices of the points, in small and large
    # calls, forward and reverse alternately, so that threads in both
    # directions and on every sub-grid overlap.
    bounds = np.linspace(0, lon.size, 4 * THREADS + 1).astype(int)

    def work(i):
        out = []
        for round_ in range(3):
            for part in range(i, 4 * THREADS, THREADS):
                a, b = bounds[part], bounds[part + 1]
                reverse = (part + round_) % 2 == 1
                if reverse:
                    src = alone[False][0][a:b], alone[False][1][a:b]
                else:
                    src = lon[a:b], lat[a:b]
                call = grid.reverse if reverse else grid.forward
                step = 1000 if round_ == 1 else b - a  # many small calls, or one large
                for c in range(a, b, step):
                    x, y, s = call(src[0][c - a:c - a + step], src[1][c - a:c - a + step],
                                   keep_unconverted=True)
                    out.append((reverse, c, x, y, s))
        return out

    for results in run_together(THREADS, work):
        for reverse, c, x, y, s in results:
            wx, wy, ws = (v[c:c + x.size] for v in alone[reverse])
            assert same_bits(x, wx) and same_bits(y, wy) and np.array_equal(s, ws)


def test_array_calls_release_the_gil(nested_grid):
    # While one thread is inside an array call, this thread runs Python and
    # sees the output partly written: the first points converted, the last
    # not yet. Holding the GIL, the call would end before this thread ran.
    core = nested_grid._core
    for size in (4_000_000, 16_000_000, 64_000_000):
        lon = np.full(size, -71.0)
        lat = np.full(size, 42.0)
        status = np.empty(size, dtype=np.uint8)
        started = threading.Event()

        def convert():
            started.set()
            core.convert(False, lon, lat, status, True)

        t = threading.Thread(target=convert)
        t.start()
        started.wait()
        while lon[0] == -71.0 and t.is_alive():
            pass
        seen_partly = lon[0] != -71.0 and lon[-1] == -71.0
        t.join()
        assert lon[-1] != -71.0  # the call converts the whole array
        if seen_partly:
            return
    pytest.fail("the conversion never ran while this thread did: is the GIL released?")


def test_close_while_threads_convert(nested):
    path, lon, lat = nested
    grid = quelmarn.Grid(path)
    alone = grid.forward(lon, lat, keep_unconverted=True)
    closing = threading.Event()

    def work(i):
        if i == 0:
            closing.wait()
            grid.close()
            return None
        done = []
        try:
            for k in range(40):
                if k == 2:
                    closing.set()
                done.append(grid.forward(lon, lat, keep_unconverted=True))
        except ValueError as e:
            assert "closed" in str(e)
        return done

    for done in run_together(4, work)[1:]:
        for x, y, s in done:  # every call that ran gave the right bits
            assert same_bits(x, alone[0]) and same_bits(y, alone[1])
    assert grid.closed
