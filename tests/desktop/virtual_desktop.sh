# Sourced by the scripts that drive the tray program on a virtual X screen (the desktop test and the
# screenshot script): a scratch folder cleaned on exit, waiting on a condition, and an Xvfb of its own.
# Usage: . virtual_desktop.sh PREFIX TOOL...   (exits 77, "skipped", when a tool is missing)

for tool in Xvfb "${@:2}"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

T=$(mktemp -d "/tmp/$1.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$T/program.err" ] && { echo "--- program output"; tail -40 "$T/program.err"; }
  exit 1
}
# Waits until the command succeeds, checking every 0.1 s, for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}
# Starts Xvfb with a screen of $1 (WIDTHxHEIGHT) and points DISPLAY at it. Xvfb picks a free
# display number itself (other test runs may hold some).
start_virtual_screen() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  PIDS+=($!)
  wait_for 10 test -s "$T/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$T/display") QT_QPA_PLATFORM=xcb
}
