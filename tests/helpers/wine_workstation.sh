# Sourced by the tests that run upgradeit.exe under Wine on a generated
# installation. On Windows the tool names its files with the system's own
# drive letters (c:\kelmodules\..., ddir "s:\kel\"), so the test's prefix
# is made to hold the installation: $WINEPREFIX/drive_c/kelmodules is a
# link to the generated local root and drive S: (dosdevices/s:) to the
# generated server folder. Nothing of the tool changes for the test.
# Needs WINEPREFIX (cmake/wine-gui-run.sh sets it) and a prefix used by one
# test at a time.

# ws_map DIR: the installation written in DIR by makeinstall.
ws_map() {
  local dir=$1 link="$WINEPREFIX/drive_c/kelmodules"
  if [ -e "$link" ] && [ ! -L "$link" ]; then
    echo "$link is a real folder; a test only ever puts a link there" >&2
    return 1
  fi
  ln -sfn "$dir/c/kelmodules" "$link"
  ln -sfn "$dir/s" "$WINEPREFIX/dosdevices/s:"
}

ws_unmap() {
  local link="$WINEPREFIX/drive_c/kelmodules"
  if [ -L "$link" ]; then rm -f "$link"; fi
  if [ -L "$WINEPREFIX/dosdevices/s:" ]; then rm -f "$WINEPREFIX/dosdevices/s:"; fi
}

# ws_fingerprint DIR: every file below DIR with its checksum, the instance
# lock and the stand-in's mark aside.
ws_fingerprint() {
  (cd "$1" && find . -type f ! -name upgradeit.lock ! -name kel.started -print0 | sort -z | xargs -0 md5sum)
}

# ws_run_tool EXE [ARGS...]: a program of the Windows build, started the
# way a shortcut on the workstation starts it: from C:\ (so the tool's
# \kelmodules\ lies on drive C), output with Unix line ends.
ws_run_tool() {
  (cd "$WINEPREFIX/drive_c" && wine "$@") | tr -d '\r'
}
