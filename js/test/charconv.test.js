// The page's stand-in for std::from_chars and std::to_chars of a double
// (web/src/charconv_double.h, for Debian's Emscripten, whose libc++ lacks
// them) gives libstdc++'s results: the probe's output built with g++ and
// with em++ must be the same.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { root, scratchDir } from "./helpers.js";

const have = (program) => spawnSync(program, ["--version"], { stdio: "ignore" }).status === 0;
const skip = !have("g++") ? "no g++" : !have("em++") ? "no em++ (Debian: apt-get install emscripten)" : false;

test("from_chars and to_chars of a double: the stand-in gives libstdc++'s results", { skip }, (t) => {
  const dir = scratchDir(t);
  const probe = join(root, "js", "test", "native", "charconv_probe.cpp");
  const env = { ...process.env, NODE_PATH: process.env.NODE_PATH || "/usr/share/nodejs" };
  execFileSync("g++", ["-std=c++17", "-O2", probe, "-o", join(dir, "native")]);
  execFileSync("em++", ["-std=c++17", "-O2", "-include", join(root, "web", "src", "charconv_double.h"),
    "-sENVIRONMENT=node", "-sSINGLE_FILE=1", probe, "-o", join(dir, "wasm.js")], { env });
  const native = execFileSync(join(dir, "native"), { encoding: "utf8", maxBuffer: 1 << 26 }).split("\n");
  const wasm = execFileSync(process.execPath, [join(dir, "wasm.js")], { encoding: "utf8", maxBuffer: 1 << 26 }).split("\n");
  assert.ok(native.length > 60000);
  assert.equal(wasm.length, native.length);
  const differ = native.filter((line, i) => line !== wasm[i]);
  assert.deepEqual(differ.slice(0, 10), [], `${differ.length} lines differ`);
});
