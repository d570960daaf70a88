#!/usr/bin/env bash
# Main job: builds the module and the tool, writes the demo grid into a
# temporary directory, loads the module from it as a host does and converts
# sample points forward and back.
set -euo pipefail
export QUELMARN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$QUELMARN_ROOT/scripts/lib.sh"
mapfile -t packages < <(listed_packages)
ensure_packages "${packages[@]}" >&2
build_linux >/dev/null
dir="${1:-$(mktemp -d)}"
"$QUELMARN_ROOT/build/linux/tools/quelmarn" demo "$dir"
