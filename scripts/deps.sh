#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
# As root it runs apt-get; otherwise it prints the command to run and exits
# with status 3.
#   deps.sh base      compilers, CMake, GoogleTest, CLI11, nlohmann-json,
#                     the independent readers the tests compare with, and
#                     Ansible for the test of the roll-out playbook
#   deps.sh fuzz      clang and its fuzzing runtime
#   deps.sh windows   the MinGW-w64 cross compiler, Wine, Xvfb, xdotool
set -euo pipefail

base=(g++ cmake ninja-build make googletest libgtest-dev libgmock-dev libcli11-dev
      nlohmann-json3-dev python3 python3-dbf python3-dbfread libdbd-xbase-perl tmux ansible)
fuzz=(clang libclang-rt-14-dev)
windows=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool imagemagick)

want=()
for group in "${@:-base}"; do
  case "$group" in
    base) want+=("${base[@]}") ;;
    fuzz) want+=("${fuzz[@]}") ;;
    windows) want+=("${windows[@]}") ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 3
fi
