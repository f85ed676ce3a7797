#include "usb_adapter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tirvo {

namespace {

namespace fs = std::filesystem;

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool ReadNumber(const fs::path& path, int base, unsigned& value) {
  const std::string text = ReadLine(path);
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, base);
  if (*end != '\0' || v > 0xffffffUL) return false;
  value = static_cast<unsigned>(v);
  return true;
}

}  // namespace

std::optional<UsbAdapter> FindUsbAdapter(const SystemRoots& roots, const std::string& device) {
  std::error_code error;
  // Paths under /dev are looked up in the roots' /dev (a scratch tree in tests).
  std::string path = device;
  if (path.rfind("/dev/", 0) == 0) path = roots.dev + path.substr(4);
  const fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  UsbAdapter a;
  a.tty = resolved.filename().string();
  const fs::path port = fs::canonical(fs::path(roots.sys) / "class/tty" / a.tty / "device", error);
  if (error) return std::nullopt;
  const fs::path interface = port.parent_path(), usb = interface.parent_path();
  unsigned number = 0, bus = 0, address = 0;
  if (!ReadNumber(interface / "bInterfaceNumber", 16, number) || !ReadNumber(usb / "busnum", 10, bus) ||
      !ReadNumber(usb / "devnum", 10, address) || !ReadNumber(usb / "idVendor", 16, a.vendor) ||
      !ReadNumber(usb / "idProduct", 16, a.product) || !ReadNumber(usb / "bcdDevice", 16, a.release)) {
    return std::nullopt;
  }
  a.interface = static_cast<int>(number);
  a.bus = static_cast<int>(bus);
  a.address = static_cast<int>(address);
  a.productName = ReadLine(usb / "product");
  char node[32];
  std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", a.bus, a.address);
  a.node = roots.dev + node;
  return a;
}

std::string FtdiBitbangRefusal(const UsbAdapter& a, bool* noDtrPin) {
  *noDtrPin = false;
  // The chip is told apart by bcdDevice: 2.00 FT232AM, 4.00 FT232BM, 5.00
  // FT2232C/D, 6.00 FT232R, 7.00 FT2232H, 8.00 FT4232H, 9.00 FT232H, 10.00
  // the FT-X series. The FT-X chips share one bcdDevice; of them only the
  // FT231X brings out DTR (D4), the FT230X and FT234XD have no such pin.
  if (a.vendor != kFtdiVendor) return "it is not an FTDI chip";
  if (a.release < 0x0400) return "its chip (an FT232AM or older) has no bit-bang mode";
  if (a.release >= 0x1000 && a.release < 0x1100) {
    if (a.productName.find("231X") != std::string::npos) return {};
    *noDtrPin = a.productName.find("230X") != std::string::npos || a.productName.find("234X") != std::string::npos;
    return "its chip (" + (a.productName.empty() ? std::string("an FT-X") : a.productName) +
           ") has no DTR pin, or does not say that it has one (only the FT231X of the FT-X series has), so it "
           "cannot carry the strobe";
  }
  return {};
}

}  // namespace tirvo
