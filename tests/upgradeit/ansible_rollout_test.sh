#!/usr/bin/env bash
# The roll-out playbook (scripts/ansible/rollout.yml) on an inventory of
# local hosts, each a sample workstation made by makeinstall: two that
# upgrade, one whose run fails (a broken table: exit 1) and one that is
# not offered an upgrade (the record of its version marked deleted: exit 2). The playbook copies the tool to each,
# runs it, collects each host's JSON, and fails the two; run again on the
# two good ones, it finds nothing left to do.
#
#   ansible_rollout_test.sh BUILD_DIR PLAYBOOK_DIR
#
# Exit 0 passed, 1 failed, 77 skipped (ansible-playbook is not installed).
set -uo pipefail
build="${1:?usage: ansible_rollout_test.sh BUILD_DIR PLAYBOOK_DIR}"
playbooks="${2:?usage: ansible_rollout_test.sh BUILD_DIR PLAYBOOK_DIR}"
build=$(cd "$build" && pwd) || exit 1
playbooks=$(cd "$playbooks" && pwd) || exit 1
command -v ansible-playbook >/dev/null 2>&1 || { echo "SKIP: ansible-playbook is not installed"; exit 77; }
command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/upgradeit-ansible.XXXXXX")
trap '[ "${KEEP:-0}" = 1 ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mk() {  # host label
  "$build/tools/makeinstall" --dir "$work/$1" --label "$2" >/dev/null || fail "makeinstall $1"
}
mk ws1 vv14.00
mk ws2 vv14.40
mk ws3 vv14.00
mk ws4 vv14.00
printf 'not a table' >"$work/ws3/c/kelmodules/ub/data/ub_userset.dbf"
"$build/tools/dbftool" delete --where .T. "$work/ws4/c/kelmodules/data/pass" >/dev/null || fail "dbftool delete"

cat >"$work/inventory.yml" <<INV
workstations:
  vars:
    ansible_connection: local
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
    upgradeit_source: $build/upgradeit
    upgradeit_program: "{{ workstation_root }}/c/kelmodules/upgradeit/upgradeit"
    upgradeit_args: [--no-start]
  hosts:
    ws1: {workstation_root: $work/ws1}
    ws2: {workstation_root: $work/ws2}
    ws3: {workstation_root: $work/ws3}
    ws4: {workstation_root: $work/ws4}
INV

# Ansible's own files stay in the work folder; the sanitizers' leak check
# has nothing to say about a run that ends.
play() {  # log [options...]
  local log=$1
  shift
  ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" ANSIBLE_REMOTE_TEMP="$work/ansible/tmp" \
    ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_DEPRECATION_WARNINGS=0 \
    ASAN_OPTIONS=detect_leaks=0 \
    ansible-playbook -i "$work/inventory.yml" "$playbooks/rollout.yml" -e "upgradeit_results=$work/results" "$@" \
    >"$log" 2>&1
}

echo "== the roll-out to four workstations, two of them failing"
play "$work/first.log"
rc=$?
[ $rc -eq 2 ] || fail "ansible-playbook exited $rc, not 2 (hosts failed):
$(tail -n 40 "$work/first.log")"
for h in ws1 ws2 ws3 ws4; do
  [ -x "$work/$h/c/kelmodules/upgradeit/upgradeit" ] || fail "the tool was not copied to $h"
done
grep -q '"msg": "ws1: upgraded (exit 0), version vv14.00 -> vv14.56, 0 failed operations"' "$work/first.log" ||
  fail "no report of ws1:
$(grep -n 'msg' "$work/first.log")"
grep -q 'fatal: \[ws3\]: FAILED! => {"changed": false, "msg": "ws3: upgradeit exited 1 (failed): ' "$work/first.log" ||
  fail "ws3 was not failed: $(grep -n 'ws3' "$work/first.log")"
grep -q 'fatal: \[ws4\]: FAILED! => {"changed": false, "msg": "ws4: upgradeit exited 2 (not-offered): Upgrade is not offered: record 1 of' \
  "$work/first.log" || fail "ws4 was not failed: $(grep -n 'ws4' "$work/first.log")"
grep -qE 'ws1 +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=0' "$work/first.log" || fail "ws1 did not end well"
grep -qE 'ws3 +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=1' "$work/first.log" || fail "ws3 did not fail once"

python3 - "$work" <<'PY' || fail "the collected JSON is not what the runs did"
import json, sys
work = sys.argv[1]
def load(name):
    with open(f"{work}/results/{name}.json") as f:
        return json.load(f)
ws = {h: load(h) for h in ("ws1", "ws2", "ws3", "ws4")}
for h in ("ws1", "ws2"):
    r = ws[h]
    assert r["exit_status"] == 0 and r["outcome"] == "upgraded", (h, r)
    assert r["label_after"] == "vv14.56" and r["labels"][-1] == "vv14.56", (h, r)
    assert r["history"]["written"] is True, (h, r)
assert ws["ws1"]["label_before"] == "vv14.00" and len(ws["ws1"]["labels"]) == 56
assert ws["ws2"]["label_before"] == "vv14.40" and len(ws["ws2"]["labels"]) == 16
r = ws["ws3"]
assert r["exit_status"] == 1 and r["outcome"] == "failed", r
assert r["stopped_at"] and r["failures"][0]["label"] == r["stopped_at"], r
assert "ub_userset" in r["failures"][0]["message"], r
r = ws["ws4"]
assert r["exit_status"] == 2 and r["outcome"] == "not-offered" and r["pressed_upgrade"] is False, r
summary = load("summary")
assert summary["failed"] == ["ws3", "ws4"], summary
assert sorted(summary["hosts"]) == ["ws1", "ws2", "ws3", "ws4"], summary
assert summary["hosts"]["ws1"] == ws["ws1"], summary
PY
# Each workstation keeps its own record of the run.
hist=$("$work/ws3/c/kelmodules/upgradeit/upgradeit" --history --json --drive "C=$work/ws3/c" --drive "S=$work/ws3/s") ||
  fail "--history on ws3"
python3 -c 'import json, sys; r = json.loads(sys.argv[1])["runs"]; assert len(r) == 1 and r[0]["exit_status"] == 1, r' \
  "$hist" || fail "ws3's history: $hist"
echo "ok: ws1 and ws2 upgraded, ws3 (exit 1) and ws4 (exit 2) failed; each host's JSON and the summary collected"

echo "== again on the two good ones: nothing left to do"
play "$work/second.log" --limit ws1,ws2
rc=$?
[ $rc -eq 0 ] || fail "ansible-playbook exited $rc on ws1 and ws2:
$(tail -n 40 "$work/second.log")"
python3 - "$work" <<'PY' || fail "the second run's JSON"
import json, sys
work = sys.argv[1]
with open(f"{work}/results/summary.json") as f:
    s = json.load(f)
assert sorted(s["hosts"]) == ["ws1", "ws2"] and s["failed"] == [], s
for h in ("ws1", "ws2"):
    r = s["hosts"][h]
    assert r["outcome"] == "up-to-date" and r["label_before"] == "vv14.56" and r["history"]["run"] is None, r
PY
echo "ok: the second roll-out passed, both hosts up to date"
