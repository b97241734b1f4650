#!/bin/sh
# Installs, from Debian's packages, whatever the build, the tests and the demo need and the
# machine does not have yet. Needs root (or sudo) only when something is missing.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev libcurl4-openssl-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  zip unzip 7zip libarchive-tools nginx-light tinyproxy python3 curl
  xvfb xauth desktop-file-utils libglib2.0-bin openssl xdg-user-dirs fonts-liberation fonts-dejavu-core
  hyperfine time"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
