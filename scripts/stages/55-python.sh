#!/usr/bin/env bash
# The Python package as users install it (the build tree's is tested by
# CTest, python/CMakeLists.txt):
#  1. `pip install --no-build-isolation --no-index ./python` from the root,
#     offline, into a fresh virtual environment of Debian's /usr/bin/python3
#     made with --system-site-packages, from a clean python/ (no build left
#     there); then the README's example converted with it, and the whole
#     pytest suite run on it, from a directory outside the tree.
#  2. The .deb python3-quelmarn: the same package under Debian's Python path
#     (/usr/lib/python3/dist-packages), its contents and dependencies
#     checked; installed with dpkg -i, imported and used by /usr/bin/python3,
#     and removed again with dpkg -r (under CI=true or with
#     QUELMARN_SYSTEM_INSTALL=1, as root; otherwise that half is skipped).
# Every missing tool is a skip, or a failure under CI=true.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

root="$QUELMARN_ROOT"
python=/usr/bin/python3
remedy="install: $(packages python | paste -sd' ' -)"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch="$(mktemp -d)"
installed_by_us=0
# What pip's in-tree build leaves in python/.
clean_tree() { rm -rf "$root/python/build" "$root/python/quelmarn.egg-info"; }
cleanup() {
  if [ "$installed_by_us" = 1 ]; then
    dpkg -r python3-quelmarn >/dev/null 2>&1 ||
      echo "FAIL: could not remove the python3-quelmarn package" >&2
  fi
  clean_tree
  rm -rf "$scratch"
}
trap cleanup EXIT

logged() {
  local log="$1"; shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$* (log: $log)"; }
}

if [ ! -x "$python" ]; then
  skip_or_fail "python" "$python not found" "$remedy"
  exit
fi
missing="$("$python" -c '
import importlib.util
print(" ".join(m for m in ("ensurepip", "pip", "setuptools", "wheel", "pybind11", "numpy", "pytest")
               if importlib.util.find_spec(m) is None))')"
[ -z "$missing" ] || { skip_or_fail "python" "$python lacks the modules $missing" "$remedy"; exit; }
[ -f "$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')/Python.h" ] ||
  { skip_or_fail "python" "Python.h not found" "$remedy"; exit; }

# The tests take the module, the tool and the fixture programs from build/linux.
linux="$root/build/linux"
[ -x "$linux/python/python_fixture_grids" ] && [ -x "$linux/plugin/quelmarn.so" ] || build_linux >/dev/null

# ---------------------------------------------------------------- pip
step "python: pip install ./python into a fresh virtual environment"
venv="$scratch/venv"
logged "$scratch/venv.log" "$python" -m venv --system-site-packages "$venv"
clean_tree
(cd "$root" && logged "$scratch/pip.log" "$venv/bin/pip" install --no-build-isolation --no-index ./python)
installed="$("$venv/bin/python" -c 'import quelmarn; print(quelmarn.__file__)')"
case "$installed" in
  "$venv"/*) echo "installed: $installed" ;;
  *) fail "the environment imports quelmarn from $installed, not from its own site-packages" ;;
esac

# The README's example, on the demo grid.
readme_example() {
  local interpreter="$1" grid="$scratch/demo"
  rm -rf "$grid"
  "$linux/tools/quelmarn" demo "$grid" >/dev/null || fail "quelmarn demo did not write its grid"
  local out
  out="$(cd "$scratch" && "$interpreter" -c "import quelmarn; g = quelmarn.Grid('$grid/NTV2_0.GSB'); print('%.9f %.9f %d' % g.forward(-75.6972, 45.4215))")"
  [ "$out" = "-75.696881837 45.421556317 0" ] ||
    fail "$interpreter converted the README's example to '$out'"
  echo "the README's example with $interpreter: $out"
}
readme_example "$venv/bin/python"

step "python: the pytest suite on the installed package"
mkdir -p "$scratch/run"
status=0
(cd "$scratch/run" && env -u QUELMARN_PYTHON_PATH PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider -rs "$root/python/tests") || status=$?
[ "$status" -eq 0 ] || fail "the pytest suite fails on the pip-installed package (status $status)"

# ---------------------------------------------------------------- .deb
step "python: the .deb python3-quelmarn"
for tool in dpkg-deb dpkg-shlibdeps strip; do
  command -v "$tool" >/dev/null ||
    { skip_or_fail "python .deb" "$tool not found" "install: $(packages test | paste -sd' ' -)"; exit; }
done
version="$(sed -n 's/^project(quelmarn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
maintainer="$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' "$root/cmake/packaging.cmake")"
arch="$(dpkg --print-architecture)"
tree="$scratch/deb"
dist="$tree/usr/lib/python3/dist-packages"
mkdir -p "$dist" "$tree/usr/share/doc/python3-quelmarn" "$tree/DEBIAN"
site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
cp -r "$site/quelmarn" "$site/quelmarn-$version.dist-info" "$dist/"
rm -rf "$dist/quelmarn/__pycache__"
# pip's record of its own install does not belong to a package.
rm -f "$dist/quelmarn-$version.dist-info/RECORD" "$dist/quelmarn-$version.dist-info/INSTALLER" \
  "$dist/quelmarn-$version.dist-info/direct_url.json"
extension="$(ls "$dist"/quelmarn/_core*.so)"
strip --strip-unneeded "$extension"
cp "$root/LICENSE" "$tree/usr/share/doc/python3-quelmarn/copyright"
cp "$root/docs/python.md" "$tree/usr/share/doc/python3-quelmarn/python.md"
# The interpreter the extension is built for, and the shared libraries it needs.
python_version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
python_next="$("$python" -c 'import sys; print("%d.%d" % (sys.version_info[0], sys.version_info[1] + 1))')"
mkdir -p "$scratch/shlibs/debian"
printf 'Source: python3-quelmarn\n\nPackage: python3-quelmarn\nArchitecture: any\n' \
  >"$scratch/shlibs/debian/control"
shlibs="$(cd "$scratch/shlibs" && dpkg-shlibdeps -O "$extension" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || fail "dpkg-shlibdeps found no dependencies of $(basename "$extension")"
cat >"$tree/DEBIAN/control" <<EOF
Package: python3-quelmarn
Version: $version
Architecture: $arch
Maintainer: $maintainer
Section: python
Priority: optional
Depends: python3 (>= $python_version), python3 (<< $python_next), python3-numpy, $shlibs
Suggests: python3-pandas, python3-shapely, python3-dask
Description: NAD27 <-> NAD83 datum shifts with NTv2 grids for Python
 The Python package quelmarn: numpy arrays of points shifted between NAD27
 and NAD83 with an NTv2 grid file, bit for bit as the quelmarn host module
 shifts them; one grid shared by threads, pickled for Dask's workers, and
 callables for shapely and pandas.
EOF
deb="$scratch/python3-quelmarn_${version}_${arch}.deb"
logged "$scratch/dpkg-deb.log" dpkg-deb --root-owner-group --build "$tree" "$deb"
contents="$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\.||')"
for want in /usr/lib/python3/dist-packages/quelmarn/__init__.py \
            /usr/lib/python3/dist-packages/quelmarn/_grid.py \
            "/usr/lib/python3/dist-packages/${extension#"$dist/"}" \
            "/usr/lib/python3/dist-packages/quelmarn-$version.dist-info/METADATA" \
            /usr/share/doc/python3-quelmarn/copyright; do
  grep -qx "$want" <<<"$contents" || fail "python3-quelmarn lacks $want"
done
if readelf -S -W "$extension" | grep -qE '\.symtab|\.debug_'; then
  fail "the extension in python3-quelmarn is not stripped"
fi
echo "built $(basename "$deb"); depends: $(dpkg-deb -f "$deb" Depends)"

if [ "$(id -u)" -ne 0 ]; then
  skip_or_fail "python .deb install" "dpkg -i needs root" "run as root"
  exit
fi
if [ "${CI:-}" != "true" ] && [ "${QUELMARN_SYSTEM_INSTALL:-}" != "1" ]; then
  echo "python .deb install: SKIPPED: not installed into this system unless asked"
  note_skipped "set QUELMARN_SYSTEM_INSTALL=1 to install it and remove it again" "python .deb install"
  exit
fi
if dpkg-query -W -f='${Status}' python3-quelmarn 2>/dev/null | grep -q 'ok installed'; then
  fail "a python3-quelmarn package is already installed here; remove it first (dpkg -r python3-quelmarn)"
fi
installed_by_us=1
dpkg -i "$deb" >/dev/null
installed="$(cd "$scratch" && "$python" -c 'import quelmarn; print(quelmarn.__file__)')"
[ "$installed" = /usr/lib/python3/dist-packages/quelmarn/__init__.py ] ||
  fail "$python imports quelmarn from $installed, not from the package"
readme_example "$python"
dpkg -r python3-quelmarn >/dev/null
installed_by_us=0
[ ! -e /usr/lib/python3/dist-packages/quelmarn ] || fail "dpkg -r left the package's directory behind"
echo "installed, used and removed python3-quelmarn"
