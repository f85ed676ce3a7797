# Quisk hardware file for a quadrature-sampling receiver (a SoftRock-style
# detector and a sound card) whose local oscillator is an ICS307-2 board that
# ics307 sets. The detector divides CLK2 by four, so the oscillator is the
# frequency ics307 is set to; Quisk reaches it through ics307's Hamlib server
# ("ics307 --no-window --rigctld 4532"), plain rigctld lines on TCP.
#
# Quisk's VFO (the centre of its spectrum, 0 Hz of the I/Q) is the board's
# oscillator, and Quisk tunes inside the passband around it: a click in the
# spectrum moves only Quisk's tuning line, a new VFO (a band button, a
# frequency typed in, a Hamlib client of Quisk's own server) sets the board.
# After each setting the file reads back the frequency the board really makes
# (ics307 answers it to the hertz) and gives Quisk that as the VFO, so the
# spectrum's scale and the frequency shown are exact.
#
# What it does not do:
#  - it sets nothing while Quisk has no VFO (a fresh Quisk's "Audio" band,
#    VFO 0): the board stays where it is;
#  - it never asks for a frequency the board cannot make: a VFO outside
#    500 kHz to 30 MHz goes to the nearer end when the tuned frequency still
#    lies in the passband there, else it is refused and Quisk stays where the
#    board is (the 6 m band on a 30 MHz board moves nothing);
#  - a change of the tuning frequency alone (Quisk's CW offset, a click in
#    the spectrum) never sets the board.
# A frequency set on the board by another program (rigctl, a logger talking
# to ics307 directly) is followed: Quisk's VFO moves to it, the tuning line
# keeps its place in the passband.
#
# Every network call has a short timeout and a dead server is tried again
# only every few seconds, so Quisk's window never hangs on it.
#
# Settings, in Quisk's config file (defaults in brackets):
#   ics307_host = "127.0.0.1"     where ics307 serves Hamlib clients
#   ics307_port = 4532
#   ics307_timeout = 0.5          seconds for each answer
#   ics307_poll_seconds = 0.5     how often the board's frequency is read
#
# Works with Quisk 4.2 (Debian 12's 4.2.10, Debian 13's 4.2.32), in a config
# file (see quisk_conf_ics307.py beside this file) or as a radio's hardware
# file on Quisk's Config screen.

from __future__ import print_function

import socket
import time

from quisk_hardware_model import Hardware as BaseHardware

# What the board makes: 500 kHz to 30 MHz (CLK2 2 to 120 MHz).
ICS307_LOWEST = 500000
ICS307_HIGHEST = 30000000


class Hardware(BaseHardware):
  def __init__(self, app, conf):
    BaseHardware.__init__(self, app, conf)
    self.ics307_address = (str(getattr(conf, 'ics307_host', '127.0.0.1')), int(getattr(conf, 'ics307_port', 4532)))
    self.ics307_timeout = float(getattr(conf, 'ics307_timeout', 0.5))
    self.ics307_poll_seconds = float(getattr(conf, 'ics307_poll_seconds', 0.5))
    self.ics307_socket = None
    self.ics307_received = b''
    self.ics307_retry_at = 0.0       # no connection attempt before this time
    self.ics307_retry_wait = 1.0
    self.ics307_poll_at = 0.0
    self.ics307_asked = None         # the last VFO Quisk asked for and the board was set to
    self.ics307_vfo = None           # what the board makes, as Quisk was told
    self.ics307_tune = None          # the tuning frequency Quisk was last given
    self.ics307_followed = None      # a change made by another program, for ReturnFrequency
    self.ics307_stale_vfo = None     # Quisk's VFO before it took that change
    self.ics307_said = ''

  # Quisk's interface.
  def open(self):
    text = BaseHardware.open(self)
    made = self.Ics307Made()
    host, port = self.ics307_address
    if made is None:
      self.Ics307Say("ics307: no server at %s:%d yet (start ics307 --no-window --rigctld %d); trying again"
                     % (host, port, port))
      return "%s No ics307 at %s:%d." % (text, host, port)
    self.ics307_vfo = made
    return "%s ics307 at %s:%d, the board makes %d Hz." % (text, host, port, made)

  def close(self):
    self.Ics307Drop()
    return BaseHardware.close(self)

  def ChangeFrequency(self, tune, vfo, source='', band='', event=None):
    # tune is the tuned RF frequency, vfo the centre of the spectrum; both in Hz.
    # Quisk shows what this returns.
    tune, vfo = self.Ics307Change(tune, vfo)
    self.ics307_tune = tune
    return tune, vfo

  def Ics307Change(self, tune, vfo):
    if self.ics307_stale_vfo is not None and vfo == self.ics307_stale_vfo and self.ics307_vfo is not None:
      # Quisk, taking a followed change, changes its band and mode before its
      # VFO: it still names its old VFO here. Keep the board where it is.
      return self.ics307_vfo + (tune - vfo), self.ics307_vfo
    if not vfo or vfo <= 0:
      return tune, vfo                 # no band yet: nothing to set
    if vfo in (self.ics307_vfo, self.ics307_asked) and self.ics307_vfo is not None:
      return tune, self.ics307_vfo     # the board is there: Quisk tunes in the passband
    lo = min(max(vfo, ICS307_LOWEST), ICS307_HIGHEST)
    half = self.Ics307HalfSpan()
    if lo != vfo and abs(tune - lo) > half:
      self.Ics307Say("ics307: %d Hz is outside what the board can receive (%d to %d Hz); the board stays"
                     % (tune, ICS307_LOWEST - half, ICS307_HIGHEST + half))
      return self.Ics307Stay(tune, vfo)
    made = self.Ics307Set(lo)
    if made is None:
      return self.Ics307Stay(tune, vfo)
    self.ics307_asked = vfo
    self.ics307_vfo = made
    return tune, made

  def ReturnFrequency(self):
    # Called about ten times a second: a change another program made, once.
    if self.ics307_followed is None:
      return None, None
    tune, vfo = self.ics307_followed
    self.ics307_followed = None
    self.ics307_stale_vfo = self.Ics307QuiskVfo()
    return tune, vfo

  def HeartBeat(self):
    # Called about ten times a second by Quisk's window.
    self.ics307_stale_vfo = None
    self.Ics307Read()
    now = time.time()
    if now < self.ics307_poll_at:
      return
    self.ics307_poll_at = now + self.ics307_poll_seconds
    made = self.Ics307Made()
    if made is None or made == self.ics307_vfo:
      return
    if self.ics307_vfo is None:
      # The server is there at last: the board goes to Quisk's VFO, if any.
      self.ics307_vfo = made
      vfo = self.Ics307QuiskVfo()
      if vfo and vfo > 0:
        self.ics307_followed = self.ChangeFrequency(vfo + self.Ics307QuiskTune(), vfo)
      return
    # Another program set the board: Quisk's VFO follows, its tuning line
    # keeps its place in the passband.
    offset = self.Ics307QuiskTune()
    self.ics307_vfo = made
    self.ics307_asked = None
    self.ics307_followed = (made + offset, made)

  # The board.
  def Ics307Set(self, hz):
    """Sets the board to hz; what it makes, or None."""
    answer = self.Ics307Ask("F %d" % hz)
    if answer != "RPRT 0":
      if answer is not None:
        self.Ics307Say("ics307: F %d was answered %s" % (hz, answer))
      return None
    return self.Ics307Made()

  def Ics307Made(self):
    """The frequency the board makes, in Hz, or None."""
    answer = self.Ics307Ask("f")
    try:
      return int(answer)
    except (TypeError, ValueError):
      return None

  def Ics307Ask(self, line):
    """One command, its answer line (or None: no server, no answer in time)."""
    if not self.Ics307Connect():
      return None
    try:
      self.Ics307Read()
      self.ics307_received = b''
      self.ics307_socket.sendall((line + "\n").encode('ascii'))
      end = time.time() + self.ics307_timeout
      while b'\n' not in self.ics307_received:
        left = end - time.time()
        if left <= 0:
          raise socket.timeout("no answer to %s" % line)
        self.ics307_socket.settimeout(left)
        chunk = self.ics307_socket.recv(256)
        if not chunk:
          raise socket.error("the server closed the connection")
        self.ics307_received += chunk
      answer, self.ics307_received = self.ics307_received.split(b'\n', 1)
      return answer.decode('ascii', 'replace').strip()
    except (socket.error, socket.timeout, OSError) as error:
      self.Ics307Say("ics307: %s:%d: %s" % (self.ics307_address + (error,)))
      self.Ics307Drop()
      return None

  def Ics307Read(self):
    """Drops anything unasked for that waits on the connection."""
    if self.ics307_socket is None:
      return
    try:
      self.ics307_socket.settimeout(0.0)
      while True:
        chunk = self.ics307_socket.recv(256)
        if not chunk:
          self.Ics307Drop()
          return
    except (BlockingIOError, socket.timeout):
      pass
    except (socket.error, OSError):
      self.Ics307Drop()

  def Ics307Connect(self):
    if self.ics307_socket is not None:
      return True
    now = time.time()
    if now < self.ics307_retry_at:
      return False
    try:
      self.ics307_socket = socket.create_connection(self.ics307_address, timeout=min(self.ics307_timeout, 0.3))
      self.ics307_socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    except (socket.error, OSError) as error:
      self.ics307_socket = None
      self.ics307_retry_at = now + self.ics307_retry_wait
      self.ics307_retry_wait = min(self.ics307_retry_wait * 2, 8.0)
      self.Ics307Say("ics307: no server at %s:%d (%s)" % (self.ics307_address + (error,)))
      return False
    self.ics307_retry_wait = 1.0
    self.ics307_received = b''
    self.Ics307Say("ics307: connected to %s:%d" % self.ics307_address)
    return True

  def Ics307Drop(self):
    if self.ics307_socket is not None:
      try:
        self.ics307_socket.close()
      except (socket.error, OSError):
        pass
    self.ics307_socket = None
    if self.ics307_retry_at < time.time():
      self.ics307_retry_at = time.time() + self.ics307_retry_wait

  # Quisk's side.
  def Ics307Stay(self, tune, vfo):
    """What Quisk shows when the board is not moved: where the board is."""
    if self.ics307_vfo is None:
      return tune, vfo
    if self.ics307_tune is None or abs(self.ics307_tune - self.ics307_vfo) > self.Ics307HalfSpan():
      return self.ics307_vfo, self.ics307_vfo
    return self.ics307_tune, self.ics307_vfo

  def Ics307HalfSpan(self):
    rate = getattr(self.application, 'sample_rate', 0) or getattr(self.conf, 'sample_rate', 48000)
    return int(rate) * 45 // 100

  def Ics307QuiskVfo(self):
    return getattr(self.application, 'VFO', None)

  def Ics307QuiskTune(self):
    tune = getattr(self.application, 'txFreq', 0)
    return tune if isinstance(tune, int) and abs(tune) <= self.Ics307HalfSpan() else 0

  def Ics307Say(self, text):
    if text != self.ics307_said:     # each message once, not ten times a second
      self.ics307_said = text
      print(text)
