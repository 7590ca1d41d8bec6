#!/usr/bin/env bash
# The .deb as CPack builds it: its contents, its computed dependencies given as Debian's package
# names, and the program inside it run from a scratch root.
# Usage: package_test.sh BUILD_DIR
set -uo pipefail
BUILD=$1

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
T=$(mktemp -d /tmp/qrv-package.XXXXXX)
trap 'rm -rf "$T"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Under a umask that leaves files group-writable, as some builders have.
(umask 002 && cd "$T" && cpack --config "$BUILD/CPackConfig.cmake" -B "$T/out") >"$T/cpack.log" 2>&1 ||
  { cat "$T/cpack.log"; fail "cpack"; }
debs=("$T"/out/quorvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single quorvane_*.deb: ${debs[*]}"
DEB=${debs[0]}

[ "$(dpkg-deb -f "$DEB" Package)" = quorvane ] || fail "package name"
arch=$(dpkg-deb -f "$DEB" Architecture)
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "architecture $arch"
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
# Computed from the program's libraries (the C library, OpenSSL, Qt, GLib's GIO, zlib), and Qt's SVG
# plugin, which the icons need.
for lib in libc6 libssl3 libqt6widgets6 libglib2.0-0 zlib1g libstdc++6 libqt6svg6; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$lib\b" || fail "Depends lacks $lib"
done
printf '%s\n' "$depends" | grep -q -- '-dev' && fail "Depends names a development package"

contents=$(dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./||')
for f in usr/bin/quorvane usr/share/applications/quorvane.desktop usr/share/icons/hicolor/scalable/apps/quorvane.svg \
  usr/share/icons/hicolor/scalable/places/quorvane-shared-folder.svg \
  usr/share/icons/hicolor/scalable/places/quorvane-exchange-folder.svg usr/share/man/man1/quorvane.1 \
  usr/lib/systemd/user/quorvane.service; do
  printf '%s\n' "$contents" | grep -qxF "$f" || fail "$f is not in the package"
done
# Owned by root: files extracted by dpkg belong to the system, not to the builder.
owners=$(dpkg-deb -c "$DEB" | awk '{print $2}' | sort -u)
[ "$owners" = "root/root" ] || fail "files owned by $owners"

modes=$(dpkg-deb -c "$DEB" | awk '{print $1}' | sort -u | tr '\n' ' ')
[ "$modes" = "-rw-r--r-- -rwxr-xr-x drwxr-xr-x " ] || fail "modes in the package: $modes"

dpkg-deb -x "$DEB" "$T/root" || fail "dpkg-deb -x"
# Built with the distribution's hardening: a position-independent executable, relocations read-only
# and bound at start, the stack protector and the checked buffer functions.
if command -v readelf >/dev/null; then
  bin="$T/root/usr/bin/quorvane"
  readelf -h "$bin" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
  readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "no read-only relocations"
  readelf -dW "$bin" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "relocations are not bound at start"
  symbols=$(readelf --dyn-syms -W "$bin")
  printf '%s\n' "$symbols" | grep -q '__stack_chk_fail' || fail "no stack protector"
  printf '%s\n' "$symbols" | grep -Eq '__[a-z]+_chk@' || fail "no checked buffer functions"
else
  echo "note: readelf is missing; the hardening is not checked"
fi
version=$(XDG_DATA_HOME="$T/data" "$T/root/usr/bin/quorvane" --version) || fail "the packaged program does not run"
[ -n "$version" ] || fail "no version printed"
grep -q '^Exec=/usr/bin/quorvane$' "$T/root/usr/share/applications/quorvane.desktop" || fail "desktop entry Exec"
echo "package: all checks passed ($(basename "$DEB"), version $version)"
