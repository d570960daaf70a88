// Opening grids: the tool's verdict on every hostile file, the datum
// options, info(); and the calls' arguments at their edges.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import { CONVERTED, INVALID, OUTSIDE, openGrid } from "quelmarn";
import {
  describeLanded, hostileGrids, nativeMissing, nestedFixture, scratchDir, sharedGridForModule,
  sharedGridMissing, sharedGridPath, toolInfo,
} from "./helpers.js";

// Until the library's quelmarn_describe_memory lands, refusals carry the C
// library's error text (js/src/describe_stub.cpp), not the tool's sentence.
const STAND_IN = describeLanded ? false : "quelmarn_describe_memory is not in the library yet";

describe("the hostile grids of testkit/hostile_grids.h", { skip: nativeMissing || false }, () => {
  test("each is refused or loaded as the tool judges it", async (t) => {
    const cases = hostileGrids(scratchDir(t));
    assert.ok(cases.length > 20 && cases.some((c) => !c.loads));
    for (const c of cases) {
      const verdict = toolInfo(c.path).module;
      assert.equal(verdict.loads, c.loads, `${c.name}: the tool and the table disagree`);
      const bytes = readFileSync(c.path);
      if (c.loads) {
        (await openGrid(bytes)).close();
        continue;
      }
      await assert.rejects(openGrid(bytes), (e) => e instanceof Error && e.code > 0, c.name);
    }
  });

  test("a refused grid's message is the reason the tool gives", { todo: STAND_IN }, async (t) => {
    for (const c of hostileGrids(scratchDir(t)).filter((c) => !c.loads)) {
      const { reason } = toolInfo(c.path).module;
      await assert.rejects(openGrid(readFileSync(c.path)), { message: reason }, c.name);
    }
  });

  test("info() is the document of quelmarn info --json", { todo: STAND_IN }, async (t) => {
    const { gridPath } = nestedFixture(scratchDir(t), 1, 1);
    const grid = await openGrid(readFileSync(gridPath), { name: gridPath });
    assert.deepEqual(grid.info(), toolInfo(gridPath));
    grid.close();
  });
});

describe("datums", { skip: sharedGridMissing || false }, () => {
  // The shared file has blank SYSTEM_F and SYSTEM_T.
  const blank = () => readFileSync(sharedGridPath);

  test("NAD27 to NAD83 by default: a file with other names is refused", async () => {
    await assert.rejects(openGrid(blank()), (e) => e.code === 3 && /SYSTEM_F/.test(e.message));
    await assert.rejects(openGrid(blank(), { from: null }), (e) => e.code === 4 && /SYSTEM_T/.test(e.message));
  });

  test("null takes the file's own names, and a patched file opens by default", async () => {
    const own = await openGrid(blank(), { from: null, to: null });
    const patched = await openGrid(sharedGridForModule());
    assert.deepEqual([own.sourceDatum, own.targetDatum, patched.sourceDatum, patched.targetDatum], ["", "", "NAD27", "NAD83"]);
    assert.equal(own.subgridCount, 7);
    const p = [[-75.6972, -114.0], [45.4215, 51.0]];
    assert.deepEqual(own.forward(...p), patched.forward(...p));
    own.close();
    patched.close();
  });

  test("the sub-grid tree: four at the top, three below them", async () => {
    const grid = await openGrid(sharedGridForModule(), { name: "canada.gsb" });
    const info = grid.info();
    grid.close();
    assert.equal(info.file, "canada.gsb");
    assert.equal(info.module.loads, true);
    const depth = Object.fromEntries(info.subgrids.map((s) => [s.SUB_NAME, s.depth]));
    assert.deepEqual(depth, { CAeast: 0, CAwest: 0, CAnorth: 0, CAarctic: 0, ONwinsor: 1, ALraymnd: 1, ALbanff: 1 });
  });
});

describe("arguments", { skip: nativeMissing || false }, () => {
  async function fixtureGrid(t, options) {
    const { gridPath } = nestedFixture(scratchDir(t), 1, 1);
    const grid = await openGrid(readFileSync(gridPath), options);
    t.after(() => grid.close());
    const s = grid.info().subgrids[0].bounds_deg;
    return { grid, inside: [(s.west + s.east) / 2, (s.south + s.north) / 2] };
  }

  test("arrays of length 0 and 1, plain arrays and Float64Arrays alike", async (t) => {
    const { grid, inside } = await fixtureGrid(t);
    for (const direction of ["forward", "reverse"]) {
      const none = grid[direction]([], new Float64Array(0));
      assert.deepEqual([none.lon.length, none.lat.length, none.status.length], [0, 0, 0]);
      const one = grid[direction]([inside[0]], [inside[1]]);
      assert.deepEqual(one, grid[direction](new Float64Array([inside[0]]), new Float64Array([inside[1]])));
      assert.ok(one.lon instanceof Float64Array && one.status instanceof Uint8Array);
      assert.equal(one.status[0], CONVERTED);
      assert.notEqual(one.lon[0], inside[0]);
    }
  });

  test("NaN, infinities and latitudes beyond 90 are invalid; far points outside", async (t) => {
    const { grid, inside } = await fixtureGrid(t);
    const [x, y] = inside;
    const cases = [
      [NaN, y, INVALID], [x, NaN, INVALID], [Infinity, y, INVALID], [x, -Infinity, INVALID],
      [x, 90.5, INVALID], [x, -91, INVALID], [0, 0, OUTSIDE], [x + 180, y, OUTSIDE], [x, y, CONVERTED],
    ];
    const lon = cases.map((c) => c[0]), lat = cases.map((c) => c[1]);
    for (const direction of ["forward", "reverse"]) {
      const r = grid[direction](lon, lat);
      assert.deepEqual([...r.status], cases.map((c) => c[2]), direction);
      const kept = grid[direction](lon, lat, { keepUnconverted: true });
      cases.forEach(([cx, cy, s], i) => {
        if (s === CONVERTED) return;
        assert.ok(Number.isNaN(r.lon[i]) && Number.isNaN(r.lat[i]), `${direction} ${i}: not NaN`);
        assert.ok(Object.is(kept.lon[i], cx) && Object.is(kept.lat[i], cy), `${direction} ${i}: not kept`);
      });
    }
  });

  test("keepUnconverted for the grid, and per call over it", async (t) => {
    const { grid } = await fixtureGrid(t, { keepUnconverted: true });
    assert.deepEqual([...grid.forward([1], [2]).lon], [1]);
    assert.ok(Number.isNaN(grid.forward([1], [2], { keepUnconverted: false }).lon[0]));
  });

  test("wrapLongitude converts 360 degrees away as the point itself", async (t) => {
    const { grid, inside } = await fixtureGrid(t, { wrapLongitude: true });
    const { grid: plain } = await fixtureGrid(t);
    const [x, y] = inside;
    assert.deepEqual(grid.forward([x + 360], [y]), plain.forward([x], [y]));
    assert.equal(plain.forward([x + 360], [y]).status[0], OUTSIDE);
  });

  test("mismatched lengths, non-arrays, bad bytes, bad datums and a closed grid throw", async (t) => {
    const { grid } = await fixtureGrid(t);
    assert.throws(() => grid.forward([1, 2], [1]), RangeError);
    assert.throws(() => grid.forward(1, 2), TypeError);
    assert.throws(() => grid.reverse(null, []), TypeError);
    await assert.rejects(openGrid("NTV2_0.GSB"), TypeError);
    await assert.rejects(openGrid(new Uint8Array(0)), (e) => e instanceof Error && e.code > 0);
    await assert.rejects(openGrid(new Uint8Array(16), { from: 27 }), TypeError);
    grid.close();
    grid.close();
    assert.throws(() => grid.forward([], []), /closed/);
    assert.throws(() => grid.info(), /closed/);
  });

  test("many grids opened and closed leave the module's memory as it was", async (t) => {
    const { gridPath } = nestedFixture(scratchDir(t), 1, 1);
    const bytes = readFileSync(gridPath);
    const sizes = [];
    for (let i = 0; i < 200; ++i) {
      const grid = await openGrid(bytes);
      grid.forward(new Float64Array(100_000), new Float64Array(100_000));
      grid.close();
      if (i === 10 || i === 199) sizes.push(await memorySize());
    }
    assert.equal(sizes[1], sizes[0]);
  });
});

// The module's memory, in bytes (it grows, never shrinks: a leak shows).
async function memorySize() {
  const { loadWasm } = await import("../dist/wasm.js");
  return (await loadWasm()).memory.buffer.byteLength;
}
