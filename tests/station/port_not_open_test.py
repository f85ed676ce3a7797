#!/usr/bin/python3
"""ics307 serving Hamlib clients while COM1 cannot be opened (TIRVO_COM1
names an option the port-line library refuses): with its window (offscreen)
or without, it still serves, but a frequency set answers Hamlib's I/O error
and moves nothing, and the frequency read answers the same, as the chip
cannot be reached or known; what needs no chip answers as always. What
Debian's rigctl and python3-hamlib show a user of that. Loopback only; every
wait is bounded.

Usage: port_not_open_test.py ICS307 window|no-window
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_run import Program, check, finish, program_environment  # noqa: E402

PROGRAM, MODE = sys.argv[1], sys.argv[2]


def ask(host, port, lines, count):
    """The first `count` answer lines to `lines` on one connection."""
    with socket.create_connection((host, port), timeout=5) as raw:
        raw.sendall(lines)
        got = b""
        end = time.monotonic() + 5
        while got.count(b"\n") < count and time.monotonic() < end:
            try:
                chunk = raw.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
    return got.decode(errors="replace")


def main():
    with tempfile.TemporaryDirectory() as home:
        env = program_environment(home, "virtual,bogus=1", window=MODE == "window")
        command = [PROGRAM, "--rigctld", "127.0.0.1:0"]
        if MODE != "window":
            command.insert(1, "--no-window")
        program = Program(command, env)
        try:
            m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1):(\d+)", bound=20)
            check(m is not None, f"it serves without the port: {program.lines}")
            if m is None:
                return
            host, port = m.group(1), int(m.group(2))
            where = f"{host}:{port}"
            # The window opens the port on its tuner's thread: by the time a
            # client has been answered once, that open has been tried.
            check(program.wait_line(r"nothing was opened", bound=10) is not None,
                  f"the port-line library said why COM1 was not opened: {program.lines}")

            got = ask(host, port, b"F 14075000\nf\n+\\set_freq 7075000\nm\n\\chk_vfo\n"
                                  b"\\set_vfo_opt 1\nF VFOA 7080000\n\\get_vfo_info VFOA\n", 10)
            want = ("RPRT -6\nRPRT -6\nset_freq: 7075000\nRPRT -6\nUSB\n2400\n0\n"
                    "RPRT 0\nRPRT -6\nRPRT -6\n")
            check(got == want, f"F and f in every form answer RPRT -6; m and \\chk_vfo as always: {got!r}")
            time.sleep(0.2)
            check(ask(host, port, b"f\n", 1) == "RPRT -6\n", "and f still does not read a frequency the chip never got")

            # rigctl (Hamlib 4.5) prints nothing for an I/O error, and says
            # "i/o error" with -v; what matters is that it shows no frequency.
            for command in (["F", "7075000"], ["f"]):
                done = subprocess.run(["rigctl", "-m", "2", "-r", where, "-v"] + command, capture_output=True,
                                      text=True, timeout=15)
                said = (done.stdout + done.stderr).strip()
                print(f"     rigctl -m 2 -v {' '.join(command)} says: {said!r} (status {done.returncode})")
                check(not any(line.strip().isdigit() for line in said.splitlines()),
                      f"rigctl {' '.join(command)} shows no frequency")
            import Hamlib
            Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
            rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
            rig.set_conf("rig_pathname", where)
            rig.open()
            check(rig.error_status == 0, f"python3-hamlib opens the connection: {rig.error_status}")
            rig.set_freq(Hamlib.RIG_VFO_CURR, 7075000)
            set_status = rig.error_status
            rig.get_freq(Hamlib.RIG_VFO_CURR)
            get_status = rig.error_status
            print(f"     python3-hamlib: set_freq error_status {set_status} ({Hamlib.rigerror(set_status).strip().splitlines()[-1]!r}), "
                  f"get_freq {get_status}")
            check(set_status == -Hamlib.RIG_EIO and get_status == -Hamlib.RIG_EIO,
                  f"python3-hamlib gets RIG_EIO for set_freq and get_freq: {set_status} {get_status}")
            rig.close()
        finally:
            program.stop()


main()
finish()
