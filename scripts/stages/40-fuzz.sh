#!/usr/bin/env bash
# A short bounded fuzz of every target (tests/fuzz/run.sh), 25 s each by
# default (QUELMARN_FUZZ_SECONDS), the three at once. Fails on any finding.
# Skips when clang or its libFuzzer runtime is missing; with CI=true that
# fails instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set +e
bash "$QUELMARN_ROOT/tests/fuzz/run.sh" "${QUELMARN_FUZZ_SECONDS:-25}"
rc=$?
set -e
if [ "$rc" -eq 2 ]; then
  skip_or_fail "fuzz" "clang-14 with libFuzzer not found" \
    "install: $(packages hardening | paste -sd' ' -)"
  exit
fi
exit "$rc"
