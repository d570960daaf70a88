// The page: a grid chosen or dropped, its map, points pasted or from a file,
// converted in a worker (worker.js) with progress and cancel, a preview and
// the download. Classic scripts only, so that the page works when opened
// from a folder (file://) as well as from any static host.
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const state = {
    worker: null,
    grid: null, // {bytes: ArrayBuffer, name}
    gridOk: false,
    info: null,
    map: null, // {frame, sampled}: the map being drawn
    points: null, // {bytes: ArrayBuffer, name} from a file; null: the text box
    converting: false,
    reading: false, // a file of points is being read
    download: null, // object URL
    runs: 0, // conversions finished, shown as <body data-runs> for scripts
  };

  function say(id, text, kind) {
    const e = $(id);
    e.textContent = text;
    e.className = "message" + (kind ? " " + kind : "");
  }

  // ---- the worker --------------------------------------------------------

  function startWorker() {
    if (typeof QUELMARN_PAGE_WASM !== "string") {
      say("grid-message", "This copy of the page was built without its WebAssembly module (dist/page-wasm.js): run `npm run build` in js/.", "bad");
      return null;
    }
    const source = `var QUELMARN_PAGE_WASM = ${JSON.stringify(QUELMARN_PAGE_WASM)};\n(${quelmarnPageWorker.toString()})();\n`;
    const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    const worker = new Worker(url);
    URL.revokeObjectURL(url);
    worker.onmessage = ({ data }) => handlers[data.type]?.(data);
    worker.onerror = (e) => {
      e.preventDefault();
      failed(e.message || "the worker stopped");
    };
    return worker;
  }

  function send(message, transfer) {
    if (!state.worker) state.worker = startWorker();
    state.worker?.postMessage(message, transfer || []);
  }

  function failed(text) {
    const during = state.converting;
    if (during) finishConversion();
    say(during ? "result-message" : "grid-message", "Error: " + text, "bad");
  }

  const handlers = {
    grid: onGrid,
    sample: onSample,
    progress: onProgress,
    converted: onConverted,
    error: ({ message }) => failed(message),
  };

  // ---- the grid ----------------------------------------------------------

  async function chooseGrid(file) {
    if (!file) return;
    const bytes = await file.arrayBuffer();
    state.grid = { bytes, name: file.name };
    state.gridOk = false;
    state.info = null;
    $("coverage").hidden = true;
    $("coverage-map").replaceChildren();
    $("grid-warnings").replaceChildren();
    say("grid-message", `Reading ${file.name}…`);
    updateButtons();
    send({ type: "grid", bytes: bytes.slice(0), name: file.name });
  }

  function onGrid({ ok, info, reason, canConvert }) {
    state.gridOk = ok && canConvert;
    if (ok && !canConvert)
      say("result-message", "This build of the page shows grids but cannot convert points: its module was built without the tool's text conversion.", "bad");
    state.info = info;
    const name = state.grid.name;
    if (!ok) {
      say("grid-message", `${name} cannot be used: ${reason}${/[.!?]$/.test(reason) ? "" : "."}`, "bad");
      updateButtons();
      return;
    }
    const o = info.overview || {};
    const datums = o.SYSTEM_F || o.SYSTEM_T ? `${o.SYSTEM_F || "(blank)"} → ${o.SYSTEM_T || "(blank)"}` : "datum names blank";
    const n = info.subgrids.length;
    say("grid-message", `${name}: ${n} ${n === 1 ? "sub-grid" : "sub-grids"}, ${datums}, ${info.size} bytes.`, "good");
    for (const w of info.warnings || []) {
      const li = document.createElement("li");
      li.textContent = w.message;
      $("grid-warnings").appendChild(li);
    }
    updateButtons();
    const extent = QuelmarnCoverage.extentOf(info);
    if (!extent) {
      $("coverage-caption").textContent = `${name} has no sub-grid with usable bounds to plot.`;
      $("coverage").hidden = false;
      return;
    }
    const frame = QuelmarnCoverage.frameOf(extent);
    state.map = { frame, sampled: QuelmarnCoverage.samples(frame) };
    send({ type: "sample", lon: state.map.sampled.lon, lat: state.map.sampled.lat });
  }

  function onSample(converted) {
    const { frame, sampled } = state.map;
    const svg = QuelmarnCoverage.draw(state.info, state.grid.name, frame, sampled, converted);
    $("coverage-map").replaceChildren(svg);
    $("coverage-caption").textContent =
      "Sub-grid outlines by nesting depth over the size of the forward shift in metres (grey: not converted), arrows for its direction.";
    $("coverage").hidden = false;
  }

  // ---- the points --------------------------------------------------------

  async function choosePoints(file) {
    if (!file) return;
    state.reading = true;
    $("points-source").textContent = `Reading ${file.name}…`;
    updateButtons();
    try {
      state.points = { bytes: await file.arrayBuffer(), name: file.name };
    } finally {
      state.reading = false;
    }
    $("points-source").textContent = `${file.name} (${state.points.bytes.byteLength} bytes); edit the box to convert pasted text instead`;
    updateButtons();
  }

  function settings() {
    const delimiter = $("delimiter").value;
    const decimals = $("decimals").value.trim();
    return {
      delimiter: delimiter === "tab" ? "\t" : delimiter,
      header: Number($("header").value),
      lonCol: $("lon-col").value.trim() || "1",
      latCol: $("lat-col").value.trim() || "2",
      columnsGiven: $("lon-col").value.trim() !== "1" || $("lat-col").value.trim() !== "2",
      decimals: decimals === "" ? -1 : Number(decimals),
      dms: $("dms").checked,
      keepUnconverted: $("keep").checked,
      wrapLongitude: $("wrap").checked,
      strict: $("strict").checked,
    };
  }

  function direction() {
    return document.querySelector('input[name="direction"]:checked').value;
  }

  function convert() {
    if (!state.gridOk || state.converting || state.reading) return;
    const input = state.points
      ? { bytes: state.points.bytes.slice(0), name: state.points.name }
      : { bytes: new TextEncoder().encode($("points-text").value).buffer, name: "<stdin>" };
    state.converting = true;
    state.total = input.bytes.byteLength;
    state.started = performance.now();
    $("progress").max = Math.max(state.total, 1);
    $("progress").value = 0;
    $("progress-text").textContent = "Converting…";
    say("result-message", "");
    $("messages").hidden = true;
    updateButtons();
    send({ type: "convert", input: input.bytes, name: input.name, direction: direction(), settings: settings() }, [input.bytes]);
  }

  function onProgress({ points, bytes }) {
    if (!state.converting) return;
    $("progress").value = bytes;
    const seconds = (performance.now() - state.started) / 1000;
    $("progress-text").textContent = `${points.toLocaleString("en")} points, ${Math.round((100 * bytes) / Math.max(state.total, 1))}%` +
      (seconds > 0.5 ? `, ${Math.round(points / seconds).toLocaleString("en")} points/s` : "");
  }

  function finishConversion() {
    state.converting = false;
    updateButtons();
  }

  function cancel() {
    if (!state.converting) return;
    state.worker.terminate();
    state.worker = null;
    finishConversion();
    $("progress").value = 0;
    $("progress-text").textContent = "";
    say("result-message", "Cancelled: nothing was written.", "bad");
    // A new worker holds the grid again.
    if (state.grid) send({ type: "grid", bytes: state.grid.bytes.slice(0), name: state.grid.name });
  }

  // The tool's exit statuses (tools/convert/text_conversion.h).
  const OUTCOMES = {
    0: ["Converted: every line was read.", "good"],
    1: ["The conversion failed.", "bad"],
    2: ["The settings cannot be used.", "bad"],
    3: ["Some lines could not be read: they are marked “# unreadable: ” in the result.", "bad"],
  };

  function onConverted({ output, messages, status }) {
    finishConversion();
    document.body.dataset.runs = String(++state.runs);
    $("progress").value = $("progress").max;
    $("progress-text").textContent = "";
    const [text, kind] = OUTCOMES[status] || [`The conversion ended with status ${status}.`, "bad"];
    say("result-message", text, kind);
    const lines = messages.split("\n").filter((l) => l !== "");
    $("messages").textContent = lines.map((l) => "quelmarn: " + l).join("\n");
    $("messages").hidden = lines.length === 0;
    const bytes = new Uint8Array(output);
    const head = new TextDecoder().decode(bytes.subarray(0, 65536));
    $("preview").textContent = head.split(/\r?\n|\r/).slice(0, 20).join("\n");
    if (state.download) URL.revokeObjectURL(state.download);
    const written = status === 0 || status === 3;
    $("download").hidden = !written;
    $("result-size").textContent = written ? `${bytes.length.toLocaleString("en")} bytes` : "";
    if (!written) return;
    state.download = URL.createObjectURL(new Blob([bytes], { type: "text/plain" }));
    $("download").href = state.download;
    $("download").download = outputName();
  }

  function outputName() {
    const name = state.points ? state.points.name : "points.txt";
    const dot = name.lastIndexOf(".");
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ".txt"];
    const o = (state.info && state.info.overview) || {};
    const datum = (direction() === "forward" ? o.SYSTEM_T : o.SYSTEM_F) || direction();
    return `${stem}-${datum.toLowerCase().replace(/[^a-z0-9]+/g, "")}${ext}`;
  }

  function updateButtons() {
    $("convert").disabled = !state.gridOk || state.converting || state.reading;
    $("cancel").disabled = !state.converting;
  }

  // ---- wiring ------------------------------------------------------------

  function dropTarget(element, take) {
    element.addEventListener("dragover", (e) => {
      e.preventDefault();
      element.classList.add("over");
    });
    element.addEventListener("dragleave", () => element.classList.remove("over"));
    element.addEventListener("drop", (e) => {
      e.preventDefault();
      element.classList.remove("over");
      take(e.dataTransfer.files[0]);
    });
  }

  $("grid-file").addEventListener("change", (e) => chooseGrid(e.target.files[0]));
  $("points-file").addEventListener("change", (e) => choosePoints(e.target.files[0]));
  dropTarget($("grid-drop"), chooseGrid);
  dropTarget($("points-text"), choosePoints);
  $("points-text").addEventListener("input", () => {
    state.points = null;
    $("points-file").value = "";
    $("points-source").textContent = "Pasted text";
  });
  $("convert").addEventListener("click", convert);
  $("cancel").addEventListener("click", cancel);
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") cancel();
  });
  state.worker = startWorker();
})();
