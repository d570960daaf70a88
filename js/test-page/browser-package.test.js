// The package in Chromium, and the page from a static host: a server on
// 127.0.0.1 serves the repository's js/ and web/ folders. The package loads
// in a page and in a worker with no request for its .wasm, and converts to
// the native library's bits; the page works over http as from its folder.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { after, before, describe, test } from "node:test";
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";
import { bytesOf, nativeConvert, nativeMissing, nestedFixture, root, tool } from "../test/helpers.js";
import { browserPath, conversionMissing, launchArgs } from "./browser.js";

const skip = !browserPath ? "no chromium on PATH (Debian: apt-get install chromium; or set QUELMARN_CHROMIUM)"
  : !existsSync(join(root, "js", "dist", "index.js")) ? "the package is not built (npm run build in js/)"
  : nativeMissing || false;

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

let server, base, requests, context, dir;

describe("in Chromium over http", { skip }, () => {
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "quelmarn-http-"));
    requests = [];
    // Serves the repository's files, and /scratch/ from the test's folder.
    server = createServer((req, res) => {
      const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
      requests.push(path);
      const file = path.startsWith("/scratch/") ? join(dir, path.slice(9)) : join(root, normalize(path));
      if (!file.startsWith(root) && !file.startsWith(dir)) return res.writeHead(403).end();
      if (!existsSync(file)) return res.writeHead(404).end();
      res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" });
      res.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${server.address().port}`;
    context = await chromium.launchPersistentContext(mkdtempSync(join(dir, "profile-")), {
      executablePath: browserPath, headless: true, acceptDownloads: true, args: launchArgs,
    });
  });
  after(async () => {
    await context?.close();
    await new Promise((resolve) => server?.close(resolve));
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("the package converts in a page and in a worker to the native library's bits, fetching no .wasm", async () => {
    const fixture = nestedFixture(dir, 20_000, 99);
    const page = await context.newPage();
    await page.goto(`${base}/js/test-page/blank.html`);
    const lon = [...fixture.lon], lat = [...fixture.lat];
    const run = async (where) =>
      page.evaluate(async ([where, lon, lat, origin]) => {
        const body = `
          const { openGrid } = await import(origin + "/js/dist/index.js");
          const bytes = await (await fetch(origin + "/scratch/nested.gsb")).arrayBuffer();
          const grid = await openGrid(bytes);
          const f = grid.forward(lon, lat, { keepUnconverted: true });
          const r = grid.reverse(lon, lat, { keepUnconverted: true });
          grid.close();
          return [Array.from(f.lon), Array.from(f.lat), Array.from(f.status), Array.from(r.lon), Array.from(r.lat), Array.from(r.status)];`;
        if (where === "page") return new Function("lon", "lat", "origin", `return (async () => {${body}})()`)(lon, lat, origin);
        const source = `onmessage = async ({ data: [lon, lat, origin] }) => {
          try { postMessage(await (async () => {${body}})()); } catch (e) { postMessage(String(e)); } };`;
        const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })), { type: "module" });
        return new Promise((resolve, reject) => {
          worker.onmessage = ({ data }) => (typeof data === "string" ? reject(new Error(data)) : resolve(data));
          worker.onerror = (e) => reject(new Error(e.message));
          worker.postMessage([lon, lat, origin]);
        });
      }, [where, lon, lat, base]);
    const forward = nativeConvert(dir, fixture.gridPath, "forward", fixture.lon, fixture.lat);
    const reverse = nativeConvert(dir, fixture.gridPath, "reverse", fixture.lon, fixture.lat);
    for (const where of ["page", "worker"]) {
      const [fl, fa, fs, rl, ra, rs] = await run(where);
      assert.ok(bytesOf(new Float64Array(fl)).equals(bytesOf(forward.lon)) && bytesOf(new Float64Array(fa)).equals(bytesOf(forward.lat)), `${where}: forward differs`);
      assert.deepEqual(fs, [...forward.status], `${where}: forward statuses`);
      assert.ok(bytesOf(new Float64Array(rl)).equals(bytesOf(reverse.lon)) && bytesOf(new Float64Array(ra)).equals(bytesOf(reverse.lat)), `${where}: reverse differs`);
      assert.deepEqual(rs, [...reverse.status], `${where}: reverse statuses`);
    }
    assert.deepEqual(requests.filter((r) => r.endsWith(".wasm")), []);
    await page.close();
  });

  test("the page from a static host: a grid, pasted text, the tool's bytes", { skip: conversionMissing || false }, async () => {
    execFileSync(tool, ["demo", join(dir, "demo")], { stdio: "ignore" });
    const page = await context.newPage();
    await page.goto(`${base}/web/index.html`);
    await page.setInputFiles("#grid-file", join(dir, "demo", "NTV2_0.GSB"));
    await page.waitForSelector("#coverage-map svg");
    const text = "-75.6972 45.4215 Ottawa\n-79.3832 43.6532 Toronto\n";
    await page.fill("#points-text", text);
    await page.click("#convert");
    await page.waitForSelector("#download:not([hidden])");
    const [d] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    const want = execFileSync(tool, ["forward", "--grid", join(dir, "demo", "NTV2_0.GSB")], { input: text, stdio: ["pipe", "pipe", "ignore"] });
    assert.ok(readFileSync(await d.path()).equals(want));
    await page.close();
  });
});
