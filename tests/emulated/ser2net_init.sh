#!/bin/sh
# The ser2net test's emulated machine's init: starts Debian's ser2net on the
# configuration in /etc/ser2net.yaml (the README's, serving the 16550 ttyS1),
# runs the tuning cycle through libtirvo.so on rfc2217://127.0.0.1:2217 as two
# starts of the program, stops ser2net, and ends the machine with the result
# through the debug-exit port. A report from the library fails the test.
. /lib/guest_boot.sh || exit 2
guest_boot ser2net_init.sh tirvo_ser2net_guest
mount -t tmpfs tmpfs /run
mkdir -p /run/lock
# The loopback interface, and a documentation address standing in for the
# bench computer's LAN address: without an address other than loopback the
# C library resolves no address for a server to listen on (AI_ADDRCONFIG).
ip link set lo up
ip addr add 192.0.2.1/32 dev lo
echo "tirvo-test: starting ser2net"

/usr/sbin/ser2net -n -c /etc/ser2net.yaml > /tmp/ser2net.log 2>&1 &
server=$!
# Until it listens on port 2217 (0x08A9), for ten seconds at most.
i=0
while ! grep -q ':08A9 [0-9A-F]*:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
done

echo "tirvo-test: ser2net listens ($i tenths of a second); tuning"
BARS=$(cat /bars)
status=0
for start in 1 2; do
  /bin/ser2net_guest rfc2217://127.0.0.1:2217 $BARS >> /tmp/out 2>> /tmp/err || status=1
done
[ -s /tmp/err ] && status=1
echo "tirvo-test: stopping ser2net"
kill "$server"
i=0
while kill -0 "$server" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$server" 2>/dev/null && { echo "ser2net did not stop within five seconds"; status=1; kill -9 "$server"; }

echo "== program"; cat /tmp/out
echo "== its standard error (must be empty)"; cat /tmp/err
echo "== ser2net"; cat /tmp/ser2net.log
echo "== guest status $status"

guest_exit $status
