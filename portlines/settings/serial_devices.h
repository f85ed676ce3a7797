// The serial devices present, as sysfs shows them. Nothing is opened: an
// open raises DTR and RTS.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tirvo {

// Where the system's trees are; tests give fake ones.
struct SystemRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
};

struct SerialDevice {
  std::string name;    // "ttyUSB0"
  std::string path;    // "/dev/ttyUSB0"
  std::string byId;    // "/dev/serial/by-id/usb-FTDI_...", or empty
  std::string driver;  // "ftdi_sio", "serial8250", ...
  dev_t number = 0;    // from sysfs "dev"
  // USB adapters only:
  std::string vendorId, productId, manufacturer, product, serial;
};

// Every tty with a device behind it in /sys/class/tty, leaving out the legacy
// ports with no UART (type 0). Sorted by name.
std::vector<SerialDevice> ListSerialDevices(const SystemRoots& roots);

// What to tell a user whose port could not be used: the devices present and
// the command that maps the port to one of them.
std::string DevicesAdvice(const std::vector<SerialDevice>& devices, const std::vector<dev_t>& consoles,
                          const std::string& port);

}  // namespace tirvo
