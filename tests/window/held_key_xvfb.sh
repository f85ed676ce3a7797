#!/usr/bin/env bash
# A held arrow key on a slow port, end to end: the built program on its own
# Xvfb server with COM1 on the virtual chip, every pause PAUSE_SCALE times as
# long (10: some 55 ms a word, a USB adapter; 100: some 0.55 s, a CH340 or a
# port far away). Sixty presses of Right at 30 a second, a held key's
# autorepeat, come from outside the process (xdotool). The chip, which prints
# each word it latches, must end on the last value's word, whole, about a word
# after the last press; then the window is closed with words still pending,
# and the process must send the last value and end.
# Usage: held_key_xvfb.sh PROGRAM PAUSE_SCALE
set -euo pipefail
program=$1
scale=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_session.sh"

# Seconds, as decimals; "le A B" is true when A <= B.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
word_time=$(calc "55 * 0.0001 * $scale")  # 55 pauses of 0.1 ms, scaled

xvfb_start

# Each line the chip prints, with the time it came.
TIRVO_COM1="virtual,pause-scale=$scale" "$program" \
  2> >(while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done >"$work/chip.log") &
program_pid=$!
pids+=("$program_pid")
xvfb_focus_window
focused=$EPOCHREALTIME

words() { grep -c ' word=' "$work/chip.log" || true; }
last_word() { grep ' word=' "$work/chip.log" | tail -n1 | sed 's/^\([0-9.]*\) word=\(0x[0-9a-f]*\) .*/\1 \2/'; }
# Waits up to $2 seconds for the chip's last word to be $1.
wait_for_last_word() {
  local end
  end=$(calc "$EPOCHREALTIME + $2")
  until [ "$(last_word | cut -d' ' -f2)" = "$1" ]; do
    le "$EPOCHREALTIME" "$end" || return 1
    sleep 0.02
  done
}

# The bar starts at 100; held Right takes it to 160.
final=0x38080d
presses=()
for _ in $(seq 60); do presses+=(Right); done
started=$EPOCHREALTIME
xdotool key --delay 33 "${presses[@]}"
let_go=$EPOCHREALTIME
# What stood still, for a run that ends without the last word: whether the
# program still runs and where each of its threads waits, where the X input
# focus is, and when the window came and the keys went.
stood_still() {
  echo "window $window focused at $focused; presses from $started to $let_go; now $EPOCHREALTIME"
  echo "X input focus: $(xdotool getwindowfocus 2>&1)"
  if [ -d "/proc/$program_pid" ]; then
    for task in /proc/"$program_pid"/task/*; do
      echo "thread $(cat "$task/comm"): state $(sed 's/.*) //' "$task/stat" | cut -d' ' -f1), waits in $(cat "$task/wchan")"
    done
  else
    echo "the program is gone"
  fi
}
wait_for_last_word "$final" "$(calc "10 + 2 * $word_time")" ||
  fail "the chip's last word is $(last_word), not $final (bar 160); $(words) words latched
$(stood_still)"
# Nothing after it: wait out two more words.
sleep "$(calc "2 * $word_time + 0.3")"
read -r latched_at word < <(last_word)
[ "$word" = "$final" ] || fail "a word came after the last value's: $word"
[ "$(grep -c " word=$final " "$work/chip.log")" -eq 1 ] || fail "the last value's word was sent more than once"
! grep -q ' warning' "$work/chip.log" || fail "the chip warned (a word cut short?)"
lag=$(calc "$latched_at - $let_go")
# The word in flight at the last press, then the last value's: two words at
# most, with room for a busy machine.
le "$lag" "$(calc "2 * $word_time + 0.5")" ||
  fail "the last word came $lag s after the key was let go; a word takes $word_time s"
echo "pause-scale=$scale: 60 presses in $(calc "$let_go - $started") s, $(words) words latched," \
  "the last one $lag s after the last press (a word takes $word_time s)"

# Closing with words pending: the word in flight is finished, the last
# value's follows, and the process ends.
before=$(words)
xdotool key --delay 33 Right Right End
/usr/bin/python3 "$here/close_window.py" "$window" || fail "could not close the window"
closed=$EPOCHREALTIME
exit_by=$(calc "$closed + 2 * $word_time + 5")
while kill -0 "$program_pid" 2>/dev/null && le "$EPOCHREALTIME" "$exit_by"; do sleep 0.05; done
! kill -0 "$program_pid" 2>/dev/null || fail "the program is still running $(calc "$exit_by - $closed") s after its window was closed"
wait "$program_pid" || fail "the program ended with status $?"
ended=$(calc "$EPOCHREALTIME - $closed")
sleep 0.2  # the last lines through the pipe
read -r _ word < <(last_word)
[ "$word" = 0x391402 ] || fail "after closing, the chip's last word is $word, not 0x391402 (bar 6000)"
! grep -q ' warning' "$work/chip.log" || fail "the chip warned (a word cut short?)"
echo "closed with words pending: $(($(words) - before)) more words, the last the last value's;" \
  "the process ended within $ended s"
