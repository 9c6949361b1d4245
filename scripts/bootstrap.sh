#!/usr/bin/env bash
# Installs every Debian package the project needs (the Windows cross compiler
# and Wine among them), then configures and builds.
# Safe to run again: packages already present are not fetched twice.
#
#   scripts/bootstrap.sh                 packages, then a release build in build/release
#   scripts/bootstrap.sh --packages-only packages only
#   BUILD_DIR=... CMAKE_ARGS="..." scripts/bootstrap.sh
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libcurl4-openssl-dev duktape-dev libgcrypt20-dev minisign
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  python3 python3-pyftpdlib openssl xvfb xauth strace
  qt6-base-dev qt6-webengine-dev qt6-multimedia-dev libgl-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  dbus dbus-x11 xdotool imagemagick
  g++-mingw-w64-x86-64 libz-mingw-w64-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  googletest wine wine64 osslsigncode
  lintian desktop-file-utils file
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--packages-only" ]; then
  exit 0
fi

BUILD_DIR=${BUILD_DIR:-build/release}
# shellcheck disable=SC2086  # CMAKE_ARGS is a list of words on purpose
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASK_BUILD_GUI=ON ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR"
