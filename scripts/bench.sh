#!/usr/bin/env bash
# Benchmarks: each prints its time next to a baseline as a ratio.
#   bench.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/upg-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
records=${BENCH_RECORDS:-1000000}
py=/usr/bin/python3; [ -x "$py" ] || py=python3

# Runs a command; prints "seconds peak_kib".
measure() {
  "$py" - "$@" <<'PY'
import resource, subprocess, sys, time
t0 = time.monotonic()
rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
dt = time.monotonic() - t0
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("%.3f %d %d" % (dt, peak, rc))
PY
}

ratio() { "$py" -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b if b > 0 else float('inf')))" "$1" "$2"; }

# Times copying a folder once, plain and made durable (the floor of a
# rewrite); sets t_cp and t_cps.
copy_times() {
  read -r t_cp _ _ < <(measure cp --reflink=never -r "$1" "$work/copy")
  rm -rf "$work/copy"
  # The engine makes its files durable before it swaps them in; so does this copy.
  read -r t_cps _ _ < <(measure sh -c "cp --reflink=never -r '$1' '$work/copy' && sync")
  rm -rf "$work/copy"
}

echo "== structure change: add one column to $records records (~300 bytes each, memo, tags)"
mkdir -p "$work/t"
tags=--tags
"$build/bench/gen_table" "$work/t/pay" "$records" $tags 2>/dev/null || { tags=""; "$build/bench/gen_table" "$work/t/pay" "$records"; }
[ -z "$tags" ] && echo "   (index tags not available in this build: table without tags)"
ls -l "$work/t" | awk 'NR>1 {s+=$5} END {printf "   table files: %.1f MB\n", s/1048576}'
cp -r "$work/t" "$work/c"
copy_times "$work/t"
read -r t_ours peak_ours rc < <(measure "$build/tools/dbftool" alter "$work/t/pay" --add "pa_extra C(15)")
[ "$rc" = 0 ] || echo "   dbftool failed ($rc)"
echo "   cp of the files:        ${t_cp} s   (with sync: ${t_cps} s)"
echo "   engine (dbftool alter): ${t_ours} s   ratio to cp: $(ratio "$t_ours" "$t_cp"), to cp+sync: $(ratio "$t_ours" "$t_cps")   peak memory: $((peak_ours / 1024)) MB"
if "$py" -c "import dbf" 2>/dev/null && [ "${BENCH_SKIP_PYTHON:-0}" != 1 ]; then
  read -r t_py peak_py rc < <(measure timeout "${BENCH_PYTHON_TIMEOUT:-3600}" "$py" "$here/bench/py_add_field.py" "$work/c/pay.dbf")
  if [ "$rc" = 0 ]; then
    echo "   python3-dbf add_fields: ${t_py} s   engine is $(ratio "$t_py" "$t_ours") times faster   peak memory: $((peak_py / 1024)) MB"
  else
    echo "   python3-dbf add_fields: did not finish ($rc) after ${t_py} s"
  fi
fi
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done

# The front-ends on a stream of messages: from vv11.11, step 11.12 shows
# one message per payment. The terminal (in tmux) and the Windows dialog
# (under Wine and Xvfb) each run twice on copies of one installation, timed
# from the Upgrade key to the end of the program, next to --batch:
#   - waiting out every pause: the time less the pauses at their full
#     length (the program has no option that makes them zero), one a step
#     run, as many as --batch printed "Preparing for Version" lines;
#   - every pause ended by a key at once (the terminal: one typed ahead
#     for each step; the dialog: one every 5 ms while it runs), nothing
#     taken off. On a virtual machine the first also carries the cost of
#     waking up after each idle second; the second leaves that out.
#   BENCH_FRONT_ENDS=0 leaves this out; BENCH_UI_PAYMENTS (100000);
#   BENCH_UI_LABEL (vv11.11: a later one for a quick look);
#   BENCH_WINDOWS_DIR (the build of `make windows-test-build`).
front_end_bench() {
  local payments=${BENCH_UI_PAYMENTS:-100000} label=${BENCH_UI_LABEL:-vv11.11} d="$work/ui" pause=1.0
  local win=${BENCH_WINDOWS_DIR:-$here/build/windows-test}
  echo "== front-ends: upgradeit from $label, $payments payments in each of ub_pay and ub_off (step 11.12: a message per payment)"
  mkdir -p "$d"
  "$build/tools/makeinstall" --dir "$d/gen" --label "$label" --payments "$payments" >/dev/null
  cp -a "$d/gen" "$d/batch"
  local t_batch rc steps pauses
  read -r t_batch _ rc < <(measure sh -c "'$build/upgradeit' --batch --no-start --drive 'C=$d/batch/c' --drive 'S=$d/batch/s' >'$d/batch.log' 2>&1")
  [ "$rc" = 0 ] || echo "   upgradeit --batch ended with $rc"
  steps=$(grep -c '^Preparing for Version ' "$d/batch.log" || true)
  pauses=$("$py" -c "import sys; print('%.3f' % (int(sys.argv[1]) * float(sys.argv[2])))" "$steps" "$pause")
  printf '   %-36s %s s   (%s steps: a window pauses %s s in all)\n' "upgradeit --batch:" "$t_batch" "$steps" "$pauses"
  if command -v tmux >/dev/null 2>&1; then
    front_end_terminal "$d" 0 "terminal, pauses waited out" "$pauses" "$t_batch"
    front_end_terminal "$d" $((steps + 10)) "terminal, pauses cut by keys" 0 "$t_batch"
  else
    echo "   terminal: left out (tmux is not installed)"
  fi
  front_end_wine "$d" "$win" "$pause"
  rm -rf "$d"
}

# front_end_terminal DIR AHEAD NAME PAUSES BATCH: the terminal front-end, 100
# by 30, in a tmux server of its own on a fresh copy; AHEAD spaces typed
# right after the Upgrade key, each ending one pause.
front_end_terminal() {
  local d=$1 ahead=$2 name=$3 pauses=$4 t_batch=$5 sock="upg-bench-$$" n=0 t0
  rm -rf "$d/term" "$d/term.end"
  cp -a "$d/gen" "$d/term"
  printf '%s\n' "\"$build/upgradeit\" --no-start --drive \"C=$d/term/c\" --drive \"S=$d/term/s\" 2>\"$d/term.err\"" \
    "echo \$? >\"$d/term.rc\"" "date +%s.%N >\"$d/term.end\"" >"$d/term.sh"
  tmux -L "$sock" new-session -d -s b -x 100 -y 30 "bash $d/term.sh; sleep 600"
  until tmux -L "$sock" capture-pane -p -t b 2>/dev/null | grep -qF "[ Exit ]"; do
    n=$((n + 1))
    if [ $n -gt 300 ] || [ -s "$d/term.end" ]; then
      echo "   $name: no dialog showed: $(head -c 300 "$d/term.err")"
      tmux -L "$sock" kill-server 2>/dev/null || true
      return
    fi
    sleep 0.1
  done
  t0=$(date +%s.%N)
  tmux -L "$sock" send-keys -t b u
  [ "$ahead" -eq 0 ] || tmux -L "$sock" send-keys -t b -N "$ahead" Space
  n=0
  until [ -s "$d/term.end" ]; do
    n=$((n + 1))
    [ $n -le 72000 ] || break
    sleep 0.05
  done
  tmux -L "$sock" kill-server 2>/dev/null || true
  if [ ! -s "$d/term.end" ]; then
    echo "   $name: the run did not end within an hour"
    return
  fi
  [ "$(cat "$d/term.rc")" = 0 ] || echo "   $name: upgradeit ended with $(cat "$d/term.rc"): $(head -c 300 "$d/term.err")"
  front_end_line "$name" "$t0" "$(cat "$d/term.end")" "$pauses" "$t_batch"
}

# front_end_wine DIR WINDOWS_BUILD PAUSE: the Windows dialog and its message
# window under Wine, next to the Windows build's own --batch, all started
# from C:\ of a prefix whose drives hold the installation (as
# tests/ui/wine_dialog_test.sh does) and all starting a stand-in kel.exe.
front_end_wine() {
  local d=$1 win=$2 pause=$3
  if ! command -v wine >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
    echo "   Windows dialog: left out (Wine, Xvfb or xdotool is not installed)"
    return
  fi
  if [ ! -f "$win/upgradeit.exe" ] || [ ! -f "$win/tests/winprobe.exe" ] || [ ! -f "$win/tests/kelstandin.exe" ]; then
    echo "   Windows dialog: left out (no Windows build in $win: make windows-test-build)"
    return
  fi
  cp "$win/tests/kelstandin.exe" "$d/gen/s/kel/upgradeit/newexe/kel.exe"
  local copy
  for copy in wbatch wgui wkeys; do cp -a "$d/gen" "$d/$copy"; done
  if ! sh "$here/cmake/wine-gui-run.sh" "$win/wineprefix-gui" bash "$here/scripts/bench_wine.sh" "$win" "$d" \
    >"$d/wine.out" 2>&1; then
    echo "   Windows dialog: the runs under Wine failed: $(tail -n 5 "$d/wine.out")"
    return
  fi
  local b0 b1 bsteps t_wbatch wpauses what g0 g1 grc
  read -r _ b0 b1 bsteps < <(grep '^batch ' "$d/wine.out")
  t_wbatch=$("$py" -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$b0" "$b1")
  wpauses=$("$py" -c "import sys; print('%.3f' % (int(sys.argv[1]) * float(sys.argv[2])))" "$bsteps" "$pause")
  printf '   %-36s %s s   (%s steps)\n' "upgradeit.exe --batch, Wine:" "$t_wbatch" "$bsteps"
  while read -r what g0 g1 grc; do
    [ "$grc" = 0 ] || echo "   the dialog's upgradeit.exe ended with $grc"
    if [ "$what" = dialog ]; then
      front_end_line "Windows dialog, pauses waited out" "$g0" "$g1" "$wpauses" "$t_wbatch"
    else
      front_end_line "Windows dialog, pauses cut by keys" "$g0" "$g1" 0 "$t_wbatch"
    fi
  done < <(grep -E '^dialog(_keys)? ' "$d/wine.out")
}

# front_end_line NAME START END PAUSES BATCH: a front-end's time, less its
# pauses, as a ratio to --batch.
front_end_line() {
  "$py" - "$@" <<'PY'
import sys
name, t0, t1, pauses, batch = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
took = t1 - t0
net = took - pauses
ratio = net / batch if batch > 0 else float("inf")
less = ", less the pauses %.3f s" % net if pauses > 0 else ""
print("   %-36s %.3f s%s   ratio to --batch: %.2f (goal: at most 1.2)" % (name + ":", took, less, ratio))
PY
}

[ "${BENCH_FRONT_ENDS:-1}" = 0 ] || front_end_bench

payments=${BENCH_PAYMENTS:-1000000}
accounts=${BENCH_ACCOUNTS:-200000}
others=${BENCH_OTHER_RECORDS:-10000}
echo "== full run: upgradeit --batch from 1.05, $payments payments in each of ub_pay and ub_off, $accounts accounts in ub_account and xacct"
"$build/tools/makeinstall" --dir "$work/ws" --records "$others" --payments "$payments" --accounts "$accounts" >/dev/null
du -sm "$work/ws" | awk '{printf "   installation: %d MB\n", $1}'
copy_times "$work/ws"
read -r t_run peak_run rc < <(measure sh -c "'$build/upgradeit' --batch --timings --no-start --drive 'C=$work/ws/c' --drive 'S=$work/ws/s' >'$work/run.log' 2>&1")
failed=$(sed -n 's/^Failed operations: //p' "$work/run.log")
[ "$rc" = 0 ] || echo "   upgradeit ended with $rc (failed operations: ${failed:-?})"
echo "   cp of the files:        ${t_cp} s   (with sync: ${t_cps} s)"
echo "   upgradeit --batch:      ${t_run} s   ratio to cp: $(ratio "$t_run" "$t_cp"), to cp+sync: $(ratio "$t_run" "$t_cps")   peak memory: $((peak_run / 1024)) MB"
echo "   steps with work, slowest first (those under 0.1 s summed):"
sed -n 's/^Step \([^ ]*\) took \([0-9.]*\) s$/\2 \1/p' "$work/run.log" | sort -rn |
  awk '$1 >= 0.1 {printf "     %-6s %8.3f s\n", $2, $1; next} {n++; s += $1} END {printf "     %d others %6.3f s\n", n, s}'
