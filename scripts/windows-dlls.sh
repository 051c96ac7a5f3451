#!/usr/bin/env bash
# Checks that every program of a Windows build stands alone: it may import
# only DLLs that come with Windows itself, never the compiler's run time
# (libstdc++, libgcc, winpthread), which would have to be shipped beside it.
#   windows-dlls.sh BUILD_DIR
set -euo pipefail
dir=${1:?usage: windows-dlls.sh BUILD_DIR}
objdump=x86_64-w64-mingw32-objdump
system='^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|shlwapi|ole32|oleaut32|uuid|ws2_32|version|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'

status=0
found=0
while IFS= read -r exe; do
  found=1
  dlls=$($objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  bad=$(printf '%s\n' "$dlls" | tr 'A-Z' 'a-z' | grep -Ev "$system" || true)
  if [ -n "$bad" ]; then
    echo "$exe needs DLLs that Windows does not have:" $bad >&2
    status=1
  else
    echo "$exe: imports only" $(printf '%s\n' "$dlls" | sort -f | tr '\n' ' ')
  fi
done < <(find "$dir" -name '*.exe' -not -path '*/CMakeFiles/*' -not -path '*/wineprefix*/*' | sort)
if [ $found -eq 0 ]; then
  echo "windows-dlls.sh: no programs in $dir" >&2
  exit 1
fi
exit $status
