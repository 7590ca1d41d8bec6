#!/usr/bin/env bash
# Screenshots of the "New Shared Folder" dialog on a virtual screen, at 100% and at 200% scale:
# the program starts without shares, so the dialog opens by itself; the keyboard fills it (both
# folders through the folder picker, the share name, the passwords).
# Usage: dialog-screenshots.sh QUORVANE OUTPUT_FOLDER
set -uo pipefail
PROGRAM=$(realpath "$1")
OUT=$(realpath "$2")

HERE=$(dirname "$(realpath "$0")")
. "$HERE/../tests/desktop/virtual_desktop.sh" qrv-dialog xdotool import xwininfo
start_virtual_screen 1600x1200
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY QT_SCALE_FACTOR

# One run per scale: a fresh home with a documents folder and a cloud folder in it.
shoot() {
  local scale=$1 name=$2 run="$T/s$1"
  export HOME=$run/me XDG_DATA_HOME=$run/data XDG_RUNTIME_DIR=$run/runtime
  mkdir -p "$HOME/Documents/Plans" "$HOME/Documents/Dropbox" "$XDG_DATA_HOME/Quorvane"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  chmod 0700 "$XDG_DATA_HOME/Quorvane"
  QT_SCALE_FACTOR=$scale "$PROGRAM" >"$run/program.err" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  local dialog=""
  find_dialog() { dialog=$(xdotool search --onlyvisible --name '^New Shared Folder$' | head -1) && [ -n "$dialog" ]; }
  wait_for 15 find_dialog || fail "the dialog did not open (scale $scale)"
  xdotool windowfocus --sync "$dialog"
  # The first folder: Space on the focused button opens the picker in the documents folder.
  xdotool key space
  wait_for 10 xdotool search --onlyvisible --name '^Select Folder$' || fail "no picker for the first folder"
  local picker
  picker=$(xdotool search --onlyvisible --name '^Select Folder$' | head -1)
  xdotool windowfocus --sync "$picker"
  xdotool type --delay 20 "$HOME/Documents/Plans"
  xdotool key Return
  wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Select Folder$'" || fail "the picker stayed open"
  # The location for the exchange folder: the picker opens in the cloud folder.
  xdotool windowfocus --sync "$dialog"
  xdotool key Tab space
  wait_for 10 xdotool search --onlyvisible --name '^Create an Exchange Folder$' || fail "no picker for the location"
  picker=$(xdotool search --onlyvisible --name '^Create an Exchange Folder$' | head -1)
  xdotool windowfocus --sync "$picker"
  xdotool type --delay 20 "$HOME/Documents/Dropbox"
  xdotool key Return
  wait_for 10 bash -c "! xdotool search --onlyvisible --name '^Create an Exchange Folder$'" || fail "the picker stayed open"
  xdotool windowfocus --sync "$dialog"
  # The name is filled from the folder; then both passwords.
  xdotool key Tab Tab
  xdotool type --delay 20 "secret"
  xdotool key Tab
  xdotool type --delay 20 "secret"
  sleep 0.5  # the last repaint: nothing to poll for
  import -window "$dialog" "$OUT/$name"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

mkdir -p "$OUT"
shoot 1 dialog-new-share.png
shoot 2 dialog-new-share-200.png
echo "written: $OUT/dialog-new-share.png $OUT/dialog-new-share-200.png"
