#!/usr/bin/env bash
# Fetches the Debian kernel for the emulated machine into a cache folder,
# without installing it: the package that linux-image-amd64 depends on, by
# apt-get download, unpacked by dpkg-deb. Keeps the kernel image and the USB
# serial modules, with the order to load them in (the package has no
# modules.dep; the order is worked out from each module's depends= field):
# modules/order for the 16550 and QEMU's FTDI adapter, modules/order.gadget
# for the adapters presented on the kernel's own USB gadget stack,
# modules/order.gpio for the CP2112 presented through FunctionFS,
# modules/order.net for the network card QEMU gives the ser2net test.
#
#   fetch_kernel.sh CACHE_DIR
set -euo pipefail
cache=$1
[ -s "$cache/vmlinuz" ] && [ -s "$cache/modules/order" ] && [ -s "$cache/modules/order.gadget" ] &&
  [ -s "$cache/modules/order.gpio" ] && [ -s "$cache/modules/order.net" ] && exit 0

resolve() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
download() { (cd "$work" && apt-get download "$1" >/dev/null 2>&1); }

package=$(resolve)
if { [ -z "$package" ] || ! download "$package"; } && [ "$(id -u)" -eq 0 ]; then
  # The package lists may be missing or older than the mirror.
  apt-get update -qq >/dev/null 2>&1 || true
  package=$(resolve)
  [ -n "$package" ] && download "$package" || package=
fi
if [ -z "$package" ] || ! ls "$work"/*.deb >/dev/null 2>&1; then
  echo "cannot download the kernel package that linux-image-amd64 depends on (apt-get update, then try again)" >&2
  exit 1
fi
dpkg-deb -x "$work"/*.deb "$work/root"

rm -rf "$cache"
mkdir -p "$cache/modules"
cp "$work"/root/boot/vmlinuz-* "$cache/vmlinuz"
# The modules lie under lib/modules/ (Debian 12) or, with /usr merged,
# usr/lib/modules/ (Debian 13).
moddir=
for d in "$work"/root/lib/modules/* "$work"/root/usr/lib/modules/*; do
  [ -d "$d" ] && moddir=$d
done
[ -n "$moddir" ] || { echo "no lib/modules/ or usr/lib/modules/ folder in $package" >&2; exit 1; }

. "$(dirname "$0")/../support/kernel_modules.sh"
modules() { kernel_modules "$moddir" "$cache/modules" "$@" || { echo "(in $package)" >&2; exit 1; }; }
modules xhci-pci ftdi_sio > "$cache/modules/order"
# dummy_hcd is a USB host and device controller pair in one kernel; gadgetfs
# lets a program answer the device side; the four adapter drivers bind on
# the host side.
modules dummy_hcd gadgetfs ch341 cp210x pl2303 ftdi_sio > "$cache/modules/order.gadget"
# A CP2112 (USB HID to SMBus and GPIO): FunctionFS (usb_f_fs, on
# libcomposite and configfs) lets a program answer the device side; usbhid
# and hid-cp2112 bind on the host side and register a gpiochip.
modules dummy_hcd usb_f_fs usbhid hid_cp2112 > "$cache/modules/order.gpio"
# QEMU's e1000, the card its user networking is given to.
modules e1000 > "$cache/modules/order.net"
echo "$package" > "$cache/package"
