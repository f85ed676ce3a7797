/*
 * Gathers the serial ports from sysfs without opening any, and turns the list into advice for a
 * port that could not be used. ListSerialDevices walks class/tty under roots.sys, keeps the ttys
 * that have a device behind them and a UART, and reads their device number and driver. It adds the
 * USB strings from the nearest ancestor with an idVendor, then matches the serial/by-id links and
 * sorts by name. DevicesAdvice reads that list with the consoles' device numbers.
 */
#include "serial_devices.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "consoles.h"

namespace tirvo {

namespace fs = std::filesystem;

namespace {

// The first line of the file, or empty when it cannot be opened or is empty.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB device above a tty: the first parent folder with an idVendor.
fs::path UsbDeviceOf(const fs::path& device, const fs::path& sysRoot) {
  std::error_code error;
  fs::path dir = fs::canonical(device, error);
  if (error) return {};
  const fs::path stop = fs::canonical(sysRoot, error);
  // Climbs at most six levels from the tty's real sysfs place, stopping at "/" or at the sysfs
  // root itself.
  for (int depth = 0; depth < 6 && dir.has_relative_path() && dir != stop; ++depth) {
    if (fs::exists(dir / "idVendor", error)) return dir;
    dir = dir.parent_path();
  }
  return {};
}

}  // namespace

std::vector<SerialDevice> ListSerialDevices(const SystemRoots& roots) {
  std::vector<SerialDevice> devices;
  std::error_code error;
  const fs::path classDir = fs::path(roots.sys) / "class/tty";
  for (const fs::directory_entry& entry : fs::directory_iterator(classDir, error)) {
    const fs::path tty = entry.path();
    if (!fs::exists(tty / "device", error)) continue;           // virtual terminals, ptys
    const std::string type = ReadLine(tty / "type");
    if (type == "0") continue;                                   // a legacy port with no UART
    SerialDevice d;
    d.name = tty.filename().string();
    d.path = "/dev/" + d.name;
    // A failed read_symlink gives an empty path, so driver is left empty.
    d.driver = fs::read_symlink(tty / "device/driver", error).filename().string();
    unsigned major = 0, minor = 0;
    // "dev" holds "major:minor", such as "188:0"; number stays 0 when it does not parse.
    if (std::sscanf(ReadLine(tty / "dev").c_str(), "%u:%u", &major, &minor) == 2) d.number = makedev(major, minor);
    const fs::path usb = UsbDeviceOf(tty / "device", roots.sys);
    if (!usb.empty()) {
      d.vendorId = ReadLine(usb / "idVendor");
      d.productId = ReadLine(usb / "idProduct");
      d.manufacturer = ReadLine(usb / "manufacturer");
      d.product = ReadLine(usb / "product");
      d.serial = ReadLine(usb / "serial");
    }
    devices.push_back(std::move(d));
  }
  // Stable names: /dev/serial/by-id links to ../../ttyUSB0 and the like.
  for (const fs::directory_entry& link : fs::directory_iterator(fs::path(roots.dev) / "serial/by-id", error)) {
    const std::string target = fs::read_symlink(link.path(), error).filename().string();
    for (SerialDevice& d : devices) {
      // The first link met for a tty is kept; a later link to the same tty is passed over.
      if (d.name == target && d.byId.empty()) d.byId = "/dev/serial/by-id/" + link.path().filename().string();
    }
  }
  // Names compare as text, so ttyS10 sorts before ttyS2.
  std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) { return a.name < b.name; });
  return devices;
}

std::string DevicesAdvice(const std::vector<SerialDevice>& devices, const std::vector<dev_t>& consoles,
                          const std::string& port) {
  const SerialDevice* pick = nullptr;
  std::string list;
  // With ttyS0 the console, ttyS1, then an adapter ttyUSB0: ttyS1 is picked first and ttyUSB0
  // replaces it for its vendor id; a later adapter never replaces an earlier one.
  for (const SerialDevice& d : devices) {
    const bool console = IsConsole(d.number, consoles);
    list += (list.empty() ? "" : ", ") + d.path;
    if (!d.product.empty()) list += " (" + d.product + ")";
    if (console) list += " (the console)";
    // Prefer an adapter, then any port that is not the console.
    if (!console && (!pick || (pick->vendorId.empty() && !d.vendorId.empty()))) pick = &d;
  }
  if (devices.empty()) {
    return "No serial device is present. To try the program without hardware: tirvo-ports map " + port + " virtual";
  }
  std::string advice = "Serial devices present: " + list + ".";
  if (pick) {
    // The by-id link is suggested where there is one, as the command to run.
    advice += " To use " + pick->path + ": tirvo-ports map " + port + " " + (pick->byId.empty() ? pick->path : pick->byId);
  }
  return advice;
}

}  // namespace tirvo
