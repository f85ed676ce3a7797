#!/usr/bin/python3
"""wire_words.txt is what the Linux build's virtual chip latches for its bar
values: wire_words.py TUNE_BARS WIRE_WORDS checks it; with --write after
them it writes it anew (TUNE_BARS is the Linux build's tests/portlines/tune_bars)."""
import os
import re
import subprocess
import sys

tune_bars, path = sys.argv[1:3]
with open(path) as f:
    text = f.read()
bars = re.search(r"^# bars:(.*)$", text, re.M).group(1).split()
run = subprocess.run([tune_bars, *bars], env=dict(os.environ, TIRVO_COM1="virtual"), capture_output=True, text=True)
if run.returncode != 0:
    sys.exit(f"tune_bars failed ({run.returncode}): {run.stderr}")
words = re.findall(r"^word=(0x[0-9a-f]{6}) ", run.stderr, re.M)
header = "".join(line + "\n" for line in text.splitlines() if line.startswith("#"))
fresh = header + "".join(w + "\n" for w in words)
if sys.argv[3:] == ["--write"]:
    with open(path, "w") as f:
        f.write(fresh)
elif fresh != text:
    sys.exit(f"{path} is not the Linux build's words:\n{fresh}")
