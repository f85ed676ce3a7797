#!/bin/sh
# The ser2net test's emulated machine's init: brings up the network card
# (QEMU's user networking, which forwards ports of the host's 127.0.0.1 here),
# starts Debian's ser2net on the configuration in /etc/ser2net.yaml (the
# user docs', serving the 16550 ttyS1), says so on the console, and serves
# until the host, done tuning, connects to port 2300; then stops ser2net and
# ends the machine with the result through the debug-exit port.
. /lib/guest_boot.sh || exit 2
guest_boot ser2net_init.sh tirvo_ser2net_guest
mount -t tmpfs tmpfs /run
mkdir -p /run/lock
status=0

guest_modules order.net
i=0
while [ ! -e /sys/class/net/eth0 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
ip link set lo up
ip link set eth0 up
# QEMU's user networking: this machine is 10.0.2.15, the forwards come to it.
ip addr add 10.0.2.15/24 dev eth0
ip route add default via 10.0.2.2
# Until the card reports its link (a few seconds after it is set up): before
# that it drops what comes, and the host's first connection would wait for
# its retransmissions.
i=0
while [ "$(cat /sys/class/net/eth0/operstate 2>/dev/null)" != up ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
# QEMU's user networking learns this machine's hardware address only from
# what it sends; until then its first connection to ser2net waits for the
# retransmissions of its own TCP. One ping to it teaches it (the reply may
# not come: restrict=on).
ping -c 1 -W 1 10.0.2.2 > /dev/null 2>&1 || true
echo "tirvo-test: network up ($i tenths of a second for the link)"

/usr/sbin/ser2net -n -c /etc/ser2net.yaml > /tmp/ser2net.log 2>&1 &
server=$!
# Until it listens on port 2217 (0x08A9), for ten seconds at most.
i=0
while ! grep -q ':08A9 [0-9A-F]*:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
done
if [ $i -ge 100 ]; then
  echo "tirvo-test: ser2net does not listen"; cat /tmp/ser2net.log
  guest_exit 1
fi
echo "tirvo-test: ser2net listens ($i tenths of a second)"

# The host connects here when it is done (or gives up): one connection.
nc -l -p 2300 > /tmp/done 2>/dev/null
echo "tirvo-test: the host is done ($(cat /tmp/done)); stopping ser2net"
kill "$server"
i=0
while kill -0 "$server" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$server" 2>/dev/null && { echo "ser2net did not stop within five seconds"; status=1; kill -9 "$server"; }
echo "== ser2net"; cat /tmp/ser2net.log
echo "== guest status $status"
guest_exit $status
