#!/usr/bin/env bash
# Boots the pinned Debian kernel in QEMU (software emulation) with a small busybox initramfs and
# the host's root shared read-only, runs COMMAND inside (as root, in the host's file tree, so
# host-built programs run with their own libraries) and exits with its status. The guest's console
# comes out on standard output. The VM is always bounded: after TIMEOUT seconds it is killed.
# usage: run-vm.sh [--cache DIR] [--timeout SECONDS] [--log FILE] -- COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/kernel.env"
cache="$here/../../build/vm-cache"
timeout=120
log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: run-vm.sh [--cache DIR] [--timeout SECONDS] [--log FILE] -- COMMAND [ARGS...]" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "run-vm.sh: no command" >&2; exit 2; }
cache=$(cd "$cache" 2>/dev/null && pwd) || { echo "run-vm.sh: no cache folder; run tests/vm/fetch-kernel.sh first" >&2; exit 2; }
# fetch-kernel.sh records the kernel it made ready (the pin, or a newer one when the pin is gone).
[ -f "$cache/kernel.env" ] && . "$cache/kernel.env"
tree="$cache/$kernelPackage-$kernelPackageVersion"
if [ ! -f "$tree/.ready" ]; then
  echo "run-vm.sh: the guest kernel is not in $cache; run tests/vm/fetch-kernel.sh $cache" >&2
  exit 2
fi

# The initramfs: busybox, the modules in load order (dependencies first) and the init script,
# rebuilt when the script or the module list changes.
modules=(configfs libcomposite dummy_hcd usb_f_fs evdev uinput usbhid hid_generic virtio_pci 9pnet_virtio 9p overlay)
stamp=$(cat "$here/guest-init.sh" <(printf '%s\n' "${modules[@]}") /bin/busybox | sha256sum | cut -c1-16)
initramfs="$cache/initramfs-$kernelRelease-$stamp.cpio"
if [ ! -f "$initramfs" ]; then
  staging=$(mktemp -d "$cache/initramfs.XXXXXX")
  mkdir -p "$staging"/{bin,proc,sys,dev,modules}
  cp /bin/busybox "$staging/bin/busybox"
  cp "$here/guest-init.sh" "$staging/init"
  chmod 755 "$staging/init"
  for m in "${modules[@]}"; do
    modprobe -d "$tree" -S "$kernelRelease" --show-depends "$m" | sed -n 's/^insmod \([^ ]*\).*/\1/p'
  done | awk '!seen[$0]++' | while read -r ko; do
    cp "$ko" "$staging/modules/"
    basename "$ko" >> "$staging/modules/order"
  done
  (cd "$staging" && find . | cpio -o -H newc --quiet) > "$initramfs.tmp.$$"
  mv "$initramfs.tmp.$$" "$initramfs"
  rm -rf "$staging"
fi

# The job: the command, written where the guest can read it (the host's root, read-only).
mkdir -p "$cache/jobs"
job=$(mktemp "$cache/jobs/job.XXXXXX")
console=$(mktemp "$cache/jobs/console.XXXXXX")
qemu_pid=""
cleanup() {
  # timeout passes the signal on to QEMU, and kills it if it does not end.
  if [ -n "$qemu_pid" ]; then
    kill -TERM "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  rm -f "$job" "$console"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
{
  printf 'cd %q\n' "$PWD"
  printf '%q ' "$@"
  printf '\n'
} > "$job"

# no_timer_check: on a loaded machine the emulated kernel's check of its timer interrupt can time
# out and panic ("IO-APIC + timer doesn't work!"); the check tells nothing of a virtual machine.
timeout --kill-after=5 "$timeout" qemu-system-x86_64 \
  -accel tcg -cpu max -m 512 -smp 1 -nodefaults -no-user-config -no-reboot \
  -display none -serial "file:$console" -monitor none \
  -kernel "$tree/boot/vmlinuz-$kernelRelease" -initrd "$initramfs" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check swiftcrest.job=$job" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot &
qemu_pid=$!
set +e
wait "$qemu_pid"
qemu_status=$?
set -e
qemu_pid=""
tr -d '\r' < "$console" > "$console.txt" && mv "$console.txt" "$console"
[ -n "$log" ] && cp "$console" "$log"
cat "$console"

status=$(sed -n 's/^swiftcrest-vm: status \([0-9]*\)$/\1/p' "$console" | tail -1)
if [ -z "$status" ]; then
  if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    echo "run-vm.sh: the VM did not finish within $timeout s; killed" >&2
  else
    echo "run-vm.sh: the VM ended (status $qemu_status) without the command's status" >&2
  fi
  exit 1
fi
exit "$status"
