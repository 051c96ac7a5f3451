#!/usr/bin/env bash
# The real dialog of upgradeit.exe under Wine, driven as a person would:
# the program started without options on a generated installation, its
# windows found by caption, their texts read (tests/helpers/winprobe.cc),
# keys typed through X (xdotool).
#   1. the dialog as it opens: caption, no control box, on top, the two
#      versions, both buttons enabled; a screenshot is written;
#   2. Esc: the program ends and every file is as it was;
#   3. ALT+Q: the same through the Quit pad;
#   4. ALT+U: the run goes to its end, pass.version holds "vv14.56", and
#      the suite's program (a stand-in) is copied and started;
#   5. mid-run from vv14.40: the progress bar under the buttons filled as
#      far as the steps done (its pixels on a screenshot) and the line
#      "Step N of 16, about T left" under it (the static's own text).
# The installations are written by the native build's makeinstall (the
# generator takes host paths of POSIX form only).
# Run by cmake/wine-gui-run.sh (WINEPREFIX, DISPLAY):
#   wine_dialog_test.sh BUILD_DIR OUTPUT_DIR NATIVE_BUILD_DIR
set -euo pipefail
build=$1
out=$2
native=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../helpers/wine_workstation.sh"

if ! command -v xdotool >/dev/null 2>&1; then
  echo "skipped: xdotool is not installed (Debian package xdotool; scripts/deps.sh windows installs it)"
  exit 77
fi
if [ -z "$native" ] || [ ! -x "$native/tools/makeinstall" ]; then
  echo "skipped: no native build to write the installations (configure with -DUPG_NATIVE_BUILD_DIR=...; make test does)"
  exit 77
fi
for f in upgradeit.exe tools/dbftool.exe tests/winprobe.exe tests/kelstandin.exe; do
  [ -f "$build/$f" ] || { echo "FAIL: $build/$f is not built"; exit 1; }
done
mkdir -p "$out"

work=$(mktemp -d)
app=
cleanup() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
  ws_unmap
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  shot "$out/wine_dialog_failure.png" || true
  exit 1
}

probe() { wine "$build/tests/winprobe.exe" "$@" | tr -d '\r'; }

shot() {
  if command -v import >/dev/null 2>&1; then
    import -window root "$1" && echo "Screenshot: $1"
  else
    echo "no screenshot of $1: ImageMagick's import is not installed"
  fi
}

readonly dialog="Upgrade Workstation Version"
readonly main="KEL Workstation Upgrade"

# make_ws LABEL: a fresh installation at LABEL, mapped into the prefix, with
# a stand-in for the suite's program that Windows can start.
make_ws() {
  rm -rf "$work/ws"
  "$native/tools/makeinstall" --dir "$work/ws" --label "$1" >/dev/null || fail "makeinstall could not write the installation"
  cp "$build/tests/kelstandin.exe" "$work/ws/s/kel/upgradeit/newexe/kel.exe"
  ws_map "$work/ws"
}

start_app() {
  rm -f "$work/app.rc"
  (
    cd "$WINEPREFIX/drive_c"
    set +e
    wine "$build/upgradeit.exe" >"$work/app.out" 2>&1
    echo $? >"$work/app.rc"
  ) &
  app=$!
  probe wait "$dialog" 60 >/dev/null || fail "no window \"$dialog\" within a minute; output: $(cat "$work/app.out")"
}

# press KEYS TOOK: types into the dialog's X window until TOOK (a command)
# says the keys took effect; three tries, since X may take a moment to
# give a new window the focus.
press() {
  local keys=$1 took=$2 i w
  for i in 1 2 3; do
    w=$(xdotool search --onlyvisible --name "^$dialog\$" | head -n1 || true)
    [ -n "$w" ] || return 0
    xdotool windowfocus --sync "$w" 2>/dev/null || xdotool windowfocus "$w"
    xdotool key --clearmodifiers "$keys"
    local n
    for n in $(seq 50); do
      if $took; then return 0; fi
      sleep 0.2
    done
  done
  fail "the dialog did not take $keys"
}

dialog_gone() { [ "$(probe gone "$dialog" 0)" = gone ]; }
# The run has begun: Upgrade disabled, or already over.
run_begun() { grep -q "^id=1006 class=Button enabled=0" <<<"$(probe dump "$dialog")" || dialog_gone; }

# wait_app SECONDS: the program ends; its exit status is printed. A
# message box (a failure) fails the test at once, with its text.
wait_app() {
  local n=0 boxes
  while [ ! -f "$work/app.rc" ]; do
    n=$((n + 1))
    [ $n -le $(($1 * 10)) ] || fail "upgradeit.exe still runs after $1 seconds"
    if [ $((n % 20)) -eq 0 ] && boxes=$(probe boxes); then fail "a message box shows:
$boxes"; fi
    sleep 0.1
  done
  wait "$app" 2>/dev/null || true
  app=
  cat "$work/app.rc"
}

# field DBF FIELD: a field of the first record, read by the Windows build's dbftool.
field() {
  ws_run_tool "$build/tools/dbftool.exe" dump "Z:$1" | sed -n "s/.* $2=\([^ ]*\).*/\1/p" | head -n1
}

want_line() {
  grep -qF -- "$2" <<<"$1" || fail "$3: no \"$2\" in:
$1"
}

echo "== the dialog as it opens, then Esc"
make_ws 1.05
before=$(ws_fingerprint "$work/ws")
start_app
d=$(probe dump "$dialog")
want_line "$d" "caption=$dialog " "the dialog"
want_line "$d" "topmost=1 sysmenu=0" "the dialog is on top, without control box"
want_line "$d" "owner=$main" "the dialog belongs to the main window"
want_line "$d" "id=1001 class=Static enabled=1 visible=1" "Label1"
want_line "$d" "text=Current Version:" "Label1"
want_line "$d" "text=Upgrade Version:" "Label3"
want_line "$d" "text=To upgrade to this version, press the Upgrade button." "Label2"
grep -q "^id=1002 .* text=1\.05$" <<<"$d" || fail "Oldversion is not 1.05:
$d"
grep -q "^id=1004 .* text=vv14\.56$" <<<"$d" || fail "Newversion is not vv14.56:
$d"
grep -q "^id=1006 class=Button enabled=1 .* text=&Upgrade$" <<<"$d" || fail "Upgrade (Command1) is not enabled:
$d"
grep -q "^id=2 class=Button enabled=1 .* text=E&xit$" <<<"$d" || fail "Exit (Command2) is not enabled:
$d"
m=$(probe dump "$main")
grep -q "^window class=KelUpgradeMain caption=$main rect=[0-9-]*,[0-9-]*,632,410 .* menu=1" <<<"$m" ||
  fail "the main window is not 632 by 410 with a menu bar:
$m"
shot "$out/wine_dialog.png"
press Escape dialog_gone
rc=$(wait_app 30)
[ "$rc" = 0 ] || fail "Esc: exit status $rc; output: $(cat "$work/app.out")"
[ "$before" = "$(ws_fingerprint "$work/ws")" ] || fail "Esc changed files:
$(diff <(echo "$before") <(ws_fingerprint "$work/ws"))"
[ ! -e "$work/ws/c/kelmodules/kel.started" ] || fail "Esc started kel.exe"
echo "ok: versions 1.05 and vv14.56 shown; Esc left every file as it was"

echo "== ALT+Q"
make_ws 1.05
before=$(ws_fingerprint "$work/ws")
start_app
press alt+q dialog_gone
rc=$(wait_app 30)
[ "$rc" = 0 ] || fail "ALT+Q: exit status $rc; output: $(cat "$work/app.out")"
[ "$before" = "$(ws_fingerprint "$work/ws")" ] || fail "ALT+Q changed files"
echo "ok: ALT+Q ended the program, every file as it was"

echo "== ALT+U"
make_ws vv14.50
start_app
grep -q "^id=1002 .* text=vv14\.50$" <<<"$(probe dump "$dialog")" || fail "Oldversion is not vv14.50"
press alt+u run_begun
# While it runs: the buttons are disabled and the message window shows.
running=$(probe dump "$dialog" || true)
if grep -q "^window" <<<"$running"; then
  grep -q "^id=1006 class=Button enabled=0" <<<"$running" || fail "Upgrade is enabled during the run:
$running"
  grep -q "^id=2 class=Button enabled=0" <<<"$running" || fail "Exit is enabled during the run"
fi
if grep -q "class=KelUpgradeMessage" <<<"$(probe windows)"; then shot "$out/wine_dialog_running.png"; fi
rc=$(wait_app 180)
[ "$rc" = 0 ] || fail "ALT+U: exit status $rc; output: $(cat "$work/app.out")"
version=$(field "$work/ws/c/kelmodules/data/pass.dbf" VERSION)
[ "$version" = vv14.56 ] || fail "pass.version is \"$version\" after the run"
cmp -s "$build/tests/kelstandin.exe" "$work/ws/c/kelmodules/kel.exe" || fail "kel.exe was not copied from the payload"
n=0
until [ -s "$work/ws/c/kelmodules/kel.started" ]; do
  n=$((n + 1))
  [ $n -le 300 ] || fail "the stand-in kel.exe did not start"
  sleep 0.1
done
grep -qF 'kel.exe (stand-in) started in C:\kelmodules\upgradeit' "$work/ws/c/kelmodules/kel.started" ||
  fail "kel.exe started elsewhere: $(cat "$work/ws/c/kelmodules/kel.started")"
echo "ok: ALT+U ran to vv14.56 and started kel.exe"

echo "== the progress, mid-run"
make_ws vv14.40  # sixteen steps: 14.41 .. 14.56
start_app
press alt+u run_begun
# A moment when the same step shows before and after the screenshot, past
# the first few steps (so the bar is partly filled) and well before the end.
shot_ok=
for try in $(seq 60); do
  before=$(probe dump "$dialog" || true)
  n=$(sed -n 's/^id=1008 class=Static .* text=Step \([0-9]*\) of 16, about [0-9]* s left$/\1/p' <<<"$before")
  if [ -n "$n" ] && [ "$n" -ge 4 ] && [ "$n" -le 13 ]; then
    shot "$out/wine_dialog_progress.png"
    after=$(probe dump "$dialog" || true)
    if [ "$(grep '^id=1008 ' <<<"$after")" = "$(grep '^id=1008 ' <<<"$before")" ]; then
      shot_ok=1
      break
    fi
  fi
  sleep 0.2
done
[ -n "$shot_ok" ] || fail "no steady moment mid-run with the progress showing; last:
$before"
line=$(grep '^id=1008 ' <<<"$before")
grep -q "^id=1008 class=Static enabled=1 visible=1 " <<<"$line" || fail "the progress line is not shown: $line"
bar=$(grep '^id=1007 ' <<<"$before") || fail "no progress bar in the dialog:
$before"
grep -q "^id=1007 class=msctls_progress32 enabled=1 visible=1 " <<<"$bar" || fail "the progress bar is not the system's: $bar"
# The time to go: at least the pauses still to come (this step's and the
# later ones'), a second each, and not much more on this small installation.
t=$(sed -n 's/.* about \([0-9]*\) s left$/\1/p' <<<"$line")
pauses=$((16 - n + 1))
[ "$t" -ge "$pauses" ] && [ "$t" -le $((pauses + 5)) ] || fail "step $n: about $t s left, where $pauses s of pauses are to come"
# Under the buttons, in the dialog.
read -r bx by bw bh < <(sed -n 's/.* rect=\([-0-9]*\),\([-0-9]*\),\([0-9]*\),\([0-9]*\) .*/\1 \2 \3 \4/p' <<<"$bar")
read -r _ uy _ uh < <(grep '^id=1006 ' <<<"$before" | sed -n 's/.* rect=\([-0-9]*\),\([-0-9]*\),\([0-9]*\),\([0-9]*\) .*/\1 \2 \3 \4/p')
[ "$by" -gt $((uy + uh)) ] || fail "the progress bar (top $by) is not under the buttons (bottom $((uy + uh)))"
ly=$(sed -n 's/.* rect=[-0-9]*,\([-0-9]*\),.*/\1/p' <<<"$line")
[ "$ly" -ge $((by + bh)) ] || fail "the progress line (top $ly) is not under the bar (bottom $((by + bh)))"
# The bar's filled part on the screenshot: along its middle row, the run of
# the fill's colour from the left against the run of the empty part's
# colour to the right; its share is the steps done, (n - 1) of 16.
if command -v convert >/dev/null 2>&1; then
  filled=$(convert "$out/wine_dialog_progress.png" -crop "${bw}x1+${bx}+$((by + bh / 2))" +repage -depth 8 txt:- |
    python3 -c '
import re, sys
px = [m.group(1) for m in (re.search(r"#([0-9A-Fa-f]{6})", l) for l in sys.stdin) if m]
inner = px[3:-3]  # inside the border
fill, empty = inner[0], inner[-1]
if fill == empty:
    print("none")
else:
    a = 0
    while a < len(inner) and inner[a] == fill: a += 1
    b = 0
    while b < len(inner) and inner[-1 - b] == empty: b += 1
    print("%d %d %s %s" % (a, b, fill, empty))
')
  [ "$filled" != none ] || fail "the progress bar shows no filled part at step $n (screenshot $out/wine_dialog_progress.png)"
  read -r a b fill empty <<<"$filled"
  python3 -c '
import sys
a, b, n = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
share, want = a / float(a + b), (n - 1) / 16.0
sys.exit(0 if abs(share - want) <= 0.04 and a + b >= 0.9 * (int(sys.argv[4]) - 6) else 1)
' "$a" "$b" "$n" "$bw" || fail "the bar is filled $a of $((a + b)) pixels (#$fill, then #$empty) at step $n of 16, not $((n - 1))/16"
  echo "ok: at step $n of 16 the bar is filled $a of $((a + b)) pixels"
else
  echo "no look at the bar's pixels: ImageMagick's convert is not installed"
fi
rc=$(wait_app 180)
[ "$rc" = 0 ] || fail "the run from vv14.40: exit status $rc"
echo "ok: mid-run the dialog showed \"${line#* text=}\" under a bar filled as far"
