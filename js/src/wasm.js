// The WebAssembly build of libquelmarn (js/CMakeLists.txt), instantiated from
// the bytes embedded in wasm-bytes.js: nothing is fetched or read from disk,
// so it loads alike in Node, in a browser page and in a worker.
import { WASM_BASE64 } from "./wasm-bytes.js";

function decodeBase64(text) {
  if (typeof Buffer === "function") {
    const b = Buffer.from(text, "base64");
    return new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
  }
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

const utf8 = new TextDecoder("utf-8");
const encoder = new TextEncoder();

// One instance of the module: its exports and views of its memory, renewed
// whenever the memory grows (growing detaches the old ArrayBuffer).
export class Wasm {
  constructor(instance) {
    this.fn = instance.exports;
    this.memory = instance.exports.memory;
    this.refresh();
  }

  refresh() {
    const buffer = this.memory.buffer;
    if (this.buffer === buffer) return;
    this.buffer = buffer;
    this.u8 = new Uint8Array(buffer);
    this.f64 = new Float64Array(buffer);
  }

  // malloc that throws when memory is short; views are renewed after it.
  alloc(size) {
    const p = this.fn.malloc(size > 0 ? size : 1) >>> 0;
    this.refresh();
    if (p === 0) throw new RangeError(`quelmarn: cannot allocate ${size} bytes in WebAssembly memory`);
    return p;
  }

  free(p) {
    if (p) this.fn.free(p);
  }

  // A NUL-terminated UTF-8 copy of `text` in the module's memory, or 0 for
  // null.
  cString(text) {
    if (text === null) return 0;
    const bytes = encoder.encode(text);
    const p = this.alloc(bytes.length + 1);
    this.u8.set(bytes, p);
    this.u8[p + bytes.length] = 0;
    return p;
  }

  readCString(p) {
    if (!p) return null;
    this.refresh();
    let end = p;
    while (this.u8[end] !== 0) ++end;
    return utf8.decode(this.u8.subarray(p, end));
  }

  // The text a C function writes like snprintf: call(buffer, size) returns
  // the whole length, and is called again with room for it when the first
  // buffer was short.
  snprintfText(call) {
    let size = 4096;
    for (;;) {
      const p = this.alloc(size);
      try {
        const length = call(p, size) >>> 0;
        this.refresh();
        if (length < size) return utf8.decode(this.u8.subarray(p, p + length));
        size = length + 1;
      } finally {
        this.free(p);
      }
    }
  }
}

let loading = null;

// The module, instantiated once per JavaScript realm (a page, a worker, a
// Node process) and shared by every grid opened there.
export function loadWasm() {
  if (loading === null) {
    let wasm = null;
    const imports = {
      env: {
        // Called after memory.grow: the views must be renewed.
        emscripten_notify_memory_growth: () => wasm?.refresh(),
      },
      wasi_snapshot_preview1: {
        // Reached only when the C runtime aborts.
        proc_exit: (code) => {
          throw new Error(`quelmarn: the WebAssembly module stopped (exit ${code})`);
        },
      },
    };
    loading = WebAssembly.instantiate(decodeBase64(WASM_BASE64), imports).then(({ instance }) => {
      instance.exports._initialize();
      wasm = new Wasm(instance);
      return wasm;
    });
  }
  return loading;
}
