// The TypeScript declarations compile against a use of the whole API, and
// reject what the API does not take.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { test } from "node:test";
import { root } from "./helpers.js";

const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");
const options = ["--noEmit", "--strict", "--module", "nodenext", "--moduleResolution", "nodenext", "--target", "es2022"];

function compile(file) {
  return spawnSync(process.execPath, [tsc, ...options, file], { cwd: join(root, "js"), encoding: "utf8" });
}

test("the declarations type a use of the whole API", () => {
  const r = compile(join(root, "js", "test", "types", "use.ts"));
  assert.equal(r.status, 0, r.stdout + r.stderr);
});

test("they refuse a path for bytes, a number for a datum, one array for two", (t) => {
  // Inside the package, where "quelmarn" names it.
  const dir = mkdtempSync(join(root, "js", "test", "types", "bad-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  for (const [name, code] of [
    ["path", 'openGrid("NTV2_0.GSB");'],
    ["datum", "openGrid(new Uint8Array(0), { from: 27 });"],
    ["arrays", "openGrid(new Uint8Array(0)).then((g) => g.forward([1, 2]));"],
  ]) {
    const file = join(dir, `${name}.ts`);
    writeFileSync(file, `import { openGrid } from "quelmarn";\n${code}\n`);
    const r = compile(file);
    assert.notEqual(r.status, 0, `${name}: compiled`);
    assert.match(r.stdout, /error TS/, name);
  }
});
