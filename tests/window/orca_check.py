"""What Orca says of the window, step by step, with real key presses: the
window and the bar when the window takes the focus, the frequency after each
key on the bar, then each text box by what it holds (not by the caption beside
it) and with its whole content. Arguments: Orca's debug log and the number of
its lines written before the program started. Started by orca_test.sh."""
import re
import subprocess
import sys
import time

log, mark = sys.argv[1], int(sys.argv[2])
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\S+)? ?\{.*\}\s*$")


def utterances(since):
    """What Orca has said from line `since` of its log on, and the log's length."""
    with open(log, errors="replace") as f:
        lines = f.read().splitlines()
    spoken = [m.group(1) for m in map(SPOKEN.search, lines[since:]) if m]
    return spoken, len(lines)


def in_order(expected, spoken):
    """Whether the expected utterances are all among those spoken, in order."""
    rest = iter(spoken)
    return all(any(s == e for s in rest) for e in expected)


# key (None: the window has just taken the focus), then what Orca must say
# after it, in this order (other utterances may come between them).
FREQUENCY_BOX = ["Frequency in kHz text.", "2510 selected.", "The chosen frequency in kHz."]
SETTINGS_BOX = ["Clk2, VCO frequency, RDW and VDW text.", " 10040  200800   48   243 selected.",
                "Clk2 in kHz, four times the chosen frequency; the VCO frequency in kHz; the reference divider word "
                "RDW; and the VCO divider word VDW."]
BYTES_BOX = ["Programming bytes 2 and 3 text.", " 121  176 selected.",
             "The second and third bytes of the chip's programming word, in decimal. The first byte is 56 plus "
             "the output code."]
steps = [
    (None, ["ICS307-2 frame.", "Frequency scroll bar 500.",
            "The chosen frequency, 500 kHz to 30 MHz in steps of 5 kHz; every change programs the chip."]),
    ("Right", ["505"]),
    ("Right", ["510"]),
    ("Next", ["2510"]),  # Page Down: 400 steps of 5 kHz
    ("Tab", FREQUENCY_BOX),
    ("Tab", SETTINGS_BOX),
    ("Tab", BYTES_BOX),
]
# A box is never named by a caption beside it.
CAPTIONS = ("kHz", "Clk2, fVCO, RDW, VDW", "Byte 2, byte 3")

failures = 0
since = mark
started = time.monotonic()
for key, expected in steps:
    if key:
        _, since = utterances(mark)
        subprocess.run(["xdotool", "key", key], check=True, timeout=10)
    end = time.monotonic() + 10
    while True:
        spoken, _ = utterances(since)
        if in_order(expected, spoken) or time.monotonic() > end:
            break
        time.sleep(0.05)
    time.sleep(0.3)  # anything more this step brings, a caption for a name included
    spoken, _ = utterances(since)
    named_by_caption = [s for s in spoken if s.startswith(CAPTIONS) and s.endswith(" text.")]
    ok = in_order(expected, spoken) and not named_by_caption
    print(f"{'ok' if ok else 'FAIL'}: {key or 'focus'}: Orca said {spoken}",
          file=sys.stdout if ok else sys.stderr)
    if not ok:
        failures += 1
        print(f"      expected, in this order: {expected}", file=sys.stderr)
print(f"driven for {time.monotonic() - started:.1f} s")
sys.exit(1 if failures else 0)
