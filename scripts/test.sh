#!/usr/bin/env bash
# Builds the project and runs every test: the extra stages first (each says
# when it is skipped), then the whole CTest suite, and at the end one line
# naming what was skipped, if anything, and how to provide it.
# As root (or with CI=true) the packages of scripts/packages.txt are installed
# first; as another user nothing is installed: what is missing is listed, and
# every stage runs that can, the others skipped with that reason. With
# CI=true a stage whose tools are missing fails instead of skipping.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

QUELMARN_SKIP_LOG="$(mktemp)"
export QUELMARN_SKIP_LOG
trap 'rm -f "$QUELMARN_SKIP_LOG"' EXIT

step "dependencies"
prepare_packages

# Without the compiler, CMake, the tool's libraries or GoogleTest nothing can
# be built; without PROJ the tool is built without --from/--to, and the
# tests that need PROJ skip.
for group in demo test; do
  if group_missing "$group"; then
    echo "test suite: cannot build without the group $group (see above)" >&2
    exit 1
  fi
done
build_args=()
if group_missing proj; then
  build_args+=(-DQUELMARN_WITH_PROJ=OFF)
  note_skipped "install: $(packages proj | paste -sd' ' -)" "the tool's --from/--to and the PROJ comparisons"
fi

step "build (Linux)"
build_linux "${build_args[@]}"

for stage in "$QUELMARN_ROOT"/scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  step "stage $(basename "$stage" .sh)"
  bash "$stage"
done

step "test suite (Linux)"
status=0
run_ctest "the suite" --test-dir "$QUELMARN_ROOT/build/linux" || status=$?
# The conformance program passes on the PROJ grids when the shared one is
# absent, so ctest does not count that part as skipped.
shared_grid >/dev/null || note_skipped grid "the conformance comparison on the Canadian grid"
skip_summary
exit "$status"
