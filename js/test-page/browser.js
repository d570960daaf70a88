// The browser of the page's tests: $QUELMARN_CHROMIUM, else chromium on
// PATH, started headless with nothing that reaches the network (Playwright
// adds --no-sandbox itself).
import { existsSync, readFileSync } from "node:fs";
import { delimiter, join } from "node:path";
import { root } from "../test/helpers.js";

function findChromium() {
  if (process.env.QUELMARN_CHROMIUM) return process.env.QUELMARN_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter))
    for (const name of ["chromium", "chromium-browser"])
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  return "";
}

export const browserPath = findChromium();
export const launchArgs = ["--headless", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-first-run"];

// Why the page cannot be tested, or ""; and why it cannot convert text:
// its module converts only where the tool's text conversion
// (tools/convert/text_conversion.h) is in the tree.
const pageModule = join(root, "web", "dist", "page-wasm.js");
const generated = existsSync(pageModule) ? readFileSync(pageModule, "utf8") : "";
export const pageMissing = generated.includes('var QUELMARN_PAGE_WASM = "')
  ? "" : "the page's module is not built (npm run build in js/)";
export const conversionMissing = pageMissing ||
  (generated.includes("QUELMARN_PAGE_CONVERTS = true") ? ""
    : "the page's module was built without the tool's text conversion (tools/convert/text_conversion.h)");
