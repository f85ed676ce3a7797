"""What the Python tests that run ics307 share: their checks, and the
program running with its standard error read line by line (the virtual chip
says each word it latches there)."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

# A latched word and its CLK2, as the virtual chip prints them.
WORD = re.compile(r"word=(0x[0-9a-f]{6}) .*CLK2_kHz=([0-9.]+)")

failures = []


def program_environment(home, port="virtual", window=False):
    """The program's environment in a home folder of the test's own: its
    runtime, settings and state folders there, COM1 on `port`, no display
    (or Qt's offscreen one for a window) and no desktop bus."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "TIRVO_COM1", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                        "XDG_STATE_HOME", "STATE_DIRECTORY")}
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_STATE_HOME=os.path.join(home, "state"), TIRVO_COM1=port, DBUS_SESSION_BUS_ADDRESS="disabled:")
    if window:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def finish():
    """Says how the checks went and ends the test with its status."""
    print(f"{len(failures)} failed" if failures else "all passed")
    sys.exit(1 if failures else 0)


class Program:
    """A program running, its standard error read line by line."""

    def __init__(self, command, env):
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_line(self, pattern, bound=10.0, start=0):
        """The first line from `start` on that matches, within the bound."""
        end = time.monotonic() + bound
        with self.changed:
            while True:
                for line in self.lines[start:]:
                    m = re.search(pattern, line)
                    if m:
                        return m
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def words(self):
        """Each latched word so far, with its CLK2."""
        with self.changed:
            return [WORD.search(l).groups() for l in self.lines if WORD.search(l)]

    def stop(self):
        """SIGTERM, and the exit status (None when it had to be killed)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None
