/* The four adapter families, modelled from their kernel drivers (ch341.c,
 * cp210x.c, pl2303.c, ftdi_sio.c and ftdi_sio.h in Linux 6.1) and the
 * makers' descriptions of the requests (FTDI's, and Silicon Labs' AN571). */
#include "adapter_models.h"

#include <string.h>

static void put16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t *p, uint32_t v) { put16(p, (uint16_t)v); put16(p + 2, (uint16_t)(v >> 16)); }
static uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

static void power_on(struct pins *p) {
  /* Modem outputs inactive, TXD at mark, 9600 8N1, no flow control. */
  memset(p, 0, sizeof *p);
  p->baud = 9600;
  p->bits = 8;
}

/* ---- WCH CH340 (1a86:7523) ------------------------------------------------
 * Vendor requests to the device: 0x5f reads the chip version, 0xa1 starts
 * the UART, 0x9a writes two registers at once (wValue holds the register
 * numbers, wIndex their values), 0x95 reads two, and 0xa4 sets the modem
 * outputs with their bits inverted (DTR bit 5, RTS bit 6, 0 = on). Register
 * 0x05 bit 0 is "no break": clearing it holds TXD at space. Registers 0x12
 * and 0x13 are the prescaler and divisor, 0x18 the line control. Some chips
 * cannot hold a break: reading register 0x05 stalls on them. */
static uint8_t ch340_regs[256];
static int ch340_break_stalls;

static void ch340_update(struct pins *p) {
  const uint8_t ps = ch340_regs[0x12] & 3, fact = (ch340_regs[0x12] >> 2) & 1;
  const int div = 256 - ch340_regs[0x13];
  p->baud = 48000000.0 / ((double)(1 << (12 - 3 * ps - fact)) * (div ? div : 256));
  p->bits = 5 + (ch340_regs[0x18] & 3);
  p->brk = !(ch340_regs[0x05] & 0x01);
}

static void ch340_reset(struct pins *p) {
  power_on(p);
  memset(ch340_regs, 0, sizeof ch340_regs);
  ch340_regs[0x05] = 0x01;
  ch340_regs[0x12] = 0x02; /* 9600 */
  ch340_regs[0x13] = 0xb2;
  ch340_regs[0x18] = 0xc3;
  ch340_update(p);
}

static enum answer ch340_handle(struct pins *p, const struct request *r, uint8_t *in, int *n, const char **kind) {
  const uint8_t lo = (uint8_t)r->value, hi = (uint8_t)(r->value >> 8);
  switch (r->request) {
    case 0x5f: /* version: 0x31, a CH340G */
      *kind = "setup";
      in[0] = 0x31;
      in[1] = 0x00;
      *n = 2;
      return ANSWER_DATA;
    case 0xa1:
      *kind = "setup";
      return ANSWER_ACK;
    case 0x9a:
      ch340_regs[lo] = (uint8_t)r->index;
      ch340_regs[hi] = (uint8_t)(r->index >> 8);
      *kind = lo == 0x05 || hi == 0x05 ? "break" : lo == 0x12 ? "baud" : "line";
      ch340_update(p);
      return ANSWER_ACK;
    case 0x95:
      if (lo == 0x05 || hi == 0x05) {
        *kind = "break";
        if (ch340_break_stalls) return ANSWER_STALL;
      } else {
        *kind = "status";
      }
      if (r->value == 0x0706) {
        in[0] = 0xff; /* modem inputs, inverted: none active */
        in[1] = 0xee;
      } else {
        in[0] = ch340_regs[lo];
        in[1] = ch340_regs[hi];
      }
      *n = 2;
      return ANSWER_DATA;
    case 0xa4:
      *kind = "modem";
      p->dtr = !(r->value & 0x20);
      p->rts = !(r->value & 0x40);
      return ANSWER_ACK;
  }
  *kind = "unknown";
  return ANSWER_STALL;
}

static void ch340_nobreak_reset(struct pins *p) {
  ch340_reset(p);
  ch340_break_stalls = 1;
}

/* ---- Silicon Labs CP2102 (10c4:ea60) --------------------------------------
 * Requests to the interface (AN571): IFC_ENABLE 0x00, SET_LINE_CTL 0x03,
 * SET_BREAK 0x05, SET_MHS 0x07 (DTR bit 0, RTS bit 1, each written only
 * when its mask bit 8 or 9 is set), GET_MDMSTS 0x08, GET_COMM_STATUS 0x10,
 * PURGE 0x12, SET_CHARS 0x19, SET_FLOW 0x13 and GET_FLOW 0x14 (16 bytes: the control
 * handshake, the flow replace, and the XON/XOFF limits; they also set DTR
 * and RTS), EMBED_EVENTS 0x15, SET_BAUDRATE 0x1e; and the vendor request
 * 0xff, whose 0x370b reads the part number. */
static uint32_t cp_handshake, cp_replace, cp_limits[2];

static void cp2102_flow(struct pins *p) {
  /* DTR mode in the handshake bits 0-1, RTS mode in the replace bits 6-7:
   * 0 inactive, 1 active, 2 flow control. */
  const uint32_t dtr = cp_handshake & 3, rts = (cp_replace >> 6) & 3;
  p->dtr = dtr != 0;
  p->rts = rts != 0;
  p->flow = dtr == 2 || rts == 2 || (cp_handshake & 0x38) || (cp_replace & 0x3);
}

static void cp2102_reset(struct pins *p) {
  power_on(p);
  cp_handshake = cp_replace = 0;
  cp_limits[0] = cp_limits[1] = 0;
}

static enum answer cp2102_handle(struct pins *p, const struct request *r, uint8_t *in, int *n, const char **kind) {
  *kind = "setup";
  switch (r->request) {
    case 0xff:
      if (r->value == 0x370b) {
        in[0] = 0x02; /* CP2102; a genuine one answers the length asked for */
        in[1] = 0x00;
        *n = r->length < 2 ? r->length : 2;
        return ANSWER_DATA;
      }
      return ANSWER_STALL;
    case 0x00: /* interface enable: the modem outputs keep their state */
    case 0x12:
    case 0x15:
    case 0x19: /* the XON/XOFF characters, used only with flow control on */
      return ANSWER_ACK;
    case 0x03:
      *kind = "line";
      p->bits = (r->value >> 8) & 0xf;
      return ANSWER_ACK;
    case 0x1e:
      *kind = "baud";
      if (r->length >= 4 && r->out) p->baud = get32(r->out);
      return ANSWER_ACK;
    case 0x05:
      *kind = "break";
      p->brk = r->value & 1;
      return ANSWER_ACK;
    case 0x07:
      *kind = "modem";
      if (r->value & 0x100) cp_handshake = (cp_handshake & ~3u) | (r->value & 1);
      if (r->value & 0x200) cp_replace = (cp_replace & ~0xc0u) | ((r->value & 2) ? 0x40 : 0);
      cp2102_flow(p);
      return ANSWER_ACK;
    case 0x08:
      *kind = "status";
      in[0] = (uint8_t)(p->dtr | p->rts << 1);
      *n = 1;
      return ANSWER_DATA;
    case 0x10: /* comm status: nothing queued, nothing held */
      *kind = "status";
      memset(in, 0, 19);
      *n = 19;
      return ANSWER_DATA;
    case 0x13:
      *kind = "flow";
      if (r->length >= 16 && r->out) {
        cp_handshake = get32(r->out);
        cp_replace = get32(r->out + 4);
        cp_limits[0] = get32(r->out + 8);
        cp_limits[1] = get32(r->out + 12);
      }
      cp2102_flow(p);
      return ANSWER_ACK;
    case 0x14:
      *kind = "flow";
      put32(in, cp_handshake);
      put32(in + 4, cp_replace);
      put32(in + 8, cp_limits[0]);
      put32(in + 12, cp_limits[1]);
      *n = 16;
      return ANSWER_DATA;
  }
  *kind = "unknown";
  return ANSWER_STALL;
}

/* ---- Prolific PL2303TA (067b:2303, bcdDevice 3.00) ------------------------
 * A device that says USB 2.0 (as every gadget here does) with bcdDevice
 * 3.00 and answers the status read 0x8080 is a PL2303TA to the driver.
 * Class requests: SET_LINE 0x20 and GET_LINE 0x21 (7 bytes), SET_CONTROL
 * 0x22 (DTR bit 0, RTS bit 1, both written every time), BREAK 0x23 (any
 * non-zero value holds break). Vendor requests 0x01 read (wValue register
 * | 0x80) and write (wValue register, wIndex value); register 0 bits 4-7
 * are the flow control. */
static uint8_t pl_regs[256], pl_line[7];

static void pl2303_reset(struct pins *p) {
  power_on(p);
  memset(pl_regs, 0, sizeof pl_regs);
  put32(pl_line, 9600);
  pl_line[4] = 0;
  pl_line[5] = 0;
  pl_line[6] = 8;
}

static enum answer pl2303_handle(struct pins *p, const struct request *r, uint8_t *in, int *n, const char **kind) {
  if (r->type == 0xc0 && r->request == 0x01) {
    *kind = (r->value & 0x7f) == 0 ? "flow" : "setup";
    in[0] = r->value == 0x8080 ? 0x00 : pl_regs[r->value & 0x7f];
    *n = 1;
    return ANSWER_DATA;
  }
  if (r->type == 0x40 && r->request == 0x01) {
    pl_regs[r->value & 0x7f] = (uint8_t)r->index;
    *kind = (r->value & 0x7f) == 0 ? "flow" : "setup";
    p->flow = (pl_regs[0] & 0xf0) != 0;
    return ANSWER_ACK;
  }
  switch (r->request) {
    case 0x20:
      *kind = "line";
      if (r->length >= 7 && r->out) memcpy(pl_line, r->out, 7);
      p->baud = get32(pl_line);
      p->bits = pl_line[6];
      return ANSWER_ACK;
    case 0x21:
      *kind = "line";
      memcpy(in, pl_line, 7);
      *n = 7;
      return ANSWER_DATA;
    case 0x22:
      *kind = "modem";
      p->dtr = r->value & 1;
      p->rts = (r->value >> 1) & 1;
      return ANSWER_ACK;
    case 0x23:
      *kind = "break";
      p->brk = r->value != 0;
      return ANSWER_ACK;
  }
  *kind = "unknown";
  return ANSWER_STALL;
}

/* ---- FTDI FT232R (0403:6001, bcdDevice 6.00) -----------------------------
 * Vendor requests (ftdi_sio.h): RESET 0 (value 0, "reset SIO", purges both
 * buffers, clears DTR and RTS and sets flow control to none), MODEM_CTRL 1
 * (DTR bit 0, RTS bit 1, each written only when its mask bit 8 or 9 is
 * set), SET_FLOW_CTRL 2 (the mode in the high byte of wIndex), SET_BAUD 3,
 * SET_DATA 4 (bit 14 holds break), GET_MODEM_STATUS 5, SET_LATENCY 9,
 * GET_LATENCY 10, SET_BITMODE 11, READ_EEPROM 0x90.
 *
 * SET_BAUD holds the divisor of the 3 MHz base: 14 bits of whole part in
 * wValue, the eighths in wValue bits 14-15 and wIndex bit 0 (coded as
 * ftdi_sio.c's divfrac), with 0 meaning 3 MBaud and 1 meaning 2 MBaud.
 *
 * SET_BITMODE (wValue: the pin mask in the low byte, the mode in the high
 * byte; AN_232R-01): in asynchronous bit-bang mode (1) each pin D0-D7 whose
 * mask bit is set drives its bit of the bit-bang data register, and a pin
 * whose bit is clear is an input, held high by the chip's internal pull-up.
 * Bytes from the bulk OUT endpoint go into that register one per tick, at
 * 16 times the baud rate. Mode 0 gives the pins back to the UART. The
 * register keeps its value across mode changes and is 0 at power-up. TXD,
 * RTS# and DTR# are D0, D2 and D4. */
static uint8_t ft_latency = 16;

static void ft232r_reset(struct pins *p) {
  power_on(p);
  ft_latency = 16;
  p->bitbang_hz = 16 * p->baud;
}

static void ft232r_levels(const struct pins *p, int *rts, int *txd, int *dtr) {
  if (p->bitmode == 0) {
    *rts = p->rts;
    *dtr = p->dtr;
    *txd = p->brk;
    return;
  }
  const uint8_t high = (uint8_t)((p->latch & p->bitmask) | (uint8_t)~p->bitmask);
  *txd = !(high & 0x01);
  *rts = !(high & 0x04);
  *dtr = !(high & 0x10);
}

static double ft232r_baud(uint16_t value, uint16_t index) {
  static const int eighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  const int whole = value & 0x3fff, code = (value >> 14) | ((index & 1) << 2);
  if (whole == 0 && code == 0) return 3000000;
  if (whole == 1 && code == 0) return 2000000;
  return 3000000.0 / (whole + eighths[code] / 8.0);
}

static enum answer ft232r_handle(struct pins *p, const struct request *r, uint8_t *in, int *n, const char **kind) {
  *kind = "setup";
  switch (r->request) {
    case 0x00:
      if (r->value == 0) {
        *kind = "reset";
        p->dtr = p->rts = 0;
        p->flow = 0;
      }
      return ANSWER_ACK;
    case 0x01:
      *kind = "modem";
      if (r->value & 0x100) p->dtr = r->value & 1;
      if (r->value & 0x200) p->rts = (r->value >> 1) & 1;
      return ANSWER_ACK;
    case 0x02:
      *kind = "flow";
      p->flow = (r->index >> 8) != 0;
      return ANSWER_ACK;
    case 0x03:
      *kind = "baud";
      p->baud = ft232r_baud(r->value, r->index);
      p->bitbang_hz = 16 * p->baud;
      return ANSWER_ACK;
    case 0x04:
      *kind = "break";
      p->brk = (r->value >> 14) & 1;
      p->bits = r->value & 0xff;
      return ANSWER_ACK;
    case 0x05: /* modem status, then line status: transmitter empty */
      *kind = "status";
      in[0] = 0x01;
      in[1] = 0x60;
      *n = 2;
      return ANSWER_DATA;
    case 0x06:
    case 0x07:
      return ANSWER_ACK;
    case 0x09:
      ft_latency = (uint8_t)r->value;
      return ANSWER_ACK;
    case 0x0a:
      in[0] = ft_latency;
      *n = 1;
      return ANSWER_DATA;
    case 0x0b:
      *kind = "bitmode";
      if ((r->value >> 8) != 0 && (r->value >> 8) != 1) return ANSWER_STALL; /* not modelled */
      p->bitmode = r->value >> 8;
      p->bitmask = (uint8_t)r->value;
      return ANSWER_ACK;
    case 0x90: /* EEPROM as shipped; word 0x0a: CBUS0-3 TXLED#, RXLED#, TXDEN, PWREN# */
      put16(in, r->index == 0x0a ? 0x1023 : 0x0000);
      *n = 2;
      return ANSWER_DATA;
  }
  *kind = "unknown";
  return ANSWER_STALL;
}

static const struct model models[] = {
    {"ch340", 0x1a86, 0x7523, 0x0254, 0xff, {{0x82, 2, 32}, {0x02, 2, 32}, {0x81, 3, 8}}, 3, ch340_handle, ch340_reset, 0},
    {"ch340-nobreak", 0x1a86, 0x7523, 0x0254, 0xff, {{0x82, 2, 32}, {0x02, 2, 32}, {0x81, 3, 8}}, 3, ch340_handle,
     ch340_nobreak_reset, 0},
    {"cp2102", 0x10c4, 0xea60, 0x0100, 0xff, {{0x81, 2, 64}, {0x01, 2, 64}}, 2, cp2102_handle, cp2102_reset, 0},
    {"pl2303ta", 0x067b, 0x2303, 0x0300, 0xff, {{0x81, 3, 10}, {0x02, 2, 64}, {0x83, 2, 64}}, 3, pl2303_handle,
     pl2303_reset, 0},
    {"ft232r", 0x0403, 0x6001, 0x0600, 0xff, {{0x81, 2, 64}, {0x02, 2, 64}}, 2, ft232r_handle, ft232r_reset,
     ft232r_levels},
};

const struct model *find_model(const char *name) {
  for (unsigned i = 0; i < sizeof models / sizeof models[0]; ++i) {
    if (strcmp(models[i].name, name) == 0) return &models[i];
  }
  return 0;
}
