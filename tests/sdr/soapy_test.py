#!/usr/bin/python3
"""The board as the oscillator of a SoapySDR program, as CubicSDR, gqrx or
SDRangel meet it: Debian's SoapySDR audio device (soapysdr0.8-module-audio)
through python3-soapysdr, its I/Q from a PulseAudio null source and its
oscillator set through Hamlib (rig 2, NET rigctl) by ics307 --no-window
--rigctld on the virtual chip. setFrequency is what such a program calls
when its centre frequency changes; getFrequency what it shows.

It also runs the Python script of docs/sdr.md as it stands there.

With --fault dead-port or --fault ignored-F the test passes only when its
checks catch the fault.

Usage: soapy_test.py ICS307 DOCS_SDR_MD [--fault dead-port|ignored-F]
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sdr_session import (FAULTS, Session, SetupFailed, conclude, private_network, rigctl, setup,  # noqa: E402
                         wait_for, word_hz)
from program_run import check, failures  # noqa: E402

PROGRAM, DOC = os.path.abspath(sys.argv[1]), sys.argv[2]
FAULT = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--fault" else None
assert FAULT in (None,) + FAULTS
# The port the device's rig reaches: Hamlib's own. Debian 13's module (built
# with Hamlib 4.6) does not pass rig_port to Hamlib and reaches 127.0.0.1:4532
# whatever it says, so the test runs in a network of its own and serves there.
RIG_PORT = 4532
# The widest difference between a frequency asked for and the one the board
# makes nearest it (near 30 MHz, from a 20 MHz crystal).
WIDEST = 28000


def main():
    private_network()        # 4532 is the test's; RtAudio sees no sound card of the machine
    session = Session(PROGRAM, FAULT)
    caught = None

    def failed_now():
        nonlocal caught
        if failures and caught is None:
            caught = failures[0]
        return FAULT is not None and caught is not None

    device = None
    try:
        session.pulseaudio()
        program, port = session.ics307_behind(RIG_PORT)
        sdr_port = RIG_PORT
        os.environ.update(session.env)
        import SoapySDR
        from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_RX
        import numpy

        found = [dict(d) for d in SoapySDR.Device.enumerate("driver=audio")]
        ours = [d for d in found if d.get("label") == "ics307_iq"]
        no_sound = None
        if not ours and not found:
            no_sound = cannot_open_sound(SoapySDR)
        setup(len(ours) == 1 or no_sound, f"the audio device finds the null source ics307_iq once: {found}")
        if no_sound:
            print(f"SKIP the I/Q and the page's script: {no_sound}")
        device_id = ours[0]["device_id"] if ours else "0"
        args = f"driver=audio,device_id={device_id},rig=2,rig_port=127.0.0.1:{sdr_port},rig_rate=57600"
        print(f"device: {args}")
        device = SoapySDR.Device(args)
        device.setSampleRate(SOAPY_SDR_RX, 0, 96000)
        time.sleep(0.5)   # the rig thread starts: a frequency set before it runs is dropped

        def follows(hz, bound=5.0):
            """getFrequency, once it answers hz (or at the bound)."""
            got = wait_for(lambda: device.getFrequency(SOAPY_SDR_RX, 0) == hz, bound, 0.1)
            return hz if got else device.getFrequency(SOAPY_SDR_RX, 0)

        # The I/Q from the sound card.
        if not no_sound:
            stream = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32)
            device.activateStream(stream)
            buffer = numpy.zeros(4096, numpy.complex64)
            samples, end = 0, time.monotonic() + 5
            while samples < 9600 and time.monotonic() < end:
                r = device.readStream(stream, [buffer], len(buffer), timeoutUs=200000)
                samples += max(r.ret, 0)
            device.deactivateStream(stream)
            device.closeStream(stream)
            check(samples >= 9600, f"I/Q from the null source: {samples} samples in 0.1 s of 96 kHz at least")

        for centre in (1840000, 7074000, 14074000, 21074000, 29600000):
            before = len(program.words())
            device.setFrequency(SOAPY_SDR_RX, 0, centre)
            wait_for(lambda: program.words()[before:], 5)
            made = session.made()
            shown = follows(made)
            words = program.words()[before:]
            check(len(words) == 1 and made is not None and abs(word_hz(words[-1][1]) - made) <= 1
                  and abs(made - centre) <= WIDEST,
                  f"centre {centre} Hz: the chip latched one word, CLK2/4 {words and word_hz(words[-1][1])} Hz, "
                  f"what ics307 makes nearest it ({made} Hz)")
            check(shown == made, f"  and SoapySDR reads back the made frequency: {shown}")
            if failed_now():
                break

        if not failed_now() and not no_sound:
            # The page's script, as a user copies it.
            with open(DOC) as f:
                blocks = re.findall(r"^### A Python script$.*?^```python\n(.*?)^```$", f.read(), re.M | re.S)
            setup(len(blocks) == 1, f"{DOC} has one script under 'A Python script'")
            script = os.path.join(session.work, "script.py")
            with open(script, "w") as f:
                f.write(blocks[0])
            before = len(program.words())
            done = subprocess.run(["/usr/bin/python3", script, "ics307_iq", f"127.0.0.1:{sdr_port}", "7074000"],
                                  env=session.env, capture_output=True, text=True, timeout=60)
            m = re.search(r"centre 7074000 Hz: the board makes (\d+) Hz; (\d+) I/Q samples", done.stdout)
            words = program.words()[before:]
            made = session.made()
            check(done.returncode == 0 and m is not None and int(m.group(1)) == made and int(m.group(2)) == 9600
                  and len(words) == 1 and abs(word_hz(words[-1][1]) - made) <= 1,
                  f"docs/sdr.md's script sets 7074000 Hz and prints what the board makes ({made} Hz): "
                  f"{done.stdout.strip()!r} {done.stderr.strip()[-300:] if done.returncode else ''}")
            failed_now()
        if not failed_now():
            before = len(program.words())
            out = rigctl(port, "F", "10120000")
            made = session.made()
            shown = follows(made)
            check(shown == made and len(program.words()) == before + 1,
                  f"rigctl F 10120000 to ics307: SoapySDR follows to {made} Hz: {shown} ({out!r})")
            failed_now()
        return conclude(session, FAULT, caught)
    except SetupFailed as error:
        print(f"FAIL set-up: {error}")
        return 1
    finally:
        device = None
        session.close()


def cannot_open_sound(SoapySDR):
    """Why this release's audio module can open no sound card at all, when
    that is so, else None. Debian 13's (0.1.1 with RtAudio 6) numbers the
    devices 0, 1, ... while RtAudio 6 gives them ids of its own: it finds
    none, and a stream on device 0 is refused as an invalid device."""
    try:
        device = SoapySDR.Device("driver=audio,device_id=0")
    except RuntimeError:
        return None
    stream = None
    try:
        stream = device.setupStream(SoapySDR.SOAPY_SDR_RX, SoapySDR.SOAPY_SDR_CF32)
        device.activateStream(stream)      # where the module opens RtAudio's stream
        device.deactivateStream(stream)
        return None
    except RuntimeError as error:
        if "device ID is invalid" in str(error):
            return (f"this SoapySDR audio module finds no sound card and cannot open one ({error}): "
                    "it numbers RtAudio's devices 0, 1, ..., which RtAudio 6 does not")
        return None
    finally:
        if stream is not None:
            device.closeStream(stream)


if __name__ == "__main__":
    status = main()
    sys.stdout.flush()
    # The device's rig thread may still wait on a dead port: leave without it.
    os._exit(status)
