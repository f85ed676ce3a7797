#!/usr/bin/python3
"""The Windows build's wire: wire_tune.exe tunes the bar values of
wire_words.txt on COM1 through tirvo.dll under Wine, COM1 being a
pseudo-terminal; an LD_PRELOAD recorder (tests/support/line_recorder.c)
answers and records every modem-line and break request Wine makes of the
terminal. The recorded lines, decoded into the words a chip latches, must be
the Linux build's words for the same bar values (wire_words.txt, which the
Linux build checks against its own virtual chip), and no Wine process may
have opened a serial device of this machine.

  wire_test.py WINE_RUN WIRE_TUNE_EXE LINE_RECORDER_C WIRE_WORDS WORK_DIR
"""
import os
import subprocess
import sys

TIOCM_DTR, TIOCM_RTS = 0x002, 0x004


def fail(message):
    print(f"wire_test: {message}", file=sys.stderr)
    sys.exit(1)


def read_expected(path):
    bars, words = [], []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("# bars:"):
                bars = line.split(":", 1)[1].split()
            elif line and not line.startswith("#"):
                words.append(int(line, 16))
    if not bars or len(bars) != len(words):
        fail(f"{path}: expected a '# bars:' line and one word per bar")
    return bars, words


def decode(events):
    """The words a chip latches from the line requests: TXD (break on) is
    clocked in at each rising edge of RTS while DTR is low; DTR rising
    latches. Starts from the levels after the open: RTS 1, TXD 0, DTR 1."""
    rts, txd, dtr = True, False, True
    words, bits, problems = [], None, []
    for event in events:
        if event.startswith("mset "):
            lines = int(event.split()[1])
            new = (bool(lines & TIOCM_RTS), txd, bool(lines & TIOCM_DTR))
        elif event == "sbrk":
            new = (rts, True, dtr)
        elif event == "cbrk":
            new = (rts, False, dtr)
        else:
            continue
        if dtr and not new[2]:
            bits = []
        if bits is not None and not dtr and not new[2] and not rts and new[0]:
            bits.append(1 if new[1] else 0)
        if not dtr and new[2] and bits is not None:
            if len(bits) != 24:
                problems.append(f"a word of {len(bits)} clock edges")
            words.append(int("".join(map(str, bits[-24:])), 2) if bits else 0)
            bits = None
        rts, txd, dtr = new
    return words, problems


def main():
    wine_run, exe, recorder_c, expected_path, work = sys.argv[1:6]
    bars, expected = read_expected(expected_path)
    os.makedirs(work, exist_ok=True)
    recorder = os.path.join(work, "line_recorder.so")
    if subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-Wall", "-o", recorder, recorder_c, "-ldl"]).returncode:
        fail("the line recorder did not build")
    log, tty_file = os.path.join(work, "lines.log"), os.path.join(work, "com1")
    for f in (log, tty_file):
        if os.path.exists(f):
            os.remove(f)
    env = dict(os.environ, LD_PRELOAD=recorder, TIRVO_LINE_LOG=log, TIRVO_COM1_TTY_FILE=tty_file)
    for variable in [v for v in env if v.startswith("TIRVO_COM")]:
        if variable != "TIRVO_COM1_TTY_FILE":
            del env[variable]
    status = subprocess.run([wine_run, exe, *bars], env=env, cwd=work).returncode
    if status != 0:
        fail(f"wire_tune.exe ended with {status}")
    with open(tty_file) as f:
        com1 = f.read().strip()
    records = [line.rstrip("\n").split(" ", 1) for line in open(log)]
    opened = [r[1][5:] for r in records if r[1].startswith("open ")]
    real = [p for p in opened if p.startswith(("/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"))]
    if real:
        fail(f"serial devices of this machine were opened: {sorted(set(real))}")
    if com1 not in opened:
        fail(f"COM1's terminal {com1} was never opened; opens seen: {sorted(set(opened))}")
    line_pids = {r[0] for r in records if not r[1].startswith("open ")}
    if len(line_pids) != 1:
        fail(f"line requests from {len(line_pids)} processes, not one")
    words, problems = decode([r[1] for r in records])
    print(f"{len([r for r in records if not r[1].startswith('open ')])} line requests, {len(words)} words")
    for bar, word in zip(bars, words):
        print(f"  bar {bar}: 0x{word:06x}")
    if problems:
        fail("; ".join(problems))
    if words != expected:
        fail("the words differ from the Linux build's:\n  got      " + " ".join(f"0x{w:06x}" for w in words) +
             "\n  expected " + " ".join(f"0x{w:06x}" for w in expected))


main()
