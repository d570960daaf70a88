# Shared helpers of the build and test scripts. Source it; do not run it.

# Prints a step heading.
step() { printf '\n==> %s\n' "$*"; }

# Installs the named Debian packages that are missing: with apt-get when run
# as root, otherwise says what to install and fails.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  for p in "${missing[@]}"; do
    case "$p" in
      *:i386) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
    esac
  done
  if [ -z "${QUELMARN_APT_UPDATED:-}" ]; then
    apt-get update -q
    export QUELMARN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# The packages listed in scripts/packages.txt.
listed_packages() {
  grep -v '^[[:space:]]*#' "$QUELMARN_ROOT/scripts/packages.txt" | grep -v '^[[:space:]]*$'
}

# Configures and builds the Linux tree in build/linux.
build_linux() {
  cmake -S "$QUELMARN_ROOT" -B "$QUELMARN_ROOT/build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$QUELMARN_ROOT/build/linux" -j "$(nproc)"
}
