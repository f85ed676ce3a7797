#!/bin/bash
# Runs inside the emulated arm64 machine, in the root where the arm64
# package is installed: maps COM1 to the header's lines by name as a Pi user
# does, tunes twice with `ics307 --set`, then serves with
# `ics307 --no-window --rigctld` and sets it twice with Hamlib's rigctl over
# loopback, and stops it with SIGTERM. The kernel's gpio_value tracepoints
# are on throughout, each program start and exit marked in the trace. Writes
# the GPIO chips (debugfs), the trace, the programs' output and its status to
# OUT (the machine's second disk).
#
#   header_guest.sh OUT
# Only inside its machine: on any other it would drive that machine's GPIO lines.
grep -qw ics307_header_guest /proc/cmdline 2>/dev/null ||
  { echo "header_guest.sh runs only inside the emulated arm64 machine" >&2; exit 2; }
out=$1
. /tmp/steps
status=0
log=/tmp/log
t=/sys/kernel/tracing
mkdir -p "$HOME"
say() { echo "$*" >>$log; }
run() { say "\$ $*"; "$@" >>$log 2>&1 || { say "(status $?)"; status=1; }; }
mark() { echo "$*" >$t/trace_marker; }

echo 1 >$t/events/gpio/gpio_value/enable
run tirvo-ports map COM1 gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22

mark "start set $SET1"
run ics307 --set "$SET1"
mark exit
mark "start set $SET2"
run ics307 --set "$SET2"
mark exit

mark "start rigctld"
say "\$ ics307 --no-window --rigctld 4532 &"
ics307 --no-window --rigctld 4532 >>$log 2>&1 &
pid=$!
# Until it listens (at most two minutes: the machine is emulated, and may
# be slow on a busy host).
for _ in $(seq 600); do
  (exec 3<>/dev/tcp/127.0.0.1/4532) 2>/dev/null && break
  sleep 0.2
done
run rigctl -m 2 -r 127.0.0.1:4532 F "$RIG1" F "$RIG2" f
[ "$(tail -n 1 $log)" = "$RIG2" ] || { say "rigctl read back $(tail -n 1 $log), not $RIG2"; status=1; }
kill -TERM $pid
wait $pid || { say "the server ended with status $?"; status=1; }
mark exit
echo 0 >$t/tracing_on
say "\$ tirvo-ports"
tirvo-ports >>$log 2>&1

{
  echo "== chips"
  cat /sys/kernel/debug/gpio
  echo "== trace"
  cat $t/trace
  echo "== log"
  cat $log
  echo "== guest status $status"
} >"$out"
sync
