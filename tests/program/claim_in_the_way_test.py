#!/usr/bin/python3
"""The port's claim held by a process that is no ics307 with the port: one
that keeps a shared lock on the claim's file, as another ics307 looking who
has the port does for an instant. --set and the window-less server must not
drive the chip without the claim, or two programs could shift words into it
at once. A holder that lets go while the claim is still being tried costs
nothing; one that stays makes both refuse, and the next start after it has
let go takes the claim. The virtual chip, loopback only, every wait bounded.

Usage: claim_in_the_way_test.py ICS307
"""
import fcntl
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_run import check, finish, program_environment  # noqa: E402

PROGRAM = sys.argv[1]
WORD = re.compile(r"word=(0x[0-9a-f]{6})")


class Holder:
    """A shared lock on the claim's file, as a look at it takes one (or an
    exclusive one, as a program that is no ics307 may take)."""

    def __init__(self, path, exclusive=False):
        self.fd = os.open(path, os.O_RDONLY | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)

    def let_go(self, after=0.0):
        def go():
            time.sleep(after)
            os.close(self.fd)
        if after:
            threading.Thread(target=go, daemon=True).start()
        else:
            go()


def server(env):
    """ics307 --no-window on a free loopback port: its process and the lines
    of standard error it has written once it listens or has ended."""
    process = subprocess.Popen([PROGRAM, "--no-window", "--rigctld", "127.0.0.1:0"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    listening = threading.Event()

    def read():
        for line in process.stderr:
            lines.append(line.rstrip("\n"))
            if "listening for Hamlib clients" in line:
                listening.set()
        listening.set()
    threading.Thread(target=read, daemon=True).start()
    listening.wait(15)
    return process, lines


def stop(process):
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def set_once(env, khz="7075"):
    done = subprocess.run([PROGRAM, "--set", khz], env=env, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr, WORD.findall(done.stderr)


def main():
    with tempfile.TemporaryDirectory() as home:
        env = program_environment(home)
        run = env["XDG_RUNTIME_DIR"]
        claim = os.path.join(run, "ics307-COM1.lock")

        # A holder that stays.
        holder = Holder(claim)
        status, out, err, words = set_once(env)
        check(status == 1 and out == "" and not words and "stays locked by another process" in err and
              claim in err and "nothing was sent" in err,
              f"--set beside a holder that stays sends nothing and says why: {status} {out!r} {err.strip()!r}")
        process, lines = server(env)
        try:
            ended = process.wait(10)
        except subprocess.TimeoutExpired:
            ended = None
        said = "\n".join(lines)
        check(ended == 1 and "stays locked by another process" in said and "not serving" in said and
              not any("listening for Hamlib clients" in line for line in lines) and not WORD.search(said),
              f"the window-less server beside it does not start: status {ended}, {lines}")
        # The moment it lets go, no two programs drive the chip: --set takes
        # the claim only where no server runs without it.
        holder.let_go()
        status, out, err, words = set_once(env)
        check(not (words and process.poll() is None),
              f"no --set drives the chip beside a server without the claim: {status} {err.strip()!r}")
        stop(process)
        # The next start takes the claim, and --set beside it points to it.
        process, lines = server(env)
        try:
            m = re.search(r"listening for Hamlib clients on (127\.0\.0\.1:\d+)", "\n".join(lines))
            check(m is not None and process.poll() is None, f"once it has let go, the next server starts: {lines}")
            status, out, err, words = set_once(env)
            check(status == 1 and not words and m is not None and f"rigctl -m 2 -r {m.group(1)}" in err,
                  f"and --set beside that server points to it: {status} {err.strip()!r}")
        finally:
            stop(process)

        # A program that is no ics307 holding the claim's file locked, with
        # nothing of an ics307's in it: no ics307 is named, but what holds it.
        os.truncate(claim, 0)
        holder = Holder(claim, exclusive=True)
        status, out, err, words = set_once(env)
        holder.let_go()
        check(status == 1 and not words and "in use by another ics307" not in err and "process 0" not in err and
              f"stays locked by another process (process {os.getpid()}, " in err and "not an ics307" in err,
              f"--set beside a foreign exclusive holder names it for what it is: {status} {err.strip()!r}")

        # A holder that lets go while the claim is still being tried (a look
        # at it on a busy machine) costs nothing.
        holder = Holder(claim)
        holder.let_go(after=0.05)
        status, out, err, words = set_once(env)
        check(status == 0 and out == "7075 kHz (the board makes 7075000 Hz)\n" and len(words) == 1,
              f"--set beside a holder that lets go at once tunes: {status} {out!r} {err.strip()!r}")
        holder = Holder(claim)
        holder.let_go(after=0.05)
        process, lines = server(env)
        try:
            check(process.poll() is None and any("listening for Hamlib clients" in line for line in lines),
                  f"and so does the server: {lines}")
        finally:
            stop(process)


main()
finish()
