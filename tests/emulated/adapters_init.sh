#!/bin/sh
# The emulated machine's init for the adapter test: loads dummy_hcd, gadgetfs
# and the four USB serial drivers, then for each adapter model starts its
# device program, waits for the guest's /dev/ttyUSB0 and runs the wire test
# program on it twice (two program starts); the stalled-break CH340 also once at
# pause-scale=1000 when /long-pause exists. Each start is marked in the
# model's record (SIGUSR1). The records go to the second serial port, a file
# on the host; the programs' output to the console, after the runs.
. /lib/guest_boot.sh || exit 2
guest_boot adapters_init.sh tirvo_wire_guest
guest_modules order.gadget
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

# What every process waits on, and the kernel's last words: for a run that
# does not end.
stuck() {
  echo "adapter test: $1 did not end; processes and what they wait on:"
  for p in /proc/[0-9]*; do
    echo "  ${p#/proc/} $(cat $p/comm 2>/dev/null) $(cat $p/wchan 2>/dev/null)"
  done
  dmesg | tail -n 30
}

BARS=$(cat /bars)
SHORT=$(cat /bars.short)

# One model: the device program, two starts of the wire test program (and
# the long one), the device unplugged. Returns 1 when a run failed.
run_model() {
  model=$1 failed=0
  rm -f "/tmp/$model.rec"
  /bin/adapter_gadget "$model" "/tmp/$model.rec" >> "/tmp/out.$model" 2>&1 &
  pid=$!
  if ! await 1; then
    echo "no /dev/ttyUSB0 for $model" >> "/tmp/out.$model"
    failed=1
  else
    for start in 1 2; do
      echo "adapter test: $model, start $start"
      kill -USR1 $pid
      timeout 40 /bin/wire_guest /dev/ttyUSB0 $BARS >> "/tmp/out.$model" 2>&1
      case $? in 0) ;; 143 | 124) stuck "$model, start $start"; failed=1 ;; *) failed=1 ;; esac
    done
    if [ "$model" = ch340-nobreak ] && [ -e /long-pause ]; then
      kill -USR1 $pid
      /bin/wire_guest /dev/ttyUSB0,pause-scale=1000 $SHORT >> "/tmp/out.$model" 2>&1 || failed=1
    fi
  fi
  kill $pid
  wait $pid
  await 0 || { echo "/dev/ttyUSB0 stayed after $model" >> "/tmp/out.$model"; failed=1; }
  return $failed
}

# What the kernel said at warning level or above while a model ran: every
# failed request of ch341, cp210x, pl2303 and ftdi_sio is one of these (a
# timeout, a stall, a short answer: "failed get req 0x14 size 16 status:
# -121"). Such a request fails the model's run even when the program saw
# nothing: a driver that drops a request in set_termios or in an open says so
# only here. The machine's clock counts its instructions, so a busy host
# cannot make a request time out in it: what is said here is a fault of the
# model, the gadget stack or the library, and no run is repeated for it.
driver_complaints() {
  dmesg -r | grep '^<[0-4]>'
}
status=0
for model in $(cat /models); do
  echo "adapter test: $model"
  dmesg -c > /dev/null
  run_model "$model" || status=1
  if driver_complaints > "/tmp/complaints.$model"; then
    echo "FAILED: the kernel reported failed requests while $model ran:" >> "/tmp/out.$model"
    cat "/tmp/complaints.$model" >> "/tmp/out.$model"
    status=1
  fi
done

for model in $(cat /models); do
  echo "== model $model"
  cat "/tmp/$model.rec"
done > /dev/ttyS1
for model in $(cat /models); do echo "== $model"; cat "/tmp/out.$model"; done
dmesg | grep -i -e 'usb' -e 'tty' | tail -n 40
echo "== guest status $status"

guest_exit $status
