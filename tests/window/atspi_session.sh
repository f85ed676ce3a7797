# Sourced by the screen-reader tests: a desktop session of their own for the
# program, as a screen reader finds one. A private Xvfb server, a private
# session bus, Debian's accessibility bus (at-spi2-core) started as a desktop
# starts it, and Qt's AT-SPI bridge on. Every wait is bounded; every process
# started here is ended when the shell exits.
#
#   atspi_session_start [x11|wayland]
#                              the display server and both buses; sets
#                              DISPLAY (or WAYLAND_DISPLAY) and
#                              DBUS_SESSION_BUS_ADDRESS, makes $work. wayland:
#                              Debian's weston on its headless back end, with
#                              its debug protocol on for the scene graph
#                              (which has no keyboard)
#   atspi_start_program PROG   the program on the virtual chip (its log in
#                              $work/chip.log), its window found and focused;
#                              sets $window. Qt's AT-SPI bridge is forced on
#                              unless atspi_bridge=auto, with which it comes
#                              on as for any user: when a screen reader has
#                              enabled accessibility on the bus. On wayland
#                              the window is found in weston's scene graph
#                              and cannot be focused from outside
#   atspi_spawn CMD...         a helper process, ended on exit
#   fail MESSAGE               prints the logs in $session_logs and exits 1
#   wait_until SECONDS CMD...  polls CMD every 0.1 s until it succeeds
set -euo pipefail

work=$(mktemp -d)
session_pids=()
session_logs=(chip xvfb weston bus launcher)
session_display=x11
launcher=
window=
atspi_bridge=${atspi_bridge:-on}

atspi_session_cleanup() {
  # The bus launcher leads its own process group: it, the accessibility bus
  # and the registry daemon that bus starts.
  [ -n "$launcher" ] && kill -- "-$launcher" 2>/dev/null || true
  local p
  for p in "${session_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap atspi_session_cleanup EXIT
trap 'exit 1' TERM INT

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "${session_logs[@]}"; do
    echo "--- $log log:" >&2
    cat "$work/$log.log" >&2 2>/dev/null || true
  done
  exit 1
}

wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

atspi_spawn() {
  "$@" &
  session_pids+=($!)
}

atspi_session_start() {
  # Nothing from the caller's own desktop.
  unset AT_SPI_BUS_ADDRESS QT_QPA_PLATFORM SESSION_MANAGER
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"

  session_display=${1:-x11}
  if [ "$session_display" = wayland ]; then
    # A private compositor, its debug protocol on for the scene graph.
    unset DISPLAY
    atspi_spawn weston --backend=headless-backend.so --socket=wayland-ics307 --idle-time=0 --debug \
      --log="$work/weston.log" 2>>"$work/weston.log"
    wait_until 10 test -S "$XDG_RUNTIME_DIR/wayland-ics307" || fail "weston did not start"
    export WAYLAND_DISPLAY=wayland-ics307
  else
    # A private X server on a free display.
    atspi_spawn Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log"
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
  atspi_spawn dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --nosyslog 2>"$work/bus.log"
  wait_until 10 test -S "$work/bus" || fail "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus

  # The accessibility bus, as a desktop session starts it.
  setsid /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 2>"$work/launcher.log" &
  launcher=$!
  wait_until 10 atspi_bus_up || fail "the accessibility bus did not start"
}

atspi_bus_up() {
  timeout 2 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null |
    grep -q 'string "unix:'
}

atspi_start_program() {
  local bridge=()
  [ "$atspi_bridge" = auto ] || bridge=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1)
  if [ "$session_display" = wayland ]; then
    # Qt's Wayland platform and no other: without it the program does not start.
    atspi_spawn env "${bridge[@]}" QT_QPA_PLATFORM=wayland TIRVO_COM1=virtual "$1" 2>"$work/chip.log"
    local program_pid=$!
    atspi_window_mapped() {
      timeout 5 weston-debug scene-graph 2>/dev/null |
        grep -q "role xdg_toplevel, PID $program_pid, .*top-level window 'ICS307-2' of ics307"
    }
    wait_until 20 atspi_window_mapped || fail "weston shows no window of the program"
    return
  fi
  atspi_spawn env "${bridge[@]}" TIRVO_COM1=virtual "$1" 2>"$work/chip.log"
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^ICS307-2$' | head -n1) ||
    fail "the window did not appear"
  timeout 10 xdotool windowfocus --sync "$window" || fail "could not focus the window"
}
