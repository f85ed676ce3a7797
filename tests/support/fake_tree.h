// A scratch copy of the parts of /sys, /dev and /proc that describe serial
// devices: a console on a 16550 (ttyS0), a legacy port with no UART (ttyS1),
// an FTDI FT232R adapter with a stable name (ttyUSB0, USB bus 1 device 3)
// that another process holds open, and a virtual terminal (tty0). Removed
// with the object.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class FakeTree {
 public:
  FakeTree() {
    // The name joins the process id with a per-process counter, so two trees built in one process,
    // or by two test processes at once, never share a folder.
    root_ = std::filesystem::temp_directory_path() /
            ("tirvo-tree-" + std::to_string(getpid()) + "-" + std::to_string(count_++));
    namespace fs = std::filesystem;
    const fs::path sys = root_ / "sys";
    Tty("ttyS0", "4:64", "4", "devices/pnp0/00:04", "bus/pnp/drivers/serial");
    Tty("ttyS1", "4:65", "0", "devices/platform/serial8250", "bus/platform/drivers/serial8250");
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // The tty's device is the interface's own ttyUSB0 folder, three levels below the USB device
    // folder that the attributes below are written into.
    Tty("ttyUSB0", "188:0", "", usb + "/1-2:1.0/ttyUSB0", "bus/usb-serial/drivers/ftdi_sio");
    Write(sys / usb / "idVendor", "0403");
    Write(sys / usb / "idProduct", "6001");
    Write(sys / usb / "manufacturer", "FTDI");
    Write(sys / usb / "product", "FT232R USB UART");
    Write(sys / usb / "serial", "A10KXYZ");
    // This must come after Tty, because the interface folder it marks with bInterfaceNumber exists
    // only once Tty has created the device path beneath the USB device.
    UsbNumbers(sys / usb, 1, 3, "0600");
    fs::create_directories(sys / "class/tty/tty0");
    Write(sys / "class/tty/tty0/dev", "4:0");

    const fs::path dev = root_ / "dev";
    fs::create_directories(dev / "serial/by-id");
    // The relative target climbs from dev/serial/by-id back to dev, so the link resolves to the
    // tree's own ttyUSB0 and not to the host's.
    fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0");
    // Empty regular files stand in for the device nodes; no node is made for ttyS1 or tty0.
    Write(dev / "ttyS0", "");
    Write(dev / "ttyUSB0", "");

    const fs::path proc = root_ / "proc";
    Write(proc / "consoles", "tty0                 -WU (E  p  )    4:1\nttyS0                -W- (E  p a)    4:64\n");
    fs::create_directories(proc / "4242/fd");
    // An absolute target, as /proc shows a held descriptor; here it points to the real
    // /dev/ttyUSB0 and is only read as a link, not followed.
    fs::create_symlink("/dev/ttyUSB0", proc / "4242/fd/5");
    fs::create_symlink("/dev/null", proc / "4242/fd/0");
  }
  ~FakeTree() { std::filesystem::remove_all(root_); }
  FakeTree(const FakeTree&) = delete;
  FakeTree& operator=(const FakeTree&) = delete;

  std::string sys() const { return (root_ / "sys").string(); }
  std::string dev() const { return (root_ / "dev").string(); }
  std::string proc() const { return (root_ / "proc").string(); }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // One more USB adapter, ttyUSB<n>, bound to the given usb-serial driver.
  void AddAdapter(int n, const std::string& driver, const std::string& vendor, const std::string& product) {
    const std::string name = "ttyUSB" + std::to_string(n);
    // Adapter n sits on hub port n+3 and gets device address n+4, so n = 1 gives 1-4, interface
    // 1-4:1.0 and address 5, clear of ttyUSB0's 1-2 and address 3.
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(n + 3);
    Tty(name, "188:" + std::to_string(n), "", usb + "/1-" + std::to_string(n + 3) + ":1.0/" + name,
        "bus/usb-serial/drivers/" + driver);
    Write(root_ / "sys" / usb / "idVendor", vendor);
    Write(root_ / "sys" / usb / "idProduct", product);
    UsbNumbers(root_ / "sys" / usb, 1, n + 4, "0100");
    Write(root_ / "dev" / name, "");
    std::filesystem::permissions(root_ / "dev" / name, std::filesystem::perms(0666));  // no access mark
  }

  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // Non-empty text gets a trailing newline, as sysfs attributes end with one; empty text leaves
    // a zero-length file.
    std::ofstream(path) << text << (text.empty() ? "" : "\n");
  }

 private:
  // What sysfs says of a USB device and of its interface 0.
  void UsbNumbers(const std::filesystem::path& usb, int bus, int address, const std::string& release) {
    Write(usb / "busnum", std::to_string(bus));
    Write(usb / "devnum", std::to_string(address));
    Write(usb / "bcdDevice", release);
    // Only folders directly under the USB device are taken as interfaces; the attribute files
    // written above are skipped.
    for (const auto& entry : std::filesystem::directory_iterator(usb)) {
      if (entry.is_directory()) Write(entry.path() / "bInterfaceNumber", "00");
    }
  }

  void Tty(const std::string& name, const std::string& number, const std::string& type,
           const std::string& device, const std::string& driver) {
    namespace fs = std::filesystem;
    const fs::path sys = root_ / "sys";
    const fs::path tty = sys / "class/tty" / name;
    fs::create_directories(tty);
    fs::create_directories(sys / device);
    fs::create_directories(sys / driver);
    Write(tty / "dev", number);
    if (!type.empty()) Write(tty / "type", type);
    // Both links are absolute paths inside the tree, so following them stays within the scratch
    // copy.
    fs::create_symlink(sys / device, tty / "device");
    fs::create_symlink(sys / driver, sys / device / "driver");
  }

  std::filesystem::path root_;
  static inline int count_ = 0;
};
