# Sourced by the tests that run the real program on a sample workstation
# and compare it with another run (kill_test.sh, full_disk_test.sh).

# real_run_tools BUILD_DIR NAME: sets upgradeit, makeinstall, dbftool and
# installdiff to the programs of the build; exits 2 when one is missing.
real_run_tools() {
  upgradeit="$1/upgradeit"
  makeinstall="$1/tools/makeinstall"
  dbftool="$1/tools/dbftool"
  installdiff="$1/tests/installdiff"
  local p
  for p in "$upgradeit" "$makeinstall" "$dbftool" "$installdiff"; do
    [ -x "$p" ] || { echo "$2: $p is not built" >&2; exit 2; }
  done
}

# What installdiff leaves out: the tool's own lock, its history of runs
# (one record per run, stopped ones too) and a run journal, should it keep
# one, in its folder. The restore points are named after the time they
# were made, and each rerun makes one of its own.
ignore=(--ignore 'c/kelmodules/upgradeit/*.lock' --ignore 'c/kelmodules/upgradeit/*journal*'
        --ignore 'c/kelmodules/upgradeit/history.jsonl' --ignore 'c/kelmodules/upgradeit/restore/*')

# broken_tables DIR: every table below DIR that `dbftool check` finds
# fault with, a line each; nothing when all are whole.
broken_tables() {
  local table out
  while IFS= read -r -d '' table; do
    if ! out=$("$dbftool" check "$table" 2>&1); then
      echo "${table#"$1/"}: dbftool check: $(echo "$out" | grep -v 'matches the records' | head -n 1)"
    fi
  done < <(find "$1" -iname '*.dbf' -not -path '*/upgradeit/restore/*' -print0)
}
