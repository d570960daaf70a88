# shellcheck shell=bash
# Shared helpers of the build and test scripts. Source it; do not run it.
#
# Sets and exports:
#   QUELMARN_ROOT  the project root (found from this file's place)
#   QUELMARN_JOBS  parallel jobs for builds and ctest: as given, else the
#                  machine's cores up to 4

QUELMARN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QUELMARN_ROOT
if [ -z "${QUELMARN_JOBS:-}" ]; then
  QUELMARN_JOBS="$(nproc 2>/dev/null || echo 1)"
  [ "$QUELMARN_JOBS" -le 4 ] || QUELMARN_JOBS=4
fi
export QUELMARN_JOBS

# The shared real grid of the tests. It is not in the repository: it lies in
# $QUELMARN_SHARED_GRIDS, else in ../shared/grids beside the root.
QUELMARN_SHARED_GRID_NAME=ntv2_0_downsampled.gsb

# Prints a step heading.
step() { printf '\n==> %s\n' "$*"; }

# ---- packages ----------------------------------------------------------------

# packages [GROUP...]: the Debian packages of scripts/packages.txt in the
# given groups (every group when none is given), one a line.
packages() {
  awk -v want=" $* " -v file="$QUELMARN_ROOT/scripts/packages.txt" '
    /^[[:space:]]*(#|$)/ { next }
    NF != 2 { printf "%s:%d: expected \"package group\"\n", file, NR > "/dev/stderr"; bad = 1; next }
    want == "  " || index(want, " " $2 " ") { print $1 }
    END { exit bad }' "$QUELMARN_ROOT/scripts/packages.txt"
}

# missing_packages NAME...: the named Debian packages that are not installed,
# one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || echo "$p"
  done
}

# install_packages NAME...: installs the named packages with apt-get (root
# only), the i386 architecture added first when one of them needs it, the
# package lists updated once per run.
install_packages() {
  local p
  [ $# -eq 0 ] && return 0
  for p in "$@"; do
    case "$p" in
      *:i386)
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
          dpkg --add-architecture i386
          unset QUELMARN_APT_UPDATED  # the new architecture's lists are needed
        fi ;;
    esac
  done
  if [ -z "${QUELMARN_APT_UPDATED:-}" ]; then
    apt-get update -q
    export QUELMARN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@"
}

# ensure_packages NAME...: installs the named Debian packages that are
# missing: with apt-get when run as root, otherwise says what to install and
# fails.
ensure_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  install_packages "${missing[@]}"
}

# prepare_packages: every group of scripts/packages.txt, as scripts/test.sh
# and .ci/run need them. As root, or with CI=true (where every part is
# required), installs what is missing and fails when that fails. Otherwise
# installs nothing: prints what is missing, group by group, with the command
# that installs it, and exports QUELMARN_MISSING_GROUPS, the groups that
# lack a package (space-separated), for the parts that need them to skip.
prepare_packages() {
  local all missing group groups=() p
  mapfile -t all < <(packages)
  mapfile -t missing < <(missing_packages "${all[@]}")
  export QUELMARN_MISSING_GROUPS=""
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] || [ "${CI:-}" = "true" ]; then
    install_packages "${missing[@]}"
    return
  fi
  echo "not installed (scripts/packages.txt), so the parts that need them are skipped:"
  for group in $(awk '!/^[[:space:]]*(#|$)/ && !seen[$2]++ { print $2 }' \
                   "$QUELMARN_ROOT/scripts/packages.txt"); do
    local lacking=()
    for p in $(packages "$group"); do
      printf '%s\n' "${missing[@]}" | grep -qxF "$p" && lacking+=("$p")
    done
    [ ${#lacking[@]} -eq 0 ] && continue
    groups+=("$group")
    echo "  group $group: ${lacking[*]}"
  done
  echo "install them with: sudo apt-get install -y ${missing[*]}"
  QUELMARN_MISSING_GROUPS="${groups[*]}"
}

# group_missing GROUP: whether prepare_packages found a package of GROUP
# missing.
group_missing() { [[ " ${QUELMARN_MISSING_GROUPS:-} " == *" $1 "* ]]; }

# ---- building ------------------------------------------------------------------

# build_from SOURCE DIR TARGETS [CMAKE_ARGS...]: configures build directory
# DIR from SOURCE (RelWithDebInfo, then CMAKE_ARGS) and builds TARGETS, a
# space-separated list ("" for all), with QUELMARN_JOBS jobs.
build_from() {
  local source="$1" dir="$2" targets="$3"
  shift 3
  cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" || return
  # shellcheck disable=SC2086 # the targets are words
  cmake --build "$dir" -j "$QUELMARN_JOBS" ${targets:+--target $targets}
}

# build_tree DIR TARGETS [CMAKE_ARGS...]: build_from the project root.
build_tree() { build_from "$QUELMARN_ROOT" "$@"; }

# build_linux [CMAKE_ARGS...]: the Linux tree, build/linux, whole, with the
# tests.
build_linux() { build_tree "$QUELMARN_ROOT/build/linux" "" -DQUELMARN_BUILD_TESTS=ON "$@"; }

# ---- the shared grids ----------------------------------------------------------

# The directory of the shared real grids.
shared_grids_dir() { realpath -m "${QUELMARN_SHARED_GRIDS:-$QUELMARN_ROOT/../shared/grids}"; }

# Prints the path of the shared real grid, or fails when it is absent.
shared_test_grid() {
  local f
  f="$(shared_grids_dir)/$QUELMARN_SHARED_GRID_NAME"
  [ -r "$f" ] && echo "$f"
}

# ---- skips and their summary ---------------------------------------------------
# scripts/test.sh sets QUELMARN_SKIP_LOG to a file where what did not run is
# noted, one a line: the remedy ("grid" for the shared grid), a tab, what was
# skipped, and for a test a tab and its suite. skip_summary prints them.

# The clang of the sanitizer and fuzz builds: CC_BIN and CXX_BIN
# (QUELMARN_CLANG, QUELMARN_CLANGXX; Debian's clang-14 by default).
CC_BIN="${QUELMARN_CLANG:-clang-14}"
CXX_BIN="${QUELMARN_CLANGXX:-clang++-14}"

# clang_found: both compilers are on PATH.
clang_found() { command -v "$CXX_BIN" >/dev/null && command -v "$CC_BIN" >/dev/null; }

# clang_runtime FILE: the path of one of clang's runtime libraries (such as
# libclang_rt.tsan-x86_64.a), or nothing when clang or the file is missing.
clang_runtime() {
  clang_found || return 0
  local file
  file="$("$CXX_BIN" -print-file-name="$1")"
  if [ -f "$file" ]; then echo "$file"; fi
}

# skip_or_fail PART WHY REMEDY: a part whose tools are missing. Prints
# "PART: SKIPPED: WHY (REMEDY)" and notes it; with CI=true, where every part
# is required, prints "PART: FAILED: ..." to stderr and returns 1 instead.
skip_or_fail() {
  if [ "${CI:-}" = "true" ]; then
    echo "$1: FAILED: $2 (required when CI=true; $3)" >&2
    return 1
  fi
  echo "$1: SKIPPED: $2 ($3)"
  note_skipped "$3" "$1"
}

# skip_without_grid PART: a part that needs the shared real grid, which is
# absent. It is skipped, in CI too (the grid is never part of a clone).
skip_without_grid() {
  echo "$1: SKIPPED: the shared grid $QUELMARN_SHARED_GRID_NAME is not in $(shared_grids_dir)"
  note_skipped grid "$1"
}

# note_skipped REMEDY WHAT [SUITE]: notes a skip for the summary.
note_skipped() {
  [ -n "${QUELMARN_SKIP_LOG:-}" ] && printf '%s\t%s\t%s\n' "$1" "$2" "${3:-}" >>"$QUELMARN_SKIP_LOG"
  return 0
}

# run_ctest SUITE [CTEST_ARGS...]: runs ctest with QUELMARN_JOBS jobs and the
# output of failures shown, and notes each test it reports as skipped, with
# the shared grid as the remedy when the test's message names it.
run_ctest() {
  local suite="$1" out status name dir=. arg previous=""
  shift
  for arg in "$@"; do
    [ "$previous" = --test-dir ] && dir="$arg"
    previous="$arg"
  done
  out="$(mktemp)"
  set +e
  ctest --output-on-failure -j "$QUELMARN_JOBS" "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  set -e
  while IFS= read -r name; do
    if ctest --test-dir "$dir" -R "^${name}\$" -V 2>&1 | grep -F "$QUELMARN_SHARED_GRID_NAME" >/dev/null; then
      note_skipped grid "$name" "$suite"
    else
      note_skipped "each says why: ctest --test-dir $dir -R NAME -V" "$name" "$suite"
    fi
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$out")
  rm -f "$out"
  return "$status"
}

# skip_summary: one line naming what was skipped and how to provide it;
# nothing when everything ran.
skip_summary() {
  [ -n "${QUELMARN_SKIP_LOG:-}" ] && [ -s "$QUELMARN_SKIP_LOG" ] || return 0
  awk -F '\t' -v grid="$QUELMARN_SHARED_GRID_NAME" -v dir="$(shared_grids_dir)" '
    # add(list, key, item, sep): appends item to list[key] after sep.
    function add(list, key, item, sep) {
      if (key in list) list[key] = list[key] sep item
      else list[key] = item
    }
    !($1 in seen) { seen[$1] = 1; order[++n] = $1 }
    $3 == "" { add(parts, $1, $2, ", "); next }
    !(($1, $2) in test) { test[$1, $2] = 1; count[$1]++; add(names, $1, $2, ", ") }
    !(($1, $3) in suite) { suite[$1, $3] = 1; add(suites, $1, $3, " and ") }
    END {
      line = "SKIPPED:"
      for (i = 1; i <= n; ++i) {
        r = order[i]
        what = parts[r]
        if (r in count)
          what = what (what == "" ? "" : ", ") count[r] " test" (count[r] > 1 ? "s" : "") \
                 " in " suites[r] ": " names[r]
        how = r == "grid" ? "they need the shared grid " grid ", which is not in " dir \
                            ": set QUELMARN_SHARED_GRIDS=DIR, the directory that holds it" : r
        line = line (i > 1 ? ";" : "") " " what " (" how ")"
      }
      print line
    }' "$QUELMARN_SKIP_LOG"
}
