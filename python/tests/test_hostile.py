"""The hostile-file table (testkit/hostile_grids.cpp): each malformed variant
of a small nested grid, opened through its path and through its bytes, is
refused with the tool's reason, or loads, gives the tool's document as its
info() and converts the table's probes as the table says, with the module's
bits. Files that are no NTv2 file are refused with the tool's one line."""

import shutil
import subprocess

import numpy as np
import pytest

import quelmarn
from conftest import program, same_bits, tool_info


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    directory = tmp_path_factory.mktemp("hostile")
    subprocess.run([program("QUELMARN_FIXTURE_GRIDS", "python/python_fixture_grids"), "hostile",
                    str(directory)], check=True, stdout=subprocess.DEVNULL)
    cases = {}
    for line in (directory / "cases.tsv").read_text().splitlines():
        name, loads, converts = line.split("\t")
        cases[name] = (str(directory / f"{name}.gsb"), loads == "1",
                       [c == "1" for c in converts])
    probes = [line.split("\t") for line in (directory / "probes.tsv").read_text().splitlines()]
    lon = np.array([float(p[1]) for p in probes])
    lat = np.array([float(p[2]) for p in probes])
    return cases, lon, lat


def case_names():
    # The names, for the test ids, from the same program; none when it is
    # not built (the table fixture then skips, saying so).
    import os
    import tempfile
    from conftest import BUILD
    writer = os.environ.get("QUELMARN_FIXTURE_GRIDS") or str(BUILD / "python/python_fixture_grids")
    if not os.access(writer, os.X_OK):
        return ["table"]
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([writer, "hostile", directory], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(directory, "cases.tsv")) as f:
            return [line.split("\t")[0] for line in f]


@pytest.mark.parametrize("name", case_names())
def test_case(table, module, tool, tmp_path, name):
    cases, lon, lat = table
    if name not in cases:
        pytest.fail(f"no case {name} in the table")
    path, loads, converts = cases[name]
    with open(path, "rb") as f:
        data = f.read()
    document = tool_info(tool, path)
    assert document["module"]["loads"] == loads  # the tool and the table agree

    if not loads:
        errors = []
        for source, kwargs in ((path, {}), (data, {"name": path})):
            with pytest.raises(quelmarn.GridError) as refused:
                quelmarn.Grid(source, **kwargs)
            errors.append(refused.value)
        by_path, by_bytes = errors
        assert by_path.code == by_bytes.code != 0
        assert by_path.source == path and by_bytes.source == path
        assert str(by_path) == str(by_bytes) == document["module"]["reason"]
        return

    # Loaded: the tool's document (warnings and all), and the table's outcome
    # per probe, both ways, with the module's bits.
    grid_file = tmp_path / "NTV2_0.GSB"
    shutil.copyfile(path, grid_file)
    with module.grid(str(grid_file)) as host:
        want = {reverse: host.shift(reverse, lon, lat) for reverse in (False, True)}
    for grid in (quelmarn.Grid(path), quelmarn.Grid(data, name=path)):
        assert grid.info() == document
        for reverse in (False, True):
            convert = grid.reverse if reverse else grid.forward
            x, y, status = convert(lon, lat, keep_unconverted=True)
            assert list(status == quelmarn.CONVERTED) == converts
            assert same_bits(x, want[reverse][0]) and same_bits(y, want[reverse][1])


# Files that are no NTv2 file at all, for which the tool has no document but
# one line saying what they are.
NOT_NTV2 = {
    "text": b"these are not the grid you are looking for\n",
    "binary": b"\x89PNG\r\n\x1a\n" + bytes(range(256)),
}


@pytest.mark.parametrize("kind", NOT_NTV2)
def test_no_ntv2_file(tool, tmp_path, kind):
    path = str(tmp_path / f"{kind}.gsb")
    with open(path, "wb") as f:
        f.write(NOT_NTV2[kind])
    said = tool_info(tool, path)["module"]["reason"]
    for source, kwargs in ((path, {}), (NOT_NTV2[kind], {"name": path})):
        with pytest.raises(quelmarn.GridError) as refused:
            quelmarn.Grid(source, **kwargs)
        assert str(refused.value) == said and refused.value.code == 12  # QUELMARN_E_NOT_NTV2
