#!/usr/bin/python3
"""The board as Quisk's local oscillator, as a user runs it: Debian's Quisk
with the project's hardware file and config (data/quisk), on a private Xvfb,
its I/Q from a PulseAudio null source, driving ics307 --no-window --rigctld
on the virtual chip. The test sets Quisk's frequency the way a logger or
WSJT-X does, through Quisk's own Hamlib server with Debian's rigctl, and sets
the board from outside with rigctl against ics307.

Quisk's VFO (the centre of its spectrum) is read by a probe the test's config
adds to the hardware class: after each of Quisk's heartbeats it writes what
Quisk holds (VFO, band, mode) to a file.

With --fault dead-port (Quisk given a port where nothing listens) or
--fault ignored-F (a stand-in that answers F with RPRT 0 and never moves the
chip) the test passes only when its checks catch the fault.

Usage: quisk_test.py ICS307 CONFIG_DIR [--fault dead-port|ignored-F]
"""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sdr_session import (FAULTS, Session, SetupFailed, ask, conclude, free_port, rigctl, setup,  # noqa: E402
                         wait_for, word_hz)
from program_run import check, failures  # noqa: E402

PROGRAM, DATA = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FAULT = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--fault" else None
assert FAULT in (None,) + FAULTS
SAMPLE_RATE = 96000
HALF_SPAN = SAMPLE_RATE * 45 // 100     # what Quisk shows either side of its VFO

PROBE = '''
# The test's probe: what Quisk holds, after each heartbeat.
import json as _json, os as _os
class Hardware(quisk_hardware.Hardware):
  def HeartBeat(self):
    quisk_hardware.Hardware.HeartBeat(self)
    app = self.application
    state = {"vfo": app.VFO, "tx": app.txFreq, "band": app.lastBand, "mode": app.mode}
    if state != getattr(self, "probe_state", None):
      self.probe_state = state
      with open(%(path)r + ".new", "w") as f:
        _json.dump(state, f)
      _os.replace(%(path)r + ".new", %(path)r)
'''


def quisk_config(session, ics307_port, quisk_port):
    """The shipped config, pointed at this tree's hardware file, the session's
    sound and ports, and the probe."""
    with open(os.path.join(DATA, "quisk_conf_ics307.py")) as f:
        text = f.read()
    settings = {
        "hardware_file_name": repr(os.path.join(DATA, "quisk_hardware_ics307.py")),
        "name_of_sound_capt": repr("pulse:ics307_iq"),
        "name_of_sound_play": repr("pulse:ics307_sound"),
        "sample_rate": str(SAMPLE_RATE),
        "ics307_port": str(ics307_port),
        "hamlib_port": str(quisk_port),
    }
    for name, value in settings.items():
        text, n = re.subn(rf"^{name} = .*$", f"{name} = {value}", text, flags=re.M)
        setup(n == 1, f"the shipped config sets {name} once")
    text += "hamlib_ip = '127.0.0.1'\n"
    probe = os.path.join(session.work, "quisk-state.json")
    text += PROBE % {"path": probe}
    path = os.path.join(session.work, "quisk_conf.py")
    with open(path, "w") as f:
        f.write(text)
    return path, probe


def main():
    session = Session(PROGRAM, FAULT)
    caught = None

    def failed_now():
        nonlocal caught
        if failures and caught is None:
            caught = failures[0]
        return FAULT is not None and caught is not None   # a fault run ends at its first catch

    try:
        session.pulseaudio()
        session.xvfb()
        program, port = session.ics307()
        sdr_port = session.sdr_port()
        quisk_port = free_port()
        config, probe_path = quisk_config(session, sdr_port, quisk_port)
        started = time.monotonic()
        quisk = session.start(["quisk", "-c", config], "quisk.log", hide_sound=True)

        def state():
            try:
                with open(probe_path) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None

        def quisk_f():
            out = rigctl(quisk_port, "f")
            return int(out) if out.isdigit() else None

        up = wait_for(lambda: quisk.poll() is not None or (state() and ask_ok(quisk_port)), 60, 0.2)
        setup(quisk.poll() is None and up, f"Quisk starts and serves Hamlib on {quisk_port}: {session.log('quisk.log')}")
        print(f"Quisk up in {time.monotonic() - started:.1f} s")

        # A fresh Quisk has no band (VFO 0): nothing is set, however long.
        time.sleep(1.5)
        check(state()["vfo"] == 0 and not program.words(),
              f"a fresh Quisk (no band, VFO 0) sets nothing: {state()}, words {program.words()}")
        if failed_now():
            return conclude(session, FAULT, caught)

        # Frequencies across the travel, set in Quisk as a logger sets them.
        for tuned in (1840000, 7074000, 14074000, 21074000, 28074000):
            before = len(program.words())
            out = rigctl(quisk_port, "F", str(tuned))
            setup("error" not in out.lower(), f"Quisk takes F {tuned}: {out!r}")
            words = wait_for(lambda: program.words()[before:], 5)
            made = session.made()
            s = wait_for(lambda: (lambda st: st if st and st["vfo"] == made else None)(state()), 3) or state()
            words = program.words()[before:]
            check(len(words) == 1 and made is not None and abs(word_hz(words[-1][1]) - made) <= 1,
                  f"{tuned} Hz in Quisk: the chip latched one word, CLK2/4 {words and word_hz(words[-1][1])} Hz, "
                  f"what ics307 says it makes ({made} Hz)")
            if failed_now():
                break
            check(s["vfo"] == made, f"  Quisk's VFO is the made frequency, {made} Hz: {s}")
            check(1000 <= tuned - made <= HALF_SPAN,
                  f"  the oscillator sits beside the signal, inside the passband: {tuned - made:+d} Hz")
            check(quisk_f() == tuned, f"  Quisk is tuned to {tuned} Hz")
            if failed_now():
                break
        if failed_now():
            return conclude(session, FAULT, caught)

        # Tuning inside the passband moves only Quisk's tuning line.
        vfo, count = state()["vfo"], len(program.words())
        rigctl(quisk_port, "F", str(28074000 + 3000))
        time.sleep(1.5)
        check(len(program.words()) == count and state()["vfo"] == vfo and quisk_f() == 28077000,
              f"tuning 3 kHz up inside the passband sets nothing: {len(program.words()) - count} words, {state()}")

        # The board set from outside, into 30 m (Quisk's CW band) from 10 m
        # USB: Quisk follows, and its CW offset does not retune the board.
        count = len(program.words())
        offset = state()["tx"]
        out = rigctl(port, "F", "10120000")
        made = session.made()
        s = wait_for(lambda: (lambda st: st if st and st["vfo"] == made else None)(state()), 5) or state()
        check(s["vfo"] == made and s["band"] == "30",
              f"rigctl F 10120000 to ics307: Quisk's VFO follows to {made} Hz, band 30: {s}")
        check(quisk_f() == made + offset, f"  and Quisk's tuning line keeps its place: {quisk_f()} = {made} + {offset}")
        time.sleep(3)
        check(len(program.words()) == count + 1 and session.made() == made,
              f"  and the board stays there: {len(program.words()) - count} words in 3 s, f {session.made()}")
        if failed_now():
            return conclude(session, FAULT, caught)

        # The ends of the travel: a VFO above 30 MHz goes to 30 MHz while the
        # tuned frequency is in the passband there; the 6 m band and 400 kHz
        # are refused and the board stays.
        count = len(program.words())
        rigctl(quisk_port, "F", "30010000")
        words = wait_for(lambda: program.words()[count:], 5)
        s = wait_for(lambda: (lambda st: st if st and st["vfo"] == 30000000 else None)(state()), 3) or state()
        check(len(words) == 1 and words[0][0] == "0x391402" and s["vfo"] == 30000000 and quisk_f() == 30010000,
              f"30010 kHz in Quisk: the board goes to its top, 30 MHz (word 0x391402), Quisk's VFO too: {words}, {s}")
        for refused in (50100000, 400000):
            count = len(program.words())
            rigctl(quisk_port, "F", str(refused))
            time.sleep(1.5)
            check(len(program.words()) == count and state()["vfo"] == 30000000 and session.made() == 30000000,
                  f"{refused} Hz in Quisk is refused: the board and Quisk's VFO stay at 30 MHz: {state()}")
        check(quisk.poll() is None, "Quisk is still running")
        failed_now()
        if failures:
            print("--- Quisk's output:\n" + session.log("quisk.log"))
        return conclude(session, FAULT, caught)
    except SetupFailed as error:
        print(f"FAIL set-up: {error}")
        print("--- Quisk's output:\n" + session.log("quisk.log"))
        return 1
    finally:
        session.close()


def ask_ok(port):
    try:
        return ask(port, "f", 1.0) != ""
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
