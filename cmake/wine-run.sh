#!/bin/sh
# Runs a Windows program under Wine in a prefix of the build's own:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
#   wine-run.sh PREFIX --prepare       only makes the prefix
# The first call makes the prefix (wineboot -i); calls running at the same
# time wait for it under a lock, and a half-made prefix is made again.
# The program's output is passed on when it ends.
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

# Now and then Wine fails to start a program at all: it ends at once with an
# error and not a byte written. That is no result of the program's, so such
# a start is tried once more, and said; any other ending stands.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2; do
  rc=0
  wine "$@" >"$out" 2>"$err" || rc=$?
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -eq 2 ]; then break; fi
  echo "wine-run.sh: $1 ended with $rc before writing anything; starting it once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$rc"
