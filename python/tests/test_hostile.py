"""The hostile-file table (testkit/hostile_grids.cpp): each malformed variant
of a small nested grid, opened through its path and through its bytes, is
refused with the tool's reason, or loads and converts the table's probes as
the table says, with the module's bits."""

import json
import shutil
import subprocess

import numpy as np
import pytest

import quelmarn
from conftest import program, same_bits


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


def the_tools_reason(tool, path):
    printed = subprocess.run([tool, "info", path, "--json"], stdout=subprocess.PIPE,
                             text=True).stdout
    return json.loads(printed)["module"]


@pytest.mark.parametrize("name", case_names())
def test_case(table, module, tool, tmp_path, name):
    cases, lon, lat = table
    if name not in cases:
        pytest.fail(f"no case {name} in the table")
    path, loads, converts = cases[name]
    with open(path, "rb") as f:
        data = f.read()
    said = the_tools_reason(tool, path)
    assert said["loads"] == loads  # the tool and the table agree

    if not loads:
        errors = []
        for source, kwargs in ((path, {}), (data, {"name": path})):
            with pytest.raises(quelmarn.GridError) as refused:
                quelmarn.Grid(source, **kwargs)
            errors.append(refused.value)
        by_path, by_bytes = errors
        assert by_path.code == by_bytes.code != 0
        assert by_path.source == path and by_bytes.source == path
        if quelmarn._core.HAVE_DESCRIBE:
            assert str(by_path) == said["reason"]
            assert str(by_bytes) == said["reason"]
        else:
            # TODO(describe): until libquelmarn describes files, the reason is
            # the result code's words.
            assert str(by_path) == str(by_bytes) == quelmarn._core.error_text(by_path.code)
        return

    # Loaded: the table's outcome per probe, both ways, with the module's bits.
    grid_file = tmp_path / "NTV2_0.GSB"
    shutil.copyfile(path, grid_file)
    with module.grid(str(grid_file)) as host:
        want = {reverse: host.shift(reverse, lon, lat) for reverse in (False, True)}
    for grid in (quelmarn.Grid(path), quelmarn.Grid(data, name=path)):
        for reverse in (False, True):
            convert = grid.reverse if reverse else grid.forward
            x, y, status = convert(lon, lat, keep_unconverted=True)
            assert list(status == quelmarn.CONVERTED) == converts
            assert same_bits(x, want[reverse][0]) and same_bits(y, want[reverse][1])
