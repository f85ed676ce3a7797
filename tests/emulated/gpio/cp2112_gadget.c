/* Presents a Silicon Labs CP2112 (USB HID to SMBus bridge with eight GPIO
 * pins) on the emulated machine's USB gadget stack through FunctionFS, so
 * that the kernel's usbhid and hid-cp2112 bind to it on the host side and
 * register a gpiochip of 8 lines. The HID feature reports hid-cp2112 uses
 * are answered as Silicon Labs' interface notes for the CP2112 (AN495)
 * describe them:
 *
 *   0x02 GPIO configuration  direction (1 = output), push-pull (1) or
 *                            open-drain (0), special functions, clock divider
 *   0x03 GPIO get            the pins
 *   0x04 GPIO set            latch value and mask: the latch bits in the mask
 *                            take the value's bits
 *   0x05 version             part number 0x0C, device version
 *   0x06 SMBus configuration read and written back by the driver's probe
 *   0x20 lock byte           1 bits: the field is not yet programmed
 *
 * From reset every pin is an open-drain output with its latch at 1, so it
 * floats high; a pin reads its latch when it is an output, high when it is
 * an input. FunctionFS holds a host-to-device request's data until this
 * program reads it, so no request is lost however close they come.
 *
 *   cp2112_gadget FFS_DIR LOG
 *
 * Log lines (times in ns, CLOCK_MONOTONIC):
 *   T R GET|SET ID LENGTH HEX   a feature report, with its report ID first
 *   T P PINS                    the pins after a request that moved them, as
 *                               a hex byte, bit n = GPIO.n, 1 = high
 *   T M TEXT                    a mark: SIGUSR1 (a program start), enable,
 *                               disable
 *   T S TYPE REQUEST VALUE      a request that is stalled (not a CP2112's)
 */
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "emulated_machine.h"
#include "device_record.h"

/* ---- the chip ---------------------------------------------------------- */
static uint8_t direction = 0x00, push_pull = 0x00, special = 0x00, clock_divider = 0;
static uint8_t latch = 0xff;
static uint8_t smbus_config[14] = {0x06, 0x00, 0x01, 0x86, 0xa0, /* 100 kHz */ 0x02, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

static uint8_t pins(void) { return (uint8_t)((direction & latch) | (uint8_t)~direction); }

/* The vendor-defined reports the chip declares: feature reports for the
 * configuration and the GPIO pins, input and output reports for SMBus data. */
static const uint8_t report_descriptor[] = {
    0x06, 0x00, 0xff,       /* Usage Page (vendor 0xFF00) */
    0x09, 0x01,             /* Usage (1) */
    0xa1, 0x01,             /* Collection (Application) */
    0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, /* bytes, 0 to 255 */
#define FEATURE(id, n) 0x85, id, 0x95, n, 0x09, 0x01, 0xb1, 0x02
#define INPUT(id, n) 0x85, id, 0x95, n, 0x09, 0x01, 0x81, 0x02
#define OUTPUT(id, n) 0x85, id, 0x95, n, 0x09, 0x01, 0x91, 0x02
    FEATURE(0x02, 4), FEATURE(0x03, 1), FEATURE(0x04, 2), FEATURE(0x05, 2), FEATURE(0x06, 13),
    OUTPUT(0x10, 3), OUTPUT(0x11, 20), OUTPUT(0x12, 2), INPUT(0x13, 63), OUTPUT(0x14, 63),
    OUTPUT(0x15, 1), INPUT(0x16, 6), OUTPUT(0x17, 1),
    FEATURE(0x20, 1), FEATURE(0x21, 9), FEATURE(0x22, 62), FEATURE(0x23, 62), FEATURE(0x24, 62),
    0xc0,                   /* End Collection */
};

/* ---- FunctionFS descriptors (little-endian, as the emulated x86-64) ------ */
struct hid_class_descriptor {
  uint8_t bLength, bDescriptorType;
  uint16_t bcdHID;
  uint8_t bCountryCode, bNumDescriptors, bReportType;
  uint16_t wReportLength;
} __attribute__((packed));

struct interface_descriptors {
  struct usb_interface_descriptor intf;
  struct hid_class_descriptor hid;
  struct usb_endpoint_descriptor_no_audio in, out;
} __attribute__((packed));

static const struct {
  struct usb_functionfs_descs_head_v2 head;
  uint32_t fs_count, hs_count;
  struct interface_descriptors fs, hs;
} __attribute__((packed)) descriptors = {
    .head = {.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2,
             .length = sizeof descriptors,
             .flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC},
    .fs_count = 4,
    .hs_count = 4,
#define INTERFACE(interval)                                                                          \
  {.intf = {.bLength = sizeof(struct usb_interface_descriptor), .bDescriptorType = USB_DT_INTERFACE,  \
            .bNumEndpoints = 2, .bInterfaceClass = USB_CLASS_HID},                                   \
   .hid = {.bLength = sizeof(struct hid_class_descriptor), .bDescriptorType = 0x21,                  \
           .bcdHID = 0x0101, .bNumDescriptors = 1, .bReportType = 0x22,                     \
           .wReportLength = sizeof report_descriptor},                                      \
   .in = {.bLength = USB_DT_ENDPOINT_SIZE, .bDescriptorType = USB_DT_ENDPOINT,                       \
          .bEndpointAddress = 1 | USB_DIR_IN, .bmAttributes = USB_ENDPOINT_XFER_INT,                 \
          .wMaxPacketSize = 64, .bInterval = interval},                                     \
   .out = {.bLength = USB_DT_ENDPOINT_SIZE, .bDescriptorType = USB_DT_ENDPOINT,                      \
           .bEndpointAddress = 2 | USB_DIR_OUT, .bmAttributes = USB_ENDPOINT_XFER_INT,               \
           .wMaxPacketSize = 64, .bInterval = interval}}
    .fs = INTERFACE(1),
    .hs = INTERFACE(4),
};

static const struct usb_functionfs_strings_head strings = {
    .magic = FUNCTIONFS_STRINGS_MAGIC, .length = sizeof strings};

/* ---- control requests ---------------------------------------------------- */
static int ep0 = -1;

static void log_report(const char *dir, const uint8_t *data, int length) {
  char line[512];
  int n = snprintf(line, sizeof line, "%lld R %s %02x %d ", now_ns(), dir, length > 0 ? data[0] : 0, length);
  for (int i = 0; i < length && n < (int)sizeof line - 4; ++i) {
    n += snprintf(line + n, sizeof line - (size_t)n, "%02x", data[i]);
  }
  line[n++] = '\n';
  log_line(line, n);
}

static void stall(const struct usb_ctrlrequest *r) {
  char line[96];
  log_line(line, snprintf(line, sizeof line, "%lld S %02x %02x %04x\n", now_ns(), r->bRequestType, r->bRequest,
                          le16toh(r->wValue)));
  /* The wrong direction stalls the request. */
  if (r->bRequestType & USB_DIR_IN) {
    if (read(ep0, NULL, 0) < 0 && errno != EL2HLT) perror("stall");
  } else if (write(ep0, NULL, 0) < 0 && errno != EL2HLT) {
    perror("stall");
  }
}

static void reply(const struct usb_ctrlrequest *r, const uint8_t *data, int length) {
  const int asked = le16toh(r->wLength);
  if (length > asked) length = asked;
  if (write(ep0, data, (size_t)length) != length) perror("reply");
}

static void get_report(const struct usb_ctrlrequest *r) {
  const int id = le16toh(r->wValue) & 0xff;
  uint8_t data[64] = {(uint8_t)id};
  int length;
  switch (id) {
    case 0x02: data[1] = direction, data[2] = push_pull, data[3] = special, data[4] = clock_divider, length = 5; break;
    case 0x03: data[1] = pins(), length = 2; break;
    case 0x05: data[1] = 0x0c, data[2] = 0x02, length = 3; break;
    case 0x06: memcpy(data, smbus_config, sizeof smbus_config), length = sizeof smbus_config; break;
    case 0x20: data[1] = 0xff, length = 2; break;
    default: stall(r); return;
  }
  log_report("GET", data, length);
  reply(r, data, length);
}

static void set_report(const struct usb_ctrlrequest *r) {
  uint8_t data[64] = {0};
  const int asked = le16toh(r->wLength) < (int)sizeof data ? le16toh(r->wLength) : (int)sizeof data;
  const int length = (int)read(ep0, data, (size_t)asked);
  if (length < 0) {
    perror("set report");
    return;
  }
  log_report("SET", data, length);
  const uint8_t before = pins();
  switch (data[0]) {
    case 0x02:
      if (length >= 5) direction = data[1], push_pull = data[2], special = data[3], clock_divider = data[4];
      break;
    case 0x04:
      if (length >= 3) latch = (uint8_t)((latch & ~data[2]) | (data[1] & data[2]));
      break;
    case 0x06:
      if (length == sizeof smbus_config) memcpy(smbus_config, data, sizeof smbus_config);
      break;
    default: break;
  }
  if (pins() != before) {
    char line[64];
    log_line(line, snprintf(line, sizeof line, "%lld P %02x\n", now_ns(), pins()));
  }
}

static void setup(const struct usb_ctrlrequest *r) {
  const int type = r->bRequestType, request = r->bRequest, value = le16toh(r->wValue);
  if (type == (USB_DIR_IN | USB_RECIP_INTERFACE) && request == USB_REQ_GET_DESCRIPTOR && value >> 8 == 0x22) {
    reply(r, report_descriptor, sizeof report_descriptor);
  } else if (type == (USB_DIR_IN | USB_RECIP_INTERFACE) && request == USB_REQ_GET_DESCRIPTOR && value >> 8 == 0x21) {
    reply(r, (const uint8_t *)&descriptors.fs.hid, sizeof descriptors.fs.hid);
  } else if (type == (USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && request == 0x01 && value >> 8 == 3) {
    get_report(r);  /* GET_REPORT, feature */
  } else if (type == (USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && request == 0x09 && value >> 8 == 3) {
    set_report(r);  /* SET_REPORT, feature */
  } else if (type == (USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && request == 0x0a) {
    if (read(ep0, NULL, 0) < 0) perror("set idle");  /* SET_IDLE: taken */
  } else {
    stall(r);
  }
}

int main(int argc, char **argv) {
  if (!InTheEmulatedMachine("tirvo_wire_guest")) {
    fprintf(stderr, "cp2112_gadget runs only inside the GPIO test's emulated machine\n");
    return 2;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: cp2112_gadget FFS_DIR LOG\n");
    return 2;
  }
  log_fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    perror(argv[2]);
    return 1;
  }
  struct sigaction usr1 = {.sa_handler = on_usr1};
  sigaction(SIGUSR1, &usr1, NULL);
  char path[256];
  snprintf(path, sizeof path, "%s/ep0", argv[1]);
  ep0 = open(path, O_RDWR | O_CLOEXEC);
  if (ep0 < 0 || write(ep0, &descriptors, sizeof descriptors) != (ssize_t)sizeof descriptors ||
      write(ep0, &strings, sizeof strings) != (ssize_t)sizeof strings) {
    perror("FunctionFS descriptors");
    return 1;
  }
  mark("ready");
  for (;;) {
    struct usb_functionfs_event events[4];
    const ssize_t n = read(ep0, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR || errno == EIDRM) continue;
      perror("ep0");
      return 1;
    }
    for (int i = 0; i < (int)(n / (ssize_t)sizeof events[0]); ++i) {
      switch (events[i].type) {
        case FUNCTIONFS_SETUP: setup(&events[i].u.setup); break;
        case FUNCTIONFS_ENABLE: mark("enable"); break;
        case FUNCTIONFS_DISABLE: mark("disable"); break;
        default: break;
      }
    }
  }
}
