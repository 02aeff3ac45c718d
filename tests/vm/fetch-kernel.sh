#!/usr/bin/env bash
# Downloads the pinned Debian kernel package into CACHE (once), extracts it there and indexes its
# modules: the package ships no modules.dep, which the initramfs's module list is made from.
# CACHE/kernel.env records the kernel made ready, for run-vm.sh.
# usage: fetch-kernel.sh CACHE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/kernel.env"
[ $# -eq 1 ] || { echo "usage: fetch-kernel.sh CACHE" >&2; exit 2; }
mkdir -p "$1"
cache=$(cd "$1" && pwd)

record() {
  printf 'kernelPackage=%s\nkernelPackageVersion=%s\nkernelRelease=%s\n' \
    "$kernelPackage" "$kernelPackageVersion" "$kernelRelease" > "$cache/kernel.env"
}
ready() { [ -f "$cache/$kernelPackage-$kernelPackageVersion/.ready" ]; }
deb() { echo "$cache/${kernelPackage}_${kernelPackageVersion}_amd64.deb"; }
download() {
  # apt-get download writes into the current folder; as root it warns that the _apt user cannot
  # write there, which is harmless.
  (cd "$cache" && apt-get download -q "$kernelPackage=$kernelPackageVersion" 2>&1 | grep -v "unsandboxed as root" || true)
  [ -f "$(deb)" ]
}

if ready; then record; exit 0; fi
if [ ! -f "$(deb)" ] && ! download; then
  # Package lists never fetched or out of date on this machine.
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  if ! download; then
    # A point release replaces the kernel's ABI and the pin leaves the archive: rather than fail
    # every run, take the newest 6.1 kernel the archive lists, and say so.
    newest=$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64$' | cut -d' ' -f1 | sort -V | tail -1)
    [ -n "$newest" ] || { echo "fetch-kernel.sh: could not download $kernelPackage=$kernelPackageVersion and no other 6.1 kernel is listed" >&2; exit 1; }
    echo "fetch-kernel.sh: $kernelPackage=$kernelPackageVersion is gone from the archive; using $newest (change the pin in tests/vm/kernel.env)" >&2
    kernelPackage=$newest
    kernelRelease=${newest#linux-image-}
    kernelPackageVersion=$(apt-cache show "$newest" | sed -n 's/^Version: //p' | sort -V | tail -1)
    if ready; then record; exit 0; fi
    [ -f "$(deb)" ] || download || { echo "fetch-kernel.sh: could not download $kernelPackage=$kernelPackageVersion" >&2; exit 1; }
  fi
fi
tree="$cache/$kernelPackage-$kernelPackageVersion"
rm -rf "$tree"
dpkg-deb -x "$(deb)" "$tree"
depmod -b "$tree" "$kernelRelease"
touch "$tree/.ready"
record
echo "fetch-kernel.sh: $kernelPackage $kernelPackageVersion ready in $tree"
