#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: it only calls apt-get when something
# is missing.
#   install-deps.sh        everything: build, test, fuzz and package every part (scripts/test.sh,
#                          scripts/package.sh, CI)
#   install-deps.sh demo   what swiftcrest-sim alone needs to build and run (scripts/demo.sh)
set -euo pipefail

# swiftcrest-sim and what it links: the driver, the agent, the preference store, the overlay's
# drawing (Cairo, Pango; its X11 window is compiled in) and the media scripts' runner (Lua).
demo=(
  cmake ninja-build g++ pkg-config
  libplist-dev libsystemd-dev
  libcairo2-dev libpango1.0-dev libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev fonts-dejavu-core
  # the agent follows the application in front, on Wayland too
  libwayland-dev
  liblua5.4-dev
)
# Everything else the tests, the configurator, the daemon's USB and X outputs and the package need.
rest=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  dbus
  libxcb-xtest0-dev libxcb-record0-dev libxcb-xfixes0-dev xvfb xauth
  qt6-base-dev
  libusb-1.0-0-dev
  # the focus tests: real desktops (openbox with xdotool, sway with foot clients, KWin with Qt
  # windows and GNOME Shell with foot clients, both driven over gdbus) and node for the KWin
  # script and the GNOME Shell extension
  openbox xdotool sway foot kwin-wayland qt6-wayland gnome-shell libglib2.0-bin nodejs
  # the package: its manual pages are made from the programs' --help, and lintian checks it
  help2man lintian
  # the virtual USB bus tests: the guest kernel is fetched with apt-get download and booted in QEMU;
  # udevd runs inside it, as libusb learns of devices through it
  qemu-system-x86 busybox-static kmod cpio udev
)
case "${1:-all}" in
  demo) packages=("${demo[@]}") ;;
  all) packages=("${demo[@]}" "${rest[@]}") ;;
  *) echo "usage: install-deps.sh [demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_install() { $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; }
# A machine's package lists are usually there and recent enough: they are fetched anew (half a
# minute) only when the install cannot find or download what it needs.
apt_install || { echo "updating the package lists and trying again"; $sudo apt-get update -qq && apt_install; }
