#!/usr/bin/python3
"""ics307 as Hamlib's real clients meet it: Debian's rigctl and python3-hamlib
against the program on the virtual chip, with its window (offscreen) or
without, and the one-shot --set. Loopback only; every wait is bounded.

Usage: hamlib_clients_test.py ICS307 window|no-window|set
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_run import WORD, Program, check, finish  # noqa: E402

PROGRAM, MODE = sys.argv[1], sys.argv[2]


def environment(home, window=False):
    """The virtual chip, a home of its own, and a display only for the window."""
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "TIRVO_COM1", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, "config"),
               TIRVO_COM1="virtual")
    if window:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def rigctl(where, *commands, bound=12.0):
    started = time.monotonic()
    done = subprocess.run(["rigctl", "-m", "2", "-r", where] + list(commands), capture_output=True,
                          text=True, timeout=bound)
    return done.stdout + done.stderr, time.monotonic() - started


def rigctl_typed(where, lines, bound=10.0):
    """rigctl at its prompt, on a pseudo-terminal, the lines typed one by one."""
    import pty
    import select
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("rigctl", ["rigctl", "-m", "2", "-r", where])
    out = b""

    def read(until):
        nonlocal out
        end = time.monotonic() + bound
        while out.count(b"Rig command:") < until and time.monotonic() < end:
            if select.select([fd], [], [], 0.1)[0]:
                try:
                    out += os.read(fd, 4096)
                except OSError:
                    return
    read(1)
    for n, line in enumerate(lines + ["q"]):
        os.write(fd, (line + "\n").encode())
        if line != "q":
            read(n + 2)
    read(len(lines) + 2)
    os.close(fd)
    os.waitpid(pid, 0)
    return out.decode(errors="replace")


def wait_word(program, count, bound=5.0):
    """The program's latched words once there are `count` of them."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        words = program.words()
        if len(words) >= count:
            return words
        time.sleep(0.02)
    return program.words()


# Words the chip must latch, from the chip's programming word for the bar
# values at the edges of the divider search: 500 kHz (bytes 56, 5, 16),
# 2000 kHz (56, 6, 3), 3755 kHz (60, 88, 47) and 30 MHz (57, 20, 2).
WORD_500 = "0x380510"
WORD_2000 = "0x380603"
WORD_3755 = "0x3c582f"
WORD_30000 = "0x391402"


def near(clk2_khz, frequency_khz):
    # The divider search lands within 0.05 % of Clk2 = 4 x the frequency.
    return abs(float(clk2_khz) - 4 * frequency_khz) <= 4 * frequency_khz * 0.0005


def serve_tests(program, where):
    host, port = where.rsplit(":", 1)

    out, took = rigctl(where, "f")
    check(out.strip() == "500000" and took < 1.0, f"rigctl opens and reads within a second ({took:.3f} s): {out.strip()!r}")

    out, _ = rigctl(where, "F", "7075000")
    check("error" not in out, f"F 7075000 is taken: {out.strip()!r}")
    words = wait_word(program, 1)
    check(len(words) == 1 and near(words[-1][1], 7075), f"the chip latched one word for 7075 kHz: {words}")
    out, _ = rigctl(where, "f")  # a new connection: Hamlib's own cache cannot answer
    check(out.strip() == "7075000", f"f reads 7075000 back: {out.strip()!r}")

    out, _ = rigctl(where, "F", "14074000")
    words = wait_word(program, 2)
    out, _ = rigctl(where, "f")
    check(out.strip() == "14074074" and near(words[-1][1], 14075),
          f"F 14074000 goes to 14075 kHz, and f reads what it makes, 14074074 Hz: f {out.strip()!r}, words {words[1:]}")
    # What a client read, set again, sends nothing and reads the same.
    again, _ = rigctl(where, "F", out.strip())
    time.sleep(0.3)
    after, _ = rigctl(where, "f")
    check(len(program.words()) == 2 and after.strip() == "14074074",
          f"rigctl: F with what f read moves nothing: {len(program.words())} words, f {after.strip()!r}")

    out, _ = rigctl(where, "F", "30000055")
    words = wait_word(program, 3)
    out, _ = rigctl(where, "f")
    check(out.strip() == "30000000" and words[-1][0] == WORD_30000,
          f"F 30000055 sets 30 MHz (round first, then the range): f {out.strip()!r}")

    for refused in ("40000000", "497499"):
        out, _ = rigctl(where, "F", refused)
        time.sleep(0.3)
        words = program.words()
        after, _ = rigctl(where, "f")
        check("Invalid parameter" in out and len(words) == 3 and after.strip() == "30000000",
              f"F {refused} is refused and nothing changes: {out.strip().splitlines()[-1:]}, {len(words)} words")

    # A script on a plain socket reads back at once what it set.
    raw = socket.create_connection((host, int(port)), timeout=5)
    raw.sendall(b"F 1000000\nf\nF 2000000\nf\n")
    got = b""
    while got.count(b"\n") < 4:
        chunk = raw.recv(100)
        if not chunk:
            break
        got += chunk
    raw.close()
    check(got == b"RPRT 0\n1000000\nRPRT 0\n2000000\n", f"F then f on one connection reads the new value: {got!r}")
    end = time.monotonic() + 5
    while time.monotonic() < end and program.words()[-1][0] != WORD_2000:
        time.sleep(0.02)
    words = program.words()
    check(words[-1][0] == WORD_2000 and len(words) in (4, 5),
          f"and the chip ends at 2000 kHz, the word for 1000 kHz sent or passed over: {len(words)} words")

    # A python3-hamlib session, as station software written in Python has it.
    import Hamlib
    Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)
    rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
    rig.set_conf("rig_pathname", where)
    rig.open()
    check(rig.error_status == 0, f"python3-hamlib opens: {rig.error_status}")
    rig.set_freq(Hamlib.RIG_VFO_CURR, 3754000)
    check(rig.error_status == 0, "python3-hamlib sets 3754 kHz")
    rig.set_freq(Hamlib.RIG_VFO_CURR, 31000000)
    check(rig.error_status == -Hamlib.RIG_EINVAL, f"python3-hamlib is refused 31 MHz: {rig.error_status}")
    # Hamlib 4.6 reads the lock mode's RPRT before it sets a mode: an answer
    # short of rigctld's held this for its 20 s of timeouts.
    started = time.monotonic()
    rig.set_mode(Hamlib.RIG_MODE_CW)
    mode = rig.get_mode()
    took = time.monotonic() - started
    check(rig.error_status == 0 and mode[0] == Hamlib.RIG_MODE_CW and took < 5.0,
          f"python3-hamlib stores a mode at once ({took:.3f} s): {mode}")
    check(rig.get_vfo() == Hamlib.RIG_VFO_A, "python3-hamlib reads VFOA")
    rig.get_ptt(Hamlib.RIG_VFO_CURR)
    check(rig.error_status == -Hamlib.RIG_ENAVAIL, f"PTT is not available: {rig.error_status}")
    rig.close()
    words = wait_word(program, len(words) + 1)
    out, _ = rigctl(where, "f")
    check(out.strip() == "3755102" and words[-1][0] == WORD_3755,
          f"python3-hamlib's 3754 kHz is the 3755 kHz step, which makes 3755102 Hz: {out.strip()!r} {words[-1]}")
    # python3-hamlib reads, sets what it read, reads again: one and the same.
    rig = Hamlib.Rig(Hamlib.RIG_MODEL_NETRIGCTL)
    rig.set_conf("rig_pathname", where)
    rig.open()
    count = len(program.words())
    read = rig.get_freq(Hamlib.RIG_VFO_CURR)
    rig.set_freq(Hamlib.RIG_VFO_CURR, read)
    again = rig.get_freq(Hamlib.RIG_VFO_CURR)
    rig.close()
    time.sleep(0.3)
    check(read == again == 3755102 and len(program.words()) == count,
          f"python3-hamlib: set what get_freq read, and nothing moves: {read} {again}, {len(program.words()) - count} words")

    # Clients that misbehave; a second client is served all the while.
    def served(what):
        # rigctl gives up after its own timeout when the server does not answer.
        out, took = rigctl(where, "f")
        check(out.strip() == "3755102", f"a second client is served beside {what} ({took:.3f} s)")

    stalled = socket.create_connection((host, int(port)), timeout=5)
    stalled.sendall(b"F 70")
    served("a client stalled mid-line")
    flood = socket.create_connection((host, int(port)), timeout=5)
    flood.setblocking(False)
    sent = 0
    end = time.monotonic() + 3
    while sent < (1 << 20) and time.monotonic() < end:
        try:
            sent += flood.send(b"f" * 65536)
        except BlockingIOError:
            time.sleep(0.01)
        except OSError:
            break
    served("a megabyte without a newline")
    junk = socket.create_connection((host, int(port)), timeout=5)
    junk.sendall(bytes(range(256)) * 64 + b"\n")
    served("binary junk")
    for _ in range(10):
        gone = socket.create_connection((host, int(port)), timeout=5)
        gone.sendall(b"\\dump_state\n" * 2000)
        gone.close()
    served("clients that hang up before reading")
    stalled.sendall(b"75000\n")
    stalled.settimeout(5)
    check(stalled.recv(100) == b"RPRT 0\n", "the stalled client's line counts once whole")
    words = wait_word(program, len(words) + 1)
    check(near(words[-1][1], 7075), "and its frequency is latched")
    for s in (stalled, flood, junk):
        s.close()

    # VFO mode with the real rigctl, as a user types it.
    out = rigctl_typed(where, ["\\set_vfo_opt 1", "F VFOA 7080000", "f VFOA"])
    words = wait_word(program, len(words) + 1)
    check("Frequency: 7080000" in out and "rror" not in out and "Invalid" not in out and near(words[-1][1], 7080),
          f"rigctl: \\set_vfo_opt 1, then F VFOA 7080000 tunes to 7080 kHz: {out.strip().splitlines()[-3:]}")

    # 200 connections from this address that send nothing: once they have
    # been silent a while, the oldest make room and rigctl is served.
    idle = []
    for _ in range(200):
        try:
            idle.append(socket.create_connection((host, int(port)), timeout=5))
        except OSError:
            break
    time.sleep(2.5)  # the server's kIdleBeforeRoom, and some
    out, took = rigctl(where, "f")
    check(out.strip() == "7080000", f"rigctl is served beside 200 idle connections ({took:.3f} s): {out.strip()!r}")
    for s in idle:
        s.close()

    # Connections that send a byte a second and never finish a line: 16
    # from this address, then 16 from each of four others (the server's 64).
    # Bytes are not commands: once they have been at it for 2 s they make
    # room, and rigctl is served while they go on.
    for sources in (["127.0.0.1"], [f"127.0.0.{n}" for n in range(2, 6)]):
        trickle = []
        for source in sources:
            for _ in range(16):
                try:
                    trickle.append(socket.create_connection((host, int(port)), timeout=5,
                                                            source_address=(source, 0)))
                except OSError:
                    pass
        check(len(trickle) == 16 * len(sources), f"{len(trickle)} trickling connections from {sources[0]}")
        start = time.monotonic()
        for second in range(4):
            for s in trickle:
                try:
                    s.send(b"x")
                except OSError:
                    pass  # one that made room
            time.sleep(max(0.0, start + second + 1 - time.monotonic()))
        out, took = rigctl(where, "f")  # 4 s into the trickle
        check(out.strip() == "7080000" and took < 1.0,
              f"rigctl is served beside {len(trickle)} connections from {sources[0]} that trickle a byte a second "
              f"({took:.3f} s): {out.strip()!r}")
        for s in trickle:
            s.close()
    check(program.process.poll() is None, "the program is still running")


def test_serving(window):
    with tempfile.TemporaryDirectory() as home:
        env = environment(home, window)
        if window:
            # A menu start passes no options: the user's setting makes it listen.
            os.makedirs(os.path.join(home, "config", "ics307"))
            with open(os.path.join(home, "config", "ics307", "ics307.conf"), "w") as f:
                f.write("# for WSJT-X\nrigctld = 127.0.0.1:0\n")
            program = Program([PROGRAM], env)
        else:
            program = Program([PROGRAM] + ["--no-window", "--rigctld", "127.0.0.1:0"], env)
        try:
            m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1:\d+)")
            check(m is not None, f"the program listens: {program.lines}")
            if m and not window:
                second = subprocess.run([PROGRAM, "--no-window", "--rigctld", m.group(1)], env=env,
                                        capture_output=True, text=True, timeout=30)
                check(second.returncode == 1 and "Address already in use" in second.stderr and
                      not WORD.search(second.stderr),
                      f"a second one on the same port says why it cannot listen: {second.stderr.strip()!r}")
            if m:
                serve_tests(program, m.group(1))
                if not window:
                    # A word asked for just before the end still goes out.
                    count = len(program.words())
                    sock = socket.create_connection(("127.0.0.1", int(m.group(1).rsplit(":", 1)[1])), timeout=5)
                    sock.sendall(b"F 21074000\n")
                    check(sock.recv(100) == b"RPRT 0\n", "F 21074000 taken")
                    sock.close()
                    status = program.stop()
                    words = program.words()
                    check(status == 0, f"SIGTERM ends it with status 0: {status}")
                    check(len(words) == count + 1 and near(words[-1][1], 21075),
                          "the chip is left at the last word asked for")
        finally:
            program.stop()


def test_first_set():
    """Without a window the chip may hold anything at start, though the bar
    stands at 500 kHz: a client's first F 500000 programs it, once."""
    with tempfile.TemporaryDirectory() as home:
        program = Program([PROGRAM] + ["--no-window", "--rigctld", "127.0.0.1:0"], environment(home))
        try:
            m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1:(\d+))")
            check(m is not None, "the program listens")
            if not m:
                return
            check(program.words() == [], "nothing is sent at start")
            sock = socket.create_connection(("127.0.0.1", int(m.group(2))), timeout=5)
            sock.sendall(b"F 500000\n")
            check(sock.recv(100) == b"RPRT 0\n", "F 500000 taken")
            words = wait_word(program, 1)
            check([w[0] for w in words] == [WORD_500], f"the first F 500000 latches the word for 500 kHz: {words}")
            sock.sendall(b"F 500000\nf\n")
            got = b""
            while got.count(b"\n") < 2:
                chunk = sock.recv(100)
                if not chunk:
                    break
                got += chunk
            time.sleep(0.3)
            check(got == b"RPRT 0\n500000\n" and len(program.words()) == 1,
                  f"a second F 500000 sends nothing more: {program.words()}")
            sock.close()
        finally:
            program.stop()


def set_once(env, *args):
    done = subprocess.run([PROGRAM, "--set"] + list(args), env=env, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr, [WORD.search(l).groups() for l in done.stderr.splitlines() if WORD.search(l)]


def test_set():
    with tempfile.TemporaryDirectory() as home:
        env = environment(home)
        status, out, err, words = set_once(env, "7075")
        check(status == 0 and out == "7075 kHz (the board makes 7075000 Hz)\n" and len(words) == 1 and near(words[0][1], 7075),
              f"--set 7075 tunes once and says so: {status} {out!r} {words}")
        status, out, err, other = set_once(env, "7073.2")
        check(status == 0 and out.startswith("7075 kHz ") and other == words, f"--set 7073.2 goes to 7075 kHz: {out!r}")
        status, out, err, words = set_once(env, "14074")
        check(status == 0 and out == "14075 kHz (the board makes 14074074 Hz)\n" and len(words) == 1,
              f"--set 14074 says what the board makes beside the step: {out!r}")
        status, out, err, words = set_once(env, "500")
        check(status == 0 and out == "500 kHz (the board makes 500000 Hz)\n" and [w[0] for w in words] == [WORD_500],
              f"--set 500 is in range: {out!r} {words}")
        for refused in ("40000", "497.4", "seven"):
            status, out, err, words = set_once(env, refused)
            check(status != 0 and out == "" and not words and len(err.strip().splitlines()) == 1 and
                  err.startswith("ics307: "), f"--set {refused} refused in one line, nothing sent: {err.strip()!r}")

        missing = dict(env, TIRVO_COM1=os.path.join(home, "no-such-port"))
        status, out, err, words = set_once(missing, "7075")
        check(status != 0 and out == "" and not words and "nothing was sent" in err.splitlines()[-1],
              f"--set on a port that cannot be opened fails: {err.strip().splitlines()[-1:]}")

        # Another ics307 has the port: say so, and how to reach it.
        program = Program([PROGRAM] + ["--no-window", "--rigctld", "127.0.0.1:0"], env)
        try:
            m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1:\d+)")
            check(m is not None, "a window-less ics307 listens")
            status, out, err, words = set_once(env, "7075")
            check(status != 0 and not words and len(err.strip().splitlines()) == 1 and
                  f"rigctl -m 2 -r {m.group(1)} F 7075000" in err,
                  f"--set beside a running ics307 points to it: {err.strip()!r}")
            if m:
                # It set the last frequency (the --set 500 above) again at start.
                out, _ = rigctl(m.group(1), "F", "7075000")
                words = wait_word(program, 2)
                check([w[0] for w in words][:1] == [WORD_500] and len(words) == 2 and near(words[-1][1], 7075),
                      f"and that way works: {words}")
        finally:
            program.stop()

        done = subprocess.run([PROGRAM, "--help"], env=env, capture_output=True, text=True, timeout=10)
        check(done.returncode == 0 and all(o in done.stdout for o in ("--rigctld", "--no-window", "--set")),
              "--help names every option")
        done = subprocess.run([PROGRAM, "--bogus"], env=env, capture_output=True, text=True, timeout=10)
        check(done.returncode == 2 and "--bogus" in done.stderr, f"an unknown option is refused: {done.stderr.strip()!r}")


if MODE == "window":
    test_serving(window=True)
elif MODE == "no-window":
    test_first_set()
    test_serving(window=False)
else:
    test_set()
finish()
