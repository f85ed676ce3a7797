#!/bin/sh
# The emulated machine's init: loads the USB serial drivers, runs the wire
# test program on the 16550 and on the FTDI adapter, and ends the machine
# with the result through the debug-exit port. Everything the test prints
# goes to the console only after the runs, so that nothing but the test's
# own port is written while they go on.
export PATH=/bin LD_LIBRARY_PATH=/lib
# Only ever the emulated machine's first process, booted by run_wire_test.sh
# with the marker on its kernel command line: the ports it drives are the
# guest's, never this host's.
[ $$ -eq 1 ] || { echo "guest_init.sh runs only as the emulated machine's init" >&2; exit 2; }
mount -t proc proc /proc
grep -qw tirvo_wire_guest /proc/cmdline || { echo "not the wire test's emulated machine" >&2; exit 2; }
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

for m in $(cat /modules/order); do insmod "/modules/$m.ko" || echo "insmod $m failed"; done
i=0
while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done

# Each device twice, as two starts of the program: the second open must
# leave the lines as the first program left them.
BARS=$(cat /bars)
status=0
for dev in /dev/ttyS1 /dev/ttyUSB0; do
  for start in 1 2; do
    /bin/wire_guest "$dev" $BARS >> "/tmp/out.${dev##*/}" 2>&1 || status=1
  done
done
# The adapter pulled out and put back by the host, through QEMU's monitor,
# while the program holds the port; it asks for each step on the console.
/bin/wire_guest --replug /dev/ttyUSB0 $BARS > /tmp/out.replug 2>&1 || status=1

for dev in ttyS1 ttyUSB0 replug; do echo "== $dev"; cat "/tmp/out.$dev"; done
echo "== guest status $status"

# isa-debug-exit: QEMU exits with (value << 1) | 1.
printf "\\$(printf %o $status)" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
poweroff -f
