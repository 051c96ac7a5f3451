#!/usr/bin/env bash
# make full-disk-test: the real program, `upgradeit --batch --no-start`, on a
# disk that fills during the run: a small tmpfs, where a file cannot grow
# once it is full but a write inside a file still works, as on any full
# disk. After each run that stopped, every table must pass `dbftool check`
# as it was left (other programs of the suite read them before anyone makes
# room); then room is made, the run is repeated, and the workstation is
# compared table by table with a run that had room (tests/helpers/installdiff).
#
#   1. The whole workstation on the small disk, from 1.05: FULL_STEPS disks
#      from just above the installation's size to five times it (the
#      restore point and the rewrites take room).
#   2. The workstation from 1.13a, the disk filled to leave 0 to
#      FULL_FREE_MAX KB free in steps of 4 KB: the appends of step 1.13b to
#      a shared table run out of room, its index among them.
#
#   full_disk_test.sh BUILD_DIR
#   FULL_STEPS=24 FULL_FREE_MAX=400 FULL_PAYMENTS=20000 FULL_RECORDS=200 FULL_WORK=DIR
#
# Needs root (it mounts tmpfs). Exit 0 when every run left its tables whole
# and every repeat matched; 1 otherwise; 2 when it could not be set up.
set -uo pipefail
build="${1:?usage: full_disk_test.sh BUILD_DIR}"
steps="${FULL_STEPS:-24}"
free_max="${FULL_FREE_MAX:-400}"
payments="${FULL_PAYMENTS:-20000}"
records="${FULL_RECORDS:-200}"

. "$(dirname "$0")/real_run.sh"
real_run_tools "$build" full_disk_test.sh

own_work=0
[ -n "${FULL_WORK:-}" ] || own_work=1
work="${FULL_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/upgradeit-full.XXXXXX")}"
disk="$work/disk"
mkdir -p "$disk"
mount -t tmpfs -o size=1m tmpfs "$disk" 2>/dev/null ||
  { echo "full_disk_test.sh: cannot mount a tmpfs on $disk (it needs root)" >&2; exit 2; }
passed=0
cleanup() {
  umount "$disk" 2>/dev/null
  if [ "$passed" = 1 ] && [ "$own_work" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

upgrade() {  # dir log [options...]
  local dir=$1 log=$2
  shift 2
  "$upgradeit" --batch --no-start "$@" --drive "C=$dir/c" --drive "S=$dir/s" >"$log" 2>&1
}

# A workstation `from` and its run with room, `ref`, made with `options`.
sample() {  # from ref label makeinstall-options... -- upgradeit-options...
  local from=$1 ref=$2 label=$3 opts=()
  shift 3
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  "$makeinstall" --dir "$from" --label "$label" "${opts[@]}" >/dev/null || exit 2
  cp -a "$from" "$ref"
  upgrade "$ref" "$ref.log" "$@" || { echo "   the run from $label with room failed" >&2; exit 2; }
}

# A copy of `from` on a disk of `kb` KB, the disk then filled to leave
# `free` KB (-1: left as it is).
on_disk() {  # from kb free
  umount "$disk" 2>/dev/null
  mount -t tmpfs -o "size=${2}k" tmpfs "$disk"
  cp -a "$1" "$disk/ws" 2>/dev/null
  local avail
  avail=$(df -k --output=avail "$disk" | tail -n 1)
  if [ "$3" -ge 0 ] && [ "$avail" -gt "$3" ]; then
    dd if=/dev/zero of="$disk/filler" bs=1k count=$((avail - $3)) status=none 2>/dev/null
  fi
}

runs=0
bad=0
# The run on the full disk, then, room made, the run again, compared with
# `ref`; a line for it when `show` is 1 or the run found a fault.
check_run() {  # what ref show [options...]
  local what=$1 ref=$2 show=$3 rc rc2 broken stopped verdict differs
  shift 3
  runs=$((runs + 1))
  upgrade "$disk/ws" "$work/full.log" "$@"
  rc=$?
  broken=$(broken_tables "$disk/ws")
  stopped=$(grep -m 1 '^Error ' "$work/full.log" | sed "s|$work/||g" | cut -c1-110)
  rm -f "$disk/filler"
  mount -o remount,size=1g "$disk"
  upgrade "$disk/ws" "$work/again.log" "$@"
  rc2=$?
  "$installdiff" "${ignore[@]}" "$ref" "$disk/ws" >"$work/diff.txt" 2>&1
  differs=$?
  verdict="whole, rerun identical"
  if [ -n "$broken" ] || [ $rc2 -ne 0 ] || [ $differs -ne 0 ]; then
    bad=$((bad + 1))
    show=1
    verdict="FAULT: tables [${broken:-whole}] rerun exit $rc2, $(wc -l <"$work/diff.txt") lines of differences"
    cp "$work/full.log" "$work/full-$runs.log"
    cp "$work/diff.txt" "$work/diff-$runs.txt"
  fi
  [ "$show" = 1 ] && echo "   $what: exit $rc${stopped:+ ($stopped)}; $verdict"
  rm -rf "$disk/ws"
}

echo "== A sample workstation at 1.05 ($payments payments, $records rows elsewhere) in $work"
sample "$work/p105" "$work/r105" 1.05 --payments "$payments" --records "$records" --
size=$(du -sk "$work/p105" | cut -f1)

echo "== 1. The whole workstation on a disk of $((size + 256)) to $((size * 5)) KB"
for ((i = 0; i < steps; i++)); do
  kb=$((size + 256 + (size * 4 - 256) * i / steps))
  kb=$((kb / 4 * 4))
  on_disk "$work/p105" "$kb" -1
  check_run "$kb KB" "$work/r105" 1
done

echo "== 2. From 1.13a, 0 to $free_max KB left free: step 1.13b appends to a shared table"
sample "$work/p113" "$work/r113" 1.13a --payments 2000 --records 3000 -- --no-restore-point
size=$(du -sk "$work/p113" | cut -f1)
for ((free = 0; free <= free_max; free += 4)); do
  on_disk "$work/p113" $((size + 2048)) "$free"
  # A line for every 40 KB, and for every fault.
  check_run "$free KB free" "$work/r113" $((free % 40 == 0 ? 1 : 0)) --no-restore-point
done

echo
echo "== Summary: $runs runs, $bad with a fault"
if [ $bad -eq 0 ]; then
  passed=1
  exit 0
fi
echo "   logs and differences: $work"
exit 1
