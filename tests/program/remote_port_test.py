#!/usr/bin/python3
"""ics307 on a remote port, as its exit status and its output tell the user
what became of the word: against pyserial's RFC 2217 server on loopback
(tests/portlines/ports/rfc2217_server.py), inside TLS or not. Every wait is
bounded.

Usage: remote_port_test.py ICS307 RFC2217_SERVER MAKE_PKI CASE

  tls12-cbc-set         a TLS 1.2 server limited to a CBC suite: --set 7075
                        exits 0 with "7075 kHz" and ends its TLS session
                        (close_notify) before OpenSSL cleans itself up
  tls12-cbc-no-window   the same server: --no-window tunes a client's
                        frequency, and on SIGTERM exits 0, its session ended
  cut-word-set          a server that goes away after 20 of the word's line
                        changes: --set exits 1 and says no "kHz"
  c-program-cleans-up-openssl
                        ICS307 is tests/portlines/tls_exit_probe.c, a C
                        program on libtirvo.so that calls OPENSSL_cleanup
                        itself before it ends: it ends with status 0
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, SERVER, MAKE_PKI, CASE = sys.argv[1:5]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


class Server:
    """The RFC 2217 server, one connection; its log of line changes."""

    def __init__(self, folder, *options):
        self.log = os.path.join(folder, "lines")
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, self.log, "1", *options],
                                        stdout=subprocess.PIPE, text=True)
        self.port = self.process.stdout.readline().strip()
        if not self.port.isdigit():
            raise SystemExit("FAIL the RFC 2217 server did not start")

    def finish(self):
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        with open(self.log) as f:
            return f.read().splitlines()


def environment(folder, port_value):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY")}
    run = os.path.join(folder, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update(HOME=folder, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               TIRVO_COM1=port_value, DBUS_SESSION_BUS_ADDRESS="disabled:")
    return env


def tls_server(folder):
    pki = os.path.join(folder, "pki")
    subprocess.run(["sh", MAKE_PKI, pki], check=True)
    server = Server(folder, "--tls", os.path.join(pki, "server.crt"), os.path.join(pki, "server.key"),
                    "--tls12-ciphers", "ECDHE-ECDSA-AES128-SHA")
    value = f"rfc2217s://127.0.0.1:{server.port},ca={pki}/ca.crt,name=bench.lan"
    return server, value


def check_session(lines):
    check("tls TLSv1.2 ECDHE-ECDSA-AES128-SHA" in lines, "the server spoke TLS 1.2 with the CBC suite")
    check("tls ended with close_notify" in lines, "the program ended its TLS session (close_notify)")


def tls12_cbc_set(folder):
    server, value = tls_server(folder)
    run = subprocess.run([PROGRAM, "--set", "7075"], env=environment(folder, value), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    sys.stderr.write(run.stderr)
    check(run.returncode == 0, f"--set 7075 exits 0 (it exited {run.returncode})")
    check(run.stdout == "7075 kHz (the board makes 7075000 Hz)\n", f"--set 7075 says 7075 kHz (it said {run.stdout!r})")
    check_session(server.finish())


def tls12_cbc_no_window(folder):
    server, value = tls_server(folder)
    program = subprocess.Popen([PROGRAM, "--no-window", "--rigctld", "127.0.0.1:0"],
                               env=environment(folder, value), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    said = []
    listening = threading.Event()

    def read():
        for line in program.stderr:
            said.append(line)
            if "listening for Hamlib clients" in line:
                listening.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    check(listening.wait(30), "the server without a window listens")
    where = re.search(r"listening for Hamlib clients on 127\.0\.0\.1:(\d+)", "".join(said))
    if where:
        with socket.create_connection(("127.0.0.1", int(where.group(1))), timeout=20) as client:
            client.sendall(b"F 7075000\n")
            answer = client.makefile().readline()
        check(answer.strip() == "RPRT 0", f"a client sets 7075 kHz (answer {answer.strip()!r})")
    # The word has gone out once the server has seen its strobe.
    end = time.monotonic() + 20
    while time.monotonic() < end:
        with open(server.log) as f:
            if f.read().count("dtr 1") >= 2:
                break
        time.sleep(0.05)
    program.send_signal(signal.SIGTERM)
    try:
        code = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        program.kill()
        code = program.wait()
    reader.join(5)
    sys.stderr.write("".join(said))
    check(code == 0, f"SIGTERM ends it with status 0 (it ended with {code})")
    check_session(server.finish())


def cut_word_set(folder):
    server = Server(folder, "--drop-after", "20")
    run = subprocess.run([PROGRAM, "--set", "7075"], env=environment(folder, f"rfc2217://127.0.0.1:{server.port}"),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    sys.stderr.write(run.stderr)
    lines = server.finish()
    check("dropped" in lines, "the server went away in the middle of the word")
    check(run.returncode == 1, f"--set exits 1 (it exited {run.returncode})")
    check("kHz" not in run.stdout, f"--set claims no frequency (it said {run.stdout!r})")
    check("lost" in run.stderr, "the lost connection is reported")
    check(re.search(r"ics307: .*7075 kHz.* not .*set", run.stderr.replace("\n", " ")) is not None,
          "--set says the chip was not set to 7075 kHz")


def c_program_cleans_up_openssl(folder):
    server, value = tls_server(folder)
    run = subprocess.run([PROGRAM], env=environment(folder, value), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    sys.stderr.write(run.stderr)
    check(run.returncode == 0, f"the program sent its word and ended with status 0 (it ended with {run.returncode})")
    lines = server.finish()
    check("tls TLSv1.2 ECDHE-ECDSA-AES128-SHA" in lines, "the server spoke TLS 1.2 with the CBC suite")


CASES = {"tls12-cbc-set": tls12_cbc_set, "tls12-cbc-no-window": tls12_cbc_no_window, "cut-word-set": cut_word_set,
         "c-program-cleans-up-openssl": c_program_cleans_up_openssl}

with tempfile.TemporaryDirectory(prefix="ics307-remote-") as scratch:
    CASES[CASE](scratch)
if failures:
    print(f"{len(failures)} check(s) failed", flush=True)
    sys.exit(1)
