#!/usr/bin/env bash
# End to end: the built program on its own Xvfb server with COM1 on the
# virtual chip, driven by real key presses from outside the process (xdotool),
# checked by the words the chip latches.
set -euo pipefail
program=$1
. "$(dirname "$0")/xvfb_session.sh"

xvfb_start

TIRVO_COM1=virtual "$program" 2>"$work/chip.log" &
pids+=($!)
xvfb_focus_window

words() { grep -c '^word=' "$work/chip.log" || true; }
[ "$(words)" -eq 0 ] || fail "a word was sent before the bar was moved"

# key, then the word the chip must latch for the bar value it leads to
steps=(
  End  0x391402   # 6000: 30 MHz
  Home 0x380510   # 100: 500 kHz
  Right 0x3816b2  # 101
  Left 0x380510   # 100
)
expected=()
for ((i = 0; i < ${#steps[@]}; i += 2)); do
  key=${steps[i]}
  expected+=("${steps[i + 1]}")
  xdotool key "$key"
  for _ in $(seq 100); do [ "$(words)" -ge ${#expected[@]} ] && break; sleep 0.05; done
  [ "$(words)" -eq ${#expected[@]} ] || fail "after $key: $(words) words latched, expected ${#expected[@]}"
done

mapfile -t latched < <(grep '^word=' "$work/chip.log" | sed 's/^word=\(0x[0-9a-f]*\) .*/\1/')
[ "${latched[*]}" = "${expected[*]}" ] || fail "latched ${latched[*]}, expected ${expected[*]}"
grep -q '^word=0x391402 S=1 VDW=40 RDW=2 VCO_kHz=480000.000 CLK1_kHz=240000.000 CLK2_kHz=120000.000$' \
  "$work/chip.log" || fail "the top word's line is not as expected"
! grep -q '^warning' "$work/chip.log" || fail "the chip warned"
echo "latched: ${latched[*]}"
