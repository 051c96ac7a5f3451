#!/bin/sh
# Runs a test that shows Windows programs' windows under Wine:
#   wine-gui-run.sh [--no-display] PREFIX COMMAND [ARGS...]
# It gets a Wine prefix of its own (made on first use by wine-run.sh), in
# which Wine draws the windows' frames and captions itself (there is no
# window manager, and a screenshot should show them), and a private Xvfb
# server (not with --no-display). COMMAND runs with WINEPREFIX, DISPLAY
# and WINEDEBUG set; afterwards everything it started under Wine is ended
# and the server stopped, however COMMAND ended. Tests sharing the prefix
# wait for each other. Without Xvfb the test is skipped: exit status 77.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
display=1
if [ "${1:-}" = "--no-display" ]; then
  display=0
  shift
fi
prefix=$1
shift

if [ $display -eq 1 ] && ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: Xvfb is not installed (Debian package xvfb; scripts/deps.sh windows installs it)"
  exit 77
fi

sh "$here/wine-run.sh" "$prefix" --prepare
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

exec 8>"$prefix.gui.lock"
flock 8

if [ ! -e "$prefix/.unmanaged" ]; then
  env -u DISPLAY wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -w
  touch "$prefix/.unmanaged"
fi

tmp=$(mktemp -d)
xvfb=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A server left running from an earlier test would hold on to this
# prefix's windows on its display.
wineserver -k >/dev/null 2>&1 || true

if [ $display -eq 1 ]; then
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9>"$tmp/display" 2>"$tmp/xvfb.log" 8>&- &
  xvfb=$!
  n=0
  while [ ! -s "$tmp/display" ]; do
    n=$((n + 1))
    if [ $n -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
      echo "wine-gui-run.sh: Xvfb did not start:" >&2
      cat "$tmp/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  DISPLAY=:$(head -n1 "$tmp/display")
  export DISPLAY
else
  unset DISPLAY
fi

set +e
"$@" 8>&-
rc=$?
set -e
exit $rc
