#!/usr/bin/env bash
# The terminal front-end of upgradeit as a person at a terminal meets it:
# the program runs without --batch in a tmux pane of its own, keys are
# typed with send-keys and the screen read with capture-pane.
#   1. the dialog shows the two versions and both buttons; Esc ends the
#      program, every file as it was, the terminal back in its own mode;
#   2. u runs the upgrade: pass.version holds "vv14.56", the end of the
#      run stays on the terminal, the suite's program (a stand-in) starts;
#   3. a program ended by a signal while the dialog shows gives the
#      terminal back too;
#   4. mid-run from vv14.40 a line under the dialog shows the progress: a
#      bar of the steps done and "Step N of 16, about T left".
#   terminal_tmux_test.sh BUILD_DIR
set -euo pipefail
build=$1
if ! command -v tmux >/dev/null 2>&1; then
  echo "skipped: tmux is not installed"
  exit 77
fi
work=$(mktemp -d)
sock="upg-test-$$-0"
starts=0
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- the pane:"
  tmux -L "$sock" capture-pane -p -t t 2>/dev/null || true
  exit 1
}

screen() { tmux -L "$sock" capture-pane -p -t t; }
# until_shown TEXT [SECONDS]: waits for TEXT on the pane (20 s unless told).
until_shown() {
  local n=0 limit=$((${2:-20} * 10))
  until screen | grep -qF -- "$1"; do
    n=$((n + 1))
    [ $n -le $limit ] || fail "\"$1\" did not show"
    sleep 0.1
  done
}
fingerprint() {
  (cd "$work/ws" && find . -type f ! -name upgradeit.lock ! -name kel.started -print0 | sort -z | xargs -0 md5sum)
}

# start LABEL: a fresh installation at LABEL and the program on it. When
# the program ends, the pane prints its exit status and whether the
# terminal is back in line mode with echo, then waits to be read.
start() {
  rm -rf "$work/ws"
  "$build/tools/makeinstall" --dir "$work/ws" --label "$1" >/dev/null
  tmux -L "$sock" kill-server 2>/dev/null || true
  # A server of its own each time: one just told to end may still be going
  # when the next session asks for it.
  starts=$((starts + 1))
  sock="upg-test-$$-$starts"
  cat >"$work/run.sh" <<EOF
"$build/upgradeit" --drive "C=$work/ws/c" --drive "S=$work/ws/s"
echo "exit=\$?"
stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(icanon|echo)' | tr '\n' ' '
echo "<- terminal"
exec sleep 600
EOF
  tmux -L "$sock" new-session -d -s t -x 100 -y 30 "bash $work/run.sh"
  until_shown "[ Exit ]"
}

echo "== the dialog, then Esc"
start 1.05
before=$(fingerprint)
s=$(screen)
grep -qF "KEL Workstation Upgrade" <<<"$s" || fail "no caption"
grep -qE "Current Version:  1\.05( |$)" <<<"$s" || fail "Oldversion is not 1.05"
grep -qE "Upgrade Version:  vv14\.56( |$)" <<<"$s" || fail "Newversion is not vv14.56"
grep -qF "To upgrade to this version, press the Upgrade button." <<<"$s" || fail "no Label2"
grep -qF "[ Upgrade ]   [ Exit ]" <<<"$s" || fail "the buttons are not both enabled"
tmux -L "$sock" send-keys -t t Escape
until_shown "<- terminal"
grep -qF "exit=0" <<<"$(screen)" || fail "Esc: the program did not end cleanly"
grep -qF "icanon echo <- terminal" <<<"$(screen)" || fail "the terminal was not restored after Esc"
[ "$before" = "$(fingerprint)" ] || fail "Esc changed files"
echo "ok: versions shown; Esc left every file as it was and the terminal as found"

echo "== u"
start vv14.53
tmux -L "$sock" send-keys -t t u
# During the run the buttons are shown disabled.
until_shown "Upgrade       Exit"
until_shown "<- terminal" 60
s=$(screen)
grep -qF "exit=0" <<<"$s" || fail "u: the program did not end cleanly"
grep -qF "Steps run: 3 (with work of their own: " <<<"$s" || fail "no end of run on the terminal"
grep -qF "Failed operations: 0" <<<"$s" || fail "the run had failures"
grep -qF "icanon echo <- terminal" <<<"$s" || fail "the terminal was not restored after the run"
"$build/tools/dbftool" dump "$work/ws/c/kelmodules/data/pass.dbf" | grep -q "VERSION=vv14.56 " ||
  fail "pass.version is not vv14.56"
n=0
until grep -qF "kel.exe (new) started" "$work/ws/c/kelmodules/kel.started" 2>/dev/null; do
  n=$((n + 1))
  [ $n -le 100 ] || fail "kel.exe did not start"
  sleep 0.1
done
echo "ok: u ran to vv14.56, the end of the run stayed readable, kel.exe started"

echo "== a signal"
start 1.05
pid=$(pgrep -f -n "^$build/upgradeit --drive C=$work/ws/c")
kill -TERM "$pid"
until_shown "<- terminal"
grep -qF "exit=143" <<<"$(screen)" || fail "the program did not end by its signal"
grep -qF "icanon echo <- terminal" <<<"$(screen)" || fail "the terminal was not restored after SIGTERM"
echo "ok: SIGTERM gave the terminal back"

echo "== the progress, mid-run"
start vv14.40  # sixteen steps: 14.41 .. 14.56
tmux -L "$sock" send-keys -t t u
# A capture past the first few steps, so the bar is partly filled.
n=0
for try in $(seq 300); do
  s=$(screen)
  n=$(sed -n 's/.*Step \([0-9]*\) of 16, about [0-9]* s left.*/\1/p' <<<"$s")
  [ -n "$n" ] && [ "$n" -ge 4 ] && break
  sleep 0.1
done
[ -n "$n" ] && [ "$n" -ge 4 ] || fail "no progress line past step 4"
line=$(grep -F "Step $n of 16" <<<"$s")
hashes=$(((n - 1) * 20 / 16))
bar="[$(printf '%*s' "$hashes" '' | tr ' ' '#')$(printf '%*s' $((20 - hashes)) '' | tr ' ' '-')]"
grep -qF -- "$bar  Step $n of 16, about " <<<"$line" || fail "step $n: the bar is not $bar: $line"
t=$(sed -n 's/.* about \([0-9]*\) s left.*/\1/p' <<<"$line")
pauses=$((16 - n + 1))
[ "$t" -ge "$pauses" ] && [ "$t" -le $((pauses + 5)) ] || fail "step $n: about $t s left, where $pauses s of pauses are to come"
# The line stands right under the dialog's frame.
above=$(grep -B1 -F "Step $n of 16" <<<"$s" | head -n1)
grep -qE '^ *\+-+\+ *$' <<<"$above" || fail "the progress line is not under the dialog: $above"
until_shown "<- terminal" 60
grep -qF "exit=0" <<<"$(screen)" || fail "the run from vv14.40 did not end cleanly"
echo "ok: mid-run the line under the dialog showed \"$(sed 's/^ *//' <<<"$line")\""
