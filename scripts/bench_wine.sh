#!/usr/bin/env bash
# The Windows half of bench.sh's front-end section, run by
# cmake/wine-gui-run.sh (WINEPREFIX, DISPLAY): upgradeit.exe --batch on
# DIR/wbatch1, then the dialog on DIR/wgui1 with ALT+U typed through X, then
# again on DIR/wkeys1 with a key every 5 ms while it runs (each ends a
# pause; the others the tool drops), each RUNS times (3) on copies
# numbered from 1. Prints "batch START END STEPS" for each --batch run,
# "dialog START END EXIT_STATUS" and "dialog_keys START END EXIT_STATUS"
# (seconds of the clock of `date`).
#   bench_wine.sh WINDOWS_BUILD_DIR DIR [UPGRADEIT_EXE [RUNS]]
# WINDOWS_BUILD_DIR has the test programs; UPGRADEIT_EXE (that build's
# own unless given) is the one timed.
set -uo pipefail
win=$1
d=$2
exe=${3:-$win/upgradeit.exe}
runs=${4:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tests/helpers/wine_workstation.sh"
app=
keys=
cleanup() {
  if [ -n "$keys" ]; then kill "$keys" 2>/dev/null || true; fi
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
  ws_unmap
}
trap cleanup EXIT

now() { date +%s.%N; }
probe() { wine "$win/tests/winprobe.exe" "$@" | tr -d '\r'; }
readonly dialog="Upgrade Workstation Version"

# The Wine server up before anything is timed.
probe windows >/dev/null

for n in $(seq "$runs"); do
  ws_map "$d/wbatch$n"
  t0=$(now)
  ws_run_tool "$exe" --batch >"$d/wbatch$n.log" 2>&1
  echo "batch $t0 $(now) $(grep -c '^Preparing for Version ' "$d/wbatch$n.log")"
done

# dialog NAME COPY WITH_KEYS: one run of the dialog; prints its line.
dialog() {
  local name=$1 copy=$2 with_keys=$3 t0 n w
  ws_map "$d/$copy"
  rm -f "$d/$copy.end"
  (
    cd "$WINEPREFIX/drive_c" || exit 1
    wine "$exe" >"$d/$copy.out" 2>&1
    rc=$?
    echo "$(now) $rc" >"$d/$copy.end"
  ) &
  app=$!
  probe wait "$dialog" 120 >/dev/null || { echo "no window \"$dialog\": $(cat "$d/$copy.out")"; exit 1; }
  # ALT+U until the run has begun (Upgrade disabled, or the run over): X
  # may take a moment to give a new window the focus.
  begun() { [ -s "$d/$copy.end" ] || grep -q "^id=1006 class=Button enabled=0" <<<"$(probe dump "$dialog")"; }
  for try in 1 2 3; do
    w=$(xdotool search --onlyvisible --name "^$dialog\$" | head -n1)
    xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
    t0=$(now)
    xdotool key --clearmodifiers alt+u
    for n in $(seq 10); do begun && break 2; sleep 0.3; done
  done
  if [ "$with_keys" = 1 ]; then
    xdotool key --delay 1 --repeat 1000000 --repeat-delay 4 F11 &
    keys=$!
  fi
  n=0
  until [ -s "$d/$copy.end" ]; do
    n=$((n + 1))
    if [ $n -gt 72000 ]; then
      echo "the dialog's run did not end within an hour"
      exit 1
    fi
    if [ $((n % 400)) -eq 0 ] && boxes=$(probe boxes); then
      echo "a message box shows: $boxes"
      exit 1
    fi
    sleep 0.05
  done
  if [ -n "$keys" ]; then
    kill "$keys" 2>/dev/null || true
    wait "$keys" 2>/dev/null || true
    keys=
  fi
  wait "$app" 2>/dev/null || true
  app=
  echo "$name $t0 $(cat "$d/$copy.end")"
}

for n in $(seq "$runs"); do
  dialog dialog "wgui$n" 0
  dialog dialog_keys "wkeys$n" 1
done
