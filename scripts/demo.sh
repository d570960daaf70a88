#!/usr/bin/env bash
# Main job: builds the module and the tool (build/demo, without the tests),
# writes the demo grid into a temporary directory (or the one given), loads
# the module from it as a host does and converts sample points forward and
# back. Installs only what that needs: the group demo of scripts/packages.txt.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
mapfile -t demo_packages < <(packages demo)
ensure_packages "${demo_packages[@]}" >&2
build_tree "$QUELMARN_ROOT/build/demo" quelmarn_tool -DQUELMARN_BUILD_TESTS=OFF >/dev/null
"$QUELMARN_ROOT/build/demo/tools/quelmarn" demo "$@"
