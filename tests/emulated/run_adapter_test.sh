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

. "$here/gadget_machine.sh"
gadget_root "$cache" "$work" "$here/adapters_init.sh" "$guest" "$library" "$gadget"
echo "$bars" > "$work/root/bars"
echo "$short_bars" > "$work/root/bars.short"
echo "$models" > "$work/root/models"
[ "$CHECK_ADAPTER_WITHOUT_BREAK" = 1 ] && touch "$work/root/long-pause"
limit=300
[ "$CHECK_ADAPTER_WITHOUT_BREAK" = 1 ] && limit=600
gadget_boot "$cache" "$work" $limit
if [ "$CHECK_ADAPTER_WITHOUT_BREAK" = 1 ]; then
  "$check" "$work/records.txt" "$bars" "$short_bars" check
else
  "$check" "$work/records.txt" "$bars" "" report
fi
