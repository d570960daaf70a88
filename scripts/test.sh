#!/usr/bin/env bash
# Builds the project and runs every test: the extra stages first (each says
# when it is skipped), then the whole CTest suite.
# With CI=true a stage whose tools are missing fails instead of skipping.
set -euo pipefail
export QUELMARN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$QUELMARN_ROOT/scripts/lib.sh"

step "dependencies"
mapfile -t packages < <(listed_packages)
ensure_packages "${packages[@]}"

step "build (Linux)"
build_linux

for stage in "$QUELMARN_ROOT"/scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  step "stage $(basename "$stage" .sh)"
  bash "$stage"
done

step "test suite (Linux)"
ctest --test-dir "$QUELMARN_ROOT/build/linux" --output-on-failure -j "$(nproc)"
