#!/usr/bin/env python3
"""Draws one programming word on RTS, TXD and DTR as an SVG timing diagram,
from a real trace: runs the tuning cycle for bar 400 (the word 0x380603) on
the virtual chip with the port's trace on, and draws the trace.

    scripts/timing-diagram.py TUNE_BARS OUT.svg

TUNE_BARS is build/tests/portlines/tune_bars. The README's picture is
docs/timing-400.svg, made with:

    scripts/timing-diagram.py build/tests/portlines/tune_bars docs/timing-400.svg
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree

BAR, WORD = 400, 0x380603


def read_vcd(path):
    """Returns {signal name: [(time ns, level)]} for the program's levels."""
    names, changes, now = {}, {}, 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("$var"):
                parts = line.split()
                names[parts[3]] = parts[4]
                changes[parts[4]] = []
            elif line.startswith("#"):
                now = int(line[1:])
            elif line[:1] in "01" and line[1:] in names:
                changes[names[line[1:]]].append((now, int(line[0])))
    return changes


def main():
    tune_bars, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace.vcd")
        env = dict(os.environ, TIRVO_COM1="virtual,trace=" + trace, DBUS_SESSION_BUS_ADDRESS="disabled:")
        subprocess.run([tune_bars, str(BAR)], env=env, check=True, stderr=subprocess.DEVNULL)
        lines = read_vcd(trace)

    dtr = lines["DTR"]
    start = next(t for t, v in dtr if v == 0)
    latch = next(t for t, v in dtr if v == 1 and t > start)
    t0 = start - 150_000
    t1 = latch + 150_000
    rising = [t for t, v in lines["RTS"] if v == 1 and start < t < latch]
    assert len(rising) == 24, f"{len(rising)} clock edges"

    width, left, right = 1400, 110, 20
    scale = (width - left - right) / (t1 - t0)
    x = lambda t: left + (t - t0) * scale
    rows = [("RTS", "SCLK", 70), ("TXD", "DATA", 150), ("DTR", "STROBE", 230)]
    high, low = -28, 0
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="330" '
           f'font-family="DejaVu Sans, sans-serif" font-size="12">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="{left}" y="20" font-size="14">One word on the lines: bar {BAR}, '
           f'word 0x{WORD:06X} (bytes 0x38, 0x06, 0x03), from a trace of the virtual chip</text>']
    for name, pin, base in rows:
        level = 0
        for t, v in lines[name]:
            if t <= t0:
                level = v
        points = [(x(t0), base + (high if level else low))]
        for t, v in lines[name]:
            if t0 < t < t1 and v != level:
                points.append((x(t), base + (high if level else low)))
                points.append((x(t), base + (high if v else low)))
                level = v
        points.append((x(t1), base + (high if level else low)))
        path = " ".join(f"{px:.1f},{py:.1f}" for px, py in points)
        svg.append(f'<polyline points="{path}" fill="none" stroke="black" stroke-width="1.5"/>')
        svg.append(f'<text x="8" y="{base - 8}">{name} ({pin})</text>')

    # The clock edges that take each bit, with the bit, and the bytes.
    data = lines["TXD"]
    for i, t in enumerate(rising):
        bit = [v for when, v in data if when <= t][-1]
        assert bit == (WORD >> (23 - i)) & 1
        svg.append(f'<line x1="{x(t):.1f}" y1="40" x2="{x(t):.1f}" y2="160" stroke="#1f77b4" '
                   f'stroke-dasharray="2,3"/>')
        svg.append(f'<text x="{x(t):.1f}" y="176" text-anchor="middle" fill="#1f77b4">{bit}</text>')
    for b in range(3):
        first, last = rising[8 * b], rising[8 * b + 7]
        value = (WORD >> (16 - 8 * b)) & 0xFF
        svg.append(f'<text x="{(x(first) + x(last)) / 2:.1f}" y="270" text-anchor="middle">'
                   f'byte {b + 1}: 0x{value:02X}</text>')
        svg.append(f'<line x1="{x(first):.1f}" y1="258" x2="{x(last):.1f}" y2="258" stroke="black"/>')
    svg.append(f'<line x1="{x(latch):.1f}" y1="190" x2="{x(latch):.1f}" y2="250" stroke="#d62728" stroke-width="2"/>')
    svg.append(f'<text x="{x(latch) - 4:.1f}" y="290" text-anchor="end" fill="#d62728">'
               f'DTR rises: the word is latched</text>')
    svg.append(f'<text x="{left}" y="315">Blue: the rising clock edges that take each bit (most significant '
               f'first), {(latch - start) / 1e6:.2f} ms from DTR falling to the latch.</text>')
    svg.append("</svg>")
    text = "\n".join(svg) + "\n"
    xml.etree.ElementTree.fromstring(text)  # well formed
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
