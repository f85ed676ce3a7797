#!/usr/bin/env python3
"""Draws how the ICS307-2 is wired to a port, as SVG: a PC's 9-pin serial
connector through the level interface (a series resistor and two clamp
diodes on each line), and a TTL-level USB adapter wired straight to the chip;
or, with --gpio, a Raspberry Pi's 40-pin header wired straight to the chip.

    scripts/wiring-diagram.py [--gpio] OUT.svg        writes the picture
    scripts/wiring-diagram.py --check [--gpio] SVG    exits 1 unless SVG is the picture

The README's picture is docs/wiring.svg, the GPIO page's docs/wiring-gpio.svg:

    scripts/wiring-diagram.py docs/wiring.svg
    scripts/wiring-diagram.py --gpio docs/wiring-gpio.svg
"""
import sys
import xml.etree.ElementTree

WIDTH = 920
INK, GREY, BLUE, RED = "black", "#888888", "#1f5fa8", "#b3261e"

# The lines from the PC, in the order the chip's pins are drawn: name, DE-9
# pin, chip pin, what it does.
LINES = [("RTS", 7, "SCLK", "clock"),
         ("TXD", 3, "DATA", "data"),
         ("DTR", 4, "STROBE", "strobe")]
# The TTL adapter's header pins, in the same order.
TTL = [("RTS#", "SCLK"), ("TXD", "DATA"), ("DTR#", "STROBE"), ("GND", "GND")]
# The Raspberry Pi header's pins used, top to bottom: header pin, its name,
# the port's line, the chip's pin. GPIO17, 27 and 22 have no other function
# set up by default on any model, and sit next to a ground pin.
HEADER = [(9, "GND", "GND", "GND"),
          (11, "GPIO17", "RTS (clock)", "SCLK"),
          (13, "GPIO27", "TXD (data)", "DATA"),
          (15, "GPIO22", "DTR (strobe)", "STROBE")]


class Svg:
    def __init__(self):
        self.items = []

    def add(self, item):
        self.items.append(item)

    def line(self, x1, y1, x2, y2, color=INK, width=2):
        self.add(f'<line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{color}" stroke-width="{width}"/>')

    def wire(self, points, color=INK):
        path = " ".join(f"{x},{y}" for x, y in points)
        self.add(f'<polyline points="{path}" fill="none" stroke="{color}" stroke-width="2"/>')

    def rect(self, x, y, w, h, fill="white", color=INK, width=2, rx=0):
        self.add(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{fill}" '
                 f'stroke="{color}" stroke-width="{width}"/>')

    def text(self, x, y, text, anchor="start", size=13, color=INK, weight="normal"):
        text = text.replace("&", "&amp;").replace("<", "&lt;")
        self.add(f'<text x="{x}" y="{y}" text-anchor="{anchor}" font-size="{size}" fill="{color}" '
                 f'font-weight="{weight}">{text}</text>')

    def dot(self, x, y, r=4, fill=INK):
        self.add(f'<circle cx="{x}" cy="{y}" r="{r}" fill="{fill}"/>')

    def polygon(self, points, fill=INK):
        path = " ".join(f"{x},{y}" for x, y in points)
        self.add(f'<polygon points="{path}" fill="{fill}" stroke="{INK}" stroke-width="1.5"/>')

    def resistor(self, x, y, label):
        """A resistor (IEC box) from (x, y) to (x + 60, y)."""
        self.line(x, y, x + 10, y)
        self.rect(x + 10, y - 9, 40, 18)
        self.line(x + 50, y, x + 60, y)
        self.text(x + 30, y - 15, label, "middle", 12)

    def diode_up(self, x, y_anode, y_cathode):
        """A diode between two heights on x, conducting upwards (bar on top)."""
        mid = (y_anode + y_cathode) / 2
        self.line(x, y_anode, x, mid + 8)
        self.polygon([(x - 9, mid + 8), (x + 9, mid + 8), (x, mid - 7)], fill="white")
        self.line(x - 10, mid - 7, x + 10, mid - 7)
        self.line(x, mid - 7, x, y_cathode)

    def supply(self, x, y):
        """The chip's supply, VDD, as a bar above a wire end."""
        self.line(x - 12, y, x + 12, y)
        self.text(x, y - 6, "VDD", "middle", 12)

    def ground(self, x, y):
        """Ground: three shrinking bars below a wire end."""
        for i, half in enumerate((12, 8, 4)):
            self.line(x - half, y + 4 * i, x + half, y + 4 * i)

    def chip(self, x, top, rows, title):
        """The ICS307-2 with its pins on the left at the given heights, and a
        note under its name."""
        bottom = max(y for _, y in rows) + 30
        self.rect(x, top, 180, bottom - top, fill="#f4f4f4", rx=4)
        self.text(x + 90, top + 22, "ICS307-2", "middle", 15, weight="bold")
        for i, words in enumerate(title):
            self.text(x + 90, top + 40 + 14 * i, words, "middle", 11, GREY)
        for pin, y in rows:
            self.line(x - 20, y, x, y)
            self.text(x + 8, y + 5, pin, size=13, weight="bold")

    def done(self, height):
        head = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
                f'viewBox="0 0 {WIDTH} {height}" font-family="DejaVu Sans, sans-serif">')
        return "\n".join([head, f'<rect width="{WIDTH}" height="{height}" fill="white"/>'] +
                         self.items + ["</svg>"]) + "\n"


def connector_face(svg, x, y):
    """A PC's DE-9 connector (male) as one looks at its pins, the used ones
    marked: pins 1 to 5 on the wide row, 6 to 9 below."""
    used = {n: name for name, n, _, _ in LINES}
    used[5] = "GND"
    pitch = 34
    svg.add(f'<path d="M {x} {y} L {x + 5 * pitch + 10} {y} L {x + 5 * pitch - 8} {y + 78} '
            f'L {x + 18} {y + 78} Z" fill="#f4f4f4" stroke="{INK}" stroke-width="2" stroke-linejoin="round"/>')
    for n in range(1, 10):
        px = x + 22 + pitch * (n - 1) if n <= 5 else x + 22 + pitch / 2 + pitch * (n - 6)
        py = y + 24 if n <= 5 else y + 56
        svg.dot(px, py, 8, BLUE if n in used else "white")
        svg.add(f'<circle cx="{px}" cy="{py}" r="8" fill="none" stroke="{INK}" stroke-width="1.5"/>')
        svg.text(px, py + 4, str(n), "middle", 10, "white" if n in used else INK, "bold")
        if n in used:
            label_y = y - 8 if n <= 5 else y + 96
            svg.text(px, label_y, used[n], "middle", 11, BLUE, "bold")


def pc_panel(svg, top):
    svg.text(30, top, "From a PC's 9-pin serial port (RS-232 levels), through the level interface",
             size=16, weight="bold")
    svg.text(30, top + 22, "The PC's connector, looking at its pins:", size=12, color=GREY)
    connector_face(svg, 40, top + 52)

    # The connector as a column of the pins used, each row one line to the chip.
    rows = {name: top + 260 + 140 * i for i, (name, _, _, _) in enumerate(LINES)}
    ground_y = rows["DTR"] + 110
    box_top, box_bottom = rows["RTS"] - 50, ground_y + 30
    svg.rect(40, box_top, 120, box_bottom - box_top, fill="#f4f4f4", rx=4)
    svg.text(100, box_top - 10, "DE-9 on the PC", "middle", 13, weight="bold")
    chip_x = 700
    for i, (name, pin, chip_pin, role) in enumerate(LINES):
        y = rows[name]
        svg.text(52, y + 5, f"{pin}", size=13, weight="bold")
        svg.text(148, y + 5, name, "end", 13, weight="bold")
        svg.line(160, y, 320, y)
        svg.text(240, y - 8, role, "middle", 11, GREY)
        svg.resistor(320, y, "10 kΩ")
        node = 470
        svg.line(380, y, chip_x - 20, y)
        svg.dot(node, y)
        svg.diode_up(node, y, y - 46)
        svg.supply(node, y - 46)
        svg.diode_up(node, y + 46, y)
        svg.ground(node, y + 46)
    # Ground: pin 5 straight to the chip's GND.
    svg.text(52, ground_y + 5, "5", size=13, weight="bold")
    svg.text(148, ground_y + 5, "GND", "end", 13, weight="bold")
    svg.line(160, ground_y, chip_x - 20, ground_y)
    svg.dot(570, ground_y)
    svg.line(570, ground_y, 570, ground_y + 14)
    svg.ground(570, ground_y + 14)
    svg.chip(chip_x, box_top - 60, [(c, rows[n]) for n, _, c, _ in LINES] + [("GND", ground_y)],
             ["VDD, crystal and outputs", "as in its data sheet"])

    note_y = box_bottom + 36
    svg.text(30, note_y, "On each line a 10 kΩ resistor in series and two clamp diodes (Schottky, e.g. one "
             "BAT54S per line):", size=12)
    svg.text(30, note_y + 18, "+3 to +15 V from the port (the line asserted, TXD in break) becomes a logic "
             "high at the chip's VDD, -3 to -15 V a logic low.", size=12)
    svg.text(30, note_y + 36, "VDD is the chip's supply (3.3 V or 5 V); every ground symbol is the GND wire "
             "from pin 5. A line receiver (MAX232, 1489) would invert.", size=12)
    return note_y + 36


def ttl_panel(svg, top):
    svg.text(30, top, "From a TTL-level USB adapter, wired straight to the chip", size=16, weight="bold")
    rows = [top + 90 + 50 * i for i in range(len(TTL))]
    box_top, box_bottom = rows[0] - 30, rows[-1] + 30
    svg.rect(40, box_top, 120, box_bottom - box_top, fill="#f4f4f4", rx=4)
    svg.text(100, box_top - 10, "adapter header", "middle", 13, weight="bold")
    chip_x = 700
    for (pin, chip_pin), y in zip(TTL, rows):
        svg.rect(142, y - 7, 14, 14, fill="white", width=1.5)
        svg.text(132, y + 5, pin, "end", 13, weight="bold")
        svg.line(156, y, chip_x - 20, y)
    svg.chip(chip_x, box_top - 30, [(chip_pin, y) for (_, chip_pin), y in zip(TTL, rows)],
             ["VDD: the adapter's", "I/O voltage"])
    note_y = box_bottom + 34
    svg.text(30, note_y, "Map the port with invert=all: RTS#, DTR# and TXD are active low on these pins.",
             size=12, color=RED, weight="bold")
    svg.text(30, note_y + 20, "tirvo-ports map COM1 /dev/serial/by-id/usb-…-if00-port0,invert=all", size=12,
             color=RED)
    svg.text(30, note_y + 42, "Choose the adapter's 3.3 V or 5 V setting to match the chip's supply; its "
             "VCC, RXD and CTS# stay unconnected.", size=12)
    svg.text(30, note_y + 60, "Pin order and names differ from board to board (DTR may read DTR or DTR#): "
             "go by the labels on the board.", size=12)
    return note_y + 60


def pi_header(svg, x, top, pitch):
    """The 40-pin header as pinout charts show it: pin 1 (3V3, a square pad)
    top left, odd pins in the left column, even ones in the right."""
    used = {pin: name for pin, name, _, _ in HEADER}
    svg.rect(x - 18, top - 18, 2 * pitch + 36, 19 * pitch + 36, fill="#1b1b1b", rx=3)
    for n in range(1, 41):
        px = x + (0 if n % 2 else 2 * pitch)
        py = top + pitch * ((n - 1) // 2)
        fill = BLUE if n in used else "#d9b650"
        if n == 1:
            svg.rect(px - 8, py - 8, 16, 16, fill=fill, color=fill, width=1)
        else:
            svg.dot(px, py, 8, fill)
        if n in used or n in (1, 2, 39, 40):
            svg.text(px, py + 4, str(n), "middle", 9, "white" if n in used else INK, "bold")


def gpio_panel(svg, top):
    svg.text(30, top, "From a Raspberry Pi's 40-pin header (3.3 V GPIO), wired straight to the chip",
             size=16, weight="bold")
    svg.text(30, top + 22, "The header as pinout charts show it: pin 1 (3V3) top left, odd pins on the left, "
             "even pins on the board's edge.", size=12, color=GREY)
    pitch = 30
    header_x, header_top = 640, top + 80
    pi_header(svg, header_x, header_top, pitch)
    svg.text(header_x + pitch, header_top - 28, "Raspberry Pi header", "middle", 13, weight="bold")
    rows = {pin: header_top + pitch * ((pin - 1) // 2) for pin, _, _, _ in HEADER}
    chip_x, chip_w = 60, 180
    # The chip, its pins on the right facing the header.
    box_top, box_bottom = rows[9] - 110, rows[15] + 60
    svg.rect(chip_x, box_top, chip_w, box_bottom - box_top, fill="#f4f4f4", rx=4)
    svg.text(chip_x + chip_w / 2, box_top + 22, "ICS307-2", "middle", 15, weight="bold")
    for i, words in enumerate(["VDD 3.3 V, crystal and", "outputs as in its data sheet"]):
        svg.text(chip_x + chip_w / 2, box_top + 40 + 14 * i, words, "middle", 11, GREY)
    for pin, name, line, chip_pin in HEADER:
        y = rows[pin]
        svg.line(chip_x + chip_w, y, chip_x + chip_w + 20, y)
        svg.text(chip_x + chip_w - 8, y + 5, chip_pin, "end", 13, weight="bold")
        svg.line(chip_x + chip_w + 20, y, header_x - 8, y)
        svg.text(chip_x + chip_w + 40, y - 6, line, size=11, color=GREY)
        svg.text(header_x - 24, y - 6, f"{name}, pin {pin}", "end", 12, BLUE, "bold")
    svg.text(header_x - 24, header_top + 5, "pin 1  3V3", "end", 12, GREY)
    svg.text(header_x + 2 * pitch + 26, header_top + 5, "pin 2  5V: never to the chip", size=12, color=RED)

    note_y = header_top + 19 * pitch + 56
    svg.text(30, note_y, "tirvo-ports map COM1 gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22", size=12, color=RED,
             weight="bold")
    svg.text(30, note_y + 22, "No invert= and no level interface: level 1 is the line high, as the chip sees "
             "an asserted line through a PC port's interface.", size=12)
    svg.text(30, note_y + 40, "Run the chip at 3.3 V: the header's pins are 3.3 V logic and take no 5 V. "
             "The names GPIO17, GPIO27, GPIO22 hold on every model;", size=12)
    svg.text(30, note_y + 58, "on a Raspberry Pi 5 they are not on gpiochip0, and gpio,... finds them. "
             "Any three free lines do: tirvo-ports lists them.", size=12)
    return note_y + 58


def draw_gpio():
    svg = Svg()
    bottom = gpio_panel(svg, 34)
    return svg.done(bottom + 24)


def draw():
    svg = Svg()
    bottom = pc_panel(svg, 34)
    svg.line(30, bottom + 26, WIDTH - 30, bottom + 26, GREY, 1)
    bottom = ttl_panel(svg, bottom + 62)
    return svg.done(bottom + 24)


def main():
    args = sys.argv[1:]
    check = "--check" in args
    gpio = "--gpio" in args
    paths = [a for a in args if a not in ("--check", "--gpio")]
    if len(paths) != 1 or paths[0].startswith("-"):
        sys.exit(__doc__)
    path = paths[0]
    text = draw_gpio() if gpio else draw()
    xml.etree.ElementTree.fromstring(text)  # well formed
    if check:
        with open(path, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{path} is not the picture this script draws; redraw it with "
                         f"scripts/wiring-diagram.py {'--gpio ' if gpio else ''}{path}")
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
