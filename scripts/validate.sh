#!/usr/bin/env bash
# Reproduces the figures of docs/validation.md: builds build/linux, then runs
# the conformance program against PROJ and prints its table and the figures
# behind it. Extra arguments go to the program (for instance --dump 20 to
# print sample points of every disagreement class).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

step "build (Linux)"
build_linux >/dev/null

program="$QUELMARN_ROOT/build/linux/tests/conformance/conformance"
if [ ! -x "$program" ]; then
  echo "conformance program not built: PROJ (libproj-dev, pkg-config) was not found" >&2
  exit 1
fi
step "agreement with PROJ"
"$program" --report "$@"
