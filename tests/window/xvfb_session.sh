# Sourced by the end-to-end tests on X: a scratch folder, a private Xvfb
# server and the program's window, found and focused. Every process started
# here (and every one the test adds to pids) is ended when the shell exits.
#
#   xvfb_start          the X server on a free display; sets DISPLAY
#   xvfb_focus_window   finds the program's window and focuses it; sets window
#   fail MESSAGE        prints the chip's log ($work/chip.log) and exits 1
set -euo pipefail

work=$(mktemp -d)
pids=()
window=
xvfb_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap xvfb_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- chip log:" >&2
  cat "$work/chip.log" >&2 || true
  exit 1
}

xvfb_start() {
  # A private X server on a free display.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n1 "$work/display")"
  unset QT_QPA_PLATFORM
}

xvfb_focus_window() {
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^ICS307-2$' | head -n1) ||
    fail "the window did not appear"
  timeout 10 xdotool windowfocus --sync "$window" || fail "could not focus the window"
}
