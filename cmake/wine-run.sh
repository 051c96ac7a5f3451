#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build's own:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
#   wine-run.sh PREFIX --prepare       only makes the prefix
# The first call makes the prefix (wineboot -i); calls running at the same
# time wait for it under a lock, and a half-made prefix is made again.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialog while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -e "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/.ready" ]; then
      rm -rf "$prefix"
      if ! timeout 600 wineboot -i >"$prefix.log" 2>&1 || ! timeout 600 wineserver -w; then
        echo "wine-run.sh: cannot make the Wine prefix $prefix (see $prefix.log)" >&2
        exit 1
      fi
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
[ "${1:-}" = "--prepare" ] && exit 0
exec wine "$@"
