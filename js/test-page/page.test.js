// The page (web/) in Debian's headless Chromium, opened from its folder
// (file://) as a user opens a downloaded copy: the demo grid's map, CSV and
// pasted text converted to the tool's bytes, a bad grid's message, a
// 1,000,000-line file converted off the main thread and cancelled, and the
// page by keyboard at 360 px.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { describeLanded, nativeMissing, root, sharedGridMissing, sharedGridPath, tool, toolInfo } from "../test/helpers.js";
import { browserPath, conversionMissing, launchArgs, pageMissing } from "./browser.js";
import { countColour, decodePng } from "./png.js";

const pagePath = join(root, "web", "index.html");
const skip = !browserPath ? "no chromium on PATH (Debian: apt-get install chromium; or set QUELMARN_CHROMIUM)"
  : pageMissing || nativeMissing || false;

let dir, context, demoGrid;

// The tool's output and messages for `args` run in `dir` with `input`.
function runTool(args, input) {
  const r = spawnSync(tool, args, { cwd: dir, input: input ?? "", maxBuffer: 1 << 30 });
  return { stdout: r.stdout, stderr: r.stderr.toString(), status: r.status };
}

async function openPage(viewport = { width: 1000, height: 900 }) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(pathToFileURL(pagePath).href);
  page.errors = errors;
  return page;
}

async function loadGrid(page, path) {
  await page.setInputFiles("#grid-file", path);
  await page.waitForSelector("#grid-message.good, #grid-message.bad");
}

async function choosePoints(page, path) {
  await page.setInputFiles("#points-file", path);
  await page.waitForFunction(() => / bytes\)/.test(document.querySelector("#points-source").textContent));
}

async function download(page) {
  await page.waitForSelector("#download:not([hidden])");
  const [d] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()) };
}

// Clicks Convert and waits for the run to end (web/page.js counts them).
async function convertAndWait(page) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs || 0));
  await page.click("#convert");
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, runs);
}

// The tool's stderr as the page shows it: the same lines.
const messagesOf = (page) => page.textContent("#messages");

describe("the page in Chromium", { skip }, () => {
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "quelmarn-page-"));
    execFileSync(tool, ["demo", dir], { stdio: "ignore" });
    demoGrid = join(dir, "NTV2_0.GSB");
    context = await chromium.launchPersistentContext(mkdtempSync(join(dir, "profile-")), {
      executablePath: browserPath,
      headless: true,
      acceptDownloads: true,
      args: launchArgs,
    });
  });
  after(async () => {
    await context?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("the demo grid's map: outlines of each depth over the shading, names, legend", async () => {
    const page = await openPage();
    await loadGrid(page, demoGrid);
    assert.match(await page.textContent("#grid-message"), /NTV2_0\.GSB: 4 sub-grids, NAD27 → NAD83/);
    await page.waitForSelector("#coverage-map svg");
    const outlines = await page.$$eval("#outlines rect[data-subgrid]", (r) => r.map((e) => [e.dataset.subgrid, e.getAttribute("stroke")]));
    assert.deepEqual(outlines.map((o) => o[0]).sort(), ["MB_DEMO", "NA_DEMO", "ON_DEMO", "OT_DEMO"]);
    const image = decodePng(await page.locator("#coverage-map").screenshot());
    // Depth 0, 1 and 2 outlines (red, blue, orange), the shading's ends of
    // the ramp, the grey of "not converted" in the margin.
    for (const [colour, what, least] of [["#d62728", "depth 0", 200], ["#1f77b4", "depth 1", 100], ["#ff7f0e", "depth 2", 20],
      ["#e4e4e4", "not converted", 2000], ["#440154", "smallest shift", 500]]) {
      const n = countColour(image, colour, 10);
      assert.ok(n >= least, `${what} (${colour}): ${n} pixels, expected at least ${least}`);
    }
    const shades = await page.$$eval("#shift rect", (r) => new Set(r.map((e) => e.getAttribute("fill"))).size);
    assert.ok(shades >= 6, `${shades} shades`);
    assert.ok(await page.locator("#arrows path").count() > 20, "no arrows of the shift's direction");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // The demo grid, and the shared Canadian one as it is (datum names blank,
  // seven sub-grids, names too long for some outlines).
  const maps = [["the demo grid", () => demoGrid, 4], ["the Canadian grid", () => sharedGridPath, 7, sharedGridMissing]];
  for (const [what, path, count, missing] of maps)
  test(`the map of ${what} is the one quelmarn plot draws: outlines, texts, legend and arrows in the same places`, { skip: missing || false }, async () => {
    const svg = runTool(["plot", path(), "-o", "-"]).stdout.toString();
    const page = await openPage();
    await loadGrid(page, path());
    await page.waitForSelector("#coverage-map svg");
    // Outlines: name, box and colour.
    const theirs = [...svg.matchAll(/<rect x="([-\d.]+)" y="([-\d.]+)" width="([-\d.]+)" height="([-\d.]+)" stroke="(#\w+)"[^>]*><title>([^<]*)<\/title>/g)]
      .map((m) => [m[6], ...m.slice(1, 5).map(Number), m[5]]).sort();
    const ours = (await page.$$eval("#outlines rect[data-subgrid]", (rs) => rs.map((r) => [r.querySelector("title").textContent,
      ...["x", "y", "width", "height"].map((k) => Number(r.getAttribute(k))), r.getAttribute("stroke")]))).sort();
    assert.equal(ours.length, count);
    assert.equal(ours.length, theirs.length);
    ours.forEach((o, i) => {
      assert.equal(o[0], theirs[i][0]);
      assert.equal(o[5], theirs[i][5], `${o[0]}: colour`);
      for (let k = 1; k <= 4; ++k) assert.ok(Math.abs(o[k] - theirs[i][k]) <= 0.01, `${o[0]}: ${o} vs ${theirs[i]}`);
    });
    // Every text of the picture (title, graticule, names, scale, legend), in order.
    const decode = (t) => t.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
    const theirTexts = [...svg.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((m) => decode(m[1]));
    const ourTexts = await page.$$eval("#coverage-map svg text", (ts) => ts.map((t) => t.textContent));
    assert.deepEqual(ourTexts, theirTexts);
    // As many arrows, the legend's one included.
    assert.equal(await page.locator("#coverage-map svg path[marker-end]").count(), [...svg.matchAll(/marker-end/g)].length);
    await page.close();
  });

  test("a CSV converted forward: the download holds the tool's bytes, the messages its stderr", { skip: conversionMissing || false }, async () => {
    const csv = [
      "# survey points", "name,lon,lat,note", "Ottawa,-75.6972,45.4215,capital",
      "\"Quoted, name\",-79.3832,43.6532,\"with, comma\"", "DMS,75d41'50\"W,45d25'17\"N,angles",
      "Far,-10,10,outside", "Bad,abc,45,unreadable", "Short,-75", "Wrapped,284.3,45.4,beyond 180",
      "", "Last,-90.5,50.25,no end",
    ].join("\r\n");
    writeFileSync(join(dir, "points.csv"), csv);
    const expected = runTool(["forward", "--grid", "NTV2_0.GSB", "--csv", "points.csv"]);
    assert.equal(expected.status, 3);
    const page = await openPage();
    await loadGrid(page, demoGrid);
    await choosePoints(page, join(dir, "points.csv"));
    await page.selectOption("#delimiter", ",");
    await convertAndWait(page);
    const got = await download(page);
    assert.equal(got.name, "points-nad83.csv");
    assert.ok(got.bytes.equals(expected.stdout), `download:\n${got.bytes}\ntool:\n${expected.stdout}`);
    assert.equal(await messagesOf(page), expected.stderr.trimEnd());
    assert.match(await page.textContent("#result-message"), /marked “# unreadable: ”/);
    const preview = await page.textContent("#preview");
    assert.match(preview, /^Bad,\*,\*,unreadable$/m);
    assert.match(preview, /^# unreadable: Short,-75$/m);
    await page.close();
  });

  test("pasted text converted in reverse with --dms, -d 3, --keep-unconverted and --wrap-longitude", { skip: conversionMissing || false }, async () => {
    const text = "-75.696881837 45.421556317 Ottawa\n-10 10 far\n284.303 45.42\n#x\n  -79.38 43.65\tTab\n";
    const expected = runTool(["reverse", "--grid", "NTV2_0.GSB", "--dms", "-d", "3", "--keep-unconverted", "--wrap-longitude"], text);
    const page = await openPage();
    await loadGrid(page, demoGrid);
    await page.fill("#points-text", text);
    await page.check('input[name="direction"][value="reverse"]');
    await page.check("#dms");
    await page.check("#keep");
    await page.check("#wrap");
    await page.fill("#decimals", "3");
    await convertAndWait(page);
    const got = await download(page);
    assert.ok(got.bytes.equals(expected.stdout), `download:\n${got.bytes}\ntool:\n${expected.stdout}`);
    assert.equal(await messagesOf(page), expected.stderr.trimEnd());
    await page.close();
  });

  test("a bad grid is refused with the tool's reason, and nothing can be converted", async () => {
    const cut = join(dir, "cut.gsb"), text = join(dir, "notes.gsb");
    writeFileSync(cut, readFileSync(demoGrid).subarray(0, 300));
    writeFileSync(text, "these are not the grid you are looking for\n");
    const page = await openPage();
    for (const path of [cut, text]) {
      await loadGrid(page, path);
      const shown = await page.textContent("#grid-message.bad");
      const name = path.slice(dir.length + 1);
      assert.ok(shown.startsWith(`${name} cannot be used: `), shown);
      if (describeLanded) assert.ok(shown.includes(toolInfo(path).module.reason), `${shown} vs the tool's reason`);
      assert.equal(await page.isDisabled("#convert"), true);
    }
    assert.equal(await page.isHidden("#coverage"), true);
    await page.close();
  });

  test("1,000,000 lines convert off the main thread (the bar moves, frames go on), to the tool's bytes; cancel stops a run", { skip: conversionMissing || false }, async () => {
    const lines = [];
    for (let i = 0; i < 1_000_000; ++i) lines.push(`${(-99 + (i % 4400) / 100).toFixed(4)} ${(40.5 + (i % 1900) / 100).toFixed(4)} p${i}`);
    writeFileSync(join(dir, "million.txt"), lines.join("\n") + "\n");
    const expected = runTool(["forward", "--grid", "NTV2_0.GSB", "million.txt"]);
    const page = await openPage();
    await loadGrid(page, demoGrid);
    await choosePoints(page, join(dir, "million.txt"));
    // Frames drawn while the worker converts: the main thread is free.
    await page.evaluate(() => {
      window.frames_ = 0;
      const tick = () => { ++window.frames_; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    });
    await page.click("#convert");
    const seen = new Set();
    let framesAtFirst = -1, framesAtLast = -1;
    while (await page.isDisabled("#convert")) {
      const [value, max, frames] = await page.evaluate(() => [document.querySelector("#progress").value, document.querySelector("#progress").max, window.frames_]);
      if (value > 0 && value < max) {
        if (!seen.size) framesAtFirst = frames;
        seen.add(value);
        framesAtLast = frames;
      }
      await page.waitForTimeout(20);
    }
    assert.ok(seen.size >= 3, `the bar took ${seen.size} values between 0 and the end`);
    assert.ok(framesAtLast > framesAtFirst, "no frame was drawn while converting");
    const got = await download(page);
    assert.equal(got.bytes.length, expected.stdout.length);
    assert.ok(got.bytes.equals(expected.stdout), "the download differs from the tool's output");

    // Cancelled while running: nothing offered, and the next run works.
    await page.click("#convert");
    await page.waitForFunction(() => document.querySelector("#progress").value > 0);
    await page.keyboard.press("Escape");
    assert.match(await page.textContent("#result-message"), /Cancelled/);
    assert.equal(await page.isDisabled("#cancel"), true);
    await page.fill("#points-text", "-75.6972 45.4215 Ottawa\n");
    await page.waitForSelector("#grid-message.good");
    await convertAndWait(page);
    assert.equal((await download(page)).bytes.toString(), runTool(["forward", "--grid", "NTV2_0.GSB"], "-75.6972 45.4215 Ottawa\n").stdout.toString());
    await page.close();
  });

  test("at 360 px nothing scrolls sideways, and the keyboard alone converts", { skip: conversionMissing || false }, async () => {
    const page = await openPage({ width: 360, height: 740 });
    await loadGrid(page, demoGrid);
    await page.waitForSelector("#coverage-map svg");
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, document.querySelector("#coverage-map svg").getBoundingClientRect().width]);
    assert.ok(widths[0] <= 360, `the page is ${widths[0]} px wide`);
    assert.ok(widths[1] <= 360 && widths[1] > 250, `the map is ${widths[1]} px wide`);
    // Tab from the top: the grid's file input, then on to the text box,
    // the options, and Convert; Enter on it converts.
    await page.focus("body");
    const reached = [];
    for (let i = 0; i < 40 && !reached.includes("convert"); ++i) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.name || document.activeElement.tagName));
    }
    for (const id of ["grid-file", "points-text", "points-file", "delimiter", "keep", "convert"])
      assert.ok(reached.includes(id), `Tab never reached #${id}: ${reached.join(", ")}`);
    await page.keyboard.type("ignored");
    await page.fill("#points-text", "-75.6972 45.4215 Ottawa\n");
    await page.focus("#convert");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#download:not([hidden])");
    assert.match(await page.textContent("#preview"), /^-75\.696881837 45\.421556317 Ottawa$/m);
    await page.close();
  });
});
