#!/usr/bin/env bash
# A short bounded fuzz of every target (tests/fuzz/run.sh), 25 s each by
# default (QUELMARN_FUZZ_SECONDS), the three at once. Fails on any finding.
# Skips when clang or its libFuzzer runtime is missing; with CI=true that
# fails instead.
set -euo pipefail
QUELMARN_ROOT="${QUELMARN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
set +e
bash "$QUELMARN_ROOT/tests/fuzz/run.sh" "${QUELMARN_FUZZ_SECONDS:-25}"
rc=$?
set -e
if [ "$rc" -eq 2 ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "fuzz: FAIL: clang-14 with libFuzzer is required in CI (Debian: clang-14 libclang-rt-14-dev)" >&2
    exit 1
  fi
  echo "fuzz: SKIPPED: clang-14 with libFuzzer not found (Debian: clang-14 libclang-rt-14-dev)"
  exit 0
fi
exit "$rc"
