// The FTDI bit-bang port through the library, on a fake of the USB side that
// records every request and bulk transfer: what a start, a word and the exit
// send to the chip, the pin bytes decoded back into the word and its pauses,
// and the tty path taken, and said, where bit-bang cannot be used.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_system.h"
#include "fake_tree.h"
#include "ftdi_bitbang_port.h"
#include "line_decoder.h"
#include "port_lines.h"
#include "send_word.h"

namespace {

using tirvo::Line;

// What the chip was asked, in order: "open", "baud 625", "bitmode 15 01",
// "modem dtr 1 rts 1", "break 0", "write" (the bytes in `writes`), "close".
struct UsbLog {
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> writes;
  std::map<std::string, int> failures;  // by the call's first word
};

class FakeUsb final : public tirvo::FtdiUsb {
 public:
  explicit FakeUsb(UsbLog& log) : log_(log) {}
  int Open(const tirvo::UsbAdapter& a) override {
    return Call("open " + a.node + " if" + std::to_string(a.interface));
  }
  int SetBaudRate(int baud) override { return Call("baud " + std::to_string(baud)); }
  int SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    char text[32];
    std::snprintf(text, sizeof text, "bitmode %02x %02x", mask, mode);
    return Call(text);
  }
  int SetModemLines(bool dtr, bool rts) override {
    return Call("modem dtr " + std::to_string(dtr) + " rts " + std::to_string(rts));
  }
  int SetBreak(bool on) override { return Call("break " + std::to_string(on)); }
  int Write(const std::uint8_t* data, std::size_t size, int) override {
    const int error = Call("write");
    if (error == 0) log_.writes.emplace_back(data, data + size);
    return error;
  }
  void Close() override { Call("close"); }

 private:
  int Call(const std::string& call) {
    log_.calls.push_back(call);
    const auto it = log_.failures.find(call.substr(0, call.find(' ')));
    return it == log_.failures.end() ? 0 : it->second;
  }
  UsbLog& log_;
};

// The library on a scratch /sys and /dev with an FT232R, the fake USB side
// and the serial port's fake system calls.
struct Rig {
  std::unique_ptr<tirvo::PortLines> Make(const std::string& value) {
    tirvo::PortLinesEnvironment e;
    e.env = [value](const char* name) -> const char* {
      return std::string(name) == "TIRVO_COM1" ? value.c_str() : nullptr;
    };
    e.system = &system;
    e.pause = [this](double ms) { pauses.push_back(ms); };
    e.prepareTiming = [] {};
    e.nowNs = [this] { return system.now; };
    e.out = &out;
    e.roots = {tree.sys(), tree.dev(), tree.proc()};
    e.ftdiUsb = [this] { return std::make_unique<FakeUsb>(usb); };
    keep_ = value;
    return std::make_unique<tirvo::PortLines>(e);
  }

  FakeTree tree;
  FakeSystem system;
  UsbLog usb;
  std::vector<double> pauses;
  std::ostringstream out;
  std::string keep_;
};

// The program's levels of a pin byte: low is asserted, unless inverted.
struct Levels {
  bool rts, txd, dtr;
};
Levels Decode(std::uint8_t pins, bool inverted) {
  const auto level = [&](std::uint8_t pin) { return ((pins & pin) == 0) != inverted; };
  return {level(0x04), level(0x01), level(0x10)};
}

TEST(FtdiBitbang, AStartMovesNoPinAndAWordIsOneTransferTimedByTheChip) {
  struct Case {
    const char* options;
    bool inverted;
    double scale;
    const char* firstMask;  // the pins that idle low, made outputs first
    std::uint8_t idle;
    const char* modem;      // the UART's registers set to the idle levels at exit
    const char* brk;
  };
  const Case cases[] = {
      {"", false, 1, "bitmode 14 01", 0x01, "modem dtr 1 rts 1", "break 0"},
      {",invert=all", true, 1, "bitmode 01 01", 0x14, "modem dtr 0 rts 0", "break 1"},
      {",pause-scale=2.5", false, 2.5, "bitmode 14 01", 0x01, "modem dtr 1 rts 1", "break 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Rig r;
    auto lines = r.Make(std::string("/dev/ttyUSB0,bitbang") + c.options);
    ASSERT_NE(lines->Open("COM1"), 0) << r.out.str();
    const std::vector<std::string> start = {"open " + r.tree.dev() + "/bus/usb/001/003 if0", "baud 625",
                                            c.firstMask, "write", "bitmode 15 01"};
    EXPECT_EQ(r.usb.calls, start);
    ASSERT_EQ(r.usb.writes.size(), 1u);
    EXPECT_EQ(r.usb.writes[0], std::vector<std::uint8_t>{c.idle});
    EXPECT_TRUE(r.system.requests.empty()) << "the tty is never opened";

    r.usb.calls.clear();
    r.pauses.clear();
    SendWord(*lines, 0x380603);
    EXPECT_EQ(r.usb.calls, std::vector<std::string>{"write"}) << "one transfer, no request during the word";
    EXPECT_TRUE(r.pauses.empty()) << "the pauses are the chip's";
    ASSERT_EQ(r.usb.writes.size(), 2u);
    // The chip's view: the word and its clock edges. DATA is held for at
    // least the pause before each rising clock edge, and the clock stays high
    // at least the pause (ticks of 100 us).
    ics307::LineDecoder chip;
    std::vector<ics307::Latched> latched;
    const long pauseTicks = std::lround(std::ceil(c.scale - 1e-9));
    long held = 0, high = -1;  // ticks of this state; of the clock high (-1: not yet)
    Levels last = Decode(c.idle, c.inverted);
    for (std::uint8_t pins : r.usb.writes[1]) {
      const Levels now = Decode(pins, c.inverted);
      if (now.rts && !last.rts) {
        EXPECT_GE(held, pauseTicks) << "DATA held too briefly before a clock edge";
        high = 0;
      } else if (!now.rts && last.rts && high >= 0) {
        EXPECT_GE(high, pauseTicks) << "the clock high too briefly";
      }
      held = (now.rts == last.rts && now.txd == last.txd && now.dtr == last.dtr) ? held + 1 : 1;
      if (high >= 0) ++high;
      if (const auto l = chip.Set(now.rts, now.txd, now.dtr)) latched.push_back(*l);
      last = now;
    }
    ASSERT_EQ(latched.size(), 1u);
    EXPECT_EQ(latched[0].word, 0x380603u);
    EXPECT_EQ(latched[0].edges, 24);
    EXPECT_EQ(r.usb.writes[1].back(), c.idle);

    r.usb.calls.clear();
    lines.reset();
    const std::vector<std::string> exit = {c.modem, c.brk, "bitmode 00 00", "close"};
    EXPECT_EQ(r.usb.calls, exit) << "no pin moves at exit, and no reset request";
  }
}

TEST(FtdiBitbang, WhereBitbangCannotBeUsedTheTtyPathIsTakenAndSaid) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    const char* says;
    bool opened;  // on the tty path
  };
  const std::string usbDevice = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/";
  const Case cases[] = {
      {"no access to the USB node", [](Rig& t) { t.usb.failures["open"] = EACCES; },
       "bit-bang is not used: you may not open its USB node", true},
      {"not an FTDI chip",
       [&](Rig& t) { FakeTree::Write(t.tree.path(usbDevice + "idVendor"), "1a86"); },
       "bit-bang is not used: it is not an FTDI chip", true},
      {"the adapter refuses the mode", [](Rig& t) { t.usb.failures["bitmode"] = EIO; },
       "bit-bang is not used: the adapter refused bit-bang mode", true},
      {"an FT230X, no DTR pin",
       [&](Rig& t) {
         FakeTree::Write(t.tree.path(usbDevice + "bcdDevice"), "1000");
         FakeTree::Write(t.tree.path(usbDevice + "product"), "FT230X Basic UART");
       },
       "has no DTR pin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.arrange(t);
    auto lines = t.Make("/dev/ttyUSB0,bitbang");
    EXPECT_EQ(lines->Open("COM1") != 0, c.opened) << t.out.str();
    const std::string said = t.out.str();
    EXPECT_NE(said.find("COM1 (/dev/ttyUSB0, from TIRVO_COM1): "), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
    if (c.opened) {
      EXPECT_NE(said.find("the port works on the tty path of the same device"), std::string::npos) << said;
      ASSERT_FALSE(t.system.requests.empty());
      EXPECT_EQ(t.system.requests[0].call, "open");
      // The words then go as line requests on the tty.
      t.system.requests.clear();
      SendWord(*lines, 0x380603);
      EXPECT_GT(t.system.requests.size(), 48u);
    } else {
      EXPECT_TRUE(t.system.requests.empty());
    }
  }
}

TEST(FtdiBitbang, AnAdapterThatGoesAwayIsSaidOnceAndTheTtyTakesOverAtTheNextWord) {
  Rig r;
  auto lines = r.Make("/dev/ttyUSB0,bitbang");
  ASSERT_NE(lines->Open("COM1"), 0);
  r.usb.failures["write"] = ENODEV;
  SendWord(*lines, 0x380603);
  EXPECT_TRUE(r.system.requests.empty()) << "no tty open in the middle of a word";
  SendWord(*lines, 0x380603);
  const std::string said = r.out.str();
  EXPECT_NE(said.find("the adapter stopped taking bit-bang data (No such device)"), std::string::npos) << said;
  EXPECT_NE(said.find("tty path"), std::string::npos) << said;
  ASSERT_EQ(r.system.latched.size(), 1u) << said;
  EXPECT_EQ(r.system.latched[0].word, 0x380603u);
}

// An adapter that is not there at the start: nothing goes out meanwhile,
// and the first word start that finds it takes it into bit-bang mode, the
// tty never opened.
TEST(FtdiBitbang, AnAdapterMissingAtTheStartGetsBitbangAtTheFirstWordThatFindsIt) {
  Rig r;
  std::filesystem::remove(r.tree.path("dev/ttyUSB0"));
  r.system.gone = true;
  auto lines = r.Make("/dev/ttyUSB0,bitbang");
  lines->Open("COM1");
  SendWord(*lines, 0x380603);
  EXPECT_TRUE(r.usb.calls.empty());

  FakeTree::Write(r.tree.path("dev/ttyUSB0"), "");
  r.system.gone = false;
  r.system.now += 1'000'000'000;
  const std::size_t ttyRequests = r.system.requests.size();
  SendWord(*lines, 0x391402);
  EXPECT_EQ(r.system.requests.size(), ttyRequests) << "the tty is not opened once bit-bang works";
  ASSERT_FALSE(r.usb.calls.empty());
  EXPECT_EQ(r.usb.calls.front(), "open " + r.tree.dev() + "/bus/usb/001/003 if0");
  EXPECT_EQ(r.usb.calls.back(), "write");
  ASSERT_EQ(r.usb.writes.size(), 2u);  // the idle state, then the word
  ics307::LineDecoder chip;
  std::vector<ics307::Latched> latched;
  for (std::uint8_t pins : r.usb.writes[1]) {
    const Levels now = Decode(pins, false);
    if (const auto l = chip.Set(now.rts, now.txd, now.dtr)) latched.push_back(*l);
  }
  ASSERT_EQ(latched.size(), 1u);
  EXPECT_EQ(latched[0].word, 0x391402u);
  EXPECT_EQ(latched[0].edges, 24);
  const std::string said = r.out.str();
  EXPECT_NE(said.find("bit-bang is not used"), std::string::npos) << said;
  EXPECT_NE(said.find("the adapter is there; FTDI bit-bang mode on USB bus 1 device 3"), std::string::npos) << said;
}

}  // namespace
