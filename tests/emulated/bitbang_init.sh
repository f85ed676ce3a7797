#!/bin/sh
# The emulated machine's init for the FTDI bit-bang test: loads dummy_hcd,
# gadgetfs and ftdi_sio, presents the FT232R model, and runs the wire test
# program on /dev/ttyUSB0,bitbang twice (two program starts, each marked in
# the model's record with SIGUSR1), the second with pause-scale=2.5. After each run /dev/ttyUSB0 must be back,
# bound to ftdi_sio. The record goes to the second serial port, a file on
# the host; the program's output to the console.
#
# The machine has one CPU (gadget_machine.sh), and the model runs at a
# real-time priority: it takes every packet in before the program runs on,
# so that the program cannot learn that a transfer is done, wait for the chip
# to clock it out and send its next request before the model has the packet
# and clocks its states out later than the chip does.
. /lib/guest_boot.sh || exit 2
guest_boot bitbang_init.sh tirvo_wire_guest
guest_modules order.gadget
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget

# Waits at most 30 s for /dev/ttyUSB0 to be there, bound to ftdi_sio.
await_tty() {
  i=0
  while [ $i -lt 300 ]; do
    if [ -e /dev/ttyUSB0 ]; then
      case $(readlink /sys/class/tty/ttyUSB0/device/driver) in *ftdi_sio) return 0 ;; esac
    fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

BARS=$(cat /bars)
out=/tmp/out.ft232r
status=0
/bin/adapter_gadget ft232r /tmp/ft232r.rec > $out 2>&1 &
pid=$!
if ! await_tty; then
  echo "no /dev/ttyUSB0 for the FT232R" >> $out
  status=1
else
  for start in 1 2; do
    options=,bitbang
    [ $start = 2 ] && options=,bitbang,pause-scale=2.5
    kill -USR1 $pid
    /bin/wire_guest /dev/ttyUSB0$options $BARS >> $out 2>&1 || status=1
    if await_tty; then
      echo "ok: /dev/ttyUSB0 is back with ftdi_sio after start $start" >> $out
    else
      echo "FAILED: /dev/ttyUSB0 is not back with ftdi_sio after start $start" >> $out
      status=1
    fi
  done
fi
sleep 0.2
kill $pid
wait $pid

{ echo "== model ft232r"; cat /tmp/ft232r.rec; } > /dev/ttyS1
echo "== ft232r, bitbang"; cat $out
dmesg | grep -i -e 'usb' -e 'tty' -e 'ftdi' | tail -n 30
echo "== guest status $status"

guest_exit $status
