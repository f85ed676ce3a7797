#!/bin/sh
# The emulated machine's init for the GPIO test: loads dummy_hcd, FunctionFS
# (usb_f_fs), usbhid and hid-cp2112, presents the CP2112 device program as a
# configfs gadget, and once hid-cp2112 has registered the guest's own
# /dev/gpiochip0 runs the wire test program on its lines twice (two program
# starts, each marked in the device program's record with SIGUSR1), with the
# kernel's gpio_value tracepoints on (trace_clock mono). The record and the trace go to the
# second serial port, a file on the host; the program's output to the
# console.
. /lib/guest_boot.sh || exit 2
guest_boot gpio_init.sh tirvo_wire_guest
guest_modules order.gpio
mount -t configfs configfs /sys/kernel/config
mount -t tracefs tracefs /sys/kernel/tracing

out=/tmp/out.cp2112
status=0
g=/sys/kernel/config/usb_gadget/cp2112
mkdir $g
echo 0x10c4 > $g/idVendor
echo 0xea90 > $g/idProduct
echo 0x0100 > $g/bcdDevice
mkdir $g/strings/0x409
echo "Silicon Labs" > $g/strings/0x409/manufacturer
echo "CP2112 HID USB-to-SMBus Bridge" > $g/strings/0x409/product
echo "0001" > $g/strings/0x409/serialnumber
mkdir $g/configs/c.1 $g/functions/ffs.cp2112
ln -s $g/functions/ffs.cp2112 $g/configs/c.1/
mkdir /dev/ffs-cp2112
mount -t functionfs cp2112 /dev/ffs-cp2112
/bin/cp2112_gadget /dev/ffs-cp2112 /tmp/cp2112.rec > /tmp/out.gadget 2>&1 &
pid=$!

# Waits at most 30 s for a path to be there.
await() {
  i=0
  while [ ! -e "$1" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ]
}

t=/sys/kernel/tracing
echo mono > $t/trace_clock
echo 1 > $t/events/gpio/enable
if ! await /dev/ffs-cp2112/ep1; then
  echo "the device program wrote no descriptors" >> $out
  status=1
else
  ls /sys/class/udc | head -n 1 > $g/UDC
  if ! await /dev/gpiochip0; then
    echo "no /dev/gpiochip0 from hid-cp2112" >> $out
    status=1
  else
    BARS=$(cat /bars)
    for start in 1 2; do
      kill -USR1 $pid
      /bin/wire_guest /dev/gpiochip0,rts=0,txd=1,dtr=2 $BARS >> $out 2>&1 || status=1
    done
  fi
fi
sleep 0.2
echo 0 > $t/tracing_on
kill $pid

{ echo "== model cp2112"; cat /tmp/cp2112.rec; echo "== trace"; cat $t/trace; } > /dev/ttyS1
echo "== cp2112"; cat $out /tmp/out.gadget
dmesg | grep -i -e 'usb' -e 'hid' -e 'cp2112' -e 'gpio' | tail -n 30
echo "== guest status $status"
guest_exit $status
