#!/usr/bin/env bash
# The tray program on a virtual desktop: two shares, the icon embedded in a tray, a click opens the
# menu with the shares' entries, an error and an information popup show, Exit with OK ends it with
# status 0 and the state files intact. Screenshots of the menu and the popups go to SHOTS.
# Usage: tray_desktop_test.sh QUORVANE SHOTS
set -uo pipefail
PROGRAM=$1
SHOTS=$2
# Sizes on the screen grow with the desktop's scaling (QT_SCALE_FACTOR, whole numbers here).
SCALE=${QT_SCALE_FACTOR:-1}
case $SCALE in '' | *[!0-9]*) SCALE=1 ;; esac
SCREEN_W=$((1024 * SCALE))
SCREEN_H=$((600 * SCALE))

. "$(dirname "$0")/virtual_desktop.sh" qrv-desktop trayer xdotool import xprop xwininfo xdpyinfo
logged() { grep -qF -- "$1" "$T/program.err"; }

export XDG_DATA_HOME=$T/data XDG_RUNTIME_DIR=$T/run HOME=$T/home
mkdir -p "$XDG_DATA_HOME/Quorvane" "$HOME" "$T/cloud" "$T/work"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_DATA_HOME/Quorvane"
# No session bus: Qt uses the XEmbed tray that trayer hosts.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
printf '[LOG]\nLEVEL=DEBUG\n' >"$XDG_DATA_HOME/Quorvane/qrv-settings.ini"

# Two shares; the first gets an exchange file that cannot be decrypted (an error), the second
# loses its working folder while the program runs (suspended: an information).
mkdir -p "$T/work/Documents" "$T/work/Photos"
echo "a plain file" >"$T/work/Documents/notes.txt"
env -u DISPLAY "$PROGRAM" share add "$T/work/Documents" "$T/cloud/Documents" --password-stdin <<<"desktop-pass-1" \
  >"$T/add1.out" 2>&1 || fail "share add: $(cat "$T/add1.out")"
env -u DISPLAY "$PROGRAM" share add "$T/work/Photos" "$T/cloud/Photos" --password-stdin <<<"desktop-pass-2" \
  >"$T/add2.out" 2>&1 || fail "share add: $(cat "$T/add2.out")"
exchange1=$(ls -d "$T"/cloud/Documents*)
head -c 300 /dev/urandom >"$exchange1/damaged.txt.encrypted"
cp "$XDG_DATA_HOME/Quorvane/pairs.list" "$T/pairs.before"

# The desktop: a free display, a tray at the bottom right, the work area above it.
start_virtual_screen "${SCREEN_W}x${SCREEN_H}"
wait_for 10 xdpyinfo || fail "Xvfb did not start"

# Started before any tray host: it keeps running, says so in a popup and shows its commands in a
# small window; when the tray appears, it moves there.
"$PROGRAM" >"$T/program.out" 2>"$T/program.err" &
PROGRAM_PID=$!
PIDS+=($PROGRAM_PID)
fallback_shown() { xdotool search --onlyvisible --name '^Quorvane( |$)' >/dev/null; }
wait_for 15 fallback_shown || fail "no window for the commands without a tray"
wait_for 10 logged "No system tray was found" || fail "no tray was not told"
kill -0 $PROGRAM_PID || fail "the program ended without a tray"
trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true --SetPartialStrut true \
  --transparent false >"$T/trayer.log" 2>&1 &
PIDS+=($!)
wait_for 10 sh -c "xwininfo -root -tree | grep -q '(\"panel\" \"trayer\")'" || fail "trayer did not start"
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0,0,$SCREEN_W,$((SCREEN_H - 32))"
wait_for 15 sh -c "! xdotool search --onlyvisible --name '^Quorvane( |\$)'" || fail "the tray was not adopted"

# The icon: a small visible window of the program, embedded in the tray.
find_icon() {
  for w in $(xdotool search --onlyvisible --classname '^quorvane$' 2>/dev/null); do
    local width
    width=$(xwininfo -id "$w" | awk '/Width:/ {print $2}')
    if [ "${width:-999}" -le $((40 * SCALE)) ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
wait_for 15 find_icon || fail "the tray icon was not embedded"
ICON=$(find_icon)

# The damaged file is told after the first scan, the suspended share when its folder has gone.
wait_for 30 logged "popup (2)" || fail "no error popup"
sleep 0.5  # the popup is mapped; let the X server draw it before the capture
import -window root "$T/error.png"
# The information alone: once the error popups have gone (only the icon stays visible).
only_icon() { [ "$(xdotool search --onlyvisible --classname '^quorvane$' | wc -l)" -eq 1 ]; }
wait_for 30 only_icon || fail "the error popups did not close"
rm -rf "$T/work/Photos"
wait_for 30 logged "popup (0)" || fail "no information popup"
sleep 0.5
import -window root "$T/info.png"

# A second start brings the running program's menu forward and ends with status 0.
"$PROGRAM" >"$T/second.out" 2>&1 &
FORWARD_PID=$!
PIDS+=($FORWARD_PID)
wait_for 15 logged "Tray menu opened with 2 share entries" || fail "the second start did not bring the menu forward"
wait_for 10 sh -c "! kill -0 $FORWARD_PID" || fail "the second start did not end"
wait "$FORWARD_PID"
forward_status=$?
[ "$forward_status" -eq 0 ] || fail "the second start ended with status $forward_status"
sleep 0.3
xdotool key Escape
sleep 0.3

# When the running program does not answer (its socket is gone), a second start shows "Quorvane
# is already running" in a box and ends with status 5, as every command that finds it so.
rm -f "$XDG_RUNTIME_DIR"/quorvane/control-*.sock
"$PROGRAM" >"$T/second.out" 2>&1 &
SECOND_PID=$!
PIDS+=($SECOND_PID)
wait_for 15 xdotool search --onlyvisible --name '^Message( |$)' || fail "the second start showed no box"
SECOND_BOX=$(xdotool search --onlyvisible --name '^Message( |$)' | head -1)
xdotool windowfocus --sync "$SECOND_BOX"
xdotool key Return
wait_for 10 sh -c "! kill -0 $SECOND_PID" || fail "the second start did not end"
wait "$SECOND_PID"
second_status=$?
[ "$second_status" -eq 5 ] || fail "the second start ended with status $second_status"

# A click on the icon opens the menu with both shares.
xdotool mousemove --window "$ICON" 10 10 click 1
wait_for 10 sh -c "[ \$(grep -c 'Tray menu opened with 2 share entries' '$T/program.err') -ge 2 ]" || fail "the menu did not open with the shares"
sleep 0.3
# From the bottom: New Shared Folder, Synchronize all, Pause, then the second share; open its submenu.
xdotool key Up Up Up Up Right
sleep 0.5
import -window root "$T/menu.png"
xdotool key Escape Escape Escape
sleep 0.3

# Exit (the first item) and OK in the confirmation.
xdotool mousemove --window "$ICON" 10 10 click 1
wait_for 10 sh -c "[ \$(grep -c 'Tray menu opened' '$T/program.err') -ge 3 ]" || fail "the menu did not open again"
sleep 0.3
xdotool key Down Return
wait_for 10 xdotool search --onlyvisible --name '^Exit Quorvane$' || fail "no exit confirmation"
BOX=$(xdotool search --onlyvisible --name '^Exit Quorvane$' | head -1)
xdotool windowfocus --sync "$BOX"
xdotool key Return
wait_for 30 sh -c "! kill -0 $PROGRAM_PID" || fail "the program did not end after Exit"
wait "$PROGRAM_PID"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

# The state files are whole: the shares are still listed.
cmp -s "$T/pairs.before" "$XDG_DATA_HOME/Quorvane/pairs.list" || fail "pairs.list changed"
env -u DISPLAY "$PROGRAM" share list >"$T/list.out" 2>&1 || fail "share list: $(cat "$T/list.out")"
[ "$(grep -c . "$T/list.out")" -ge 2 ] || fail "the shares are not listed: $(cat "$T/list.out")"

mkdir -p "$SHOTS"
# The bottom-right corner, where the tray, its menu and the popups are.
for shot in menu info error; do
  convert "$T/$shot.png" -gravity SouthEast -crop "$((560 * SCALE))x$((420 * SCALE))+0+0" +repage \
    "$SHOTS/tray-$shot.png"
done
echo "PASS"
