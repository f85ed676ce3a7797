#!/usr/bin/env bash
# The built tirvo-ports as a user runs it: help, a map and an unmap in a
# scratch XDG_CONFIG_HOME, and the exit status of a refused value and of
# wrong usage. The listing reads sysfs and /proc only; it opens no serial
# device. It does open each GPIO chip to read its lines, so on a machine
# that has GPIO chips the listing is left out: no test opens one.
set -euo pipefail
ports=$1
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config/cfg

fail() { echo "FAIL: $*" >&2; exit 1; }

"$ports" --help | grep -q '^Usage: tirvo-ports' || fail "--help"
"$ports" map COM1 virtual,pause-scale=2 >/dev/null || fail "map"
[ "$(cat "$config/cfg/tirvo/ports.conf")" = "COM1 = virtual,pause-scale=2" ] || fail "the map file"
if compgen -G '/dev/gpiochip*' >/dev/null; then
  echo "this machine has GPIO chips: the listing is not run"
else
  "$ports" | grep -q "COM1 = virtual,pause-scale=2  (from $config/cfg/tirvo/ports.conf:1; the virtual chip)" ||
    fail "the listing does not show the mapping"
  TIRVO_COM1=/dev/null "$ports" | grep -q "COM1 = /dev/null  (from TIRVO_COM1;" || fail "the variable goes first"
fi
"$ports" map COM2 gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22 >/dev/null || fail "map a GPIO port"
grep -qx "COM2 = gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22" "$config/cfg/tirvo/ports.conf" || fail "the GPIO line in the map"
"$ports" unmap COM2 >/dev/null || fail "unmap COM2"

status=0; "$ports" map COM1 /dev/ttyUSB0,invert=bad 2>/dev/null || status=$?
[ $status -eq 1 ] || fail "a refused value exits $status, not 1"
status=0; "$ports" frobnicate 2>/dev/null || status=$?
[ $status -eq 2 ] || fail "wrong usage exits $status, not 2"

"$ports" unmap COM1 >/dev/null || fail "unmap"
[ ! -s "$config/cfg/tirvo/ports.conf" ] || fail "unmap left the line"
echo "tirvo-ports: help, map, list, unmap and exit statuses as expected"
