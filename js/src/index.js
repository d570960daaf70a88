// quelmarn: NAD27 <-> NAD83 datum shifts with NTv2 grids, in JavaScript. The
// conversions are libquelmarn's own, compiled to WebAssembly from the same
// sources as the native library: every point gets the native module's bits.
//
// Points are degrees, longitude positive east, in two arrays of one length.
import { SOURCE_DATUM, TARGET_DATUM } from "./rules.js";
import { loadWasm } from "./wasm.js";

// The datum pair a grid shifts between unless told otherwise.
export { SOURCE_DATUM, TARGET_DATUM };

// Per-point statuses, as the C library writes them.
export const CONVERTED = 0; // the point was converted
export const OUTSIDE = 1; // no sub-grid covers it, or the grid gives no shift there
export const INVALID = 2; // a coordinate is not finite, or the latitude lies beyond +-90

const WRAP_LONGITUDE = 1; // QUELMARN_WRAP_LONGITUDE
// Points converted per call into the module: the scratch arrays hold this
// many (1.1 MB), whatever the length of the caller's arrays.
const CHUNK = 1 << 16;

const release =
  typeof FinalizationRegistry === "function"
    ? new FinalizationRegistry((held) => held.release())
    : null;

// What a grid holds in the module's memory: the file's bytes (read in
// place by the library), the grid, its context and the scratch arrays.
class Held {
  constructor(wasm) {
    this.wasm = wasm;
    this.bytes = 0;
    this.size = 0;
    this.grid = 0;
    this.context = 0;
    this.scratch = 0;
  }

  release() {
    const { fn } = this.wasm;
    if (this.context) fn.quelmarn_context_free(this.context);
    if (this.grid) fn.quelmarn_grid_close(this.grid);
    this.wasm.free(this.scratch);
    this.wasm.free(this.bytes);
    this.context = this.grid = this.scratch = this.bytes = 0;
  }
}

function asBytes(bytes) {
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError("quelmarn: openGrid takes the grid file's bytes, an ArrayBuffer or a Uint8Array");
}

function datum(value, fallback, name) {
  if (value === undefined) return fallback;
  if (value === null || typeof value === "string") return value;
  throw new TypeError(`quelmarn: ${name} is a datum name (a string), or null for the file's own`);
}

// The JSON document of `quelmarn info --json` for the bytes at `held`. The
// library gives none (length 0) only when the module's memory is short.
function describe(held, name, from, to) {
  const { wasm } = held;
  const strings = [name, from, to].map((s) => wasm.cString(s));
  try {
    const text = wasm.snprintfText((out, size) =>
      wasm.fn.quelmarn_describe_memory(held.bytes, held.size, ...strings, out, size),
    );
    if (text === "") throw new RangeError("quelmarn: WebAssembly memory is too short to describe the grid");
    return JSON.parse(text);
  } finally {
    strings.forEach((p) => wasm.free(p));
  }
}

export class Grid {
  #held;
  #name;
  #from;
  #to;
  #keep;
  #info = null;

  // Use openGrid().
  constructor(held, name, from, to, keepUnconverted) {
    this.#held = held;
    this.#name = name;
    this.#from = from;
    this.#to = to;
    this.#keep = keepUnconverted;
  }

  #open() {
    if (!this.#held.grid) throw new Error("quelmarn: the grid is closed");
    return this.#held;
  }

  // The datum names as the file holds them (SYSTEM_F, SYSTEM_T).
  get sourceDatum() {
    const h = this.#open();
    return h.wasm.readCString(h.wasm.fn.quelmarn_grid_source_datum(h.grid));
  }
  get targetDatum() {
    const h = this.#open();
    return h.wasm.readCString(h.wasm.fn.quelmarn_grid_target_datum(h.grid));
  }
  get subgridCount() {
    const h = this.#open();
    return h.wasm.fn.quelmarn_grid_subgrid_count(h.grid);
  }

  // From the source datum to the target datum (NAD27 to NAD83).
  forward(lon, lat, options) {
    return this.#convert("quelmarn_forward", lon, lat, options);
  }

  // From the target datum back to the source datum (NAD83 to NAD27).
  reverse(lon, lat, options) {
    return this.#convert("quelmarn_reverse", lon, lat, options);
  }

  #convert(which, lon, lat, options = {}) {
    const h = this.#open();
    if (lon == null || lat == null || typeof lon.length !== "number" || typeof lat.length !== "number")
      throw new TypeError("quelmarn: forward and reverse take two arrays of numbers, longitudes and latitudes");
    if (lon.length !== lat.length)
      throw new RangeError(`quelmarn: ${lon.length} longitudes but ${lat.length} latitudes`);
    const keep = options.keepUnconverted ?? this.#keep;
    const n = lon.length;
    const out = { lon: new Float64Array(n), lat: new Float64Array(n), status: new Uint8Array(n) };
    const { wasm } = h;
    const convert = wasm.fn[which];
    const lonAt = h.scratch, latAt = h.scratch + 8 * CHUNK, statusAt = h.scratch + 16 * CHUNK;
    for (let start = 0; start < n; start += CHUNK) {
      const k = Math.min(CHUNK, n - start);
      wasm.refresh();
      wasm.f64.set(slice(lon, start, k), lonAt / 8);
      wasm.f64.set(slice(lat, start, k), latAt / 8);
      convert(h.context, k, lonAt, latAt, statusAt);
      wasm.refresh();
      out.lon.set(wasm.f64.subarray(lonAt / 8, lonAt / 8 + k), start);
      out.lat.set(wasm.f64.subarray(latAt / 8, latAt / 8 + k), start);
      out.status.set(wasm.u8.subarray(statusAt, statusAt + k), start);
    }
    if (!keep) {
      const { status } = out;
      for (let i = 0; i < n; ++i)
        if (status[i] !== CONVERTED) out.lon[i] = out.lat[i] = NaN;
    }
    return out;
  }

  // What the file holds, as `quelmarn info --json` prints it: the overview
  // header, the sub-grids as the search nests them, whether the module loads
  // it, and the warnings.
  info() {
    const h = this.#open();
    if (this.#info === null) this.#info = describe(h, this.#name, this.#from, this.#to);
    return structuredClone(this.#info);
  }

  // Releases the grid and its memory; later calls throw. Closing twice is
  // harmless.
  close() {
    if (!this.#held.grid) return;
    release?.unregister(this);
    this.#held.release();
  }
}

// Elements start .. start + k - 1 of an array-like, as something
// Float64Array.prototype.set takes (values converted as by Number()).
function slice(a, start, k) {
  if (start === 0 && k === a.length) return a;
  if (typeof a.subarray === "function") return a.subarray(start, start + k);
  return Array.prototype.slice.call(a, start, start + k);
}

// Opens an NTv2 grid from the bytes of its file. Options:
//   from, to         the datums the file must shift between (SYSTEM_F,
//                    SYSTEM_T): "NAD27" and "NAD83" by default, null for
//                    the file's own
//   keepUnconverted  leave a point that is not converted as it was given,
//                    instead of NaN (also per call of forward and reverse)
//   wrapLongitude    convert a longitude beyond +-180 as its equivalent
//                    within, and write the result there
//   name             the file's name, for info()
// Rejects with an Error whose message is the reason the quelmarn tool gives
// for a grid it refuses (and whose `code` is the C library's result code).
export async function openGrid(bytes, options = {}) {
  const data = asBytes(bytes);
  const from = datum(options.from, SOURCE_DATUM, "from");
  const to = datum(options.to, TARGET_DATUM, "to");
  const name = options.name ?? "";
  const wasm = await loadWasm();
  const held = new Held(wasm);
  try {
    held.size = data.length;
    held.bytes = wasm.alloc(data.length);
    wasm.u8.set(data, held.bytes);
    const out = wasm.alloc(4);
    const strings = [from, to].map((s) => wasm.cString(s));
    let code;
    try {
      code = wasm.fn.quelmarn_grid_open_memory(held.bytes, held.size, ...strings, out);
      wasm.refresh();
      held.grid = new Uint32Array(wasm.buffer, out, 1)[0];
    } finally {
      strings.forEach((p) => wasm.free(p));
      wasm.free(out);
    }
    if (code !== 0) {
      const reason = describe(held, name, from, to).module?.reason;
      const error = new Error(reason || wasm.readCString(wasm.fn.quelmarn_error_text(code)));
      error.code = code;
      throw error;
    }
    held.context = wasm.fn.quelmarn_context_new(held.grid);
    if (!held.context) throw new RangeError("quelmarn: cannot allocate a context in WebAssembly memory");
    if (options.wrapLongitude) wasm.fn.quelmarn_context_set_options(held.context, WRAP_LONGITUDE);
    held.scratch = wasm.alloc(17 * CHUNK);
  } catch (e) {
    held.release();
    throw e;
  }
  const grid = new Grid(held, name, from, to, Boolean(options.keepUnconverted));
  release?.register(grid, held, grid);
  return grid;
}

// The library's version, "MAJOR.MINOR.PATCH".
export async function libraryVersion() {
  const wasm = await loadWasm();
  return wasm.readCString(wasm.fn.quelmarn_version());
}
