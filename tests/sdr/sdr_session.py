"""What the tests of SDR programs share: a scratch session with its own
PulseAudio server (a null source is the sound card, a null sink the
speaker), a private Xvfb, ics307 serving Hamlib clients on the virtual chip,
and the two faults a test must notice: a port where nothing listens, and a
server that answers F with RPRT 0 and never moves the chip.

Every process started here is ended by the session; every wait is bounded;
everything is on loopback. No sound device of the machine is opened: the
programs reach sound through the session's PulseAudio only, and where the
machine has sound cards (/dev/snd) they run with that folder hidden.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_run import Program, failures  # noqa: E402

FAULTS = ("dead-port", "ignored-F")


# The machine's sound cards out of sight: a tmpfs over /dev/snd, in a mount
# namespace whose /dev (a mount point on a booted machine and in
# scripts/debian-tree's chroot alike) is made private first, so that nothing
# reaches another namespace. Not --propagation private: that needs / to be a
# mount point, which it is not in such a chroot.
HIDE_SOUND_SCRIPT = "mount --make-rprivate /dev && mount -t tmpfs -o size=64k tmpfs /dev/snd"
HIDE_SOUND = ["unshare", "--mount", "--propagation", "unchanged", "--", "sh", "-c",
              HIDE_SOUND_SCRIPT + ' && exec "$@"', "sh"]


def hide_sound_devices():
    """Runs this test again with the machine's sound cards (/dev/snd) out of
    sight, in a mount namespace of its own, when the machine has any; the
    sound APIs it loads then find only the session's PulseAudio."""
    if not os.path.isdir("/dev/snd") or os.environ.get("ICS307_SOUND_HIDDEN"):
        return
    if os.geteuid() != 0:
        print("FAIL set-up: this machine has sound cards (/dev/snd): hiding them from the test needs root")
        sys.exit(1)
    os.environ["ICS307_SOUND_HIDDEN"] = "1"
    os.execvp(HIDE_SOUND[0], HIDE_SOUND + [sys.executable] + sys.argv)


def private_network():
    """Runs this test again in a network of its own, where only loopback is
    up, so that a fixed port (Hamlib's 4532) is the test's alone; and with the
    machine's sound cards out of sight (/dev/snd under a tmpfs) when it has
    any. Root makes the namespaces; otherwise a user namespace does."""
    if os.environ.get("ICS307_PRIVATE_NETWORK"):
        return
    os.environ["ICS307_PRIVATE_NETWORK"] = "1"
    os.environ["ICS307_SOUND_HIDDEN"] = "1"
    script = "ip link set lo up"
    namespaces = ["--net"]
    if os.path.isdir("/dev/snd"):
        script += " && " + HIDE_SOUND_SCRIPT
        namespaces += ["--mount", "--propagation", "unchanged"]
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    command = ["unshare"] + user + namespaces + ["--", "sh", "-c", script + ' && exec "$@"', "sh"]
    os.execvp(command[0], command + [sys.executable] + sys.argv)


class SetupFailed(Exception):
    pass


def setup(condition, what):
    """A step the test needs before it can check anything: its failure fails the test."""
    if not condition:
        raise SetupFailed(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ask(port, line, bound=3.0):
    """One line to a rigctld-protocol server on loopback, its first answer line."""
    with socket.create_connection(("127.0.0.1", port), timeout=bound) as s:
        s.sendall((line + "\n").encode())
        got = b""
        end = time.monotonic() + bound
        while b"\n" not in got and time.monotonic() < end:
            chunk = s.recv(256)
            if not chunk:
                break
            got += chunk
    return got.decode(errors="replace").split("\n", 1)[0].strip()


def rigctl(port, *commands, bound=15.0):
    """Debian's rigctl as model 2 (NET rigctl) against 127.0.0.1:port: its output."""
    done = subprocess.run(["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}"] + list(commands),
                          capture_output=True, text=True, timeout=bound)
    return (done.stdout + done.stderr).strip()


def wait_for(probe, bound, step=0.05):
    """probe() until it returns something true, within the bound; its last value."""
    end = time.monotonic() + bound
    value = probe()
    while not value and time.monotonic() < end:
        time.sleep(step)
        value = probe()
    return value


class IgnoringRelay:
    """A stand-in for a program that takes F and never moves the chip: it
    passes every line to the real server and its answers back, but answers
    F (set_freq) itself with RPRT 0 and sends it nowhere."""

    SET = re.compile(r"^[+;|,]?\s*(F|\\set_freq)\b")

    def __init__(self, target_port, port=0):
        self.target = target_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.swallowed = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            server = socket.create_connection(("127.0.0.1", self.target), timeout=5)
        except OSError:
            client.close()
            return
        lock = threading.Lock()

        def back():
            try:
                while True:
                    data = server.recv(4096)
                    if not data:
                        break
                    with lock:
                        client.sendall(data)
            except OSError:
                pass
            client.close()
        threading.Thread(target=back, daemon=True).start()
        pending = b""
        try:
            while True:
                data = client.recv(4096)
                if not data:
                    break
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if self.SET.match(line.decode(errors="replace")):
                        self.swallowed += 1
                        with lock:
                            client.sendall(b"RPRT 0\n")
                    else:
                        server.sendall(line + b"\n")
        except OSError:
            pass
        server.close()

    def close(self):
        self.listener.close()


class Session:
    """The scratch folder, the environment and the processes of one test."""

    def __init__(self, program, fault=None):
        self.program_path = program
        self.fault = fault
        self.work = tempfile.mkdtemp(prefix="ics307-sdr-")
        self.processes = []
        self.program = None
        self.relay = None
        home = os.path.join(self.work, "home")
        run = os.path.join(self.work, "run")
        os.makedirs(home)
        os.makedirs(run, mode=0o700)
        env = dict(os.environ)
        for name in ("LD_PRELOAD", "TIRVO_COM1", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PULSE_SERVER",
                     "PULSE_SINK", "PULSE_SOURCE", "XDG_STATE_HOME", "STATE_DIRECTORY", "ALSA_CONFIG_PATH"):
            env.pop(name, None)
        env.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_STATE_HOME=os.path.join(home, ".local", "state"), TIRVO_COM1="virtual",
                   # No session bus to start, no JACK server to start.
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(run, "no-bus"),
                   JACK_NO_START_SERVER="1", JACK_NO_AUDIO_RESERVATION="1")
        self.env = env
        self.home = home
        self.run = run

    # Processes.
    def start(self, command, log, env=None, hide_sound=False):
        if hide_sound and os.path.isdir("/dev/snd"):
            # The machine's sound cards out of sight: a tmpfs over /dev/snd in
            # a mount namespace of the program's own (needs root).
            setup(os.geteuid() == 0, "this machine has sound cards (/dev/snd): hiding them from the program needs root")
            command = HIDE_SOUND + list(command)
        out = open(os.path.join(self.work, log), "w")
        process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(process)
        return process

    def log(self, name, last=40):
        try:
            with open(os.path.join(self.work, name), errors="replace") as f:
                lines = [l.rstrip("\n") for l in f if not l.startswith("ALSA lib ")]
            return "\n".join(lines[-last:])
        except OSError:
            return ""

    def pulseaudio(self):
        """A PulseAudio server of the session's own: the null source ics307_iq
        (the detector's I/Q, stereo at 96 kHz) and the null sink ics307_sound.
        No configuration file is read, so no card is ever probed."""
        socket_path = os.path.join(self.run, "pulse", "native")
        os.makedirs(os.path.dirname(socket_path), mode=0o700, exist_ok=True)
        env = dict(self.env)
        self.start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                    "--system=no", "--disallow-module-loading=no", "--log-target=stderr", "--log-level=error",
                    "-L", f"module-native-protocol-unix socket={socket_path} auth-anonymous=1",
                    "-L", "module-null-source source_name=ics307_iq channels=2 rate=96000 description=ics307_iq",
                    "-L", "module-null-sink sink_name=ics307_sound sink_properties=device.description=ics307_sound"],
                   "pulseaudio.log", env=env)
        self.env["PULSE_SERVER"] = "unix:" + socket_path
        ready = wait_for(lambda: subprocess.run(["pactl", "list", "short", "sources"], env=self.env,
                                                capture_output=True, text=True, timeout=5).stdout, 10, 0.1)
        setup(ready and "ics307_iq" in ready, f"PulseAudio with its null source: {ready!r} {self.log('pulseaudio.log')}")

    def xvfb(self):
        read, write = os.pipe()
        # -noreset: a server that resets when its last client leaves turns
        # away the next one meanwhile (GTK's first connection, once).
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset", "-screen", "0",
                                    "1280x1024x24"], pass_fds=(write,), env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write)
        self.processes.append(process)
        display = b""
        end = time.monotonic() + 15
        import select
        while not display.endswith(b"\n") and time.monotonic() < end:
            if select.select([read], [], [], 0.2)[0]:
                chunk = os.read(read, 64)
                if not chunk:
                    break
                display += chunk
        os.close(read)
        setup(display.strip().isdigit(), "Xvfb started")
        self.env["DISPLAY"] = ":" + display.decode().strip()

        def answers():
            try:
                from Xlib import display as xdisplay
                xdisplay.Display(self.env["DISPLAY"]).close()
                return True
            except Exception:
                return False
        setup(wait_for(answers, 10, 0.1), f"Xvfb on {self.env['DISPLAY']} takes clients")

    def ics307(self, port=0):
        """ics307 --no-window --rigctld on the virtual chip: the Program (its
        latched words) and its port."""
        self.program = Program([self.program_path, "--no-window", "--rigctld", f"127.0.0.1:{port}"], self.env)
        m = self.program.wait_line(r"listening for Hamlib clients on 127\.0\.0\.1:(\d+)", 10)
        setup(m is not None, f"ics307 serves Hamlib clients: {self.program.lines}")
        self.port = int(m.group(1))
        return self.program, self.port

    def sdr_port(self):
        """The port the SDR program is given: the program's, or a fault's."""
        if self.fault == "dead-port":
            return free_port()                 # nothing listens there
        if self.fault == "ignored-F":
            self.relay = IgnoringRelay(self.port)
            return self.relay.port
        return self.port

    def ics307_behind(self, port):
        """For an SDR program that reaches only a fixed port: ics307 there, or
        for a fault, nothing there or the stand-in there (ics307 elsewhere)."""
        if self.fault is None:
            return self.ics307(port)
        program = self.ics307()
        if self.fault == "ignored-F":
            self.relay = IgnoringRelay(self.port, port)
        return program

    def words(self):
        return self.program.words()

    def made(self):
        """What the program says the board makes, in Hz (its f)."""
        answer = ask(self.port, "f")
        return int(answer) if answer.isdigit() else None

    def close(self):
        if self.program:
            self.program.stop()
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except OSError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(5)
        if self.relay:
            self.relay.close()
        shutil.rmtree(self.work, ignore_errors=True)


def word_hz(clk2_khz):
    """The oscillator a latched word makes: CLK2 / 4, in Hz."""
    return float(clk2_khz) * 1000 / 4


def conclude(session, fault, caught):
    """The test's status. Without a fault, every check passed. With one, the
    set-up went through and the checks noticed the fault: `caught` names the
    first check that failed (None when none did, which fails the test)."""
    if fault is None:
        print(f"{len(failures)} failed" if failures else "all passed")
        return 1 if failures else 0
    if caught:
        print(f"the fault ({fault}) was caught by: {caught}")
        return 0
    print(f"FAIL the fault ({fault}) went unnoticed: every check passed")
    return 1
