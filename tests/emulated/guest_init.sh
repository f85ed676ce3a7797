#!/bin/sh
# The emulated machine's init: loads the USB serial drivers, runs the wire
# test program on the 16550 and on the FTDI adapter, and ends the machine
# with the result through the debug-exit port. Everything the test prints
# goes to the console only after the runs, so that nothing but the test's
# own port is written while they go on.
. /lib/guest_boot.sh || exit 2
guest_boot guest_init.sh tirvo_wire_guest

guest_modules order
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

guest_exit $status
