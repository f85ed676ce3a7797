#!/usr/bin/env bash
# The window as a screen reader meets it: the program in a desktop session of
# its own (atspi_session.sh), walked from outside the process by
# atspi_check.py (python3-pyatspi). COM1 is the virtual chip, which logs every
# latched word.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/atspi_session.sh"

atspi_session_start
atspi_start_program "$program"
timeout 60 /usr/bin/python3 "$here/atspi_check.py" "$work/chip.log" || fail "the AT-SPI checks failed"
