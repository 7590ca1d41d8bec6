#!/usr/bin/env bash
# Pictures of the tray program's dialogs at 100% and 200% scale, as the README shows them.
# Usage: scripts/dialog_shots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs)
set -euo pipefail
BUILD=${1:-build}
OUT=${2:-docs}
SHOTS=$BUILD/tests/desktop/quorvane_dialog_shots
[ -x "$SHOTS" ] || { echo "build $SHOTS first (make build)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$OUT"
RUNTIME=$(mktemp -d /tmp/qrv-shots.XXXXXX)
trap 'rm -rf "$RUNTIME"' EXIT
chmod 0700 "$RUNTIME"
# No session bus and a fixed style and font, so that the pictures do not depend on the machine's
# desktop settings.
for scale in 1 2; do
  suffix=""
  [ "$scale" = 2 ] && suffix="-200"
  env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$RUNTIME" QT_QPA_PLATFORM=xcb \
    QT_SCALE_FACTOR="$scale" xvfb-run -a -s "-screen 0 1600x1200x24" "$SHOTS" "$OUT" "$suffix"
done
ls "$OUT"/dialog-*.png
