#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Idempotent: it only
# calls apt-get when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev
  clang libclang-rt-dev
  libsystemd-dev dbus
  libcairo2-dev libpango1.0-dev libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev
  libxcb-xtest0-dev libxcb-record0-dev libxcb-xfixes0-dev xvfb xauth fonts-dejavu-core
  liblua5.4-dev
  qt6-base-dev
  libusb-1.0-0-dev
  # the virtual USB bus tests: the guest kernel is fetched with apt-get download and booted in QEMU;
  # udevd runs inside it, as libusb learns of devices through it
  qemu-system-x86 busybox-static kmod cpio udev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
