#!/bin/bash
# Runs a command with descriptors 3 to 9 open (on /dev/null), as the harness
# a test suite may run under leaves some open (a make job server's pipes, a
# terminal's or a CI runner's files, CTest's own log), so that a test sees
# the numbers above 9 in use that it would see there:
#
#   with_open_fds.sh COMMAND [ARG...]
exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null 7</dev/null 8</dev/null 9</dev/null
exec "$@"
