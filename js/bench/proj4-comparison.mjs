// npm run bench [-- --points N]: the package against proj4js (npm proj4,
// pinned in package-lock.json) on the shared Canadian grid, under node, one
// run each on the same points: 1,000,000 points spread over the grid's three
// child sub-grids (ONwinsor in CAeast, ALraymnd and ALbanff in CAwest), where
// the densest sub-grid must be chosen.
//
// Prints points per second forward and reverse and the ratio, and, against
// the native library (build/linux/js/quelmarn_js_native, the module's bits),
// how many points proj4js puts more than 1 mm and 1 m away, and whether the
// package is bit-identical on all of them. Needs the shared grid
// ($QUELMARN_SHARED_GRIDS or ../shared/grids) and the native build.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import proj4 from "proj4";
import { CONVERTED, openGrid } from "quelmarn";
import {
  boxesOf, bytesOf, nativeConvert, nativeMissing, pointsIn, sharedGridForModule, sharedGridMissing,
} from "../test/helpers.js";

const args = process.argv.slice(2);
const N = Number(args[args.indexOf("--points") + 1] || 0) || 1_000_000;
if (sharedGridMissing || nativeMissing) {
  console.log(`bench: SKIPPED: ${sharedGridMissing || nativeMissing}`);
  process.exit(0);
}

const bytes = sharedGridForModule();
const dir = mkdtempSync(join(tmpdir(), "quelmarn-bench-"));
const gridPath = join(dir, "NTV2_0.GSB");
writeFileSync(gridPath, bytes);
const grid = await openGrid(bytes);
const points = pointsIn(boxesOf(grid.info(), (s) => s.depth > 0), N, 2027, 0);

proj4.nadgrid("ca", bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
const transform = proj4("+proj=longlat +ellps=clrk66 +nadgrids=@ca +no_defs", "+proj=longlat +datum=NAD83 +no_defs");

// proj4js converts one point (an array) a call.
function proj4Run(direction, lon, lat) {
  const n = lon.length, outLon = new Float64Array(n), outLat = new Float64Array(n);
  const step = direction === "forward" ? transform.forward : transform.inverse;
  for (let i = 0; i < n; ++i) {
    const p = step([lon[i], lat[i]]);
    outLon[i] = p[0];
    outLat[i] = p[1];
  }
  return { lon: outLon, lat: outLat };
}

function timed(run) {
  // Warm up: V8 runs a WebAssembly function on its baseline compiler until
  // the optimised code is ready, which a call already running keeps not.
  for (let k = 0; k < 4; ++k) run(Math.min(N, 100_000));
  const t0 = performance.now();
  const result = run(N);
  return { result, seconds: (performance.now() - t0) / 1000 };
}

// Metres between two points in degrees, for the counts (a sphere is enough).
function metres(lon1, lat1, lon2, lat2) {
  const k = (Math.PI / 180) * 6371000;
  return Math.hypot((lat2 - lat1) * k, (lon2 - lon1) * k * Math.cos((lat1 * Math.PI) / 180));
}

const rows = [];
for (const direction of ["forward", "reverse"]) {
  // The reverse starts from the forward's results, as data on NAD83 would.
  const input = direction === "forward" ? points : grid.forward(points.lon, points.lat, { keepUnconverted: true });
  const sub = (a, n) => a.subarray(0, n);
  const ours = timed((n) => grid[direction](sub(input.lon, n), sub(input.lat, n), { keepUnconverted: true }));
  const theirs = timed((n) => proj4Run(direction, sub(input.lon, n), sub(input.lat, n)));
  const native = nativeConvert(dir, gridPath, direction, input.lon, input.lat);
  let over1mm = 0, over1m = 0, worst = 0, oursOnThose = 0, converted = 0;
  for (let i = 0; i < N; ++i) {
    if (native.status[i] !== CONVERTED) continue;
    ++converted;
    const d = metres(native.lon[i], native.lat[i], theirs.result.lon[i], theirs.result.lat[i]);
    if (!(d <= 0.001)) {
      ++over1mm;
      if (Object.is(ours.result.lon[i], native.lon[i]) && Object.is(ours.result.lat[i], native.lat[i])) ++oursOnThose;
    }
    if (!(d <= 1)) ++over1m;
    if (d > worst) worst = d;
  }
  const identical = bytesOf(ours.result.lon).equals(bytesOf(native.lon)) &&
    bytesOf(ours.result.lat).equals(bytesOf(native.lat)) && bytesOf(ours.result.status).equals(bytesOf(native.status));
  rows.push({
    direction, points: N, converted,
    oursPerSecond: N / ours.seconds, proj4PerSecond: N / theirs.seconds,
    speedup: theirs.seconds / ours.seconds,
    proj4Over1mm: over1mm, proj4Over1m: over1m, proj4WorstMetres: worst,
    oursBitIdenticalOnThose: oursOnThose, oursBitIdenticalOnAll: identical,
  });
}
grid.close();
rmSync(dir, { recursive: true, force: true });

const proj4Version = createRequire(import.meta.url)("proj4/package.json").version;
const million = (v) => `${(v / 1e6).toFixed(1)} M`;
console.log(`quelmarn (WebAssembly) vs proj4js ${proj4Version}, node ${process.versions.node}, ${N.toLocaleString("en")} points in the Canadian grid's three child sub-grids\n`);
console.log("| direction | quelmarn points/s | proj4js points/s | speed-up | proj4js off by > 1 mm | > 1 m | proj4js worst | quelmarn bit-identical to the module on those | on all points |");
console.log("|---|---:|---:|---:|---:|---:|---:|---:|---|");
for (const r of rows)
  console.log(`| ${r.direction} | ${million(r.oursPerSecond)} | ${million(r.proj4PerSecond)} | ${r.speedup.toFixed(1)}x | ` +
    `${r.proj4Over1mm.toLocaleString("en")} of ${r.converted.toLocaleString("en")} | ${r.proj4Over1m.toLocaleString("en")} | ` +
    `${r.proj4WorstMetres.toFixed(3)} m | ${r.oursBitIdenticalOnThose.toLocaleString("en")} of ${r.proj4Over1mm.toLocaleString("en")} | ${r.oursBitIdenticalOnAll ? "yes" : "NO"} |`);
if (args.includes("--json")) console.log(JSON.stringify(rows, null, 2));
if (rows.some((r) => !r.oursBitIdenticalOnAll)) process.exit(1);
