#!/usr/bin/env bash
# Packages, checked as a user receives them:
#  1. the Linux .deb: built with cpack from a tree configured for /usr, its
#     contents listed and unpacked (binaries stripped, the manual page and the
#     bash completion sound, every relative link of the installed README and
#     docs leading to a file of the package), then installed into this system with dpkg -i, the
#     installed module loaded by a host (the README's example, built with the
#     flags and module path of the installed quelmarn.pc) and by the
#     installed tool, and the
#     package removed again with dpkg -r so the machine is left as it was.
#     Installing into the system needs root, and is done under CI=true or
#     with QUELMARN_SYSTEM_INSTALL=1; otherwise that half is skipped.
#  2. the 32-bit Windows .zip: built with cpack from a cross-built tree of
#     the module and the tool (no tests), and checked to hold quelmarn.dll
#     (a 32-bit PE exporting the host entries, stripped), quelmarn.exe (a
#     32-bit PE importing system DLLs only, stripped), the header,
#     README-windows.txt and the docs, whose links hold; then unpacked as a
#     user does and its quelmarn.exe demo run under Wine.
# Every missing tool is a skip, or a failure under CI=true.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$QUELMARN_ROOT/scripts/wine_prefix.sh"
source "$QUELMARN_ROOT/scripts/pe_checks.sh"

root="$QUELMARN_ROOT"
failures=0

# A check whose tools are missing: a skip, or under CI=true a failure.
unavailable() { skip_or_fail "$1" "$2" "$3" || failures=$((failures + 1)); }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What this stage put on the system, removed at exit whatever happens.
installed_by_us=0
scratch_dirs=()
cleanup() {
  if [ "$installed_by_us" = 1 ]; then
    dpkg -r quelmarn >/dev/null 2>&1 || echo "FAIL: could not remove the quelmarn package" >&2
  fi
  [ ${#scratch_dirs[@]} -eq 0 ] || rm -rf "${scratch_dirs[@]}"
}
trap cleanup EXIT

# Runs a command with its output kept in a log, shown only when it fails.
logged() {
  local log="$1"; shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$* (log: $log)"; }
}

# Every relative link of the Markdown files under $2 leads to a file of the
# tree $1 (an unpacked package): links to the web and to anchors aside.
check_links() {
  local tree="$1" dir="$2" md link target checked=0
  while IFS= read -r md; do
    while IFS= read -r link; do
      link="${link#](}"
      link="${link%)}"
      case "$link" in
        http://* | https://* | mailto:* | '#'*) continue ;;
      esac
      target="$(dirname "$md")/${link%%#*}"
      [ -e "$target" ] || fail "${md#"$tree"} links to $link, which the package does not hold"
      checked=$((checked + 1))
    done < <(grep -oE '\]\([^) ]+\)' "$md" || true)
  done < <(find "$tree$dir" -name '*.md')
  echo "$checked relative links of the installed documents lead to installed files"
}

# Fails unless the ELF file $1 is stripped: no symbol table, no debug
# information (its dynamic symbols stay).
check_stripped() {
  local sections
  sections="$(readelf -S -W "$1")"
  if grep -qE '\.symtab|\.debug_' <<<"$sections"; then
    fail "$(basename "$1") in the package is not stripped"
  fi
}

# Configures the tree in build directory $1 (RelWithDebInfo, with the cache
# options that follow the generator), builds it, and packs it with cpack's
# generator $2 into $1/packages, emptied first.
cpack_in() {
  local build="$1" generator="$2"; shift 2
  mkdir -p "$build"
  logged "$build/build.log" build_tree "$build" "" "$@"
  rm -rf "$build/packages"
  logged "$build/cpack.log" cpack -G "$generator" --config "$build/CPackConfig.cmake" \
    -B "$build/packages"
}

# ---------------------------------------------------------------- .deb
deb_package() {
  local tool
  for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-architecture pkg-config cc readelf; do
    command -v "$tool" >/dev/null ||
      { unavailable ".deb" "$tool not found" "install: $(packages demo test | paste -sd' ' -)"; return 0; }
  done
  local build="$root/build/package-deb"
  cpack_in "$build" DEB -DCMAKE_INSTALL_PREFIX=/usr -DQUELMARN_BUILD_TESTS=OFF
  local deb
  deb="$(ls "$build"/packages/quelmarn_*.deb)"
  echo "built $(basename "$deb")"

  local multiarch
  multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
  local module="/usr/lib/$multiarch/quelmarn/quelmarn.so"
  local contents
  # The names of the package's files and links (a link's line ends in
  # " -> TARGET").
  contents="$(dpkg-deb -c "$deb" | sed 's| -> .*||' | awk '{print $NF}' | sed 's|^\.||')"
  local want
  local library="/usr/lib/$multiarch/libquelmarn.so.0"
  for want in "$module" /usr/include/quelmarn/dyn_nad.h /usr/include/quelmarn/host_module.h \
              "/usr/lib/$multiarch/pkgconfig/quelmarn.pc" \
              "$library" "/usr/lib/$multiarch/libquelmarn.so" /usr/include/quelmarn/quelmarn.h \
              /usr/include/quelmarn/quelmarn.hpp "/usr/lib/$multiarch/cmake/quelmarn/quelmarnConfig.cmake" \
              /usr/share/doc/quelmarn/docs/examples/library.c \
              /usr/share/doc/quelmarn/README.md \
              /usr/share/doc/quelmarn/LICENSE /usr/share/doc/quelmarn/CHANGELOG.md \
              /usr/share/doc/quelmarn/copyright /usr/share/doc/quelmarn/docs/tool.md \
              /usr/share/doc/quelmarn/docs/examples/host.c; do
    grep -qx "$want" <<<"$contents" || fail ".deb lacks $want"
  done
  local has_tool=0
  grep -qx /usr/bin/quelmarn <<<"$contents" && has_tool=1
  local man_page=/usr/share/man/man1/quelmarn.1.gz
  local completion=/usr/share/bash-completion/completions/quelmarn
  if [ "$has_tool" = 1 ]; then
    for want in "$man_page" "$completion"; do
      grep -qx "$want" <<<"$contents" || fail ".deb lacks $want"
    done
  fi
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail ".deb declares no dependency on libc6"
  dpkg-deb -f "$deb" Recommends | grep -qw 'bash-completion' ||
    fail ".deb does not recommend bash-completion, which loads its completion"
  echo ".deb holds the module, the library, the headers and the documents; depends: $(dpkg-deb -f "$deb" Depends)"

  local unpacked
  unpacked="$(mktemp -d)"
  scratch_dirs+=("$unpacked")
  dpkg-deb -x "$deb" "$unpacked"
  check_stripped "$unpacked$module"
  check_stripped "$unpacked$library"
  check_links "$unpacked" /usr/share/doc/quelmarn
  if [ "$has_tool" = 1 ]; then
    check_stripped "$unpacked/usr/bin/quelmarn"
    bash -n "$unpacked$completion" || fail "the bash completion does not parse"
    if command -v groff >/dev/null; then
      local said
      said="$(gzip -dc "$unpacked$man_page" | groff -man -ww -z 2>&1)"
      [ -z "$said" ] || fail "groff warns about the manual page: $said"
      echo "the module and the tool are stripped; the manual page and the completion are sound"
    else
      # groff-base is in no group of packages.txt: a plain skip, in CI too.
      echo ".deb manual page: SKIPPED: groff not found (install: groff-base)"
    fi
  else
    echo "the module is stripped"
  fi

  if [ "$(id -u)" -ne 0 ]; then
    unavailable ".deb install" "dpkg -i needs root" "run as root"
    return 0
  fi
  if [ "${CI:-}" != "true" ] && [ "${QUELMARN_SYSTEM_INSTALL:-}" != "1" ]; then
    echo ".deb install: SKIPPED: not installed into this system unless asked"
    note_skipped "set QUELMARN_SYSTEM_INSTALL=1 to install it and remove it again" ".deb install"
    return 0
  fi
  if dpkg-query -W -f='${Status}' quelmarn 2>/dev/null | grep -q 'ok installed'; then
    fail "a quelmarn package is already installed here; remove it first (dpkg -r quelmarn)"
  fi

  local grid
  grid="$(mktemp -d)"
  scratch_dirs+=("$grid")
  installed_by_us=1
  dpkg -i "$deb" >/dev/null
  echo "installed: $(dpkg-query -W -f='${Package} ${Version} ${Architecture}' quelmarn)"
  [ -f "$module" ] || fail "the installed package has no $module"

  local grid_writer="$root/build/linux/testkit/write_test_grid"
  [ -x "$grid_writer" ] || build_linux >/dev/null
  "$grid_writer" constant "$grid" >/dev/null
  # The README's host example, built as a host's build would: flags and the
  # module's path from the installed pkg-config file.
  local found cflags
  found="$(pkg-config --variable=module quelmarn)"
  [ "$found" = "$module" ] || fail "pkg-config names the module $found, not $module"
  cflags="$(pkg-config --cflags quelmarn)"
  # shellcheck disable=SC2086 # the flags are words
  cc -std=c99 -Wall -Wextra -Werror $cflags -o "$grid/host" "$root/docs/examples/host.c" -ldl
  local out
  out="$(ZERNDATUM="$grid" "$grid/host" "$found")"
  echo "$out"
  # The grid shifts every point by 0.5" north and 1.25" west.
  [ "$(head -n1 <<<"$out")" = "NAD83 -75.000347222 45.000138889" ] ||
    fail "the installed module did not shift the sample point as expected"
  # The README's library example, built with the installed library's flags
  # alone, on two threads.
  local libs
  libs="$(pkg-config --cflags --libs quelmarn)"
  # shellcheck disable=SC2086 # the flags are words
  cc -std=c99 -Wall -Wextra -Werror -o "$grid/library" "$root/docs/examples/library.c" $libs -pthread
  out="$(echo '-75 45' | "$grid/library" "$grid/NTV2_0.GSB" 2)"
  echo "library example: $out"
  [ "$out" = "-75.000347222 45.000138889" ] ||
    fail "the installed library did not shift the sample point as expected"

  if [ "$has_tool" = 1 ]; then
    local version shown
    version="$(sed -n 's/^project(quelmarn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
    shown="$(/usr/bin/quelmarn --version)"
    echo "$shown"
    grep -qF "$version" <<<"$shown" || fail "quelmarn --version does not show $version"
    mkdir "$grid/demo"
    /usr/bin/quelmarn demo "$grid/demo" || fail "the installed quelmarn demo failed"
    if command -v man >/dev/null; then
      [ "$(man -w quelmarn)" = "$man_page" ] || fail "man does not find the installed page"
      echo "man finds $man_page"
    fi
  else
    echo "no quelmarn tool in this build: the host example alone checked the installed module"
  fi

  dpkg -r quelmarn >/dev/null
  installed_by_us=0
  [ ! -e "$module" ] || fail "dpkg -r left $module behind"
  echo "removed the package again"
}

# ---------------------------------------------------------------- .zip
windows_zip() {
  local toolchain="$root/cmake-toolchains/mingw-i686.cmake"
  if [ ! -f "$toolchain" ]; then
    echo "skipped: Windows zip: no cross toolchain file cmake-toolchains/mingw-i686.cmake in this tree"
    return 0
  fi
  command -v i686-w64-mingw32-g++ >/dev/null ||
    { unavailable "Windows zip" "i686-w64-mingw32-g++ not found" \
        "install: $(packages windows | paste -sd' ' -)"; return 0; }
  local header
  for header in /usr/include/CLI/CLI.hpp /usr/include/nlohmann/json.hpp; do
    [ -f "$header" ] ||
      { unavailable "Windows zip" "$header not found (quelmarn.exe needs it)" \
          "install: libcli11-dev nlohmann-json3-dev"; return 0; }
  done
  local build="$root/build/package-win32"
  cpack_in "$build" ZIP -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUELMARN_BUILD_TESTS=OFF \
    -DQUELMARN_BUILD_TOOLS=ON
  local zip
  zip="$(ls "$build"/packages/quelmarn-*-win32.zip)"
  echo "built $(basename "$zip")"
  local listing
  listing="$(cmake -E tar tf "$zip")"
  local want
  for want in quelmarn.dll quelmarn.exe libquelmarn.dll lib/libquelmarn.dll.a \
              include/quelmarn/dyn_nad.h include/quelmarn/host_module.h include/quelmarn/quelmarn.h \
              README-windows.txt README.md \
              docs/windows.md docs/tool.md LICENSE CHANGELOG.md; do
    grep -qx "$want" <<<"$listing" || fail "the zip lacks $want (it holds: $(echo $listing))"
  done
  if command -v i686-w64-mingw32-objdump >/dev/null; then
    local unpacked
    unpacked="$(mktemp -d)"
    scratch_dirs+=("$unpacked")
    (cd "$unpacked" && cmake -E tar xf "$zip")
    local objdump=i686-w64-mingw32-objdump dll
    for dll in quelmarn.dll libquelmarn.dll quelmarn.exe; do
      pe_is "$objdump" "$unpacked/$dll" PE32 || failures=$((failures + 1))
      pe_system_imports_only "$objdump" "$unpacked/$dll" || failures=$((failures + 1))
      pe_stripped "$objdump" "$unpacked/$dll" || failures=$((failures + 1))
    done
    pe_exports_exactly "$objdump" "$unpacked/quelmarn.dll" "${PE_MODULE_EXPORTS[@]}" ||
      failures=$((failures + 1))
    pe_exports_exactly "$objdump" "$unpacked/libquelmarn.dll" "${PE_LIBRARY_EXPORTS[@]}" ||
      failures=$((failures + 1))
    check_links "$unpacked" ""
  fi
  echo "the zip holds quelmarn.dll (32-bit, exporting the host entries), libquelmarn.dll with" \
       "its import library, quelmarn.exe (32-bit, system DLLs only), all stripped, the headers," \
       "README-windows.txt and the docs"
  zip_runs "$zip"
}

# Unpacks the zip as a user does and runs its quelmarn.exe demo under Wine:
# the exe finds the quelmarn.dll beside it and loads it with LoadLibraryA.
zip_runs() {
  local zip="$1" tool
  for tool in wine wineboot wineserver; do
    command -v "$tool" >/dev/null ||
      { unavailable "Windows zip run" "$tool not found" \
          "install: $(packages windows | paste -sd' ' -)"; return 0; }
  done
  local user
  user="$(mktemp -d)"
  scratch_dirs+=("$user")
  (cd "$user" && cmake -E tar xf "$zip")
  local out status=0
  if ! wine_prefix_ready; then
    unavailable "Windows zip run" "wineboot could not create a Wine prefix" \
      "install: $(packages windows | paste -sd' ' -)"
    return 0
  fi
  out="$(cd "$user" && timeout 120 wine quelmarn.exe demo 'C:\quelmarn-demo')" || status=$?
  wine_stop
  if [ "$status" -ne 0 ] || ! grep -q 'quelmarn.dll with LoadLibraryA' <<<"$out"; then
    echo "$out" >&2
    fail "the zip's quelmarn.exe demo did not run with the zip's quelmarn.dll (status $status)"
  fi
  echo "the unpacked zip runs under Wine: quelmarn.exe demo loads the quelmarn.dll beside it"
}

step "package: Linux .deb"
deb_package
step "package: Windows .zip"
windows_zip
[ "$failures" -eq 0 ] || exit 1
