#!/usr/bin/env bash
# make demo: writes a sample workstation at version 1.05 in a temporary
# folder, upgrades it with `upgradeit --batch`, and sums up what happened.
#   demo.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: demo.sh BUILD_DIR}"
work="$(mktemp -d "${TMPDIR:-/tmp}/upgradeit-demo.XXXXXX")"
log="$work/upgradeit.log"

echo "== A sample workstation at version 1.05 in $work"
"$build/tools/makeinstall" --dir "$work" --label 1.05 | sed 's/^/   /'

echo
echo "== upgradeit --batch --drive C=$work/c --drive S=$work/s"
set +e
"$build/upgradeit" --batch --drive "C=$work/c" --drive "S=$work/s" >"$log" 2>&1
code=$?
set -e
lines=$(wc -l <"$log")
if [ "$lines" -le 24 ]; then
  sed 's/^/   /' "$log"
else
  head -n 12 "$log" | sed 's/^/   /'
  echo "   ... ($((lines - 24)) more lines in $log)"
  tail -n 12 "$log" | sed 's/^/   /'
fi

recorded=$("$build/tools/dbftool" dump "$work/c/kelmodules/data/pass.dbf" 2>/dev/null |
  sed -n 's/.*VERSION=\([^ ]*\).*/\1/p' | head -n 1)
steps=$(grep -c '^Preparing for Version ' "$log" || true)
with_work=$(sed -n 's/^Steps run: .*with work of their own: \([0-9]*\).*/\1/p' "$log")
failures=$(grep -c '^Error ' "$log" || true)

echo
echo "== Summary"
echo "   Workstation:          $work/c/kelmodules (shared data directory $work/s/kel)"
echo "   Version recorded now: ${recorded:-?}"
echo "   Steps run:            $steps (with work of their own: ${with_work:-0})"
echo "   Operations failed:    $failures"
grep '^Error ' "$log" | sed 's/^/     /' || true
case "$code" in
  0) echo "   Result:               every step ran and nothing failed (exit 0)" ;;
  1) echo "   Result:               the run went to its end; some operations failed (exit 1)" ;;
  2) echo "   Result:               no upgrade was started: Upgrade was not offered or the control tables could not be read (exit 2)" ;;
  *) echo "   Result:               upgradeit ended with exit code $code" ;;
esac
# kel.exe runs on its own once started; give it a moment to leave its mark.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -f "$work/c/kelmodules/kel.started" ] && break
  [ "$code" -le 1 ] || break
  sleep 0.2
done
if [ -f "$work/c/kelmodules/kel.started" ]; then
  echo "   kel.exe:              started ($(head -n 1 "$work/c/kelmodules/kel.started"))"
else
  echo "   kel.exe:              not started"
fi
echo "   Full log:             $log"
