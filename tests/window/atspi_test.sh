#!/usr/bin/env bash
# The window as a screen reader meets it: the program on its own Xvfb server,
# with a private session bus, Debian's accessibility bus (at-spi2-core) and
# Qt's AT-SPI bridge on, walked from outside the process by atspi_check.py
# (python3-pyatspi). COM1 is the virtual chip, which logs every latched word.
# Every wait is bounded; every process started here is ended here.
# Usage: atspi_test.sh PROGRAM [x11|wayland]
# wayland: the program on Qt's Wayland platform under Debian's weston, on its
# headless back end, which has no keyboard: the focus and Tab checks are left
# out, and the window is found in the compositor's own scene graph.
set -euo pipefail
program=$1
display=${2:-x11}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
launcher=
cleanup() {
  # The bus launcher leads its own process group: it, the accessibility bus
  # and the registry daemon that bus starts.
  [ -n "$launcher" ] && kill -- "-$launcher" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

fail() {
  echo "FAIL: $*" >&2
  for log in chip xvfb weston bus launcher; do
    echo "--- $log log:" >&2
    cat "$work/$log.log" >&2 2>/dev/null || true
  done
  exit 1
}

# Waits up to $1 seconds for a command to succeed.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Nothing from the caller's own desktop.
unset AT_SPI_BUS_ADDRESS QT_QPA_PLATFORM SESSION_MANAGER
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

if [ "$display" = wayland ]; then
  # A private compositor, its debug protocol on for the scene graph.
  unset DISPLAY
  weston --backend=headless-backend.so --socket=wayland-ics307 --idle-time=0 --debug \
    --log="$work/weston.log" 2>>"$work/weston.log" &
  pids+=($!)
  wait_until 10 test -S "$XDG_RUNTIME_DIR/wayland-ics307" || fail "weston did not start"
  export WAYLAND_DISPLAY=wayland-ics307
else
  # A private X server on a free display.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_until 10 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
fi

# A private session bus that starts nothing by itself.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --nosyslog 2>"$work/bus.log" &
pids+=($!)
wait_until 10 test -S "$work/bus" || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus

# The accessibility bus, as a desktop session starts it.
setsid /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 2>"$work/launcher.log" &
launcher=$!
a11y_bus_up() {
  timeout 2 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null |
    grep -q 'string "unix:'
}
wait_until 10 a11y_bus_up || fail "the accessibility bus did not start"

# Qt's bridge on, as with a screen reader running.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
checks=()
if [ "$display" = wayland ]; then
  # Qt's Wayland platform and no other: without it the program does not start.
  QT_QPA_PLATFORM=wayland TIRVO_COM1=virtual "$program" 2>"$work/chip.log" &
  program_pid=$!
  pids+=("$program_pid")
  mapped() {
    timeout 5 weston-debug scene-graph 2>/dev/null |
      grep -q "role xdg_toplevel, PID $program_pid, .*top-level window 'ICS307-2' of ics307"
  }
  wait_until 20 mapped || fail "weston shows no window of the program"
  checks+=(--no-keyboard)
else
  TIRVO_COM1=virtual "$program" 2>"$work/chip.log" &
  pids+=($!)
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^ICS307-2$' | head -n1) ||
    fail "the window did not appear"
  timeout 10 xdotool windowfocus --sync "$window" || fail "could not focus the window"
fi

timeout 60 /usr/bin/python3 "$here/atspi_check.py" "$work/chip.log" "${checks[@]}" || fail "the AT-SPI checks failed"
echo "$display: the AT-SPI checks passed; the chip latched $(grep -c "^word=" "$work/chip.log" || true) words"
