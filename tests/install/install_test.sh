#!/usr/bin/env bash
# `cmake --install` into a scratch root: every file in its standard place, the desktop entry and
# the unit accepted by the desktop's and systemd's own checkers, the manual page readable and in
# step with the program's help, and the installed program runs.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
BUILD=$1

ROOT=$(mktemp -d /tmp/qrv-install.XXXXXX)
trap 'rm -rf "$ROOT" "$ROOT.run" "$ROOT.units"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr >"$ROOT.log" 2>&1 || { cat "$ROOT.log"; fail "cmake --install"; }
rm -f "$ROOT.log"

expected=(
  usr/bin/quorvane
  usr/share/applications/quorvane.desktop
  usr/share/icons/hicolor/scalable/apps/quorvane.svg
  usr/share/icons/hicolor/scalable/places/quorvane-shared-folder.svg
  usr/share/icons/hicolor/scalable/places/quorvane-exchange-folder.svg
  usr/share/man/man1/quorvane.1
  usr/lib/systemd/user/quorvane.service
)
for f in "${expected[@]}"; do
  [ -s "$ROOT/$f" ] || fail "$f is not installed"
done
[ -x "$ROOT/usr/bin/quorvane" ] || fail "the program is not executable"
# Nothing else: no build leftovers, no test programs, no libraries of our own.
unexpected=$(cd "$ROOT" && find . -type f | sed 's|^\./||' | sort | grep -vxF -f <(printf '%s\n' "${expected[@]}"))
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"

version=$(XDG_DATA_HOME="$ROOT/data" "$ROOT/usr/bin/quorvane" --version) || fail "the installed program does not run"
[ -n "$version" ] || fail "no version printed"

grep -q '^Exec=/usr/bin/quorvane$' "$ROOT/usr/share/applications/quorvane.desktop" || fail "the entry does not start /usr/bin/quorvane"
grep -q '^Actions=' "$ROOT/usr/share/applications/quorvane.desktop" || fail "the entry has no actions"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$ROOT/usr/share/applications/quorvane.desktop" || fail "desktop-file-validate refuses the entry"
else
  echo "note: desktop-file-validate is missing; the entry is not validated"
fi

# The unit as systemd reads it: a copy that starts the program of the scratch root (systemd checks
# that the program exists); warnings fail the test too. The manual page is checked below.
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$ROOT.run" "$ROOT.units"
  sed "s|^ExecStart=/usr/bin/quorvane|ExecStart=$ROOT/usr/bin/quorvane|" "$ROOT/usr/lib/systemd/user/quorvane.service" \
    >"$ROOT.units/quorvane.service"
  out=$(XDG_RUNTIME_DIR="$ROOT.run" systemd-analyze --user --man=no verify "$ROOT.units/quorvane.service" 2>&1) ||
    fail "systemd-analyze refuses the unit: $out"
  [ -z "$out" ] || fail "systemd-analyze warns about the unit: $out"
  # Sandboxed: systemd's exposure figure of the unit (0 closed, 10 open; 9.8 without sandboxing).
  exposure=$(XDG_RUNTIME_DIR="$ROOT.run" systemd-analyze --user security --offline=yes \
    "$ROOT.units/quorvane.service" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  if [ -n "$exposure" ]; then
    awk -v e="$exposure" 'BEGIN { exit !(e <= 4.5) }' || fail "the unit's exposure is $exposure, above 4.5"
  else
    echo "note: this systemd-analyze gives no offline security figure"
  fi
else
  echo "note: systemd-analyze is missing; the unit is not verified"
fi
grep -q '^ExecStart=/usr/bin/quorvane --headless$' "$ROOT/usr/lib/systemd/user/quorvane.service" || fail "ExecStart"
grep -q '^Restart=on-failure$' "$ROOT/usr/lib/systemd/user/quorvane.service" || fail "Restart"

# The manual page renders and holds every command of the program's help.
page=$(MANWIDTH=200 man -l "$ROOT/usr/share/man/man1/quorvane.1" 2>&1) || fail "man cannot show the page: $page"
help=$(XDG_DATA_HOME="$ROOT/data" "$ROOT/usr/bin/quorvane" --help)
commands=$(printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^[^ ]/s/^  \([a-z][a-z0-9-]*\).*/\1/p')
[ -n "$commands" ] || fail "the help lists no commands"
for c in $commands; do
  printf '%s\n' "$page" | grep -q "^  *$c\$" || fail "the manual page has no section for $c"
done
printf '%s\n' "$page" | grep -q "share add" || fail "the manual page has no section for share add"
printf '%s\n' "$page" | grep -q -- "--headless" || fail "the manual page does not show --headless"
echo "install: all checks passed"
