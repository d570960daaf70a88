# shellcheck shell=bash
# The Wine prefix of the Windows checks, one for a whole test run: build/wine,
# 64-bit, so that it runs 64-bit programs (with wine64) and 32-bit ones (with
# wine32) alike. The first stage that needs it makes it; the stages after it,
# and later runs in the same tree, reuse it. Source it after lib.sh.

# wine_environment: exports the prefix and the settings for programs that
# open no window: no Mono or Gecko install prompts, no display, no debug
# channels.
wine_environment() {
  export WINEPREFIX="$QUELMARN_ROOT/build/wine"
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# wine_prefix_ready: makes the prefix when it is not there whole (made to the
# end, 64-bit); false when wineboot cannot make it, twice.
wine_prefix_ready() {
  wine_environment
  [ -f "$WINEPREFIX/.quelmarn-ready" ] && return 0
  local attempt
  for attempt in 1 2; do
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    echo "creating Wine prefix $WINEPREFIX"
    if timeout 300 wineboot -i >/dev/null 2>&1 && timeout 120 wineserver -w; then
      touch "$WINEPREFIX/.quelmarn-ready"
      return 0
    fi
    echo "wineboot attempt $attempt failed"
  done
  return 1
}

# wine_stop: ends the prefix's Wine server and the programs it still runs.
wine_stop() { wineserver -k >/dev/null 2>&1 || true; }
