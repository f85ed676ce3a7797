#!/usr/bin/env bash
# The adapters people buy, through their own kernel drivers: boots the Debian
# kernel in QEMU, where a device program of ours presents a CH340 (with and
# without a break register), a CP2102, a PL2303TA and an FT232R in turn on
# the kernel's USB gadget stack (dummy_hcd and gadgetfs); the real drivers
# ch341, cp210x, pl2303 and ftdi_sio bind to them, and the tuning cycle runs
# through libtirvo.so on /dev/ttyUSB0. The models' records come back through
# a file and are decoded on the host by the chip model.
#
#   run_adapter_test.sh KERNEL_CACHE WORK_DIR WIRE_GUEST LIBTIRVO ADAPTER_GADGET ADAPTER_CHECK
#
# QEMU is given no device of this machine: every chardev is a file, and all
# USB happens inside the emulated machine.
set -euo pipefail
cache=$1 work=$2 guest=$3 library=$4 gadget=$5 check=$6
here=$(cd "$(dirname "$0")" && pwd)

# The ends and both sides of an output-code threshold.
bars="100 750 751 6000"
# The CH340 that cannot hold a break: its driver makes TXD a zero byte at
# 46 baud (about 0.2 s of space), sent over the bulk endpoint, while the
# clock goes by control requests, which may reach the chip first. The library
# waits for the byte to start and keeps each 1 bit alive up to its clock
# edge: its words are held exact at the default pause, and one more start at
# pause-scale=1000 (with short_bars) must latch nothing wrong. 0 leaves that
# long start out and only reports this adapter's words.
CHECK_ADAPTER_WITHOUT_BREAK=${CHECK_ADAPTER_WITHOUT_BREAK:-1}
short_bars="751"
models="ch340 ch340-nobreak cp2102 pl2303ta ft232r"

"$here/fetch_kernel.sh" "$cache"

rm -rf "$work"
mkdir -p "$work/root"/{bin,lib,lib64,modules,proc,sys,dev,tmp}
root=$work/root
cp /bin/busybox "$root/bin/busybox"
for applet in sh mount insmod cat sleep dd printf poweroff echo grep kill mkdir dmesg tail timeout; do
  ln -s busybox "$root/bin/$applet"
done
cp "$here/adapters_init.sh" "$root/init"
cp "$guest" "$root/bin/wire_guest"
cp "$gadget" "$root/bin/adapter_gadget"
cp "$library" "$root/lib/"
cp "$cache"/modules/*.ko "$cache/modules/order.gadget" "$root/modules/"
echo "$bars" > "$root/bars"
echo "$short_bars" > "$root/bars.short"
echo "$models" > "$root/models"
[ "$CHECK_ADAPTER_WITHOUT_BREAK" = 1 ] && touch "$root/long-pause"
for lib in $( (ldd "$guest"; ldd "$library") | awk '$3 ~ /^\// {print $3} $1 ~ /^\/lib/ {print $1}' | sort -u); do
  case $lib in
    */ld-linux*) mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib" ;;
    *) cp -L "$lib" "$root/lib/" ;;
  esac
done
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$work/initrd.gz"

limit=300
[ "$CHECK_ADAPTER_WITHOUT_BREAK" = 1 ] && limit=600
status=0
timeout $limit qemu-system-x86_64 -machine pc -accel tcg -smp 2 -m 256 -nodefaults -no-reboot \
  -display none -vga none \
  -kernel "$cache/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init tirvo_wire_guest" \
  -chardev "file,id=console,path=$work/console.txt" -serial chardev:console \
  -chardev "file,id=records,path=$work/records.txt" -serial chardev:records \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 || status=$?

echo "--- guest console (tail)"
tail -n 60 "$work/console.txt" || true
if [ "$status" -ne 1 ]; then
  echo "the guest did not pass (QEMU exit status $status)" >&2
  exit 1
fi
if [ "$CHECK_ADAPTER_WITHOUT_BREAK" = 1 ]; then
  "$check" "$work/records.txt" "$bars" "$short_bars" check
else
  "$check" "$work/records.txt" "$bars" "" report
fi
