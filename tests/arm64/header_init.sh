#!/bin/sh
# The emulated arm64 machine's first process (busybox, from the initrd):
# loads the disk and file system modules, mounts the installed root (the
# first disk) and runs header_guest.sh inside it; what that finds goes to
# the second disk. Runs only as the first process of a machine booted with
# ics307_header_guest on its kernel command line.
export PATH=/bin
[ $$ -eq 1 ] || { echo "header_init.sh runs only as the emulated machine's init" >&2; exit 2; }
mount -t proc proc /proc
grep -qw ics307_header_guest /proc/cmdline || { echo "header_init.sh: not its emulated machine" >&2; exit 2; }
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules/order); do insmod "/modules/$m.ko" || echo "insmod $m failed"; done
# Loopback only: the machine has no network card.
ip link set lo up
i=0
while [ ! -e /dev/vdb ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
mkdir -p /root
if mount -t ext4 /dev/vda /root; then
  for d in proc sys dev; do mount --bind /$d /root/$d; done
  # The trace and the GPIO chips' summary (the root has no mount program).
  mount -t tracefs tracefs /root/sys/kernel/tracing
  mount -t debugfs debugfs /root/sys/kernel/debug
  mount -t tmpfs tmpfs /root/tmp
  mount -t tmpfs tmpfs /root/run
  cp /header_guest.sh /steps /root/tmp/
  chroot /root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 \
    /bin/bash /tmp/header_guest.sh /dev/vdb
else
  { echo "== the installed root would not mount"; ls -l /dev/vd* /root; grep ext4 /proc/filesystems
    echo "== guest status 1"; } >/dev/vdb
fi
sync
poweroff -f
