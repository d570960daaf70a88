#!/usr/bin/env bash
# Reproduces the figures of docs/validation.md: builds build/linux, then runs
# the conformance program against PROJ and prints its table and the figures
# behind it. Extra arguments go to the program (for instance --dump 20 to
# print sample points of every disagreement class).
set -euo pipefail
export QUELMARN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$QUELMARN_ROOT/scripts/lib.sh"

step "build (Linux)"
cmake -S "$QUELMARN_ROOT" -B "$QUELMARN_ROOT/build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$QUELMARN_ROOT/build/linux" -j "${QUELMARN_JOBS:-4}" >/dev/null

program="$QUELMARN_ROOT/build/linux/tests/conformance/conformance"
if [ ! -x "$program" ]; then
  echo "conformance program not built: PROJ (libproj-dev, pkg-config) was not found" >&2
  exit 1
fi
step "agreement with PROJ"
"$program" --report "$@"
