# Quisk's config file for a quadrature-sampling receiver whose local
# oscillator is an ICS307-2 board set by ics307: the detector (a SoftRock-style
# Tayloe detector clocked by the board's CLK2, four times the oscillator)
# gives I and Q to a sound card's line input, Quisk shows and demodulates
# them and keeps the board at the centre of its spectrum.
#
#   ics307 --no-window --rigctld 4532      # the board's server (or the window: ics307 --rigctld 4532)
#   quisk -c /usr/share/ics307/quisk/quisk_conf_ics307.py
#
# Or copy this file to ~/.quisk_conf.py (Quisk's own default) and change what
# differs at your station. The sound card names are Quisk's: "pulse" is
# PulseAudio's (or PipeWire's) default source, "pulse:NAME" a named one (Quisk's
# Config/Sound screen lists them), "hw:1" an ALSA card.

# The detector's I/Q: the card's left channel is I, the right Q (swap them if
# signals move the wrong way when you tune). The sample rate is the span
# Quisk shows around the oscillator: 96 or 192 kHz if the card has them.
name_of_sound_capt = "pulse"
name_of_sound_play = "pulse"        # the radio's sound
sample_rate = 96000
channel_i = 0
channel_q = 1

# Where ics307 serves Hamlib clients (its --rigctld, or rigctld = in ics307.conf).
ics307_host = "127.0.0.1"
ics307_port = 4532

# Quisk's own Hamlib server, for WSJT-X, fldigi or a logger: they set Quisk
# ("Hamlib NET rigctl" at localhost:4575), and Quisk keeps the board beside
# the signal. ics307 has 4532, Quisk's default.
hamlib_port = 4575

# The hardware file: the board is Quisk's VFO.
hardware_file_name = "/usr/share/ics307/quisk/quisk_hardware_ics307.py"
import importlib.util as _importlib_util
_spec = _importlib_util.spec_from_file_location("quisk_hardware_ics307", hardware_file_name)
quisk_hardware = _importlib_util.module_from_spec(_spec)
_spec.loader.exec_module(quisk_hardware)
