#!/usr/bin/env bash
# Builds the project and runs every test: the extra stages first (each says
# when it is skipped), then the whole CTest suite, and at the end one line
# naming what was skipped, if anything, and how to provide it.
# With CI=true a stage whose tools are missing fails instead of skipping.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

QUELMARN_SKIP_LOG="$(mktemp)"
export QUELMARN_SKIP_LOG
trap 'rm -f "$QUELMARN_SKIP_LOG"' EXIT

step "dependencies"
mapfile -t all_packages < <(packages)
ensure_packages "${all_packages[@]}"

step "build (Linux)"
build_linux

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
