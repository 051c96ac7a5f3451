#!/usr/bin/env bash
# The Windows build leaves what the native build leaves: one generated
# installation at 1.05, copied twice, upgraded with --batch by the native
# upgradeit and by upgradeit.exe under Wine; then the two runs' output and
# the two trees are compared: the same files, every table with the same
# structure, tags and records (deleted ones included, memo texts too, read
# by the native dbftool), every other file byte for byte.
# Run by cmake/wine-gui-run.sh --no-display (WINEPREFIX):
#   wine_batch_test.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
native=${1:-}
win=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../helpers/wine_workstation.sh"

if [ -z "$native" ] || [ ! -x "$native/upgradeit" ] || [ ! -x "$native/tools/makeinstall" ] ||
  [ ! -x "$native/tools/dbftool" ]; then
  echo "skipped: no native build to compare with (configure with -DUPG_NATIVE_BUILD_DIR=...; make test does)"
  exit 77
fi

work=$(mktemp -d)
trap 'ws_unmap; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

"$native/tools/makeinstall" --dir "$work/gen" --label 1.05 --records 40 >/dev/null
cp -a "$work/gen" "$work/native"
cp -a "$work/gen" "$work/wine"

set +e
"$native/upgradeit" --batch --no-start --drive "C=$work/native/c" --drive "S=$work/native/s" >"$work/native.out" 2>&1
native_rc=$?
ws_map "$work/wine"
ws_run_tool "$win/upgradeit.exe" --batch --no-start >"$work/wine.out" 2>&1
wine_rc=$?
set -e
echo "native exit $native_rc, Wine exit $wine_rc; $(grep -c '^Preparing for Version' "$work/wine.out") steps under Wine"
[ "$native_rc" = "$wine_rc" ] || fail "exit status native $native_rc, Wine $wine_rc"
grep -q "^Steps run: 1015 " "$work/wine.out" || fail "the Wine run did not walk the ladder:
$(tail -n 20 "$work/wine.out")"
# The time a run took is its own.
untimed() { sed 's/^\(Steps run: .*)\) in [0-9][0-9. a-z]*$/\1/' "$1"; }
diff -u <(untimed "$work/native.out") <(untimed "$work/wine.out") >"$work/out.diff" || fail "the two runs printed differently:
$(head -n 40 "$work/out.diff")"

left=$(find "$work/native" "$work/wine" -iname upgradeit.lock)
[ -z "$left" ] || fail "a run left its lock file: $left"

# Each run kept one restore point, named after the time it was made: the
# same files in it, apart from their names; compared with the rest below.
for side in native wine; do
  points=$(find "$work/$side/c/kelmodules/upgradeit/restore" -name manifest.json | wc -l)
  [ "$points" = 1 ] || fail "the $side run kept $points restore points, not one"
done
diff -u <(cd "$work/native/c/kelmodules/upgradeit/restore"/* && find . -type f ! -name 'manifest.json' | LC_ALL=C sort) \
  <(cd "$work/wine/c/kelmodules/upgradeit/restore"/* && find . -type f ! -name 'manifest.json' | LC_ALL=C sort) \
  >"$work/points.diff" || fail "the restore points differ:
$(head -n 40 "$work/points.diff")"

# The same files below both roots, names as the runs made them.
list() { (cd "$1" && find . -type f -not -path './c/kelmodules/upgradeit/restore/*' | LC_ALL=C sort); }
diff -u <(list "$work/native") <(list "$work/wine") >"$work/files.diff" || fail "different files:
$(head -n 40 "$work/files.diff")"

tables=0
others=0
identical=0
dbftool=$native/tools/dbftool
while IFS= read -r f; do
  a="$work/native/$f"
  b="$work/wine/$f"
  if cmp -s "$a" "$b"; then identical=$((identical + 1)); fi
  case "${f,,}" in
    *.dbf)
      tables=$((tables + 1))
      for view in "info --json" "tags --json" "dump --json --deleted"; do
        # From inside each tree, so the paths it prints are alike.
        # shellcheck disable=SC2086
        if ! diff -u <(cd "$work/native" && "$dbftool" $view "$f" 2>&1) \
          <(cd "$work/wine" && "$dbftool" $view "$f" 2>&1) >"$work/table.diff"; then
          fail "$f differs ($view):
$(head -n 40 "$work/table.diff")"
        fi
      done
      ;;
    *.cdx | *.fpt) ;;  # read with their tables
    */upgradeit/history.jsonl) ;;  # each run's own record: its time, id, computer and user
    *)
      others=$((others + 1))
      cmp -s "$a" "$b" || fail "$f differs"
      ;;
  esac
done < <(list "$work/native")
[ $tables -gt 0 ] || fail "no tables compared"
echo "ok: $tables tables and $others other files alike ($identical files byte for byte)"
