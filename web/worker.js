// The page's worker: the page's WebAssembly module (libquelmarn with the
// tool's text conversion) runs here, off the page's main thread. The page
// starts it from this function's text with the module's bytes before it
// (page.js), since a page opened from a folder may not load a worker's file.
//
// Messages in:  {type: "grid", bytes, name}
//               {type: "sample", lon, lat}          (the map's points, web/coverage.js)
//               {type: "convert", input, name, direction, settings}
// Messages out: {type: "grid", ok, info, reason, canConvert}
//               {type: "sample", lon, lat, status}  (converted forward)
//               {type: "progress", points, bytes}
//               {type: "converted", output, messages, status}
//               {type: "error", message}
// Cancelling a conversion is terminating the worker: the page starts another.
/* exported quelmarnPageWorker */
function quelmarnPageWorker() {
  "use strict";
  const utf8 = new TextDecoder("utf-8");
  let fn = null, memory = null;
  let grid = 0, context = 0, gridBytes = 0, gridSize = 0;

  function u8() {
    return new Uint8Array(memory.buffer);
  }
  function alloc(size) {
    const p = fn.malloc(Math.max(size, 1)) >>> 0;
    if (p === 0) throw new Error("the page is short of memory");
    return p;
  }
  function cString(text) {
    if (text === null) return 0;
    const bytes = new TextEncoder().encode(text);
    const p = alloc(bytes.length + 1);
    u8().set(bytes, p);
    u8()[p + bytes.length] = 0;
    return p;
  }
  function readCString(p) {
    const m = u8();
    let end = p;
    while (m[end] !== 0) ++end;
    return utf8.decode(m.subarray(p, end));
  }

  function start() {
    const raw = atob(QUELMARN_PAGE_WASM);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    const imports = {
      env: {
        emscripten_notify_memory_growth: () => {},
        quelmarn_page_progress: (points, bytesRead) =>
          postMessage({ type: "progress", points, bytes: bytesRead }),
      },
      wasi_snapshot_preview1: {
        proc_exit: (code) => {
          throw new Error(`the WebAssembly module stopped (exit ${code})`);
        },
      },
    };
    const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), imports);
    fn = instance.exports;
    memory = fn.memory;
    fn._initialize();
  }

  // The document of `quelmarn info --json` for the grid's bytes, as
  // `quelmarn forward --grid FILE` takes it: with the file's own datums.
  function describe(name) {
    const namePtr = cString(name);
    let size = 8192;
    try {
      for (;;) {
        const out = alloc(size);
        const length = fn.quelmarn_describe_memory(gridBytes, gridSize, namePtr, 0, 0, out, size) >>> 0;
        if (length < size) {
          const text = utf8.decode(u8().subarray(out, out + length));
          fn.free(out);
          return JSON.parse(text);
        }
        fn.free(out);
        size = length + 1;
      }
    } finally {
      fn.free(namePtr);
    }
  }

  function closeGrid() {
    if (context) fn.quelmarn_context_free(context);
    if (grid) fn.quelmarn_grid_close(grid);
    if (gridBytes) fn.free(gridBytes);
    context = grid = gridBytes = gridSize = 0;
  }

  function openGrid({ bytes, name }) {
    closeGrid();
    const data = new Uint8Array(bytes);
    gridSize = data.length;
    gridBytes = alloc(gridSize);
    u8().set(data, gridBytes);
    const out = alloc(4);
    const code = fn.quelmarn_grid_open_memory(gridBytes, gridSize, 0, 0, out);
    grid = new Uint32Array(memory.buffer, out, 1)[0];
    fn.free(out);
    const info = describe(name);
    if (code !== 0) {
      const reason = info.module?.reason || readCString(fn.quelmarn_error_text(code));
      closeGrid();
      postMessage({ type: "grid", ok: false, reason, info });
      return;
    }
    context = fn.quelmarn_context_new(grid);
    // A module built without the tool's text conversion shows grids only.
    postMessage({ type: "grid", ok: true, info, canConvert: typeof fn.quelmarn_page_convert === "function" });
  }

  // The points of the map (web/coverage.js), converted forward.
  function sample({ lon, lat }) {
    const count = lon.length;
    const lonAt = alloc(8 * count), latAt = alloc(8 * count), statusAt = alloc(count);
    new Float64Array(memory.buffer, lonAt, count).set(lon);
    new Float64Array(memory.buffer, latAt, count).set(lat);
    fn.quelmarn_forward(context, count, lonAt, latAt, statusAt);
    const out = {
      type: "sample",
      lon: new Float64Array(memory.buffer, lonAt, count).slice(),
      lat: new Float64Array(memory.buffer, latAt, count).slice(),
      status: new Uint8Array(memory.buffer, statusAt, count).slice(),
    };
    [lonAt, latAt, statusAt].forEach((p) => fn.free(p));
    postMessage(out, [out.lon.buffer, out.lat.buffer, out.status.buffer]);
  }

  function convert({ input, name, direction, settings: s }) {
    const data = new Uint8Array(input);
    const inputAt = alloc(data.length);
    u8().set(data, inputAt);
    const strings = [s.lonCol, s.latCol, name].map(cString);
    const result = fn.quelmarn_page_convert(
      grid, direction === "reverse" ? 1 : 0, s.delimiter ? s.delimiter.charCodeAt(0) : 0,
      s.header, strings[0], strings[1], s.columnsGiven ? 1 : 0, s.decimals, s.dms ? 1 : 0,
      s.keepUnconverted ? 1 : 0, s.wrapLongitude ? 1 : 0, s.strict ? 1 : 0,
      inputAt, data.length, strings[2]);
    strings.forEach((p) => fn.free(p));
    fn.free(inputAt);
    if (!result) throw new Error("the page is short of memory");
    const at = fn.quelmarn_page_result_output(result) >>> 0;
    const size = fn.quelmarn_page_result_output_size(result) >>> 0;
    const output = u8().slice(at, at + size).buffer;
    const messages = readCString(fn.quelmarn_page_result_messages(result));
    const status = fn.quelmarn_page_result_status(result);
    fn.quelmarn_page_result_free(result);
    postMessage({ type: "converted", output, messages, status }, [output]);
  }

  onmessage = ({ data }) => {
    try {
      if (fn === null) start();
      if (data.type === "grid") openGrid(data);
      else if (data.type === "sample") sample(data);
      else if (data.type === "convert") convert(data);
    } catch (e) {
      postMessage({ type: "error", message: String(e && e.message ? e.message : e) });
    }
  };
}
