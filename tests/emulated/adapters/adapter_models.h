/* The USB serial adapters that users buy, as the kernel's drivers see them:
 * each model answers the control requests its driver makes, from probe to
 * close, and keeps the state of the pins the chip is wired to.
 *
 * Levels are the program's: 1 is asserted (RTS on, DTR on, TXD at space,
 * the break condition). */
#ifndef ADAPTER_MODELS_H
#define ADAPTER_MODELS_H

#include <stdint.h>

struct pins {
  int rts, dtr;
  int brk;      /* the break condition: TXD held at space */
  int flow;     /* some flow control the chip applies by itself */
  double baud;  /* what the UART sends data at */
  int bits;     /* data bits per character, for the transmitter */
  /* FT232R bit-bang: the mode (0 UART), the pins that are outputs, the
   * bit-bang data register, and the pin states clocked out per second. */
  int bitmode;
  uint8_t bitmask, latch;
  double bitbang_hz;
};

/* What the model did with one control request. */
enum answer { ANSWER_ACK, ANSWER_DATA, ANSWER_STALL };

struct request {
  uint8_t type, request;
  uint16_t value, index, length;
  const uint8_t *out; /* the data stage of an OUT request */
};

struct model {
  const char *name;
  uint16_t vid, pid, bcd_device;
  uint8_t interface_class;
  /* Endpoints: address, attributes (2 bulk, 3 interrupt), max packet. */
  struct { uint8_t address, attributes; uint16_t size; } endpoints[3];
  int endpoint_count;
  /* Answers one request; fills `in` (at most 64 bytes) for an IN request
   * and returns its length through *in_length. `kind` names what the
   * request is for: modem, break, flow, baud, line, status, setup. */
  enum answer (*handle)(struct pins *pins, const struct request *r, uint8_t *in, int *in_length,
                        const char **kind);
  void (*reset)(struct pins *pins);
  /* Chips with a bit-bang mode: the program's levels of RTS, TXD and DTR as
   * the pins show them (1 = asserted: the pin low), from the UART or from
   * the bit-bang register; NULL for the others. */
  void (*levels)(const struct pins *pins, int *rts, int *txd, int *dtr);
};

/* By name: ch340, ch340-nobreak, cp2102, pl2303ta, ft232r. */
const struct model *find_model(const char *name);

#endif
