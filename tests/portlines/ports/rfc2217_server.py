#!/usr/bin/env python3
"""An RFC 2217 server for the tests, not of our own making: pyserial's server
side (serial.rfc2217.PortManager) in front of a serial port object that
writes every change of RTS, DTR and break to a log, one per line ("rts 1",
"dtr 0", "break 1"), and "connect" at each new connection.

    rfc2217_server.py LOG CONNECTIONS

Listens on 127.0.0.1 only, prints the port it listens on, serves that many
connections one after the other, and ends after the last, or after a
minute at most.
"""
import socket
import sys
import time

import serial.rfc2217


class RecordingPort:
    """What PortManager needs of a serial port; records the three lines."""

    def __init__(self, log):
        self._log = log
        self._lines = {"rts": False, "dtr": False, "break": False}
        self.baudrate, self.bytesize, self.parity, self.stopbits = 9600, 8, "N", 1
        self.xonxoff = self.rtscts = False
        self.cts = self.dsr = self.ri = self.cd = False

    def _set(self, name, value):
        self._lines[name] = bool(value)
        self._log.write(f"{name} {int(bool(value))}\n")
        self._log.flush()

    rts = property(lambda self: self._lines["rts"], lambda self, v: self._set("rts", v))
    dtr = property(lambda self: self._lines["dtr"], lambda self, v: self._set("dtr", v))
    break_condition = property(lambda self: self._lines["break"], lambda self, v: self._set("break", v))

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass

    def write(self, data):
        pass


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def main():
    log_path, connections = sys.argv[1], int(sys.argv[2])
    deadline = time.monotonic() + 60
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    with open(log_path, "w") as log:
        print(server.getsockname()[1], flush=True)
        port = RecordingPort(log)
        for _ in range(connections):
            server.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                conn, _ = server.accept()
            except socket.timeout:
                return 1
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            log.write("connect\n")
            log.flush()
            manager = serial.rfc2217.PortManager(port, Connection(conn))
            while time.monotonic() < deadline:
                conn.settimeout(max(0.1, deadline - time.monotonic()))
                try:
                    data = conn.recv(4096)
                except (socket.timeout, ConnectionError):
                    break
                if not data:
                    break
                for _ in manager.filter(data):
                    pass  # data for the serial port: none is sent
            conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
