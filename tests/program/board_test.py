#!/usr/bin/python3
"""The board as a user at the bench with a frequency counter meets it, on the
virtual chip with a crystal of its own: calibration closed end to end, a
board on another crystal, references refused, and the last frequency kept
and set again by --no-window (and not by the window). Loopback only; every
wait is bounded.

Usage: board_test.py ICS307
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_run import WORD, Program, check, finish, program_environment  # noqa: E402

PROGRAM = sys.argv[1]


environment = program_environment


def run(env, *args):
    done = subprocess.run([PROGRAM] + list(args), env=env, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr, [WORD.search(l).groups() for l in done.stderr.splitlines()
                                                       if WORD.search(l)]


def ask(where, text):
    host, port = where.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=5) as s:
        s.sendall(text.encode())
        got = b""
        end = time.monotonic() + 5
        while got.count(b"\n") < text.count("\n") and time.monotonic() < end:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    return got.decode()


def serve(env, *extra):
    program = Program([PROGRAM] + ["--no-window", "--rigctld", "127.0.0.1:0"] + list(extra), env)
    m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1:\d+)")
    return program, (m.group(1) if m else None)


def settings(home, text):
    os.makedirs(os.path.join(home, "config", "ics307"), exist_ok=True)
    with open(os.path.join(home, "config", "ics307", "ics307.conf"), "w") as f:
        f.write(text)


def test_calibration_loop():
    """A program that believes 20 MHz, a board at 20.000400 MHz: --calibrate
    with the board's own CLK2, then F 14074000 and f answer the board's
    CLK2 / 4 to within 1 Hz."""
    with tempfile.TemporaryDirectory() as home:
        env = environment(home, "virtual,crystal=20000400")
        settings(home, "# the shack\nrigctld = 127.0.0.1:4532  # WSJT-X\n")
        status, out, err, words = run(env, "--calibrate", "56297422")
        check(status == 1 and "no word has been set on COM1 = virtual,crystal=20000400 yet" in err and not words,
              f"--calibrate before any word is refused, and says why: {err.strip()!r}")
        status, out, err, words = run(env, "--set", "14074")
        check(status == 0 and out == "14075 kHz (the board makes 14074074 Hz)\n" and len(words) == 1,
              f"--set 14074 on a program that believes 20 MHz: {out!r}")
        clk2_hz = round(float(words[0][1]) * 1000)
        check(clk2_hz == 56297422, f"the board prints its own CLK2: {clk2_hz} Hz")
        status, out, err, _ = run(env, "--calibrate", str(clk2_hz + 60000))
        check(status == 1 and "more than 1000 ppm" in err, f"a reading 1000 ppm away is refused: {err.strip()!r}")
        status, out, err, _ = run(env, "--calibrate", "fifty")
        check(status == 1 and "not a frequency" in err, f"a reading that is no number is refused: {err.strip()!r}")
        status, out, err, _ = run(env, "--calibrate", str(clk2_hz))
        check(status == 0 and re.search(r"reference 20000000\.000 Hz -> 200003\d\d\.\d+ Hz \(\+\d+\.\d+ ppm\)", out),
              f"--calibrate says the old and new reference and the ppm: {out!r}")
        check(re.search(r"^From the word 0x3e2207 for 14075 kHz, set on COM1 = virtual,crystal=20000400 and kept in "
                        r"\S+/state/ics307/last-frequency at [-0-9]+ [:0-9]+; from the reference 20000000\.000 Hz it "
                        r"makes 56296296\.296 Hz on CLK2, and the counter reads 56297422\.000 Hz:$", out, re.M),
              f"and what it worked them out from: {out!r}")
        with open(os.path.join(home, "config", "ics307", "ics307.conf")) as f:
            conf = f.read()
        check(conf.startswith("# the shack\nrigctld = 127.0.0.1:4532  # WSJT-X\nreference = 200003"),
              f"the reference is written beside the other lines and comments: {conf!r}")
        program, where = serve(env)
        try:
            check(where is not None, "the calibrated program serves")
            if where:
                answer = ask(where, "F 14074000\nf\n")
                words = [w for w in program.words()]
                board = float(words[-1][1]) * 1000 / 4
                f = int(answer.split("\n")[1])
                check(abs(f - board) <= 1, f"f answers the board's own CLK2 / 4 within 1 Hz: {f} against {board:.3f}")
        finally:
            program.stop()


def test_board_on_25_mhz():
    """A 25 MHz board with reference = 25000000 tunes across the travel: the
    board's own CLK2 / 4 is what f says, near what was asked."""
    with tempfile.TemporaryDirectory() as home:
        env = environment(home, "virtual,crystal=25000000")
        settings(home, "reference = 25000000\n")
        program, where = serve(env)
        try:
            check(where is not None, "a 25 MHz board serves")
            for asked in (500000, 3755000, 7074000, 10136000, 14074000, 21074000, 28074000, 30000000):
                count = len(program.words())
                answer = ask(where, f"F {asked}\nf\n")
                end = time.monotonic() + 5
                while len(program.words()) == count and time.monotonic() < end:
                    time.sleep(0.02)
                board = float(program.words()[-1][1]) * 1000 / 4
                f = int(answer.split("\n")[1])
                check(abs(f - board) <= 1 and abs(f - asked) <= 30000,
                      f"F {asked} on 25 MHz: f {f}, the board makes {board:.1f}")
        finally:
            program.stop()


def test_references_refused():
    with tempfile.TemporaryDirectory() as home:
        env = environment(home)
        for value in ("4999999", "27000001", "twenty", "0"):
            status, out, err, words = run(env, "--reference", value, "--set", "7075")
            check(status == 2 and "5000000 to 27000000 Hz" in err and not words and out == "",
                  f"--reference {value} is refused, naming the range, and nothing is sent: {err.strip()!r}")
        settings(home, "reference = 30000000\n")
        status, out, err, words = run(env, "--set", "7075")
        check(status == 2 and "5000000 to 27000000 Hz" in err and not words,
              f"reference = 30000000 in the settings is refused, nothing is sent: {err.strip()!r}")
        status, out, err, words = run(env, "--reference", "20000000", "--set", "7075")
        check(status == 0 and len(words) == 1, "--reference overrides the settings for one run")


def test_restore():
    with tempfile.TemporaryDirectory() as home:
        env = environment(home)
        status, out, err, words = run(env, "--set", "14074")
        state = os.path.join(home, "state", "ics307", "last-frequency")
        check(status == 0 and os.path.exists(state), "--set keeps the last frequency")
        # A restart: the board comes back where it was, before any client.
        program, where = serve(env)
        try:
            words = program.words()
            order = [i for i, l in enumerate(program.lines) if WORD.search(l) or "listening" in l]
            check(where is not None and [w[0] for w in words] == ["0x3e2207"] and
                  WORD.search(program.lines[order[0]]) is not None,
                  f"--no-window sets the last frequency again at start, before it serves: {program.lines}")
            if where:
                check(ask(where, "f\n") == "14074074\n", "and f says so at once")
                ask(where, "F 7075000\n")
        finally:
            program.stop()
        program, where = serve(env)
        try:
            words = program.words()
            check(len(words) == 1 and abs(float(words[0][1]) - 4 * 7075) < 0.001,
                  f"a client's frequency is the one kept, and set again: {words}")
        finally:
            program.stop()
        # restore = no: nothing at start.
        settings(home, "restore = no\n")
        program, where = serve(env)
        try:
            check(where is not None and program.words() == [], f"restore = no sends nothing at start: {program.words()}")
        finally:
            program.stop()
        settings(home, "")
        # A state file that contradicts itself (30000 kHz beside 14075 kHz's
        # word) is said and not trusted.
        with open(state, "w") as f:
            f.write("kHz = 30000\nword = 0x3e2207\nport = virtual\nreference = 20000000\n")
        program, where = serve(env)
        try:
            check(where is not None and program.words() == [] and
                  program.wait_line(r"last-frequency: .*the lines disagree.*not trusted", 1) is not None,
                  f"a state file that contradicts itself is reported and ignored: {program.lines}")
        finally:
            program.stop()
        status, out, err, _ = run(env, "--calibrate", "56296296")
        check(status == 1 and "the lines disagree" in err and "Nothing was changed" in err,
              f"--calibrate does not trust it either: {err.strip()!r}")
        # A word kept for another port (a trial on the virtual chip with a
        # crystal of its own) is not this board's.
        run(environment(home, "virtual,crystal=20000400"), "--set", "14075")
        program, where = serve(env)
        try:
            check(where is not None and program.words() == [] and
                  program.wait_line(r"was set on COM1 = virtual,crystal=20000400, not on COM1 = virtual; the chip is "
                                    r"left as it is", 1) is not None,
                  f"--no-window does not set another port's last frequency: {program.lines}")
        finally:
            program.stop()
        status, out, err, _ = run(env, "--calibrate", "56296296")
        check(status == 1 and "is for COM1 = virtual,crystal=20000400, not COM1 = virtual" in err and
              "no word has been set on COM1 = virtual yet" in err, f"nor does --calibrate: {err.strip()!r}")
        # The window keeps its start: nothing before the bar moves.
        run(env, "--set", "7075")
        wenv = environment(home, window=True)
        settings(home, "rigctld = 127.0.0.1:0\n")
        program = Program([PROGRAM], wenv)
        try:
            m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1:\d+)")
            time.sleep(0.5)
            check(m is not None and program.words() == [], f"the window sends nothing at start: {program.words()}")
            if m:
                check(ask(m.group(1), "f\n") == "500000\n", "its bar stands at 500 kHz")
                ask(m.group(1), "F 7080000\n")
                end = time.monotonic() + 5
                while not program.words() and time.monotonic() < end:
                    time.sleep(0.02)
                time.sleep(0.5)  # the file is written on a thread of its own; SIGTERM ends a window at once
        finally:
            program.stop()
        with open(state) as f:
            kept = f.read()
        check("kHz = 7080\n" in kept, f"a frequency set through the window's bar is kept: {kept!r}")


MOUNTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "private_mounts.sh")


def read_only(home, folder, *args):
    """The program run where `folder` (below `home`) is on a read-only file
    system: a bind mount of its own, in a mount namespace of its own that
    nothing mounted in it leaves (tests/support/private_mounts.sh; `home` is
    made a private mount first where / is none, as in a chroot)."""
    if os.geteuid() == 0:
        unshare = ["unshare", "--mount", "--propagation", "unchanged"]
    else:
        unshare = ["unshare", "--mount", "--map-root-user"]
    script = ('. "$1" && private_namespace "$2" && mount --bind "$3" "$3" && mount -o remount,bind,ro "$3" && '
              'shift 3 && exec "$@"')
    return unshare + ["sh", "-c", script, "sh", MOUNTS, home, folder, PROGRAM] + list(args)


def test_users_files():
    """The settings file as the user keeps it (a link into a dotfiles folder,
    its mode, a comment, CRLF) survives --calibrate, a read-only one is
    refused, and a word that could not be kept is never calibrated from."""
    with tempfile.TemporaryDirectory() as home:
        env = environment(home)
        dotfiles = os.path.join(home, "dotfiles")
        os.makedirs(dotfiles)
        real = os.path.join(dotfiles, "ics307.conf")
        with open(real, "w", newline="") as f:
            f.write("# mine\r\nreference = 20000000  # by the counter\r\noffset = 0\r\n")
        os.chmod(real, 0o644)
        os.makedirs(os.path.join(home, "config", "ics307"))
        conf = os.path.join(home, "config", "ics307", "ics307.conf")
        os.symlink(real, conf)
        run(env, "--set", "14075")
        status, out, err, _ = run(env, "--calibrate", "56297422")
        with open(real, newline="") as f:
            text = f.read()
        check(status == 0 and os.path.islink(conf) and oct(os.stat(real).st_mode & 0o7777) == "0o644" and
              re.fullmatch(r"# mine\r\nreference = 20000399\.921  # by the counter\r\noffset = 0\r\n", text),
              f"--calibrate writes through the link, keeping the mode, the comment and CRLF: {text!r} {err!r}")
        os.chmod(real, 0o444)
        status, out, err, _ = run(env, "--calibrate", "56297422")
        with open(real, newline="") as f:
            check(status == 1 and "read-only (mode 0444)" in err and f.read() == text,
                  f"a read-only settings file is refused and left as it is: {err.strip()!r}")
        os.chmod(real, 0o644)
        folder = os.path.join(home, "state", "ics307")
        if os.geteuid() == 0:
            subprocess.run(["sh", "-c", '. "$1" && private_scratch "$2"', "sh", MOUNTS, home], check=True, timeout=30)
        try:
            read_only_state(env, home, folder)
        finally:
            subprocess.run(["sh", "-c", 'if mountpoint -q "$1"; then umount "$1"; fi', "sh", home], timeout=30)


def read_only_state(env, home, folder):
    """A disk that no longer takes the state: --set says so every time, and
    --calibrate will not work from the older word."""
    for attempt in range(3):
        done = subprocess.run(read_only(home, folder, "--set", "14070"), env=env, capture_output=True, text=True,
                              timeout=30)
        check(done.returncode == 0 and "cannot keep the last frequency" in done.stderr and
              "Read-only file system" in done.stderr,
              f"--set on a read-only state folder says the frequency was not kept: {done.stderr.strip()!r}")
    done = subprocess.run(read_only(home, folder, "--calibrate", "56297422"), env=env, capture_output=True, text=True,
                          timeout=30)
    check(done.returncode == 1 and "read-only file system" in done.stderr and "Nothing was changed" in done.stderr,
          f"--calibrate will not trust a word kept where no later one could be: {done.stderr.strip()!r}")


def test_decimal_comma_window():
    """The window under a user's locale with a decimal comma (Qt applies it
    to the whole process): the port value's numbers keep their point, the
    port opens, a client's F reaches the chip, and what the program writes
    keeps the point."""
    with tempfile.TemporaryDirectory() as home:
        # Made by the test's fixture: LOCPATH and the locale's name.
        name = os.environ.get("ICS307_DECIMAL_COMMA_LOCALE", "")
        env = environment(home, "virtual,pause-scale=1.5,crystal=20000400.5", window=True)
        env.update(LC_ALL=name, LANG=name)
        check(subprocess.run(["/usr/bin/printf", "%.1f", "1,5"], env=env, capture_output=True, text=True).stdout
              == "1,5", "the locale made here writes a decimal comma")
        program = Program([PROGRAM, "--rigctld", "127.0.0.1:0"], env)
        try:
            m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1:\d+)")
            check(m is not None, f"the window listens: {program.lines}")
            if m:
                answer = ask(m.group(1), "F 14075000\nf\n")
                end = time.monotonic() + 10
                while not program.words() and time.monotonic() < end:
                    time.sleep(0.05)
                words = program.words()
                check(answer.startswith("RPRT 0\n") and len(words) == 1 and words[0][0] == "0x3e2207" and
                      "," not in "".join(program.lines),
                      f"the port opened, F reached the chip and its line keeps the point: {answer!r} {program.lines}")
                # The file is written on a thread of its own; SIGTERM ends a window at once.
                kept = os.path.join(home, "state", "ics307", "last-frequency")
                end = time.monotonic() + 15  # under qemu-user too
                while not os.path.exists(kept) and time.monotonic() < end:
                    time.sleep(0.05)
        finally:
            program.stop()
        with open(os.path.join(home, "state", "ics307", "last-frequency")) as f:
            kept = f.read()
        check("reference = 20000000\n" in kept, f"the last frequency is kept with the point: {kept!r}")


test_calibration_loop()
test_board_on_25_mhz()
test_references_refused()
test_restore()
test_users_files()
test_decimal_comma_window()
finish()
