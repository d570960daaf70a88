#!/usr/bin/env bash
# The JavaScript package and the page (js/, web/), as a user gets them:
#  1. npm ci, then npm run build: the WebAssembly modules compiled with
#     Debian's Emscripten through the project's CMake (build/wasm), the
#     package's dist/ and the page's web/dist/ written, the package's wasm
#     held to 64 KiB;
#  2. the package's tests under node's test runner, against the native
#     library and tool of build/linux (bit for bit on 1,000,000 points a set);
#  3. the page's tests in Debian's headless Chromium, opened from its folder;
#  4. npm pack, and the tarball installed offline into a fresh project whose
#     script (the README's example) shifts a point of the demo grid to the
#     tool's digits;
#  5. the proj4js comparison on a few points, as a smoke run (npm run bench
#     gives the figures).
# Every missing tool is a skip, or a failure under CI=true.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

root="$QUELMARN_ROOT"
missing=()
command -v emcc >/dev/null || missing+=("emscripten")
command -v node >/dev/null || missing+=("nodejs")
command -v npm >/dev/null || missing+=("npm")
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || missing+=("chromium")
if [ ${#missing[@]} -gt 0 ]; then
  skip_or_fail "javascript" "missing ${missing[*]}" \
    "install: $(packages javascript | paste -sd' ' -) chromium, and npm where nodejs lacks it"
  exit
fi
node_major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$node_major" -lt 18 ]; then
  skip_or_fail "javascript" "node $(node --version) is older than 18" "install Node.js 18 or later"
  exit
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"  # emcc's optimizer finds acorn there
export QUELMARN_NATIVE_BUILD="$root/build/linux"

# The native side of the tests (scripts/test.sh has built the tree already).
build_tree "$QUELMARN_NATIVE_BUILD" "quelmarn_js_native quelmarn_js_hostile quelmarn_tool" \
  -DQUELMARN_BUILD_TESTS=ON >/dev/null

cd "$root/js"
step "javascript: npm ci, npm run build"
npm ci --no-audit --no-fund
npm run build
if ! grep -q 'QUELMARN_PAGE_CONVERTS = true' "$root/web/dist/page-wasm.js"; then
  echo "javascript: the page's conversions: SKIPPED: tools/convert/text_conversion.h (the tool's text conversion) is not in this tree"
  note_skipped "the tool's text conversion, tools/convert/text_conversion.h, in the tree" "the page's conversions"
fi
shared_test_grid >/dev/null || skip_without_grid "the package's tests and the proj4js comparison on the Canadian grid"

step "javascript: the package's tests (node)"
npm test

step "javascript: the page's tests (Chromium)"
npm run test:page

step "javascript: npm pack, installed offline into a fresh project"
npm pack --pack-destination "$work" >/dev/null
version="$(node -p 'require("./package.json").version')"
tarball="$work/quelmarn-$version.tgz"
[ -f "$tarball" ] || { echo "FAIL: npm pack gave no $tarball" >&2; exit 1; }
tar -tzf "$tarball" | sort >"$work/contents"
for f in package/package.json package/LICENSE package/README.md package/dist/index.js \
         package/dist/index.d.ts package/dist/wasm.js package/dist/rules.js \
         package/dist/wasm-bytes.js package/dist/quelmarn.wasm; do
  grep -qx "$f" "$work/contents" || { echo "FAIL: the tarball lacks $f" >&2; exit 1; }
done
"$QUELMARN_NATIVE_BUILD/tools/quelmarn" demo "$work/grid" >/dev/null
mkdir "$work/user" && cd "$work/user"
npm init -y >/dev/null
npm install --offline --no-audit --no-fund "$tarball" >/dev/null
cat >example.mjs <<'EOF'
import { readFile } from "node:fs/promises";
import { openGrid } from "quelmarn";

const bytes = await readFile(process.argv[2]);
const grid = await openGrid(bytes, { from: "NAD27", to: "NAD83" });
const { lon, lat, status } = grid.forward(new Float64Array([-75.6972]), new Float64Array([45.4215]));
console.log(`${lon[0].toFixed(9)} ${lat[0].toFixed(9)} ${status[0]}`);
grid.close();
EOF
got="$(node example.mjs "$work/grid/NTV2_0.GSB")"
want="$(echo '-75.6972 45.4215' | "$QUELMARN_NATIVE_BUILD/tools/quelmarn" forward --grid "$work/grid/NTV2_0.GSB") 0"
[ "$got" = "$want" ] || { echo "FAIL: the installed package gives '$got', the tool '$want'" >&2; exit 1; }
echo "the installed package shifts as the tool does: $got"

step "javascript: the proj4js comparison (smoke run)"
cd "$root/js"
npm run bench -- --points 20000
echo "javascript: ok"
