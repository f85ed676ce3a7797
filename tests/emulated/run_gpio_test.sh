#!/usr/bin/env bash
# GPIO lines through the real kernel: boots the Debian kernel in QEMU, where
# our CP2112 device program is presented on the kernel's USB gadget stack
# (dummy_hcd and FunctionFS); usbhid and hid-cp2112 bind to it and register
# the guest's /dev/gpiochip0, and the tuning cycle runs through libtirvo.so on
# its lines with libgpiod, inside the emulated machine only: its init and
# programs refuse to run anywhere else, and no GPIO chip of this machine is
# ever named to QEMU. The device program's
# record and the kernel's gpio_value tracepoints come back through a file
# and are checked on the host.
#
#   run_gpio_test.sh KERNEL_CACHE WORK_DIR WIRE_GUEST LIBTIRVO CP2112_GADGET GPIO_CHECK
#
# QEMU is given no device of this machine: every chardev is a file, and all
# USB and GPIO happen inside the emulated machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/gadget_machine.sh"
gadget_test "$1" "$2" "$here/gpio_init.sh" "$3" "$4" "$5" 200 "$6" "100 750 751 6000"
