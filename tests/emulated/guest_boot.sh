# The boot set-up every emulated machine's init shares, sourced from the
# machine's root as /lib/guest_boot.sh (on the host there is no such file,
# and sourcing it fails):
#
#   guest_boot NAME MARKER   goes on only as the emulated machine's first
#                            process, booted with MARKER on its kernel command
#                            line; mounts /proc, /sys, /dev and /tmp
#   guest_modules LIST       loads the modules listed in /modules/LIST, in order
#   guest_exit STATUS        ends the machine; QEMU exits with (STATUS << 1) | 1
export PATH=/bin LD_LIBRARY_PATH=/lib

guest_boot() {
  # The ports and devices an init drives are the guest's, never this host's.
  [ $$ -eq 1 ] || { echo "$1 runs only as the emulated machine's init" >&2; exit 2; }
  mount -t proc proc /proc
  grep -qw "$2" /proc/cmdline || { echo "$1: not its emulated machine" >&2; exit 2; }
  mount -t sysfs sysfs /sys
  mount -t devtmpfs devtmpfs /dev
  mount -t tmpfs tmpfs /tmp
}

guest_modules() {
  for m in $(cat "/modules/$1"); do insmod "/modules/$m.ko" || echo "insmod $m failed"; done
}

guest_exit() {
  # isa-debug-exit at port 0xf4.
  printf "\\$(printf %o "$1")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
  poweroff -f
}
