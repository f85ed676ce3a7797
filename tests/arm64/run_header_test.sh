#!/usr/bin/env bash
# The chip on a Raspberry Pi's header, on an emulated arm64 machine: boots
# Debian's arm64 kernel in qemu-system-aarch64 (the virt machine, no network,
# no device of this machine: every chardev and disk is a file) on the root
# that install_test.sh made from the arm64 package (the package installed
# with apt from the mirror, and Hamlib's rigctl). The header is a bank of 32
# GPIO lines named as a Pi names them (GPIO0 … GPIO27), the kernel's own
# generic MMIO GPIO driver (gpio-mmio) on a page of the machine's memory that
# the kernel leaves alone; another bank comes before it, so it is not
# gpiochip0. Both are added to the device tree QEMU makes for the machine.
# In the guest the installed ics307 tunes through
# gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22: twice with --set, then as the
# window-less --rigctld server driven by rigctl; the kernel's gpio_value
# tracepoints come back on a second disk and header_check decodes them with
# the chip model.
#
#   run_header_test.sh GUEST_DIR WORK_DIR HEADER_CHECK
#
# GUEST_DIR is what install_test.sh DEB GUEST_DIR libhamlib-utils leaves:
# root.img, kernel.deb, busybox.deb and ready.
set -euo pipefail
guest=$1 work=$2 check=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "header_test: $(date +%T) $*"; }
[ -s "$guest/ready" ] || fail "no guest root in $guest (install_test.sh DEB $guest libhamlib-utils makes it)"
for tool in qemu-system-aarch64 dtc cpio; do
  command -v "$tool" >/dev/null || fail "no $tool (Debian packages qemu-system-arm, device-tree-compiler, cpio)"
done

# The steps the guest takes, and the bar values (kHz / 5) each must latch;
# the server first sets the last frequency again, SET2's.
SET1=7075 SET2=14060 RIG1=3560000 RIG2=29995000
bars="$((SET1 / 5))|$((SET2 / 5))|$((SET2 / 5)) $((RIG1 / 5000)) $((RIG2 / 5000))"

rm -rf "$work"
mkdir -p "$work/kernel" "$work"/initrd/{bin,modules,proc,sys,dev,root}
step "the kernel and its modules, busybox"
dpkg-deb -x "$guest/kernel.deb" "$work/kernel"
dpkg-deb -x "$guest/busybox.deb" "$work/busybox"
cp "$work"/kernel/boot/vmlinuz-* "$work/vmlinuz"
moddir=
for d in "$work"/kernel/lib/modules/* "$work"/kernel/usr/lib/modules/*; do [ -d "$d" ] && moddir=$d; done
[ -n "$moddir" ] || fail "no modules folder in kernel.deb"
. "$here/../support/kernel_modules.sh"
# ext4 checks its metadata with crc32c, which it asks the crypto layer for by name.
kernel_modules "$moddir" "$work/initrd/modules" virtio_pci virtio_blk crc32c_generic ext4 \
  >"$work/initrd/modules/order" || fail "a module the machine needs is not in kernel.deb"
# /bin/busybox (Debian 12) or, with /usr merged, /usr/bin/busybox (Debian 13).
cp "$(ls "$work"/busybox/bin/busybox "$work"/busybox/usr/bin/busybox 2>/dev/null | head -n1)" "$work/initrd/bin/busybox" ||
  fail "no busybox in busybox.deb"
for applet in sh mount umount insmod cat sleep mkdir chroot poweroff echo cp ip grep sync ls; do ln -s busybox "$work/initrd/bin/$applet"; done
cp "$here/header_init.sh" "$work/initrd/init"
cp "$here/header_guest.sh" "$work/initrd/header_guest.sh"
printf 'SET1=%s SET2=%s RIG1=%s RIG2=%s\n' "$SET1" "$SET2" "$RIG1" "$RIG2" >"$work/initrd/steps"
(cd "$work/initrd" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"

# The machine's device tree, as QEMU makes it, with the two banks added.
step "the device tree"
machine=(-machine virt -accel tcg -cpu cortex-a72 -smp 2 -m 512)
qemu-system-aarch64 "${machine[@]}" -nodefaults -display none -machine dumpdtb="$work/virt.dtb" >/dev/null
dtc -q -I dtb -O dts -o "$work/virt.dts" "$work/virt.dtb"
# Offsets 0 to 27 carry the names a Raspberry Pi gives its header's lines.
names=$(for i in $(seq 0 31); do if [ "$i" -le 27 ]; then printf '"GPIO%d", ' "$i"; else printf '"", '; fi; done)
bank() {  # bank ADDRESS [NAMES]: 32 lines, data at ADDRESS, direction after it
  printf '\tgpio@%x {\n\t\tcompatible = "brcm,bcm6345-gpio";\n' "$1"
  printf '\t\treg = <0x0 0x%x 0x0 0x4>, <0x0 0x%x 0x0 0x4>;\n\t\treg-names = "dat", "dirout";\n' "$1" "$(($1 + 4))"
  printf '\t\tgpio-controller;\n\t\t#gpio-cells = <0x02>;\n'
  [ -z "${2:-}" ] || printf '\t\tgpio-line-names = %s;\n' "${2%, }"
  printf '\t};\n'
}
{
  sed '$d' "$work/virt.dts"   # all but the root node's closing "};"
  # The last page of the 512 MiB, kept from the kernel's use.
  printf '\treserved-memory {\n\t\t#address-cells = <0x02>;\n\t\t#size-cells = <0x02>;\n\t\tranges;\n'
  printf '\t\tgpio-banks@5ffff000 {\n\t\t\treg = <0x0 0x5ffff000 0x0 0x1000>;\n\t\t\tno-map;\n\t\t};\n\t};\n'
  bank 0x5ffff000
  bank 0x5ffff100 "$names"
  echo '};'
} >"$work/header.dts"
dtc -q -I dts -O dtb -o "$work/header.dtb" "$work/header.dts" || fail "dtc refused the device tree"

# The guest's findings come back on a disk of its own, plain text.
truncate -s 8M "$work/out.img"
step "boot (TCG; the root disk is a snapshot, the image stays as it is)"
status=0
timeout 900 qemu-system-aarch64 "${machine[@]}" -nodefaults -no-reboot -display none -nic none \
  -dtb "$work/header.dtb" -kernel "$work/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyAMA0 quiet loglevel=3 panic=-1 rdinit=/init ics307_header_guest" \
  -chardev "file,id=console,path=$work/console.txt" -serial chardev:console \
  -drive "file=$guest/root.img,format=raw,if=none,id=root,snapshot=on" -device virtio-blk-pci,drive=root \
  -drive "file=$work/out.img,format=raw,if=none,id=out" -device virtio-blk-pci,drive=out || status=$?
step "the guest ended (QEMU status $status)"
tr -d '\0' <"$work/out.img" >"$work/record.txt"
echo "--- guest console (tail)"
tail -n 40 "$work/console.txt" || true
[ "$status" -eq 0 ] || fail "QEMU ended with status $status"
grep -qx "== guest status 0" "$work/record.txt" || { cat "$work/record.txt"; fail "the guest did not pass"; }
step "decoding the tracepoints"
"$check" "$work/record.txt" "$bars"
