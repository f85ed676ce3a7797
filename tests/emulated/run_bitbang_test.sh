#!/usr/bin/env bash
# An FTDI adapter in bit-bang mode: boots the Debian kernel in QEMU, where our
# FT232R model is presented on the kernel's USB gadget stack (dummy_hcd and
# gadgetfs) and ftdi_sio binds to it; the tuning cycle then runs through
# libtirvo.so on /dev/ttyUSB0,bitbang, which takes the adapter over USB with
# libftdi1 and libusb (inside the emulated machine only) and gives it back
# to ftdi_sio at exit. The model's record comes back through a file and is
# decoded on the host.
#
#   run_bitbang_test.sh KERNEL_CACHE WORK_DIR WIRE_GUEST LIBTIRVO ADAPTER_GADGET BITBANG_CHECK
#
# QEMU is given no device of this machine: every chardev is a file, and all
# USB happens inside the emulated machine.
set -euo pipefail
cache=$1 work=$2 guest=$3 library=$4 gadget=$5 check=$6
here=$(cd "$(dirname "$0")" && pwd)
bars="100 750 751 6000"

"$here/fetch_kernel.sh" "$cache"

rm -rf "$work"
mkdir -p "$work/root"/{bin,lib,lib64,modules,proc,sys,dev,tmp}
root=$work/root
cp /bin/busybox "$root/bin/busybox"
for applet in sh mount insmod cat sleep dd printf poweroff echo grep kill mkdir dmesg tail readlink; do
  ln -s busybox "$root/bin/$applet"
done
cp "$here/bitbang_init.sh" "$root/init"
cp "$guest" "$root/bin/wire_guest"
cp "$gadget" "$root/bin/adapter_gadget"
cp "$library" "$root/lib/"
cp "$cache"/modules/*.ko "$cache/modules/order.gadget" "$root/modules/"
echo "$bars" > "$root/bars"
# The program's libraries, libftdi1 and libusb among them, as this machine
# has them (the same Debian release as the guest's kernel).
for lib in $( (ldd "$guest"; ldd "$library") | awk '$3 ~ /^\// {print $3} $1 ~ /^\/lib/ {print $1}' | sort -u); do
  case $lib in
    */ld-linux*) mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib" ;;
    *) cp -L "$lib" "$root/lib/" ;;
  esac
done
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$work/initrd.gz"

status=0
timeout 150 qemu-system-x86_64 -machine pc -accel tcg -smp 2 -m 256 -nodefaults -no-reboot \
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
"$check" "$work/records.txt" "$bars"
