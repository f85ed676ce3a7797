// A port's value: DEVICE[,OPTION...], the same in TIRVO_COMn and in the port
// map files.
//
//   DEVICE              an absolute device path, "virtual", or
//                       rfc2217://HOST:PORT for a port served over the network
//                       (RFC 2217, as ser2net serves it); an IPv6 address
//                       goes in brackets: rfc2217://[fd00::7]:2217;
//                       rfc2217s://HOST:PORT for the same inside TLS, with
//   ca=PATH             the CA the server's certificate must chain to (PEM,
//                       an absolute path), needed with rfc2217s://
//   cert=PATH,key=PATH  our certificate and its key (PEM, absolute paths),
//                       for a server that checks its clients; both or none
//   name=NAME           the name the server's certificate must carry, where
//                       HOST is not it (an address, a tunnel); or GPIO
//                       lines: a GPIO chip's node (/dev/gpiochipN) or "gpio"
//                       (the chip that carries the named lines), with
//   rts=LINE,txd=LINE,dtr=LINE
//                       the three lines, each its offset on the chip or its
//                       name (with "gpio": its name); all three are needed
//   invert=LINES        "all", or rts, txd and dtr joined by "+": the line is
//                       driven to the opposite electrical state at every level
//   pause-scale=F       every pause lasts F times as long, 1 <= F <= 1000
//   trace=PATH          every change of RTS, TXD and DTR is written to PATH (an
//                       absolute path) as a Value Change Dump
//   crystal=HZ          the virtual chip only: the crystal of the board it
//                       models, 5000000 to 27000000 Hz (fractions allowed);
//                       20000000 unless given
//   bitbang             an FTDI adapter's device only: the lines are driven in
//                       the chip's bit-bang mode through libftdi1, a word as one
//                       USB transfer timed by the chip
//
// A device path with rts=, txd= and dtr= is a GPIO chip; /dev/gpiochipN
// always is.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace tirvo {

enum class Line { Rts, Txd, Dtr };

struct PortSettings {
  enum Kind { Device, Virtual, Remote, Gpio } kind = Device;
  std::string device;                       // Device, Gpio: the path to open (Gpio: or "gpio"); Remote: the URL
  std::string host, service;                // Remote: the server's host and TCP port
  bool tls = false;                         // Remote: rfc2217s://, inside TLS
  std::string ca, cert, key, name;          // Remote with TLS: files (absolute paths) and the server's name
  std::array<bool, 3> invert{};             // by Line
  double pauseScale = 1.0;
  std::string trace;                        // a VCD file to write, or empty
  bool bitbang = false;                     // Device: FTDI bit-bang mode
  double crystalHz = 20000000.0;            // Virtual: the modelled board's crystal
  bool crystalGiven = false;
  std::array<std::string, 3> gpioLines;     // Gpio, by Line: an offset (digits) or a name

  bool Inverted(Line line) const { return invert[static_cast<std::size_t>(line)]; }
  // Gpio: the chip is the one that carries the named lines.
  bool GpioByName() const { return kind == Gpio && device == "gpio"; }
};

// Either the port's settings, or the bad part of the value (for the message).
using ParsedSettings = std::variant<PortSettings, std::string>;

ParsedSettings ParsePortValue(std::string_view value);

// A GPIO line given by its offset (digits only): true and the offset.
bool GpioOffset(std::string_view line, unsigned* offset);

// The text without the blanks (spaces, tabs, carriage returns) around it.
std::string_view TrimBlanks(std::string_view text);

// How this system names serial devices (places_posix.cpp, places_win32.cpp).
// The device a value names, as it is opened ("/dev/ttyUSB0"; on Windows
// "\\.\COM3" for COM3 or \\.\COM3), or empty when it names none.
std::string DevicePath(std::string_view device);
// A device to show as an example ("/dev/ttyUSB0").
const char* DeviceExample();
// What a value that names no device should name instead.
const char* NotADeviceHint();
// Whether a file's path is absolute ("/home/u/t.vcd"; on Windows
// "C:\\t.vcd" or "\\\\server\\share\\t.vcd"), and how one starts ("/home/...").
bool IsAbsolutePath(std::string_view path);
const char* AbsolutePathExample();

}  // namespace tirvo
