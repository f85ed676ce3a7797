#!/usr/bin/python3
"""A web page can have the browser begin a TLS handshake with any port of
this computer, and what the page chooses (an ALPN name here; a session
ticket alike) travels in its ClientHello: bytes that can carry
"\\nF 7075000\\n". ics307 --no-window on the virtual chip gets a real
ClientHello, made by Python's ssl, whose bytes carry that line: the
connection is ended before anything on it is carried out, the chip latches
no word, the user is told, and clients are served as before. Loopback only;
every wait is bounded.

Usage: tls_hello_test.py ICS307
"""
import os
import socket
import ssl
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_run import Program, check, finish, program_environment  # noqa: E402

PROGRAM = sys.argv[1]
LINE = b"\nF 7075000\n"


def client_hello():
    """The first flight of a TLS client, as Python's ssl sends it."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols([LINE.decode(), "http/1.1"])
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def exchange(host, port, data, bound=3.0):
    """What the server answers to `data`, and whether it closed the connection."""
    with socket.create_connection((host, port), timeout=bound) as raw:
        raw.sendall(data)
        got, closed = b"", False
        end = time.monotonic() + bound
        while time.monotonic() < end:
            try:
                chunk = raw.recv(4096)
            except socket.timeout:
                break
            except ConnectionResetError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            got += chunk
    return got, closed


def main():
    hello = client_hello()
    check(hello[:1] == b"\x16" and LINE in hello,
          f"Python's ssl makes a ClientHello (first byte 0x{hello[0]:02x}, {len(hello)} bytes) that carries "
          f"{LINE!r}: {LINE in hello}")
    with tempfile.TemporaryDirectory() as home:
        env = program_environment(home)
        program = Program([PROGRAM, "--no-window", "--rigctld", "127.0.0.1:0"], env)
        try:
            m = program.wait_line(r"listening for Hamlib clients on (127\.0\.0\.1):(\d+)", bound=20)
            check(m is not None, f"it listens: {program.lines}")
            if m is None:
                return
            host, port = m.group(1), int(m.group(2))
            got, closed = exchange(host, port, hello)
            check(got == b"" and closed, f"the handshake's connection is closed unanswered: {got!r}, closed {closed}")
            time.sleep(0.3)
            check(not program.words(), f"the chip latched no word: {program.words()}")
            got, _ = exchange(host, port, b"f\n", bound=1.0)
            check(got == b"500000\n", f"f still reads 500000: {got!r}")
            told = program.wait_line(r"127\.0\.0\.1 began a TLS handshake.*closed before anything on it was "
                                     r"carried out", bound=3)
            check(told is not None, f"the user is told: {program.lines}")
            got, _ = exchange(host, port, b"F 7075000\nf\n", bound=1.0)
            check(got == b"RPRT 0\n7075000\n" and len(program.words()) == 1,
                  f"a client is served as before: {got!r}, {len(program.words())} word")
        finally:
            program.stop()


main()
finish()
