// What the package's tests share: the native programs of the Linux build
// (the tool, and test/native/ linking libquelmarn), the shared real grid,
// and points.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
// The native build: build/linux, as scripts/test.sh makes it.
export const nativeBuild = resolve(process.env.QUELMARN_NATIVE_BUILD || join(root, "build", "linux"));
// The tool: $QUELMARN_TOOL, else the native build's.
export const tool = resolve(process.env.QUELMARN_TOOL || join(nativeBuild, "tools", "quelmarn"));
const nativeHelper = join(nativeBuild, "js", "quelmarn_js_native");
const hostileHelper = join(nativeBuild, "js", "quelmarn_js_hostile");

// Why the native programs cannot be used, or "".
export const nativeMissing = [tool, nativeHelper, hostileHelper].every(existsSync)
  ? ""
  : `the native build in ${nativeBuild} lacks the tool or js/quelmarn_js_native: build it (bash scripts/test.sh, or set QUELMARN_NATIVE_BUILD)`;

// The library's header declares quelmarn_describe_memory: the package's
// info() and refusal messages are then the tool's own, not the stand-in's.
export const describeLanded = readFileSync(join(root, "library", "quelmarn.h"), "utf8").includes(
  "quelmarn_describe_memory",
);

export function scratchDir(t) {
  const dir = mkdtempSync(join(tmpdir(), "quelmarn-js-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The shared real grid (Canada's, downsampled), not in the repository.
const sharedDir = resolve(process.env.QUELMARN_SHARED_GRIDS || join(root, "..", "shared", "grids"));
export const sharedGridPath = join(sharedDir, "ntv2_0_downsampled.gsb");
export const sharedGridMissing = existsSync(sharedGridPath)
  ? ""
  : `the shared grid ntv2_0_downsampled.gsb is not in ${sharedDir}: set QUELMARN_SHARED_GRIDS=DIR, the directory that holds it`;

// The shared grid's bytes with SYSTEM_F and SYSTEM_T (overview records 5
// and 6, bytes 8 to 15 of each) set to NAD27 and NAD83; the file has them
// blank.
export function sharedGridForModule() {
  const bytes = new Uint8Array(readFileSync(sharedGridPath));
  bytes.set(new TextEncoder().encode("NAD27   "), 5 * 16 + 8);
  bytes.set(new TextEncoder().encode("NAD83   "), 6 * 16 + 8);
  return bytes;
}

// Points converted by the native libquelmarn: unconverted ones left as they
// were, as the package leaves them with keepUnconverted.
export function nativeConvert(dir, gridPath, direction, lon, lat) {
  const n = lon.length;
  const input = new Float64Array(2 * n);
  input.set(lon, 0);
  input.set(lat, n);
  const inPath = join(dir, "points.bin"), outPath = join(dir, "converted.bin");
  writeFileSync(inPath, input);
  execFileSync(nativeHelper, ["convert", gridPath, direction, inPath, outPath]);
  const out = readFileSync(outPath);
  const copy = new Uint8Array(out); // aligned
  return {
    lon: new Float64Array(copy.buffer, 0, n),
    lat: new Float64Array(copy.buffer, 8 * n, n),
    status: new Uint8Array(copy.buffer, 16 * n, n),
  };
}

// The nested fixture (testkit/nested_fixture.h), written by the native
// helper, and n of its points in degrees.
export function nestedFixture(dir, n, seed) {
  const gridPath = join(dir, "nested.gsb"), pointsPath = join(dir, "nested-points.bin");
  execFileSync(nativeHelper, ["fixture", gridPath, pointsPath, String(n), String(seed)]);
  const points = new Uint8Array(readFileSync(pointsPath));
  return {
    gridPath,
    lon: new Float64Array(points.buffer, 0, n),
    lat: new Float64Array(points.buffer, 8 * n, n),
  };
}

// Writes every grid of the hostile table into `dir`: [{name, path, loads}].
export function hostileGrids(dir) {
  return execFileSync(hostileHelper, [dir], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => {
      const [name, verdict] = line.split(" ");
      return { name, path: join(dir, `${name}.gsb`), loads: verdict === "loads" };
    });
}

// `quelmarn info --json FILE`, parsed.
export function toolInfo(path) {
  try {
    return JSON.parse(execFileSync(tool, ["info", path, "--json"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }));
  } catch (e) {
    // info exits 1 for a file the module refuses, after the document.
    if (e.stdout) return JSON.parse(e.stdout);
    throw e;
  }
}

// A small deterministic generator (xorshift128+), uniform in [0, 1).
export function random(seed) {
  let a = BigInt(seed) | 1n, b = 0x9e3779b97f4a7c15n;
  const mask = (1n << 64n) - 1n;
  return () => {
    let x = a;
    const y = b;
    a = y;
    x ^= (x << 23n) & mask;
    b = x ^ y ^ (x >> 17n) ^ (y >> 26n);
    return Number(((b + y) & mask) >> 11n) / 2 ** 53;
  };
}

// n points in the boxes given (degrees {south, north, west, east}), taken
// in turn, each widened by `margin` of its size: uniform, and one in eight
// snapped to the box's node lines (increments in degrees) or its bounds.
export function pointsIn(boxes, n, seed, margin = 0) {
  const next = random(seed);
  const lon = new Float64Array(n), lat = new Float64Array(n);
  for (let i = 0; i < n; ++i) {
    const b = boxes[i % boxes.length];
    const dlat = (b.north - b.south) * margin, dlon = (b.east - b.west) * margin;
    let y = b.south - dlat + next() * (b.north - b.south + 2 * dlat);
    let x = b.west - dlon + next() * (b.east - b.west + 2 * dlon);
    if (b.latInc && i % 8 === 1) y = b.south + Math.round((y - b.south) / b.latInc) * b.latInc;
    if (b.lonInc && i % 8 === 2) x = b.west + Math.round((x - b.west) / b.lonInc) * b.lonInc;
    if (i % 64 === 3) y = next() < 0.5 ? b.south : b.north;
    if (i % 64 === 4) x = next() < 0.5 ? b.west : b.east;
    lon[i] = x;
    lat[i] = y;
  }
  return { lon, lat };
}

// The boxes of info()'s sub-grids, in degrees, with their increments.
export function boxesOf(info, keep = () => true) {
  return info.subgrids.filter(keep).map((s) => ({
    ...s.bounds_deg,
    latInc: s.LAT_INC / 3600,
    lonInc: s.LONG_INC / 3600,
  }));
}

export function bytesOf(a) {
  return Buffer.from(a.buffer, a.byteOffset, a.byteLength);
}
