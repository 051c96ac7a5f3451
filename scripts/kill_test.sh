#!/usr/bin/env bash
# make kill-test: the real program, `upgradeit --batch --no-start`, on a
# sample workstation at 1.05 of medium size, killed with SIGKILL at random
# moments and rerun until a run ends, then compared with a run nobody
# killed: every table record by record with its tags (tests/helpers/
# installdiff) and `dbftool check` on every table of the rerun.
#
# The moments are write, flush, rename and delete system calls, chosen
# through strace's fault injection (inject=SYSCALL:signal=KILL:when=N), so
# a seed repeats a run exactly. A rerun is killed again now and then
# (KILL_AGAIN of 100), so a run may be interrupted more than once. Without
# strace (or where tracing is not allowed) the kills come from a timer
# instead, which no seed repeats.
#
# KILL_MODE=full fills the disk instead of killing: from the chosen call
# on, every call of its kind fails with ENOSPC until the run ends. That
# run must say it failed (exit other than 0) and leave every table whole
# (`dbftool check`), or say which keys it could not mend; the rerun, with
# room again, must end as the uninterrupted run did. (scripts/
# full_disk_test.sh fills a real disk, where writes in place still work.)
#
#   kill_test.sh BUILD_DIR
#   KILL_RUNS=48 KILL_SEED=1 KILL_PAYMENTS=20000 KILL_RECORDS=200
#   KILL_AGAIN=30 KILL_MODE=syscall|time|full KILL_KEEP=0|1 KILL_WORK=DIR
#
# Exit 0 when every rerun ended with exit 0 and left what the uninterrupted
# run left; 1 otherwise; 2 when the test could not be set up. A pass
# removes the folder it made; a failure keeps the logs, differences and
# the reference there.
set -uo pipefail
build="${1:?usage: kill_test.sh BUILD_DIR}"
runs="${KILL_RUNS:-48}"
seed="${KILL_SEED:-1}"
payments="${KILL_PAYMENTS:-20000}"
records="${KILL_RECORDS:-200}"
again="${KILL_AGAIN:-30}"
mode="${KILL_MODE:-syscall}"
keep="${KILL_KEEP:-0}"
max_kills=4

. "$(dirname "$0")/real_run.sh"
real_run_tools "$build" kill_test.sh

# The system calls a kill may land on, and their counts in the reference run.
syscalls=(pwrite64 write ftruncate fdatasync fsync rename unlink mkdir)

traced=0
[ "$mode" = syscall ] || [ "$mode" = full ] && traced=1
if [ "$traced" = 1 ] && ! command -v strace >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends strace >/dev/null
  fi
  if ! command -v strace >/dev/null 2>&1; then
    [ "$mode" = full ] && { echo "kill_test.sh: a full disk needs strace" >&2; exit 2; }
    echo "== strace is missing: the kills come from a timer"
    mode=time
    traced=0
  fi
fi

own_work=0
[ -n "${KILL_WORK:-}" ] || own_work=1
work="${KILL_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/upgradeit-kill.XXXXXX")}"
mkdir -p "$work"
# A clean pass leaves nothing behind in a folder of its own making: each
# one holds a few copies of the installation, and they fill a disk.
passed=0
cleanup() {
  [ "$keep" = 1 ] && return
  if [ "$passed" = 1 ] && [ "$own_work" = 1 ]; then rm -rf "$work"; else rm -rf "$work/pristine" "$work/run"; fi
}
trap cleanup EXIT

# The program on an installation at `dir`, output to `log`; prints nothing.
upgrade() {  # dir log [prefix...]
  local dir=$1 log=$2
  shift 2
  "$@" "$upgradeit" --batch --no-start --drive "C=$dir/c" --drive "S=$dir/s" >"$log" 2>&1
}

# A number from 0 to n-1 from bash's seeded generator (30 bits), in $picked.
# Never called in $(...): a subshell's generator starts afresh, and the
# seed would repeat nothing.
RANDOM=$seed
pick() { picked=$(( ((RANDOM << 15) | RANDOM) % $1 )); }

echo "== A sample workstation at 1.05 ($payments payments, $records rows elsewhere) in $work"
"$makeinstall" --dir "$work/pristine" --label 1.05 --payments "$payments" --records "$records" >/dev/null || exit 2

echo "== The run nobody kills"
rm -rf "$work/reference"
cp -a "$work/pristine" "$work/reference"
start=$(date +%s.%N)
if [ "$traced" = 1 ]; then
  upgrade "$work/reference" "$work/reference.log" strace -f -qq -c -o "$work/reference.counts" \
    -e trace="$(IFS=,; echo "${syscalls[*]}")"
else
  upgrade "$work/reference" "$work/reference.log"
fi
code=$?
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
if [ $code -ne 0 ]; then
  echo "   the uninterrupted run ended with exit $code; see $work/reference.log" >&2
  grep '^Error ' "$work/reference.log" | head -n 5 | sed 's/^/   /' >&2
  exit 2
fi
"$installdiff" "${ignore[@]}" --check "$work/reference" >"$work/reference.check" ||
  { echo "   the uninterrupted run leaves problems:" >&2; head -n 5 "$work/reference.check" >&2; exit 2; }
printf '   exit 0 in %.1f s\n' "$took"

declare -A count
total=0
if [ "$traced" = 1 ]; then
  # strace -c: "% time seconds usecs/call calls [errors] syscall".
  while read -r name calls; do
    count[$name]=$calls
    total=$((total + calls))
  done < <(awk '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }' "$work/reference.counts")
  [ "$total" -gt 0 ] || { echo "kill_test.sh: strace counted no system calls" >&2; exit 2; }
  echo "   $(for s in "${!count[@]}"; do printf '%s %s, ' "$s" "${count[$s]}"; done)$total in all"
fi

# A random point, in $point_name and $point_n: every other one weighted by
# how often each call is made, the rest of a call chosen first, so the rare
# renames and deletes, where tables are swapped, are not left to chance.
random_point() {
  local at name names=()
  pick 2
  if [ "$picked" -eq 1 ]; then
    for name in "${!count[@]}"; do [ "${count[$name]}" -gt 0 ] && names+=("$name"); done
    pick "${#names[@]}"
    point_name=${names[$picked]}
    pick "${count[$point_name]}"
    point_n=$((picked + 1))
    return
  fi
  pick "$total"
  at=$picked
  for name in "${!count[@]}"; do
    if [ "$at" -lt "${count[$name]}" ]; then
      point_name=$name
      point_n=$((at + 1))
      return
    fi
    at=$((at - count[$name]))
  done
}

# Runs the program to be killed at a random moment; true when it was
# killed (or, with a full disk, ended saying it failed). Sets $where and
# $rc (its exit status), and $unsound to what a full disk left wrong.
killed_run() {  # dir log
  local dir=$1 log=$2 name n pid delay broken
  unsound=""
  if [ "$mode" = full ]; then
    random_point
    name=$point_name
    n=$point_n
    where="disk full from $name #$n"
    upgrade "$dir" "$log" strace -f -qq -o "$log.calls" -e trace="$name" -e inject="$name:error=ENOSPC:when=$n+" \
      2>/dev/null
    rc=$?
    # strace counts each thread's calls apart: the call may not come.
    local failed_calls
    failed_calls=$(grep 'INJECTED' "$log.calls")
    rm -f "$log.calls"
    [ -n "$failed_calls" ] || return 1
    # Lines the program's own output loses do not fail a run; anything else
    # the disk refused must.
    local refused
    refused=$(echo "$failed_calls" | grep -vE "^([0-9]+ +)?$name\([12], " | head -n 1 | cut -c1-80)
    [ $rc -eq 0 ] && [ -n "$refused" ] && unsound="a run with a full disk ended with exit 0 ($refused)"
    broken=$(broken_tables "$dir")
    # Writes in place fail here too, as they do not on a real full disk: a
    # record counted before its keys then keeps them missing, and the run
    # must say so (the rerun mends them).
    if [ -n "$broken" ] && ! grep -q 'could not be mended' "$log"; then
      unsound="${unsound:+$unsound; }a full disk left, unsaid: $(echo "$broken" | head -n 1)"
    fi
    return 0
  fi
  if [ "$mode" = syscall ]; then
    random_point
    name=$point_name
    n=$point_n
    where="at $name #$n"
    # (The shell's own note of the kill goes nowhere.)
    upgrade "$dir" "$log" strace -f -qq -o /dev/null -e trace="$name" -e inject="$name:signal=KILL:when=$n" 2>/dev/null
  else
    pick 1000
    delay=$(awk -v f="$picked" -v t="$took" 'BEGIN { printf "%.3f", f / 1000 * t }')
    where="after $delay s"
    "$upgradeit" --batch --no-start --drive "C=$dir/c" --drive "S=$dir/s" >"$log" 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rc=$?
  [ $rc -eq 137 ]  # 128 + SIGKILL, from the program or from strace, which dies as it did
}

identical=0
divergent=0
failed_reruns=0
unsound_total=0
summary=()
for ((run = 1; run <= runs; run++)); do
  rm -rf "$work/run"
  cp -a "$work/pristine" "$work/run"
  kills=()
  unsound_runs=()
  last_code=0
  log="$work/run-$run.log"
  : >"$log"
  # Killed at least once, again now and then, until a run ends.
  for ((k = 0; ; k++)); do
    pick 100
    if [ $k -eq 0 ] || { [ $k -lt $max_kills ] && [ "$picked" -lt "$again" ]; }; then
      if killed_run "$work/run" "$log.part"; then
        cat "$log.part" >>"$log"
        kills+=("$where")
        [ -n "$unsound" ] && unsound_runs+=("$unsound")
        continue
      fi
      kills+=("$where (not reached)")
    else
      upgrade "$work/run" "$log.part"
      rc=$?
    fi
    last_code=$rc
    cat "$log.part" >>"$log"
    break
  done

  reasons=("${unsound_runs[@]}")
  if [ $last_code -ne 0 ]; then
    failed_reruns=$((failed_reruns + 1))
    first_error=$(grep -m 1 -E '^(Error |upgradeit:|Upgrade is not)' "$log.part")
    errors=$(grep -c '^Error ' "$log.part")
    reasons+=("rerun exit $last_code: ${first_error:-see $log}${errors:+ ($errors failures)}")
  fi
  rm -f "$log.part"
  "$installdiff" "${ignore[@]}" "$work/reference" "$work/run" >"$work/run-$run.diff"
  diff_code=$?
  broken=$(broken_tables "$work/run")
  if [ -n "$broken" ]; then
    echo "$broken" >>"$work/run-$run.diff"
    diff_code=1
  fi
  if [ $diff_code -eq 0 ]; then
    identical=$((identical + 1))
    verdict="identical"
    rm -f "$work/run-$run.diff"
    [ $last_code -eq 0 ] && [ ${#unsound_runs[@]} -eq 0 ] && rm -f "$log"
  else
    divergent=$((divergent + 1))
    verdict="DIVERGENT: $(head -n 1 "$work/run-$run.diff") ($(wc -l <"$work/run-$run.diff") lines in $work/run-$run.diff)"
    [ "$keep" = 1 ] && cp -a "$work/run" "$work/run-$run"
  fi
  what="killed"
  [ "$mode" = full ] && what="stopped by a"
  line="run $run: $what $(IFS=';'; echo "${kills[*]}" | sed 's/;/, then /g'); rerun exit $last_code; $verdict"
  [ ${#reasons[@]} -gt 0 ] && line+=" [${reasons[*]}]"
  echo "$line"
  [ ${#unsound_runs[@]} -gt 0 ] && unsound_total=$((unsound_total + 1))
  [ "$verdict" = identical ] && [ $last_code -eq 0 ] && [ ${#unsound_runs[@]} -eq 0 ] || summary+=("$line")
done

echo
echo "== Summary (seed $seed, mode $mode)"
echo "   runs:                  $runs"
echo "   identical:             $identical"
echo "   divergent:             $divergent"
echo "   reruns with exit != 0: $failed_reruns"
[ "$mode" = full ] && echo "   full-disk runs unsound: $unsound_total"
for l in "${summary[@]}"; do echo "   $l"; done
if [ $divergent -eq 0 ] && [ $failed_reruns -eq 0 ] && [ $unsound_total -eq 0 ]; then
  passed=1
  if [ "$keep" = 1 ] || [ "$own_work" = 0 ]; then echo "   logs:                  $work"; fi
  exit 0
fi
echo "   logs and differences:  $work"
exit 1
