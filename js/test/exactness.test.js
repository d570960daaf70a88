// The package converts every point to the native library's bits (the
// module's): 1,000,000 points a set, forward and reverse, compared as the
// bytes of the doubles, with the statuses.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import { CONVERTED, openGrid } from "quelmarn";
import {
  boxesOf, bytesOf, nativeConvert, nativeMissing, nestedFixture, pointsIn, scratchDir,
  sharedGridForModule, sharedGridMissing,
} from "./helpers.js";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const N = 1_000_000;

// Converts the points both ways with the package and natively, and compares.
async function compare(t, gridBytes, gridPath, points) {
  const dir = scratchDir(t);
  const grid = await openGrid(gridBytes);
  t.after(() => grid.close());
  for (const direction of ["forward", "reverse"]) {
    const ours = grid[direction](points.lon, points.lat, { keepUnconverted: true });
    const native = nativeConvert(dir, gridPath, direction, points.lon, points.lat);
    assert.ok(bytesOf(ours.status).equals(bytesOf(native.status)), `${direction}: statuses differ`);
    assert.ok(bytesOf(ours.lon).equals(bytesOf(native.lon)), `${direction}: longitudes differ`);
    assert.ok(bytesOf(ours.lat).equals(bytesOf(native.lat)), `${direction}: latitudes differ`);
    const converted = ours.status.reduce((k, s) => k + (s === CONVERTED), 0);
    // Most points lie where the grid converts them, or the sets show little.
    assert.ok(converted > 0.6 * N, `${direction}: only ${converted} of ${N} points converted`);
    // Without keepUnconverted the same values, NaN where not converted.
    const plain = grid[direction](points.lon, points.lat);
    for (let i = 0; i < N; ++i) {
      if (ours.status[i] === CONVERTED) continue;
      assert.ok(Number.isNaN(plain.lon[i]) && Number.isNaN(plain.lat[i]), `point ${i} is not NaN`);
      plain.lon[i] = ours.lon[i];
      plain.lat[i] = ours.lat[i];
    }
    assert.ok(bytesOf(plain.lon).equals(bytesOf(ours.lon)) && bytesOf(plain.lat).equals(bytesOf(ours.lat)));
  }
}

describe("bit-identical to the native library", { skip: nativeMissing || false }, () => {
  test("on the generated nested fixture: its own stream of points (bounds, node lines, units in the last place off them)", async (t) => {
    const fixture = nestedFixture(scratchDir(t), N, 20260104);
    await compare(t, readFileSync(fixture.gridPath), fixture.gridPath, fixture);
  });

  test("on the generated nested fixture: random points over its sub-grids and beyond", async (t) => {
    const fixture = nestedFixture(scratchDir(t), 1, 1);
    const bytes = readFileSync(fixture.gridPath);
    const grid = await openGrid(bytes);
    const boxes = boxesOf(grid.info());
    grid.close();
    await compare(t, bytes, fixture.gridPath, pointsIn(boxes, N, 7, 0.05));
  });

  describe("on the shared Canadian grid", { skip: sharedGridMissing || false }, () => {
    async function withGrid(t, pick, margin) {
      const bytes = sharedGridForModule();
      const path = join(scratchDir(t), "NTV2_0.GSB");
      writeFileSync(path, bytes);
      const grid = await openGrid(bytes);
      const boxes = boxesOf(grid.info(), pick);
      grid.close();
      await compare(t, bytes, path, pointsIn(boxes, N, 11, margin));
    }

    test("points in its three child sub-grids (nested in CAeast and CAwest)", (t) =>
      withGrid(t, (s) => s.depth > 0, 0));

    test("random points over every sub-grid and a little beyond", (t) => withGrid(t, () => true, 0.03));
  });
});
