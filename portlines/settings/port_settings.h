// A port's value: DEVICE[,OPTION...], the same in TIRVO_COMn and in the port
// map files.
//
//   DEVICE              an absolute device path, "virtual", or
//                       rfc2217://HOST:PORT for a port served over the network
//                       (RFC 2217, as ser2net serves it); an IPv6 address
//                       goes in brackets: rfc2217://[fd00::7]:2217
//   invert=LINES        "all", or rts, txd and dtr joined by "+": the line is
//                       driven to the opposite electrical state at every level
//   pause-scale=F       every pause lasts F times as long, 1 <= F <= 1000
//   trace=PATH          every change of RTS, TXD and DTR is written to PATH (an
//                       absolute path) as a Value Change Dump
//   bitbang             an FTDI adapter's device only: the lines are driven in
//                       the chip's bit-bang mode through libftdi1, a word as one
//                       USB transfer timed by the chip
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace tirvo {

enum class Line { Rts, Txd, Dtr };

struct PortSettings {
  enum Kind { Device, Virtual, Remote } kind = Device;
  std::string device;                       // Device: the path to open; Remote: the URL
  std::string host, service;                // Remote: the server's host and TCP port
  std::array<bool, 3> invert{};             // by Line
  double pauseScale = 1.0;
  std::string trace;                        // a VCD file to write, or empty
  bool bitbang = false;                     // Device: FTDI bit-bang mode

  bool Inverted(Line line) const { return invert[static_cast<std::size_t>(line)]; }
};

// Either the port's settings, or the bad part of the value (for the message).
using ParsedSettings = std::variant<PortSettings, std::string>;

ParsedSettings ParsePortValue(std::string_view value);

// The text without the blanks (spaces, tabs, carriage returns) around it.
std::string_view TrimBlanks(std::string_view text);

}  // namespace tirvo
