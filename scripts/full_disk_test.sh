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
#   2. Only the shared drive on it, from 1.13a, filled to leave 0 to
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

upgradeit="$build/upgradeit"
makeinstall="$build/tools/makeinstall"
dbftool="$build/tools/dbftool"
installdiff="$build/tests/installdiff"
for p in "$upgradeit" "$makeinstall" "$dbftool" "$installdiff"; do
  [ -x "$p" ] || { echo "full_disk_test.sh: $p is not built" >&2; exit 2; }
done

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

# As in the kill test: the tool's own lock, history and restore points.
ignore=(--ignore 'c/kelmodules/upgradeit/*.lock' --ignore 'c/kelmodules/upgradeit/*journal*'
        --ignore 'c/kelmodules/upgradeit/history.jsonl' --ignore 'c/kelmodules/upgradeit/restore/*')

upgrade() {  # c s log [options...]
  local c=$1 s=$2 log=$3
  shift 3
  "$upgradeit" --batch --no-start "$@" --drive "C=$c" --drive "S=$s" >"$log" 2>&1
}

# Every table below a folder that `dbftool check` finds fault with, one line
# each.
broken_tables() {  # dir
  local table out
  while IFS= read -r -d '' table; do
    if ! out=$("$dbftool" check "$table" 2>&1); then
      echo "${table#"$1/"}: $(echo "$out" | grep -v 'matches the records' | head -n 1)"
    fi
  done < <(find "$1" -iname '*.dbf' -not -path '*/upgradeit/restore/*' -print0)
}

# The disk made `kb` KB large, empty.
new_disk() { umount "$disk" 2>/dev/null; mount -t tmpfs -o "size=${1}k" tmpfs "$disk"; }

runs=0
bad=0
# One run on the full disk, then one with room, then the comparison; `c`
# and `s` are the drives, `ws` the workstation folder to compare with `ref`.
check_run() {  # what ref ws c s [options...]
  local what=$1 ref=$2 ws=$3 c=$4 s=$5 rc rc2 broken stopped verdict
  shift 5
  runs=$((runs + 1))
  upgrade "$c" "$s" "$work/full.log" "$@"
  rc=$?
  broken=$(broken_tables "$ws")
  stopped=$(grep -m 1 '^Error ' "$work/full.log" | sed "s|$work/||g" | cut -c1-110)
  mount -o remount,size=1g "$disk"
  upgrade "$c" "$s" "$work/again.log" "$@"
  rc2=$?
  sync_back  # the shared drive back in the workstation folder, where it is compared
  "$installdiff" "${ignore[@]}" "$ref" "$ws" >"$work/diff.txt" 2>&1
  local diff=$?
  verdict="whole, rerun identical"
  if [ -n "$broken" ] || [ $rc2 -ne 0 ] || [ $diff -ne 0 ] || { [ $rc -eq 0 ] && [ -n "$stopped" ]; }; then
    bad=$((bad + 1))
    verdict="FAULT: tables [${broken:-whole}] rerun exit $rc2, $(wc -l <"$work/diff.txt") lines of differences"
    cp "$work/full.log" "$work/full-$runs.log"
    cp "$work/diff.txt" "$work/diff-$runs.txt"
  fi
  echo "   $what: exit $rc${stopped:+ ($stopped)}; $verdict"
}
sync_back() { :; }

echo "== A sample workstation at 1.05 ($payments payments, $records rows elsewhere) in $work"
"$makeinstall" --dir "$work/pristine" --label 1.05 --payments "$payments" --records "$records" >/dev/null || exit 2
cp -a "$work/pristine" "$work/reference"
upgrade "$work/reference/c" "$work/reference/s" "$work/reference.log" || { echo "   the run with room failed" >&2; exit 2; }
size=$(du -sk "$work/pristine" | cut -f1)

echo "== 1. The whole workstation on a disk of $((size + 256)) to $((size * 5)) KB"
for ((i = 0; i < steps; i++)); do
  kb=$((size + 256 + (size * 4 - 256) * i / steps))
  kb=$((kb / 4 * 4))
  new_disk "$kb"
  cp -a "$work/pristine" "$disk/ws"
  check_run "$kb KB" "$work/reference" "$disk/ws" "$disk/ws/c" "$disk/ws/s"
  rm -rf "$disk/ws"
done

echo "== 2. The shared drive on a full disk, from 1.13a: step 1.13b appends to a shared table"
rm -rf "$work/p113" "$work/r113"
"$makeinstall" --dir "$work/p113" --label 1.13a --payments 2000 --records 3000 >/dev/null || exit 2
cp -a "$work/p113" "$work/r113"
upgrade "$work/r113/c" "$work/r113/s" "$work/r113.log" --no-restore-point || { echo "   the run with room failed" >&2; exit 2; }
shared=$(du -sk "$work/p113/s" | cut -f1)
sync_back() { rm -rf "$work/run113/s"; cp -a "$disk/s" "$work/run113/s"; }
for ((free = 0; free <= free_max; free += 4)); do
  new_disk $((shared + 2048))
  rm -rf "$work/run113"
  cp -a "$work/p113" "$work/run113"
  cp -a "$work/p113/s" "$disk/s"
  avail=$(df -k --output=avail "$disk" | tail -n 1)
  [ "$avail" -gt "$free" ] && dd if=/dev/zero of="$disk/filler" bs=1k count=$((avail - free)) status=none 2>/dev/null
  # The filler goes with the room made.
  upgrade "$work/run113/c" "$disk/s" "$work/full.log" --no-restore-point
  rc=$?
  runs=$((runs + 1))
  broken=$(broken_tables "$disk/s")
  stopped=$(grep -m 1 '^Error ' "$work/full.log" | sed "s|$work/||g" | cut -c1-110)
  rm -f "$disk/filler"
  upgrade "$work/run113/c" "$disk/s" "$work/again.log" --no-restore-point
  rc2=$?
  sync_back
  "$installdiff" "${ignore[@]}" "$work/r113" "$work/run113" >"$work/diff.txt" 2>&1
  diff=$?
  verdict="whole, rerun identical"
  if [ -n "$broken" ] || [ $rc2 -ne 0 ] || [ $diff -ne 0 ]; then
    bad=$((bad + 1))
    verdict="FAULT: tables [${broken:-whole}] rerun exit $rc2, $(wc -l <"$work/diff.txt") lines of differences"
    cp "$work/full.log" "$work/full-$runs.log"
    cp "$work/diff.txt" "$work/diff-$runs.txt"
  fi
  # A line for every 40 KB, and for every fault.
  [ $((free % 40)) -eq 0 ] || [ "${verdict#FAULT}" != "$verdict" ] &&
    echo "   $free KB free: exit $rc${stopped:+ ($stopped)}; $verdict"
  rm -rf "$disk/s"
done

echo
echo "== Summary: $runs runs, $bad with a fault"
if [ $bad -eq 0 ]; then
  passed=1
  exit 0
fi
echo "   logs and differences: $work"
exit 1
