#!/bin/busybox sh
# The guest's /init: loads the modules, mounts the host's root (read-only, over 9p) with fresh
# /proc, /sys, /dev and /run and a writable layer over the host's /tmp on top of it, runs the job
# named on the kernel command line in it (with udevd running), prints the job's exit status on the
# console for the host, and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

while read -r module; do
  insmod "/modules/$module" || echo "swiftcrest-vm: cannot load $module"
done < /modules/order

job=$(sed -n 's/.*swiftcrest.job=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p /host
if ! mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=512000,cache=loose hostroot /host; then
  echo "swiftcrest-vm: cannot mount the host's root"
  poweroff -f
fi
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t configfs configfs /host/sys/kernel/config
mount -t devtmpfs devtmpfs /host/dev
# The host's /tmp stays visible (a checkout, its build and the job may lie there) under a
# writable layer of the guest's own: what the guest writes there is lost with it.
mkdir -p /guest-tmp
mount -t tmpfs tmpfs /guest-tmp
mkdir -p /guest-tmp/upper /guest-tmp/work
if ! mount -t overlay overlay -o lowerdir=/host/tmp,upperdir=/guest-tmp/upper,workdir=/guest-tmp/work /host/tmp; then
  echo "swiftcrest-vm: cannot lay a writable /tmp over the host's"
  poweroff -f
fi
mount -t tmpfs tmpfs /host/run
mkdir -p /host/run/user/0 /host/dev/shm /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
mount -t devpts devpts /host/dev/pts

# udevd, as on any desktop: libusb learns of devices (at start and on hotplug) through it.
if [ -x /host/bin/udevadm ]; then
  # (udevadm ignores requests in a chroot unless told otherwise)
  chroot /host /usr/bin/env SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd --daemon
  chroot /host /usr/bin/env SYSTEMD_IGNORE_CHROOT=1 /bin/udevadm trigger --action=add --subsystem-match=usb
  chroot /host /usr/bin/env SYSTEMD_IGNORE_CHROOT=1 /bin/udevadm settle --timeout=30
else
  echo "swiftcrest-vm: no systemd-udevd on the host; programs that watch for devices will not see them"
fi

echo "swiftcrest-vm: running $job"
chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 \
  XDG_RUNTIME_DIR=/run/user/0 /bin/bash "$job" < /dev/null
echo "swiftcrest-vm: status $?"
poweroff -f
