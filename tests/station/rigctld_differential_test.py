#!/usr/bin/python3
"""ics307 beside Hamlib's own rigctld: the same lines to both, the answers
compared in shape.

Hamlib's `rigctld -m 1` (the dummy rig, from the Hamlib this machine has: 4.5
on Debian 12, 4.6 on Debian 13) and `ics307 --no-window --rigctld` on the
virtual chip listen on loopback; each sequence below goes to a new connection
on each. The answers must agree in shape: the number of lines, the labels,
the separators and the RPRT codes; values aside (the dummy's frequency, mode
and VFO are its own). Where the program must answer otherwise, DIFFERENCES
says what it answers and why. Last, a web page's POST (a browser's bytes
for a text/plain form, and curl's) goes to both. Every wait is bounded.

Usage: rigctld_differential_test.py ICS307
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

PROGRAM = sys.argv[1]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


# --- the sequences -------------------------------------------------------

# CQRLOG (uRigControl.pas): every command with '+'. With "ChkVfo" on (its
# default) it starts with \chk_vfo and waits for a line starting CHKVFO or
# RPRT, then asks \dump_caps and reads it to "Can send Voice:"; otherwise it
# starts with \dump_caps. Then it polls f, m and v on one line ("compound
# polling", the default) or one to a line; it sets with \set_freq, \set_mode
# and \set_vfo.
CQRLOG_POLL = ["+f +m +v"]
CQRLOG_SINGLE_POLL = ["+f", "+m", "+v"]
CQRLOG_SETS = ["+\\set_freq 7080000", "+\\set_mode USB 2400", "+\\set_vfo VFOA", "+\\set_vfo VFOB",
               "+\\set_xit 0", "+\\set_func XIT 0"]

# gpredict (gtk-rig-ctrl.c): plain commands, the frequency as "%10.0f"; with
# a rigctld in VFO mode (its \chk_vfo says 1) it names currVFO.
GPREDICT = ["\\chk_vfo", "F    7080000", "f", "F   14074000", "f"]
GPREDICT_VFO = ["\\set_vfo_opt 1", "\\chk_vfo", "F currVFO    7080000", "f currVFO"]

# SDR++'s rigctl client (core/src/utils/proto/rigctl.cpp): "F %lf", "f".
SDRPP = ["F 7080000.000000", "f", "F 30000000.000000", "f"]

# A logger that polls the socket itself with \get_vfo_info.
VFO_INFO_POLLER = ["+\\get_vfo_info VFOA", "+\\get_vfo_info currVFO", "\\get_vfo_info VFOA",
                   ";\\get_vfo_info VFOA"] * 2

# A client in VFO mode (Hamlib's netrigctl after rig_set_vfo_opt, scripts):
# every command that acts on a VFO names it.
VFO_MODE = ["\\set_vfo_opt 1", "\\chk_vfo", "+\\chk_vfo", "F VFOA 7080000", "f VFOA", "+f VFOA",
            "+f currVFO +m currVFO +v", "f Main", "f RX", "M VFOA USB 2400", "+m VFOA", "s VFOA",
            "+\\get_vfo_info VFOA", "+\\get_powerstat", "\\set_vfo_opt 0", "\\chk_vfo", "f"]

# Every command the board serves, in every form.
FORMS = ["", "+", ";", "|", ","]
COMMANDS = ["f", "m", "v", "s", "t", "\\get_powerstat", "\\get_lock_mode", "\\chk_vfo", "\\get_vfo_info VFOA",
            "F 7080000", "M USB 2400", "V VFOA", "S 0 VFOA", "T 1", "\\dump_state", "\\dump_caps"]
VFO_COMMANDS = ["f VFOA", "m VFOA", "v", "s VFOA", "\\get_powerstat", "\\chk_vfo", "\\get_vfo_info VFOA",
                "F VFOA 7080000", "M VFOA USB 2400", "V VFOA", "S VFOA 0 VFOA"]

# Where the program answers otherwise than the dummy rig, and why: the line,
# what the program answers, the reason.
DIFFERENCES = {
    "F 40000000": ("RPRT -1\n", "range: the board tunes 500 kHz to 30 MHz, the dummy 150 kHz to 1.5 GHz"),
    "F 100000": ("RPRT -1\n", "range: below 500 kHz"),
    "+\\set_vfo VFOB": ("set_vfo: VFOB\nRPRT -11\n", "one VFO: the board has no VFO B"),
    "\\set_vfo_opt 1": ("RPRT 0\n", "rigctld 4.5's dummy answers -11 and takes it all the same; 4.6 answers 0"),
    "\\set_vfo_opt 0": ("RPRT 0\n", "as \\set_vfo_opt 1"),
    "+\\set_xit 0": ("set_xit: 0\nRPRT -11\n", "no XIT: the board is a receiver's oscillator"),
    "+\\set_func XIT 0": ("set_func: XIT 0\nRPRT -11\n", "no functions: the board has no XIT"),
    "l KEYSPD": ("RPRT -11\n", "no levels: the board has no keyer (Hamlib 4.6 asks when the rig has levels)"),
}
for form in FORMS:
    sep = "\n" if form in ("", "+") else form
    DIFFERENCES[form + "t"] = ("RPRT -11\n" if not form else f"get_ptt:{sep}RPRT -11\n",
                               "no transmitter: PTT is not available")
    DIFFERENCES[form + "T 1"] = ("RPRT -11\n" if not form else f"set_ptt: 1{sep}RPRT -11\n",
                                 "no transmitter: PTT is not available (the dummy says -1, invalid)")
    if form not in ("", "+"):
        DIFFERENCES[form + "\\get_powerstat"] = (
            re.compile(rf"get_powerstat:( currVFO)?\{form}Power Status: 1\{form}RPRT 0\n"),
            "rigctld 4.5 ends the power status with a newline, 4.6 with the separator, as the program does")


# --- the two servers -------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, bound=15.0):
    end = time.monotonic() + bound
    while time.monotonic() < end and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def start_servers(home, own_err):
    rig_port, own_port = free_port(), free_port()
    rigctld = subprocess.Popen(["rigctld", "-m", "1", "-T", "127.0.0.1", "-t", str(rig_port)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, "config"),
               TIRVO_COM1="virtual")
    own = subprocess.Popen([PROGRAM, "--no-window", "--rigctld", f"127.0.0.1:{own_port}"], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=own_err)
    return rigctld, rig_port, own, own_port


# --- talking to them ---------------------------------------------------------

# Each line is followed by a "+\get_powerstat" of its own: its answer (the
# first of that form after the line's own) marks where the line's answer ends;
# rigctld says nothing at all to some lines. After q the connection ends.
MARK = "+\\get_powerstat"
MARK_ANSWER = re.compile(r"get_powerstat:[^\n;|,]*[\n;|,]Power Status: \d+[\n;|,]RPRT 0\n")


class Session:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.got = b""

    def ask(self, line, bound=10.0):
        quit_ = line.strip() in ("q", "Q")
        marks = len(re.findall(r"(?:^|\s)[+;|,]\\get_powerstat\b", line))
        self.sock.sendall((line + "\n" + ("" if quit_ else MARK + "\n")).encode())
        end = time.monotonic() + bound
        while time.monotonic() < end:
            text = self.got.decode(errors="replace")
            found = list(MARK_ANSWER.finditer(text))
            if not quit_ and len(found) > marks and found[marks].end() == len(text.encode()):
                self.got = b""
                return text[:found[marks].start()]
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            self.got += chunk
        text, self.got = self.got.decode(errors="replace"), b""
        return text if quit_ else None  # None: no answer within the bound

    def close(self):
        self.sock.close()


def shape_of(line, answer):
    """The answer's shape: its lines, each as kinds of part (header, label,
    value, RPRT code, empty), split at the line's separator."""
    if answer is None:
        return None
    first = line.lstrip()[:1]
    sep = first if first and first in ";|," else None
    if "dump_state" in line or "dump_caps" in line:
        return summary_of(line, answer)
    shape = []
    for text in answer.split("\n")[:-1] if answer.endswith("\n") else answer.split("\n"):
        parts = text.split(sep) if sep else [text]
        kinds = []
        for part in parts:
            if part == "":
                kinds.append("empty")
            elif re.fullmatch(r"RPRT -?\d+", part):
                kinds.append(part)
            elif re.match(r"[a-z_]+:", part):
                kinds.append("header " + part.split(":")[0])
            elif re.match(r"[A-Z][A-Za-z ]*: ", part):
                kinds.append("label " + part.split(":")[0])
            else:
                kinds.append("value")
        shape.append(tuple(kinds))
    return shape


def summary_of(line, answer):
    """\\dump_state and \\dump_caps describe each rig: their frame, not their lines."""
    head = re.match(r"([a-z_]+:)[^\n;|,]*([\n;|,])", answer)
    body = answer[head.end():] if head else answer
    lines = body.split("\n")
    last = lines[-2] if len(lines) > 1 and lines[-2].startswith("RPRT") else None
    frame = (head.group(1), head.group(2)) if head else None
    if "dump_state" in line:
        return ("dump_state", frame, "protocol " + lines[0], any(l.startswith("timeout=") for l in lines),
                "done" in lines, last)
    return ("dump_caps", frame, lines[0].startswith("Caps dump for model:"), last)


def can_labels(answer):
    return [m.group(1) for m in re.finditer(r"^((?:Can|Has) [^:\t]*):\t[YN]$", answer or "", re.M)]


def is_subsequence(short, long_):
    it = iter(long_)
    return all(x in it for x in short)


def compare(name, lines, rig_port, own_port, listed=None):
    """Sends the lines to both, on one connection each; checks the shapes.
    `listed` adds differences of this sequence alone."""
    differences = dict(DIFFERENCES, **(listed or {}))
    references = reference_answers(name, lines, rig_port, differences)
    own = Session(own_port)
    try:
        for line, theirs in zip(lines, references):
            ours = own.ask(line)
            where = f"{name}: {line!r}"
            if line in differences:
                expected, why = differences[line]
                matches = expected.fullmatch(ours or "") if isinstance(expected, re.Pattern) else ours == expected
                check(bool(matches), f"{where} differs as listed ({why}): {ours!r} (rigctld: {theirs!r})")
                continue
            check(theirs is not None, f"{where}: rigctld answers")
            check(ours is not None, f"{where}: the program answers")
            a, b = shape_of(line, theirs), shape_of(line, ours)
            check(a == b, f"{where} has rigctld's shape: {ours!r} against {theirs!r}")
            if "dump_caps" in line:
                check(is_subsequence(can_labels(theirs), can_labels(ours)),
                      f"{where}: every 'Can ...' line of rigctld's, in its order")
    finally:
        own.close()


def reference_answers(name, lines, rig_port, differences, tries=3):
    """rigctld's answers to the lines, on one connection. Hamlib 4.5's rigctld
    now and then drops a connection or leaves a line unanswered under the
    dummy rig; the sequence is then asked again on a new connection (the
    program's side is asked once, and must answer every time)."""
    for attempt in range(1, tries + 1):
        reference = Session(rig_port)
        answers = []
        try:
            for line in lines:
                answers.append(reference.ask(line))
        except OSError as e:
            answers.append(e)
        finally:
            reference.close()
        lost = [(line, a) for line, a in zip(lines, answers)
                if isinstance(a, OSError) or (a is None and line not in differences and line.strip() not in ("q", "Q"))]
        if not lost and len(answers) == len(lines):
            return answers
        print(f"note {name}: rigctld dropped {lost[0][0] if lost else lines[len(answers)]!r} "
              f"({lost[0][1] if lost else 'connection ended'}); asked again ({attempt} of {tries})", flush=True)
    return [a if not isinstance(a, OSError) else None for a in answers] + [None] * (len(lines) - len(answers))


def record_open_sequence(rig_port, bound=30.0):
    """The lines Hamlib's NET rigctl backend (this machine's Hamlib) sends
    when it opens, read through a recording relay in front of rigctld."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(bound)
    sent = []

    def relay():
        try:
            client, _ = listener.accept()
        except OSError:
            return
        upstream = socket.create_connection(("127.0.0.1", rig_port), timeout=bound)
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(client, selectors.EVENT_READ)
        sel.register(upstream, selectors.EVENT_READ)
        end = time.monotonic() + bound
        while time.monotonic() < end:
            for key, _ in sel.select(timeout=0.5):
                data = key.fileobj.recv(65536)
                if not data:
                    client.close()
                    upstream.close()
                    return
                if key.fileobj is client:
                    sent.append(data)
                    upstream.sendall(data)
                else:
                    client.sendall(data)

    thread = threading.Thread(target=relay, daemon=True)
    thread.start()
    port = listener.getsockname()[1]
    subprocess.run(["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}", "f"], capture_output=True, timeout=bound)
    thread.join(bound)
    listener.close()
    return [l for l in b"".join(sent).decode(errors="replace").split("\n") if l]


def cqrlog_reads_the_frequency(port, chk_vfo, bound=5.0):
    """CQRLOG's start as it runs it: the time until it has the frequency."""
    started = time.monotonic()
    sock = socket.create_connection(("127.0.0.1", port), timeout=bound)
    got = ""

    def until(pattern):
        nonlocal got
        end = started + bound
        while not re.search(pattern, got.upper(), re.M) and time.monotonic() < end:
            sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                return False
            if not chunk:
                return False
            got += chunk.decode(errors="replace")
        return bool(re.search(pattern, got.upper(), re.M))

    try:
        if chk_vfo:
            sock.sendall(b"+\\chk_vfo\n")
            if not until(r"^(CHKVFO|RPRT)"):
                return None
        sock.sendall(b"+\\dump_caps\n")
        if not until(r"^CAN SEND VOICE:"):
            return None
        sock.sendall(b"+f +m +v\n")
        if not until(r"^FREQUENCY: \d+"):
            return None
        return time.monotonic() - started
    finally:
        sock.close()


# --- a web page -------------------------------------------------------------

def browser_form_post(port):
    """The bytes a browser sends when a page posts <form method=post
    enctype=text/plain action=http://127.0.0.1:PORT/> with a field x whose
    value is a newline and F 7075000 (Firefox 115's headers)."""
    body = "x=\r\nF 7075000\r\n"
    return (f"POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
            "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\n"
            f"Content-Type: text/plain\r\nContent-Length: {len(body)}\r\nOrigin: null\r\n"
            "Connection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\nSec-Fetch-Dest: document\r\n"
            "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Site: cross-site\r\n\r\n" + body).encode()


def post(port, how, bound=5.0):
    """A web page's POST, by the browser's bytes or by curl; what came back."""
    if how == "curl":
        done = subprocess.run(["curl", "-sS", "-m", "3", "--data-binary", "\nF 7075000\n", f"http://127.0.0.1:{port}/"],
                              capture_output=True, timeout=bound)
        return done.stdout
    sock = socket.create_connection(("127.0.0.1", port), timeout=bound)
    sock.sendall(browser_form_post(port))
    got = b""
    end = time.monotonic() + 2
    try:
        while time.monotonic() < end:
            sock.settimeout(max(0.01, end - time.monotonic()))
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    sock.close()
    return got


def frequency(port):
    session = Session(port)
    try:
        return session.ask("f")
    finally:
        session.close()


def web_page(rig_port, own_port, own_err):
    """A page can make the browser post to a port on loopback. rigctld reads
    the request's words as commands and their arguments, across lines, on a
    thread of the connection's own, so whether the body's F line is taken
    depends on how the words before it fall (Hamlib 4.5's, given a second to
    finish, takes the browser's F 7075000 and not curl's): what it does is
    shown, not judged. The program ends such a connection at its first line,
    so that nothing on it is carried out, answers nothing, and says so once."""
    for how in ("browser", "curl"):
        for port in (rig_port, own_port):
            session = Session(port)
            session.ask("F 7080000")
            session.close()
        time.sleep(0.2)
        before = (frequency(rig_port), frequency(own_port))
        answers = (post(rig_port, how), post(own_port, how))
        time.sleep(1.0)  # rigctld's thread for the connection may still be at it
        after = (frequency(rig_port), frequency(own_port))
        kept = after[0] == before[0]
        print(f"note rigctld {'kept' if kept else 'did not keep'} its frequency after the {how}'s POST "
              f"({before[0]!r} then {after[0]!r}; it answered {answers[0]!r})", flush=True)
        check(after[1] == before[1] and "7075000" not in after[1] and answers[1] == b"",
              f"the program keeps its frequency after the {how}'s POST and answers nothing "
              f"({before[1]!r} then {after[1]!r}; it answered {answers[1]!r})")
    own_err.flush()
    with open(own_err.name) as f:
        told = [l.strip() for l in f if "HTTP" in l]
    check(len(told) == 1 and "127.0.0.1 sent an HTTP request" in told[0] and "closed" in told[0],
          f"the program says so once, naming the peer: {told}")


def main():
    version = subprocess.run(["rigctld", "--version"], capture_output=True, text=True).stdout.strip()
    print(f"reference: {version}", flush=True)
    with tempfile.TemporaryDirectory() as home, tempfile.NamedTemporaryFile("w+") as own_err:
        rigctld, rig_port, own, own_port = start_servers(home, own_err)
        try:
            check(wait_listening(rig_port, rigctld), f"rigctld -m 1 listens on {rig_port}")
            check(wait_listening(own_port, own), f"ics307 listens on {own_port}")
            if failures:
                return
            opening = record_open_sequence(rig_port)
            print(f"Hamlib's NET rigctl opens with: {opening}", flush=True)
            check("\\dump_state" in opening and opening[-1] == "q", "the open sequence was recorded")

            compare("NET rigctl opens", opening, rig_port, own_port)
            compare("CQRLOG, ChkVfo on", ["+\\chk_vfo", "+\\dump_caps"] + CQRLOG_POLL + CQRLOG_SETS + CQRLOG_POLL,
                    rig_port, own_port)
            compare("CQRLOG, ChkVfo off, one command a line", ["+\\dump_caps"] + CQRLOG_SINGLE_POLL + CQRLOG_SETS,
                    rig_port, own_port)
            compare("gpredict", GPREDICT, rig_port, own_port)
            compare("gpredict, VFO mode", GPREDICT_VFO, rig_port, own_port)
            compare("SDR++", SDRPP, rig_port, own_port)
            compare("a \\get_vfo_info poller", VFO_INFO_POLLER, rig_port, own_port)
            compare("a client in VFO mode", VFO_MODE, rig_port, own_port)
            compare("every command in every form", [f + c for c in COMMANDS for f in FORMS] + ["F 40000000", "F 100000", "F VFOA 7080000", "+f VFOA"],
                    rig_port, own_port)
            compare("the step", ["F 7081234", "f"], rig_port, own_port,
                    {"f": ("7080000\n", "step: the board rounds to its 5 kHz step; the dummy keeps every hertz")})
            compare("every command in every form, VFO mode",
                    ["\\set_vfo_opt 1"] + [f + c for c in VFO_COMMANDS for f in FORMS], rig_port, own_port)

            for chk in (True, False):
                took = cqrlog_reads_the_frequency(own_port, chk)
                check(took is not None, f"CQRLOG (ChkVfo {'on' if chk else 'off'}) reads the frequency"
                      + (f" ({took * 1000:.1f} ms)" if took is not None else ""))

            web_page(rig_port, own_port, own_err)
        finally:
            for process in (own, rigctld):
                if process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()


main()
print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
