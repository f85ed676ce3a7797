#!/usr/bin/python3
"""The board as the oscillator of a SoapySDR program, as CubicSDR, gqrx or
SDRangel meet it: Debian's SoapySDR audio device (soapysdr0.8-module-audio)
through python3-soapysdr, its I/Q from a PulseAudio null source and its
oscillator set through Hamlib (rig 2, NET rigctl) by ics307 --no-window
--rigctld on the virtual chip. setFrequency is what such a program calls
when its centre frequency changes; getFrequency what it shows.

With --fault dead-port or --fault ignored-F the test passes only when its
checks catch the fault.

Usage: soapy_test.py ICS307 [--fault dead-port|ignored-F]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sdr_session import FAULTS, Session, SetupFailed, conclude, hide_sound_devices, rigctl, setup, wait_for, word_hz  # noqa: E402
from program_run import check, failures  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
FAULT = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--fault" else None
assert FAULT in (None,) + FAULTS
# The widest difference between a frequency asked for and the one the board
# makes nearest it (near 30 MHz, from a 20 MHz crystal).
WIDEST = 28000


def main():
    hide_sound_devices()        # RtAudio looks at every sound API of this process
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
        program, port = session.ics307()
        sdr_port = session.sdr_port()
        os.environ.update(session.env)
        import SoapySDR
        from SoapySDR import SOAPY_SDR_CF32, SOAPY_SDR_RX
        import numpy

        found = [dict(d) for d in SoapySDR.Device.enumerate("driver=audio")]
        ours = [d for d in found if d.get("label") == "ics307_iq"]
        setup(len(ours) == 1, f"the audio device finds the null source ics307_iq once: {found}")
        args = f"driver=audio,device_id={ours[0]['device_id']},rig=2,rig_port=127.0.0.1:{sdr_port},rig_rate=57600"
        print(f"device: {args}")
        device = SoapySDR.Device(args)
        device.setSampleRate(SOAPY_SDR_RX, 0, 96000)

        def follows(hz, bound=5.0):
            """getFrequency, once it answers hz (or at the bound)."""
            got = wait_for(lambda: device.getFrequency(SOAPY_SDR_RX, 0) == hz, bound, 0.1)
            return hz if got else device.getFrequency(SOAPY_SDR_RX, 0)

        # The I/Q from the sound card.
        stream = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32)
        device.activateStream(stream)
        buffer = numpy.zeros(4096, numpy.complex64)
        samples, end = 0, time.monotonic() + 5
        while samples < 9600 and time.monotonic() < end:
            r = device.readStream(stream, [buffer], len(buffer), timeoutUs=200000)
            samples += max(r.ret, 0)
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

        if not failed_now():
            before = len(program.words())
            out = rigctl(port, "F", "10120000")
            made = session.made()
            shown = follows(made)
            check(shown == made and len(program.words()) == before + 1,
                  f"rigctl F 10120000 to ics307: SoapySDR follows to {made} Hz: {shown} ({out!r})")
            failed_now()
        device.deactivateStream(stream)
        device.closeStream(stream)
        return conclude(session, FAULT, caught)
    except SetupFailed as error:
        print(f"FAIL set-up: {error}")
        return 1
    finally:
        device = None
        session.close()


if __name__ == "__main__":
    status = main()
    sys.stdout.flush()
    # The device's rig thread may still wait on a dead port: leave without it.
    os._exit(status)
