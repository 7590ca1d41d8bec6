#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorvane need.
# Idempotent: installs only what is missing; needs no network beyond Debian's archive.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libsimpleini-dev libfmt-dev zlib1g-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  unison rclone
  qt6-base-dev qt6-svg-dev libgl-dev libxcb1-dev
  libglib2.0-dev gvfs dbus-daemon dbus-session-bus-common
  dpkg-dev fakeroot desktop-file-utils systemd man-db
  xvfb xauth trayer xdotool imagemagick x11-utils fonts-dejavu-core
  openssl coreutils findutils procps util-linux mount e2fsprogs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
