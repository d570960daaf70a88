// The map of a grid's coverage, drawn as `quelmarn plot` draws it
// (tools/report/plot.cpp): equirectangular, true to scale along the middle
// latitude, east to the right; from the bottom up the shift magnitude in
// metres sampled on a raster and shaded in classes (grey: not converted), a
// degree graticule, every sub-grid's outline coloured by its nesting depth
// (dashed grey: never reached), the shift's direction as arrows on a coarse
// lattice, a scale bar, the names where they fit and numbers in a key where
// they do not, and a legend. The page's worker converts the points that
// samples() lists; draw() takes them back.
/* exported QuelmarnCoverage */
var QuelmarnCoverage = (function () {
  "use strict";
  const SVG = "http://www.w3.org/2000/svg";
  const NOT_CONVERTED_FILL = "#e4e4e4", UNREACHED_STROKE = "#777", ARROW_STROKE = "#111";
  const DEPTH_COLOURS = ["#d62728", "#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2"];
  const VIRIDIS = [[68, 1, 84], [71, 44, 122], [59, 81, 139], [44, 113, 142], [33, 144, 141],
    [39, 173, 129], [92, 200, 99], [170, 220, 50], [253, 231, 37]];
  // The picture of `quelmarn plot` at its default width, in pixels.
  const WIDTH = 1000, LEFT = 70, TOP = 64, LEGEND_W = 230, BOTTOM = 46;
  const LABEL_HEIGHT = 13, LABEL_PAD = 3, WIDE_CHAR = 7.8, NARROW_CHAR = 6.2, MAX_KEY_LINES = 40;

  const hex = (v) => Math.round(v).toString(16).padStart(2, "0");
  function ramp(t) {
    t = Math.min(Math.max(t, 0), 1) * 8;
    const i = Math.min(Math.floor(t), 7), f = t - i, a = VIRIDIS[i], b = VIRIDIS[i + 1];
    return "#" + [0, 1, 2].map((k) => hex(a[k] + f * (b[k] - a[k]))).join("");
  }
  const depthColour = (d) => DEPTH_COLOURS[Math.min(Math.max(d, 0), DEPTH_COLOURS.length - 1)];

  // A small shift (dlat, dlon degrees) at latitude lat in metres east and
  // north on GRS80, as the tool measures it (tools/report/geodesy.h).
  function shiftEastNorth(lat, dlat, dlon) {
    const a = 6378137.0, fl = 1.0 / 298.257222101, e2 = fl * (2.0 - fl);
    const rad = Math.PI / 180, s = Math.sin(lat * rad), w = 1.0 - e2 * s * s;
    const m = (a * (1.0 - e2)) / (w * Math.sqrt(w)), n = a / Math.sqrt(w);
    return { east: dlon * rad * n * Math.cos(lat * rad), north: dlat * rad * m };
  }
  const shiftMetres = (lat, dlat, dlon) => {
    const { east, north } = shiftEastNorth(lat, dlat, dlon);
    return Math.hypot(north, east);
  };

  function niceStep(span, parts) {
    const raw = span / parts, p = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }
  function graticuleStep(span) {
    for (const s of [0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 20, 30]) if (span / s <= 10) return s;
    return 45;
  }
  function degreeLabel(v, positive, negative, step) {
    const decimals = step >= 1 ? 0 : step >= 0.1 ? (step % 0.5 === 0 ? 1 : 2) : 2;
    const a = Math.abs(v) < 1e-9 ? 0 : Math.abs(v);
    return a.toFixed(decimals) + "\u00b0" + (a === 0 ? "" : v < 0 ? negative : positive);
  }
  const sound = (b) => b.south <= b.north && b.west <= b.east && [b.south, b.north, b.west, b.east].every(Number.isFinite);

  // The region drawn: every sub-grid with sound bounds, with a margin; null
  // when there is none.
  function extentOf(info) {
    const e = { south: Infinity, north: -Infinity, west: Infinity, east: -Infinity };
    for (const s of info.subgrids) {
      const b = s.bounds_deg;
      if (!b || !sound(b)) continue;
      e.south = Math.min(e.south, b.south);
      e.north = Math.max(e.north, b.north);
      e.west = Math.min(e.west, b.west);
      e.east = Math.max(e.east, b.east);
    }
    if (!(e.south <= e.north) || e.north - e.south > 360 || e.east - e.west > 720) return null;
    const mlat = Math.max((e.north - e.south) * 0.04, 0.01), mlon = Math.max((e.east - e.west) * 0.04, 0.01);
    return { south: Math.max(e.south - mlat, -90), north: Math.min(e.north + mlat, 90), west: e.west - mlon, east: e.east + mlon };
  }

  function frameOf(e) {
    const mapW = WIDTH - LEFT - LEGEND_W - 20;
    const mid = Math.min(Math.max((e.south + e.north) / 2, -80), 80);
    const kx = mapW / (e.east - e.west);
    const mapH = Math.min(Math.max((e.north - e.south) * (kx / Math.cos((mid * Math.PI) / 180)), 120), 3 * mapW);
    const ky = mapH / (e.north - e.south);
    return {
      area: e, mapW, mapH, kx, ky, height: Math.max(TOP + mapH + BOTTOM, TOP + 420),
      x: (lon) => LEFT + (lon - e.west) * kx, y: (lat) => TOP + (e.north - lat) * ky,
    };
  }

  // The points to convert forward for the map: the centre of every cell of
  // a raster of about 2-pixel cells (row 0 at the north), then the points
  // of the arrows' lattice.
  function samples(f) {
    const e = f.area;
    const nx = Math.max(20, Math.min(600, Math.floor(f.mapW / 2)));
    const ny = Math.max(10, Math.min(1800, Math.floor(f.mapH / (f.mapW / nx))));
    const spacing = Math.min(Math.max(Math.min(f.mapW, f.mapH) / 12, 24), 60);
    const ax = Math.max(1, Math.floor(f.mapW / spacing)), ay = Math.max(1, Math.floor(f.mapH / spacing));
    const count = nx * ny + ax * ay;
    const lon = new Float64Array(count), lat = new Float64Array(count), px = [], py = [];
    for (let j = 0; j < ny; ++j)
      for (let i = 0; i < nx; ++i) {
        lat[j * nx + i] = e.north - ((j + 0.5) * (e.north - e.south)) / ny;
        lon[j * nx + i] = e.west + ((i + 0.5) * (e.east - e.west)) / nx;
      }
    for (let j = 0, k = nx * ny; j < ay; ++j)
      for (let i = 0; i < ax; ++i, ++k) {
        px.push(LEFT + ((i + 0.5) * f.mapW) / ax);
        py.push(TOP + ((j + 0.5) * f.mapH) / ay);
        lon[k] = e.west + (px[px.length - 1] - LEFT) / f.kx;
        lat[k] = e.north - (py[py.length - 1] - TOP) / f.ky;
      }
    return { nx, ny, spacing, px, py, lon, lat };
  }

  // From the converted samples: the raster's magnitudes (NaN: not
  // converted) and the arrows in metres east and north.
  function measure(sampled, converted) {
    const { nx, ny, lon, lat } = sampled;
    const cells = nx * ny;
    const magnitudes = new Float64Array(cells).fill(NaN);
    const arrows = [];
    let largest = 0;
    for (let k = 0; k < lon.length; ++k) {
      if (converted.status[k] !== 0) continue;
      const d = shiftEastNorth(lat[k], converted.lat[k] - lat[k], converted.lon[k] - lon[k]);
      const m = Math.hypot(d.east, d.north);
      if (!Number.isFinite(m)) continue;
      if (k < cells) magnitudes[k] = m;
      else {
        arrows.push({ x: sampled.px[k - cells], y: sampled.py[k - cells], ...d });
        largest = Math.max(largest, m);
      }
    }
    return { nx, ny, magnitudes, arrows, largest, pixelsPerMetre: largest > 0 ? (0.8 * sampled.spacing) / largest : 0 };
  }

  function classesOf(mags) {
    let lo = Infinity, hi = -Infinity;
    for (const m of mags) if (!Number.isNaN(m)) (lo = Math.min(lo, m)), (hi = Math.max(hi, m));
    const c = { lo, hi, any: lo <= hi, step: 1, first: 0, count: 1 };
    if (c.any) {
      c.step = niceStep(Math.max(hi - lo, 1e-6), 8);
      c.first = Math.floor(lo / c.step) * c.step;
      c.count = Math.min(Math.max(Math.ceil((hi - c.first) / c.step - 1e-9), 1), 14);
    }
    c.of = (m) => Math.min(Math.max(Math.floor((m - c.first) / c.step), 0), c.count - 1);
    c.colour = (k) => ramp(c.count === 1 ? 0.5 : k / (c.count - 1));
    return c;
  }

  const textWidth = (t) => [...t].reduce((w, ch) => w + (ch >= "a" && ch <= "z" ? NARROW_CHAR : WIDE_CHAR), 0);
  const overlaps = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
  const inside = (a, b) => a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1;

  // The sub-grids by depth, each in file order: those never reached first.
  function byDepth(info) {
    const levels = [[]];
    info.subgrids.forEach((s, i) => {
      const k = (s.depth == null ? -1 : s.depth) + 1;
      while (levels.length <= k) levels.push([]);
      levels[k].push(i);
    });
    return levels;
  }

  function outlineBox(f, b) {
    return { x0: f.x(b.west), y0: f.y(b.north), x1: f.x(b.east), y1: f.y(b.south) };
  }

  function findPlace(text, outline, map, taken, above) {
    const w = textWidth(text) + 2, h = LABEL_HEIGHT;
    if (outline.x1 - outline.x0 < w + 2 * LABEL_PAD || outline.y1 - outline.y0 < h + 2 * LABEL_PAD) return null;
    const left = outline.x0 + LABEL_PAD, right = outline.x1 - LABEL_PAD - w;
    const top = outline.y0 + LABEL_PAD, bottom = outline.y1 - LABEL_PAD - h;
    for (const [x, y] of [[left, top], [left, bottom], [right, top], [right, bottom]]) {
      const b = { x0: x, y0: y, x1: x + w, y1: y + h };
      if (!inside(b, map) || taken.some((o) => overlaps(b, o)) || above.some((o) => overlaps(b, o))) continue;
      return { x: x + 1, y: y + h - 3 };
    }
    return null;
  }

  // Names where they fit, shallow sub-grids first; numbers for the others.
  function placeLabels(info, f, levels) {
    const map = { x0: LEFT, y0: TOP, x1: LEFT + f.mapW, y1: TOP + f.mapH };
    const order = [], deeperFrom = [];
    for (const level of levels) {
      for (const i of level) if (sound(info.subgrids[i].bounds_deg)) order.push(i);
      while (deeperFrom.length < order.length) deeperFrom.push(order.length);
    }
    const outlines = order.map((i) => outlineBox(f, info.subgrids[i].bounds_deg));
    const taken = [], placed = [], keyed = [];
    order.forEach((i, k) => {
      const s = info.subgrids[i], above = outlines.slice(deeperFrom[k]);
      let at = s.SUB_NAME ? findPlace(s.SUB_NAME, outlines[k], map, taken, above) : null;
      let label;
      if (at) label = { text: s.SUB_NAME, ...at, number: 0 };
      else {
        keyed.push(i);
        const number = String(keyed.length);
        at = findPlace(number, outlines[k], map, taken, above) || {
          x: Math.min(outlines[k].x1 + 2, map.x1 - textWidth(number)),
          y: Math.max(outlines[k].y0 + LABEL_HEIGHT - 3, map.y0 + LABEL_HEIGHT - 3),
        };
        label = { text: number, ...at, number: keyed.length };
      }
      taken.push({ x0: label.x - 1, y0: label.y - LABEL_HEIGHT + 3, x1: label.x - 1 + textWidth(label.text) + 2, y1: label.y + 3 });
      placed.push(label);
    });
    return { placed, keyed };
  }

  function el(parent, name, attrs, text) {
    const e = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, typeof v === "number" ? String(+v.toFixed(2)) : v);
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }

  // The map as an <svg> element, from the document of info() and the
  // samples (samples()) with their forward conversions ({lon, lat, status}).
  function draw(info, name, f, sampled, converted) {
    const raster = measure(sampled, converted);
    const { nx, ny, magnitudes } = raster;
    const classes = classesOf(magnitudes);
    const levels = byDepth(info);
    const deepest = Math.max(levels.length - 2, 0), unreached = levels[0].length > 0;
    const labels = placeLabels(info, f, levels);
    const legendH = 4 + 22 + 18 * ((classes.any ? classes.count : 0) + 1) + 16 + 12 +
      18 * (deepest + 1 + (unreached ? 1 : 0)) + (classes.any ? 18 : 0) +
      (raster.pixelsPerMetre > 0 ? 42 : 0) +
      (labels.keyed.length ? 22 + 16 * (Math.min(labels.keyed.length, MAX_KEY_LINES) + (labels.keyed.length > MAX_KEY_LINES ? 1 : 0)) : 0) + 20;
    const height = Math.max(f.height, TOP + legendH);
    const svg = el(null, "svg", {
      xmlns: SVG, viewBox: `0 0 ${WIDTH} ${+height.toFixed(2)}`, role: "img",
      "font-family": "DejaVu Sans, Arial, sans-serif", class: "coverage-map",
    });
    el(svg, "rect", { width: "100%", height: "100%", fill: "#ffffff" });

    // Title: the datums and the file's name; the name alone when both are blank.
    const o = info.overview || {};
    const blank = (s) => (s ? s : "(blank)");
    const named = Boolean(o.SYSTEM_F || o.SYSTEM_T);
    const title = (named ? `${blank(o.SYSTEM_F)} \u2192 ${blank(o.SYSTEM_T)}: NTv2 grid ${name}` : `NTv2 grid ${name}`) +
      (o.VERSION === "DEMODATA" ? " (DEMO DATA)" : "");
    el(svg, "title", {}, title);
    el(svg, "text", { x: LEFT, y: 26, "font-size": 18, "font-weight": "bold" }, title);
    const n = info.subgrids.length;
    el(svg, "text", { x: LEFT, y: 46, "font-size": 12, fill: "#444" },
      `VERSION ${blank(o.VERSION)}${named ? "" : ", datum names blank"}, ${n} ${n === 1 ? "sub-grid" : "sub-grids"}; shift magnitude sampled at ${nx} x ${ny} points`);

    // Shading, in runs of one class along each row.
    const shift = el(svg, "g", { id: "shift", "shape-rendering": "crispEdges" });
    el(shift, "rect", { x: LEFT, y: TOP, width: f.mapW, height: f.mapH, fill: NOT_CONVERTED_FILL });
    const cw = f.mapW / nx, ch = f.mapH / ny;
    for (let j = 0; j < ny; ++j)
      for (let i = 0; i < nx; ) {
        const m = magnitudes[j * nx + i];
        if (Number.isNaN(m)) { ++i; continue; }
        const k = classes.of(m);
        let e = i + 1;
        while (e < nx && !Number.isNaN(magnitudes[j * nx + e]) && classes.of(magnitudes[j * nx + e]) === k) ++e;
        el(shift, "rect", { x: LEFT + i * cw, y: TOP + j * ch, width: (e - i) * cw + 0.3, height: ch + 0.3, fill: classes.colour(k) });
        i = e;
      }

    // Graticule.
    const a = f.area, step = graticuleStep(Math.max(a.east - a.west, a.north - a.south));
    const lons = [], lats = [];
    for (let v = Math.ceil(a.west / step) * step; v <= a.east + 1e-9; v += step) lons.push(v);
    for (let v = Math.ceil(a.south / step) * step; v <= a.north + 1e-9; v += step) lats.push(v);
    const clip = el(el(svg, "defs", {}), "clipPath", { id: "map" });
    el(clip, "rect", { x: LEFT, y: TOP, width: f.mapW, height: f.mapH });
    const grat = el(svg, "g", { id: "graticule", stroke: "#555", "stroke-width": 0.6, "stroke-opacity": 0.6, "clip-path": "url(#map)" });
    for (const v of lons) el(grat, "line", { x1: f.x(v), y1: TOP, x2: f.x(v), y2: TOP + f.mapH });
    for (const v of lats) el(grat, "line", { x1: LEFT, y1: f.y(v), x2: LEFT + f.mapW, y2: f.y(v) });
    const gl = el(svg, "g", { id: "graticule-labels", "font-size": 11, fill: "#222" });
    for (const v of lons) el(gl, "text", { x: f.x(v), y: TOP + f.mapH + 16, "text-anchor": "middle" }, degreeLabel(v, "E", "W", step));
    for (const v of lats) el(gl, "text", { x: LEFT - 6, y: f.y(v) + 4, "text-anchor": "end" }, degreeLabel(v, "N", "S", step));

    // Outlines, shallow first; those never reached dashed, below all.
    const outlines = el(svg, "g", { id: "outlines", fill: "none", "clip-path": "url(#map)" });
    levels.forEach((level, k) => {
      const d = k - 1;
      for (const i of level) {
        const s = info.subgrids[i], b = s.bounds_deg;
        if (!(b && b.south <= b.north && b.west <= b.east)) continue;
        const x0 = f.x(b.west), x1 = f.x(b.east), y0 = f.y(b.north), y1 = f.y(b.south);
        const box = { x: x0, y: y0, width: Math.max(x1 - x0, 0.5), height: Math.max(y1 - y0, 0.5) };
        el(outlines, "rect", { ...box, stroke: "#ffffff", "stroke-opacity": 0.7, "stroke-width": d <= 0 ? 4 : 3.5 });
        const r = el(outlines, "rect", {
          ...box, stroke: d < 0 ? UNREACHED_STROKE : depthColour(d), "stroke-width": d <= 0 ? 2 : 1.5,
          ...(d < 0 ? { "stroke-dasharray": "4 3" } : {}), "data-subgrid": s.SUB_NAME,
        });
        el(r, "title", {}, `${s.SUB_NAME} (parent ${s.PARENT})`);
      }
    });
    el(svg, "rect", { x: LEFT, y: TOP, width: f.mapW, height: f.mapH, fill: "none", stroke: "#222", "stroke-width": 1 });

    // The shift's direction at the lattice points: east to the right, north
    // up, the longest 0.8 of the lattice spacing.
    const arrowPath = (parent, x, y, dx, dy) =>
      el(parent, "path", { d: `M${+x.toFixed(2)} ${+y.toFixed(2)} l${+dx.toFixed(2)} ${+dy.toFixed(2)}`, "marker-end": "url(#arrowhead)" });
    if (raster.arrows.length) {
      const marker = el(el(svg, "defs", {}), "marker", { id: "arrowhead", viewBox: "0 0 10 10", refX: 9, refY: 5, markerWidth: 5, markerHeight: 5, orient: "auto" });
      el(marker, "path", { d: "M0 0 L10 5 L0 10 z", fill: ARROW_STROKE });
      const g = el(svg, "g", { id: "arrows", stroke: ARROW_STROKE, "stroke-width": 1.3, fill: "none", "clip-path": "url(#map)" });
      for (const a of raster.arrows) {
        const dx = a.east * raster.pixelsPerMetre, dy = -a.north * raster.pixelsPerMetre;
        if (Math.hypot(dx, dy) < 1.5) continue;
        arrowPath(g, a.x - dx / 2, a.y - dy / 2, dx, dy);
      }
    }

    // A scale bar below the map, in kilometres along the middle latitude.
    const mid = (a.south + a.north) / 2;
    const kmPerPixel = shiftMetres(mid, 0, 1 / f.kx) / 1000;
    if (kmPerPixel > 0) {
      const km = niceStep((f.mapW / 4) * kmPerPixel, 1), w = km / kmPerPixel;
      const x = LEFT, y = TOP + f.mapH + 34;
      const scale = el(svg, "g", { id: "scale", "font-size": 11, fill: "#222" });
      el(scale, "path", { d: `M${x} ${+(y - 4).toFixed(2)} v4 h${+w.toFixed(2)} v-4`, fill: "none", stroke: "#222", "stroke-width": 1.2 });
      el(scale, "text", { x: x + w + 6, y: y + 1 }, `${String(+km.toPrecision(6))} km (along ${degreeLabel(Math.round(mid), "N", "S", 1)})`);
    }

    // Names.
    const names = el(svg, "g", { id: "names", "font-size": 11, fill: "#111", stroke: "#ffffff", "stroke-width": 3, "stroke-opacity": 0.8, "paint-order": "stroke" });
    for (const l of labels.placed) el(names, "text", { x: l.x, y: l.y, "font-weight": l.number ? "bold" : "normal" }, l.text);

    // Legend.
    const lx = LEFT + f.mapW + 24;
    let ly = TOP + 4;
    const legend = el(svg, "g", { id: "legend", "font-size": 12, fill: "#222" });
    const swatch = (fill, stroke, width, dashed, label) => {
      el(legend, "rect", { x: lx, y: ly, width: 22, height: 14, fill, stroke, "stroke-width": width, ...(dashed ? { "stroke-dasharray": "4 3" } : {}) });
      el(legend, "text", { x: lx + 30, y: ly + 11 }, label);
      ly += 18;
    };
    el(legend, "text", { x: lx, y: ly + 10, "font-weight": "bold" }, "Shift magnitude (m)");
    ly += 22;
    const g = (v) => String(+v.toPrecision(6));
    for (let k = classes.count - 1; classes.any && k >= 0; --k)
      swatch(classes.colour(k), "#333", 0.5, false, `${g(classes.first + k * classes.step)} \u2013 ${g(classes.first + (k + 1) * classes.step)}`);
    swatch(NOT_CONVERTED_FILL, "#333", 0.5, false, "not converted");
    if (classes.any) {
      el(legend, "text", { x: lx, y: ly + 6, "font-size": 11, fill: "#444" }, `sampled ${classes.lo.toFixed(3)} to ${classes.hi.toFixed(3)} m`);
      ly += 18;
    }
    if (raster.pixelsPerMetre > 0) {
      ly += 16;
      el(legend, "text", { x: lx, y: ly, "font-weight": "bold" }, "Shift direction");
      ly += 16;
      // A round length no longer than the longest arrow.
      let m = niceStep(raster.largest, 1);
      if (m > raster.largest) m /= 2;
      const w = m * raster.pixelsPerMetre;
      arrowPath(el(legend, "g", { stroke: ARROW_STROKE, "stroke-width": 1.3, fill: "none" }), lx, ly - 4, w, 0);
      el(legend, "text", { x: lx + Math.max(w, 22) + 8, y: ly }, `${g(m)} m (NAD27 to NAD83)`);
      ly += 10;
    }
    ly += 16;
    el(legend, "text", { x: lx, y: ly, "font-weight": "bold" }, "Sub-grid outlines");
    ly += 12;
    for (let d = 0; d <= deepest; ++d) swatch("none", depthColour(d), 2, false, `depth ${d}${d === 0 ? " (top level)" : ""}`);
    if (unreached) swatch("none", UNREACHED_STROKE, 2, true, "never reached");
    if (labels.keyed.length) {
      ly += 16;
      el(legend, "text", { x: lx, y: ly, "font-weight": "bold" }, "Sub-grids by number");
      ly += 6;
      labels.keyed.slice(0, MAX_KEY_LINES).forEach((i, k) => {
        const s = info.subgrids[i];
        ly += 16;
        el(legend, "text", { x: lx, y: ly }, `${k + 1}  ${s.SUB_NAME}${s.depth > 0 ? ` (in ${s.PARENT})` : ""}`);
      });
      if (labels.keyed.length > MAX_KEY_LINES) {
        ly += 16;
        el(legend, "text", { x: lx, y: ly, fill: "#444" }, `and ${labels.keyed.length - MAX_KEY_LINES} more`);
      }
    }
    return svg;
  }

  return { extentOf, frameOf, samples, draw };
})();
