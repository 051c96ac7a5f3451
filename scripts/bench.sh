#!/usr/bin/env bash
# Benchmarks: each prints its time next to a baseline as a ratio.
#   bench.sh BUILD_DIR
# Sizes: BENCH_RECORDS (the table benchmarks), BENCH_PAYMENTS and
# BENCH_PAYMENTS_LARGE (the full runs; 0 leaves the second out),
# BENCH_ACCOUNTS, BENCH_OTHER_RECORDS. BENCH_RUNS: rounds of the full run
# (3; the median ratio stands).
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
median() { "$py" -c "import statistics, sys; print('%.3f' % statistics.median(map(float, sys.argv[1:])))" "$@"; }
# Seconds from the clock reading START to END.
elapsed() { "$py" -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$2"; }

# Runs upgradeit with its output to LOG; prints "seconds peak_kib rc
# bytes_written". Each "Step X took S s" line is noted in STEPS as "S X
# bytes", the bytes the program wrote since the line before (its
# /proc/<pid>/io, read as the line arrives).
run_watched() {
  "$py" - "$@" <<'PY'
import resource, subprocess, sys, time
log, steps, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
def written(path):
    try:
        d = dict(l.split(':') for l in open(path))
        return int(d['write_bytes']), int(d['wchar'])
    except (OSError, KeyError, ValueError):
        return None
before = written('/proc/self/io')
t0 = time.monotonic()
p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
seen, last = [], (0, 0)
with open(log, 'wb') as out:
    for line in p.stdout:
        out.write(line)
        if line.startswith(b'Step ') and line.rstrip().endswith(b' s'):
            now = written('/proc/%d/io' % p.pid)
            if now is None:
                continue
            w = line.split()
            seen.append((w[3].decode(), w[1].decode(), now[0] - last[0], now[1] - last[1]))
            last = now
rc = p.wait()
dt = time.monotonic() - t0
after = written('/proc/self/io')  # a reaped child's counts join its parent's
total = (after[0] - before[0], after[1] - before[1]) if before and after else (0, 0)
# write_bytes is what reached the file system; on tmpfs it stays 0, and
# the bytes handed to write(), the log's among them, stand in.
k = 0 if total[0] > 0 else 1
with open(steps, 'w') as st:
    for secs, name, wb, wc in seen:
        st.write('%s %s %d\n' % (secs, name, (wb, wc)[k]))
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("%.3f %d %d %d" % (dt, peak, rc, total[k]))
PY
}

# Times copying BYTES bytes of a folder's files and syncing them (the
# folder copied whole as often as it takes, the time scaled to BYTES):
# the floor of a run that writes that much. Prints seconds.
copy_bytes_time() {
  "$py" - "$1" "$work/copy" "$2" <<'PY'
import os, shutil, subprocess, sys, time
src, dst, want = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(src) for f in fs)
copied, spent = 0, 0.0
while copied == 0 or copied < want:
    t0 = time.monotonic()
    subprocess.run(['cp', '--reflink=never', '-r', src, dst], check=True)
    subprocess.run(['sync'], check=True)
    spent += time.monotonic() - t0
    copied += size
    shutil.rmtree(dst)
print("%.3f" % (spent * want / copied if copied else 0))
PY
}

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
# (under Wine and Xvfb) each run both ways on copies of one installation, timed
# from the Upgrade key to the end of the program, next to --batch (each
# the median of BENCH_UI_RUNS runs, 3: a single one swings by a quarter on
# a busy host):
#   - waiting out every pause: the time less the pauses at their full
#     length (the program has no option that makes them zero), one a step
#     run, as many as --batch printed "Preparing for Version" lines;
#   - every pause ended by a key at once (the terminal: one typed ahead
#     for each step; the dialog: one every 5 ms while it runs), nothing
#     taken off. On a virtual machine the first also carries the cost of
#     waking up after each idle second; the second leaves that out.
#   BENCH_FRONT_ENDS=0 leaves this out; BENCH_UI_PAYMENTS (100000);
#   BENCH_UI_LABEL (vv11.11: a later one for a quick look);
#   BENCH_WINDOWS_DIR (the build of `make windows-test-build`, whose test
#   programs drive the dialog); the program timed is the Release build of
#   `make windows` where there is one (BENCH_WINDOWS_EXE), else the test
#   build's own (a Debug build: its work is slower, and its ratios smaller).
front_end_bench() {
  local payments=${BENCH_UI_PAYMENTS:-100000} label=${BENCH_UI_LABEL:-vv11.11} d="$work/ui" pause=1.0
  local win=${BENCH_WINDOWS_DIR:-$here/build/windows-test} runs=${BENCH_UI_RUNS:-3}
  echo "== front-ends: upgradeit from $label, $payments payments in each of ub_pay and ub_off (step 11.12: a message per payment)"
  mkdir -p "$d"
  "$build/tools/makeinstall" --dir "$d/gen" --label "$label" --payments "$payments" >/dev/null
  local t_batch rc steps pauses n t times=()
  for n in $(seq "$runs"); do
    rm -rf "$d/batch"
    cp -a "$d/gen" "$d/batch"
    read -r t _ rc < <(measure sh -c "'$build/upgradeit' --batch --no-start --drive 'C=$d/batch/c' --drive 'S=$d/batch/s' >'$d/batch.log' 2>&1")
    [ "$rc" = 0 ] || echo "   upgradeit --batch ended with $rc"
    times+=("$t")
  done
  t_batch=$(median "${times[@]}")
  steps=$(grep -c '^Preparing for Version ' "$d/batch.log" || true)
  pauses=$("$py" -c "import sys; print('%.3f' % (int(sys.argv[1]) * float(sys.argv[2])))" "$steps" "$pause")
  printf '   %-36s %s s   (median of %s; %s steps: a window pauses %s s in all)\n' "upgradeit --batch:" "$t_batch" \
    "${times[*]}" "$steps" "$pauses"
  if command -v tmux >/dev/null 2>&1; then
    front_end_terminal_runs "$d" "$runs" 0 "terminal, pauses waited out" "$pauses" "$t_batch"
    front_end_terminal_runs "$d" "$runs" $((steps + 10)) "terminal, pauses cut by keys" 0 "$t_batch"
  else
    echo "   terminal: left out (tmux is not installed)"
  fi
  front_end_wine "$d" "$win" "$pause" "$runs"
  rm -rf "$d"
}

# front_end_terminal_runs DIR RUNS AHEAD NAME PAUSES BATCH: RUNS runs of
# front_end_terminal; the median time stands.
front_end_terminal_runs() {
  local d=$1 runs=$2 ahead=$3 name=$4 pauses=$5 t_batch=$6 n
  took=()
  for n in $(seq "$runs"); do front_end_terminal "$d" "$ahead" "$name" || return 0; done
  front_end_line "$name" "$pauses" "$t_batch" "${took[@]}"
}

# front_end_terminal DIR AHEAD NAME: one run of the terminal front-end, 100
# by 30, in a tmux server of its own on a fresh copy; AHEAD spaces typed
# right after the Upgrade key, each ending one pause. Its time is added to
# the array took; a run that fails says why and returns 1.
front_end_terminal() {
  local d=$1 ahead=$2 name=$3 sock="upg-bench-$$" n=0 t0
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
      return 1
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
    return 1
  fi
  [ "$(cat "$d/term.rc")" = 0 ] || echo "   $name: upgradeit ended with $(cat "$d/term.rc"): $(head -c 300 "$d/term.err")"
  took+=("$(elapsed "$t0" "$(cat "$d/term.end")")")
}

# front_end_wine DIR WINDOWS_BUILD PAUSE RUNS: the Windows dialog and its message
# window under Wine, next to the Windows build's own --batch, all started
# from C:\ of a prefix whose drives hold the installation (as
# tests/ui/wine_dialog_test.sh does) and all starting a stand-in kel.exe.
front_end_wine() {
  local d=$1 win=$2 pause=$3 runs=$4
  if ! command -v wine >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
    echo "   Windows dialog: left out (Wine, Xvfb or xdotool is not installed)"
    return
  fi
  if [ ! -f "$win/upgradeit.exe" ] || [ ! -f "$win/tests/winprobe.exe" ] || [ ! -f "$win/tests/kelstandin.exe" ]; then
    echo "   Windows dialog: left out (no Windows build in $win: make windows-test-build)"
    return
  fi
  local release=$here/build/windows exe kind
  if [ -n "${BENCH_WINDOWS_EXE:-}" ]; then
    exe=$BENCH_WINDOWS_EXE kind=$BENCH_WINDOWS_EXE
  elif [ -f "$release/CMakeCache.txt" ]; then
    # A Release build left from before is brought up to date, not timed stale.
    if ! cmake --build "$release" --target upgradeit >"$d/windows-build.log" 2>&1; then
      echo "   Windows dialog: the Release build of make windows does not build: $(tail -n 3 "$d/windows-build.log")"
      return
    fi
    exe=$release/upgradeit.exe kind=Release
  elif [ -f "$release/upgradeit.exe" ]; then
    exe=$release/upgradeit.exe kind=Release
  else
    exe=$win/upgradeit.exe kind="Debug, of the test build: make windows for the Release build"
  fi
  echo "   Windows build timed: $kind"
  cp "$win/tests/kelstandin.exe" "$d/gen/s/kel/upgradeit/newexe/kel.exe"
  local copy n
  for n in $(seq "$runs"); do
    for copy in wbatch wgui wkeys; do cp -a "$d/gen" "$d/$copy$n"; done
  done
  if ! sh "$here/cmake/wine-gui-run.sh" "$win/wineprefix-gui" bash "$here/scripts/bench_wine.sh" "$win" "$d" "$exe" \
    "$runs" >"$d/wine.out" 2>&1; then
    echo "   Windows dialog: the runs under Wine failed: $(tail -n 5 "$d/wine.out")"
    return
  fi
  local b0 b1 bsteps=0 t_wbatch wpauses what g0 g1 grc wtimes=() waited=() keyed=() t
  while read -r _ b0 b1 n; do
    wtimes+=("$(elapsed "$b0" "$b1")")
    bsteps=$n
  done < <(grep '^batch ' "$d/wine.out")
  t_wbatch=$(median "${wtimes[@]}")
  wpauses=$("$py" -c "import sys; print('%.3f' % (int(sys.argv[1]) * float(sys.argv[2])))" "$bsteps" "$pause")
  printf '   %-36s %s s   (median of %s; %s steps)\n' "upgradeit.exe --batch, Wine:" "$t_wbatch" "${wtimes[*]}" "$bsteps"
  while read -r what g0 g1 grc; do
    [ "$grc" = 0 ] || echo "   the dialog's upgradeit.exe ended with $grc"
    t=$(elapsed "$g0" "$g1")
    if [ "$what" = dialog ]; then waited+=("$t"); else keyed+=("$t"); fi
  done < <(grep -E '^dialog(_keys)? ' "$d/wine.out")
  [ ${#waited[@]} -eq 0 ] || front_end_line "Windows dialog, pauses waited out" "$wpauses" "$t_wbatch" "${waited[@]}"
  [ ${#keyed[@]} -eq 0 ] || front_end_line "Windows dialog, pauses cut by keys" 0 "$t_wbatch" "${keyed[@]}"
}

# front_end_line NAME PAUSES BATCH TIME...: a front-end's time (the median
# of its runs), less its pauses, as a ratio to --batch.
front_end_line() {
  "$py" - "$@" <<'PY'
import statistics, sys
name, pauses, batch = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
times = [float(t) for t in sys.argv[4:]]
took = statistics.median(times)
net = took - pauses
ratio = net / batch if batch > 0 else float("inf")
less = ", less the pauses %.3f s" % net if pauses > 0 else ""
runs = " (median of %s)" % ", ".join("%.3f" % t for t in times) if len(times) > 1 else ""
print("   %-36s %.3f s%s%s   ratio to --batch: %.2f (goal: at most 1.2)" % (name + ":", took, runs, less, ratio))
PY
}

[ "${BENCH_FRONT_ENDS:-1}" = 0 ] || front_end_bench

payments=${BENCH_PAYMENTS:-1000000}
accounts=${BENCH_ACCOUNTS:-200000}
others=${BENCH_OTHER_RECORDS:-10000}
# The second size, for how peak memory grows with the table (0: left out).
large=${BENCH_PAYMENTS_LARGE:-3000000}

# A fresh installation of $1 payments in $work/ws.
install() {
  rm -rf "$work/ws"
  "$build/tools/makeinstall" --dir "$work/ws" --records "$others" --payments "$1" --accounts "$accounts" >/dev/null
}
# A full run on it; sets t_run, peak_run, rc and written, with the log in
# $work/run.log and the steps in $work/steps.
full_run() {
  read -r t_run peak_run rc written < <(run_watched "$work/run.log" "$work/steps" "$build/upgradeit" --batch --timings \
    --no-start --drive "C=$work/ws/c" --drive "S=$work/ws/s")
  failed=$(sed -n 's/^Failed operations: //p' "$work/run.log")
  [ "$rc" = 0 ] || echo "   upgradeit ended with $rc (failed operations: ${failed:-?})"
}
mb() { awk -v b="$1" 'BEGIN {printf "%.0f", b / 1048576}'; }

echo "== full run: upgradeit --batch from 1.05, $payments payments in each of ub_pay and ub_off, $accounts accounts in ub_account and xacct"
rm -rf "$work/t" "$work/c"  # room for the installation and its copies
install "$payments"
du -sm "$work/ws" | awk '{printf "   installation: %d MB\n", $1}'
copy_times "$work/ws"
echo "   cp of the files:        ${t_cp} s   (with sync: ${t_cps} s)"
# A run and its floor swing by a quarter from one minute to the next on a
# busy host: BENCH_RUNS rounds (3), each a run on a fresh copy and its
# floor right after it; the round with the median ratio stands for them.
runs=${BENCH_RUNS:-3}
cp -a "$work/ws" "$work/ws.orig"
rounds=()
peak_most=0
for ((n = 1; n <= runs; n++)); do
  rm -rf "$work/ws"
  cp -a "$work/ws.orig" "$work/ws"
  sync  # the copy on disk before the run, as the files of a workstation are
  full_run
  [ "$peak_run" -gt "$peak_most" ] && peak_most=$peak_run
  t_floor=0
  # The floor of what the run writes, copied from the installation as the run left it.
  [ "$written" -gt 0 ] && t_floor=$(copy_bytes_time "$work/ws" "$written")
  cp "$work/steps" "$work/steps.$n"
  cp "$work/run.log" "$work/run.log.$n"
  rounds+=("$(ratio "$t_run" "$t_floor") $n $t_run $t_floor $written")
  echo "   round $n: upgradeit --batch ${t_run} s, ratio to cp+sync of the files: $(ratio "$t_run" "$t_cps"); it writes $(mb "$written") MB, cp + sync of as many bytes: ${t_floor} s   ratio: $(ratio "$t_run" "$t_floor")"
done
read -r _ n t_run t_floor written < <(printf '%s\n' "${rounds[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
cp "$work/steps.$n" "$work/steps"
cp "$work/run.log.$n" "$work/run.log"
rm -rf "$work/ws.orig"
if [ "$written" -gt 0 ]; then
  echo "   median round ($n): upgradeit --batch ${t_run} s, it writes $(mb "$written") MB; cp + sync of as many bytes of the installation's files: ${t_floor} s   ratio: $(ratio "$t_run" "$t_floor")   peak memory: $((peak_most / 1024)) MB"
else
  echo "   upgradeit --batch: ${t_run} s   peak memory: $((peak_most / 1024)) MB (the bytes it writes cannot be counted here: /proc/<pid>/io is not readable)"
fi
peak_run=$peak_most
t_run_full=$t_run  # for the restore point's share, below
cp "$work/run.log" "$work/run_full.log"
echo "   steps with work of round $n, slowest first (those under 0.1 s summed), each beside cp + sync of the bytes it writes:"
awk -v total="$written" -v floor="$t_floor" '
  { t = $1; b = $3; f = total > 0 ? floor * b / total : 0
    r = f > 0.001 ? sprintf("%.2f", t / f) : "-"
    if (t >= 0.1) printf("     %-6s %8.3f s %7.0f MB   cp+sync %7.3f s   ratio %s\n", $2, t, b / 1048576, f, r)
    else { n++; s += t } }
  END { printf "     %d others %6.3f s\n", n, s }' < <(sort -rn "$work/steps")
if [ "$large" -gt 0 ]; then
  small_peak=$peak_run small_t=$t_run
  install "$large"
  full_run
  echo "== peak memory: $((small_peak / 1024)) MB at $payments payments (run ${small_t} s), $((peak_run / 1024)) MB at $large payments (run ${t_run} s)"
fi

# The restore point and --restore, each against the run it goes with: a run
# from vv14.07, whose 14.08 widens a column of both payment tables (the
# restore point copies them, --restore puts them back). The workstation has
# a bl_usersetup of its own, so 14.20 leaves the shared data alone and
# --restore may take the run back. Then the restore point's share of the
# full run from 1.05 above.
restore_point_bench() {
  local ws="$work/rp" rc t_run t_made t_end t_restore
  echo "== restore point: upgradeit --batch from vv14.07, $payments payments in each of ub_pay and ub_off, then --restore"
  "$build/tools/makeinstall" --dir "$ws" --label vv14.07 --records "$others" --payments "$payments" \
    --accounts "$accounts" >/dev/null
  "$build/tools/dbftool" create "$ws/c/kelmodules/bl/data/bl_usersetup" "bl_eren L" "bl_epath C(100)" \
    "cc_email C(40)" "remailpath C(100)" >/dev/null
  read -r t_run _ rc < <(measure sh -c "'$build/upgradeit' --batch --timings --no-start --drive 'C=$ws/c' --drive 'S=$ws/s' >'$work/rp.log' 2>&1")
  [ "$rc" = 0 ] || echo "   upgradeit ended with $rc"
  t_made=$(sed -n 's/^The restore point took \([0-9.]*\) s$/\1/p' "$work/rp.log")
  t_end=$(sed -n "s/^The restore point's record of the run's end took \([0-9.]*\) s$/\1/p" "$work/rp.log")
  sed -n 's/^Restore point made: \(.*\) kept in .*$/   kept: \1/p' "$work/rp.log"
  read -r t_restore _ rc < <(measure "$build/upgradeit" --restore --drive "C=$ws/c" --drive "S=$ws/s")
  [ "$rc" = 0 ] || echo "   upgradeit --restore ended with $rc"
  echo "   upgradeit --batch:      ${t_run} s, of which the restore point ${t_made:-?} s and its record of the run's end ${t_end:-?} s"
  echo "   restore point:          ratio to the run: $(ratio "${t_made:-0}" "$t_run") (with the end record: $(ratio "$("$py" -c "print(${t_made:-0} + ${t_end:-0})")" "$t_run"))"
  echo "   upgradeit --restore:    ${t_restore} s   ratio to the run: $(ratio "$t_restore" "$t_run")"
  rm -rf "$ws"
  t_made=$(sed -n 's/^The restore point took \([0-9.]*\) s$/\1/p' "$work/run_full.log")
  t_end=$(sed -n "s/^The restore point's record of the run's end took \([0-9.]*\) s$/\1/p" "$work/run_full.log")
  if [ -n "$t_made" ]; then
    echo "   in the median round of the full run from 1.05 at $payments payments above: restore point ${t_made} s + ${t_end:-?} s, ratio to the run: $(ratio "$("$py" -c "print(${t_made} + ${t_end:-0})")" "$t_run_full")"
  fi
}
restore_point_bench
