// The USB device behind a tty, as sysfs shows it: /sys/class/tty/ttyUSBn/device
// is the usb-serial port, its parent the USB interface, and the interface's
// parent the USB device. Nothing is opened.
#pragma once

#include <optional>
#include <string>

#include "serial_devices.h"

namespace tirvo {

struct UsbAdapter {
  std::string tty;         // "ttyUSB0"
  int bus = 0, address = 0;  // busnum, devnum
  unsigned vendor = 0, product = 0, release = 0;  // idVendor, idProduct, bcdDevice
  int interface = 0;       // bInterfaceNumber of the tty's interface
  std::string productName;   // the device's product string, or empty
  std::string node;        // DEV/bus/usb/BBB/DDD
};

// The adapter behind `device` (a path under /dev, symbolic links followed),
// or nothing for a device that is not on USB or not there.
std::optional<UsbAdapter> FindUsbAdapter(const SystemRoots& roots, const std::string& device);

// FTDI chips in bit-bang mode carry TXD, RTS and DTR on D0, D2 and D4. Empty
// when this chip can drive the three lines so, or why it cannot; *noDtrPin
// says that the chip has no DTR pin at all, so no path can drive the strobe.
std::string FtdiBitbangRefusal(const UsbAdapter& adapter, bool* noDtrPin);

constexpr unsigned kFtdiVendor = 0x0403;

}  // namespace tirvo
