// The browser of the page's tests: $QUELMARN_CHROMIUM, else chromium on
// PATH, started headless with nothing that reaches the network (Playwright
// adds --no-sandbox itself).
import { existsSync } from "node:fs";
import { delimiter, join } from "node:path";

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
