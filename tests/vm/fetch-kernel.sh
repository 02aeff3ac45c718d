#!/usr/bin/env bash
# Downloads the pinned Debian kernel package into CACHE (once), extracts it there and indexes its
# modules: the package ships no modules.dep, which the initramfs's module list is made from.
# usage: fetch-kernel.sh CACHE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/kernel.env"
[ $# -eq 1 ] || { echo "usage: fetch-kernel.sh CACHE" >&2; exit 2; }
mkdir -p "$1"
cache=$(cd "$1" && pwd)
tree="$cache/$kernelPackage-$kernelPackageVersion"
[ -f "$tree/.ready" ] && exit 0

deb="$cache/${kernelPackage}_${kernelPackageVersion}_amd64.deb"
download() {
  # apt-get download writes into the current folder; as root it warns that the _apt user cannot
  # write there, which is harmless.
  (cd "$cache" && apt-get download -q "$kernelPackage=$kernelPackageVersion" 2>&1 | grep -v "unsandboxed as root" || true)
}
if [ ! -f "$deb" ]; then
  download
  if [ ! -f "$deb" ]; then
    # Package lists never fetched or out of date on this machine.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    download
  fi
  # A pin gone from the archive (a point release replaces the kernel's ABI) is changed in
  # kernel.env to one that `apt-cache search linux-image-6.1.0` lists.
  [ -f "$deb" ] || { echo "fetch-kernel.sh: could not download $kernelPackage=$kernelPackageVersion" >&2; exit 1; }
fi
rm -rf "$tree"
dpkg-deb -x "$deb" "$tree"
depmod -b "$tree" "$kernelRelease"
touch "$tree/.ready"
echo "fetch-kernel.sh: $kernelPackage $kernelPackageVersion ready in $tree"
