#!/bin/sh
# The emulated machine's init for the adapter test: loads dummy_hcd, gadgetfs
# and the four USB serial drivers, then for each adapter model starts its
# device program, waits for /dev/ttyUSB0 and runs the wire test program on it
# twice (two program starts); the stalled-break CH340 also once at
# pause-scale=1000 when /long-pause exists. Each start is marked in the
# model's record (SIGUSR1). The records go to the second serial port, a file
# on the host; the programs' output to the console, after the runs.
export PATH=/bin LD_LIBRARY_PATH=/lib
[ $$ -eq 1 ] || { echo "adapters_init.sh runs only as the emulated machine's init" >&2; exit 2; }
mount -t proc proc /proc
grep -qw tirvo_wire_guest /proc/cmdline || { echo "not the wire test's emulated machine" >&2; exit 2; }
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
for m in $(cat /modules/order.gadget); do insmod "/modules/$m.ko" || echo "insmod $m failed"; done
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget

# Waits at most 30 s for the device to be there (1) or gone (0).
await() {
  i=0
  while [ $i -lt 300 ]; do
    if [ -e /dev/ttyUSB0 ]; then [ "$1" = 1 ] && return 0; else [ "$1" = 0 ] && return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

BARS=$(cat /bars)
SHORT=$(cat /bars.short)
status=0
for model in $(cat /models); do
  /bin/adapter_gadget "$model" "/tmp/$model.rec" > "/tmp/out.$model" 2>&1 &
  pid=$!
  if ! await 1; then
    echo "no /dev/ttyUSB0 for $model" >> "/tmp/out.$model"
    status=1
  else
    for start in 1 2; do
      kill -USR1 $pid
      /bin/wire_guest /dev/ttyUSB0 $BARS >> "/tmp/out.$model" 2>&1 || status=1
    done
    if [ "$model" = ch340-nobreak ] && [ -e /long-pause ]; then
      kill -USR1 $pid
      /bin/wire_guest /dev/ttyUSB0,pause-scale=1000 $SHORT >> "/tmp/out.$model" 2>&1 || status=1
    fi
  fi
  kill $pid
  wait $pid
  await 0 || { echo "/dev/ttyUSB0 stayed after $model" >> "/tmp/out.$model"; status=1; }
done

for model in $(cat /models); do
  echo "== model $model"
  cat "/tmp/$model.rec"
done > /dev/ttyS1
for model in $(cat /models); do echo "== $model"; cat "/tmp/out.$model"; done
dmesg | grep -i -e 'usb' -e 'tty' | tail -n 40
echo "== guest status $status"

# isa-debug-exit: QEMU exits with (value << 1) | 1.
printf "\\$(printf %o $status)" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
poweroff -f
