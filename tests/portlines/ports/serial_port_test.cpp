// The serial port at its boundary with the operating system: the requests it
// makes, and what it says when they fail. A fake system stands in for the
// calls; a pseudo-terminal shows the real failure paths.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_system.h"
#include "serial_port.h"

namespace {

using tirvo::Line;


TEST(SerialPort, OpensExclusivelyWithoutCarrierAndSetsTheIdleLevels) {
  FakeSystem system;
  std::ostringstream out;
  tirvo::Reporter reporter(out);
  {
    tirvo::SerialPort port(system, reporter);
    ASSERT_TRUE(port.Open("COM1", "/dev/fake-serial", "TIRVO_COM1"));
    const std::vector<Request> expected = {
        {"open", 0, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC},
        Ioctl(TIOCEXCL),
        {"flock", 0, LOCK_EX | LOCK_NB},
        {"tcgetattr"},
        {"tcsetattr"},
        Ioctl(TIOCMBIS, TIOCM_DTR),  // DTR 1, first: no clock edge counts with the strobe high
        Ioctl(TIOCMBIS, TIOCM_RTS),  // RTS 1
        Ioctl(TIOCCBRK),             // TXD 0
    };
    EXPECT_EQ(system.requests, expected);
    // Raw, no flow control of any kind, no carrier wait, no hang-up on close.
    const termios& t = system.set;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | BRKINT), 0u);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(cfgetospeed(&t), static_cast<speed_t>(B0)) << "speed 0 drops DTR and RTS";
  }
  EXPECT_EQ(system.requests.back(), Request{"close"});
  EXPECT_EQ(out.str(), "");
}

// One port on the fake system, and what it says.
class SerialPortOnFake : public testing::Test {
 protected:
  FakeSystem system;
  std::ostringstream out;
  tirvo::Reporter reporter{out};
  tirvo::SerialPort port{system, reporter};
};

TEST_F(SerialPortOnFake, OnlyAChangeOfALineMakesARequest) {
  // From the idle state RTS 1, TXD 0, DTR 1.
  struct Step {
    Line line;
    bool level;
    std::vector<Request> requests;
  };
  const Step steps[] = {
      {Line::Rts, true, {}},
      {Line::Rts, false, {Ioctl(TIOCMBIC, TIOCM_RTS)}},
      {Line::Rts, false, {}},
      {Line::Rts, true, {Ioctl(TIOCMBIS, TIOCM_RTS)}},
      {Line::Txd, false, {}},
      {Line::Txd, true, {Ioctl(TIOCSBRK)}},
      {Line::Txd, true, {}},
      {Line::Txd, false, {Ioctl(TIOCCBRK)}},
      {Line::Dtr, true, {}},
      {Line::Dtr, false, {Ioctl(TIOCMBIC, TIOCM_DTR)}},
      {Line::Dtr, true, {Ioctl(TIOCMBIS, TIOCM_DTR)}},
  };
  ASSERT_TRUE(port.Open("COM1", "/dev/fake-serial", "TIRVO_COM1"));
  for (const Step& step : steps) {
    system.requests.clear();
    port.Set(step.line, step.level);
    EXPECT_EQ(system.requests, step.requests);
  }
}

TEST_F(SerialPortOnFake, AFailedChangeIsAskedForAgain) {
  ASSERT_TRUE(port.Open("COM1", "/dev/fake-serial", "TIRVO_COM1"));
  system.failures[std::to_string(TIOCSBRK)] = EIO;
  port.Set(Line::Txd, true);
  system.failures.clear();
  system.requests.clear();
  port.Set(Line::Txd, true);
  EXPECT_EQ(system.requests, std::vector<Request>{Ioctl(TIOCSBRK)});
}

TEST(SerialPort, FailuresAreReportedOnceWithWhatToDo) {
  struct Case {
    const char* failing;
    int error;
    bool opens;
    const char* says;
  };
  const Case cases[] = {
      {"open", ENOENT, false, "does not exist"},
      {"open", EACCES, false, "dialout"},
      {"open", EBUSY, false, "in use by another program"},
      {"flock", EWOULDBLOCK, false, "in use by another program"},
      {"21516" /* TIOCEXCL */, ENOTTY, false, "not a serial port"},
      {"tcsetattr", EIO, false, "cannot set the port settings"},
      {"21543" /* TIOCSBRK */, EINVAL, true, "cannot set break, so it cannot drive TXD"},
      {"21543" /* TIOCSBRK */, EPIPE, true, "cannot set break, so it cannot drive TXD"},
      {"21526" /* TIOCMBIS */, ENOTTY, true, "modem-control lines"},
  };
  static_assert(TIOCEXCL == 21516 && TIOCSBRK == 21543 && TIOCMBIS == 21526);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.error));
    FakeSystem system;
    system.failures[c.failing] = c.error;
    std::ostringstream out;
    tirvo::Reporter reporter(out);
    tirvo::SerialPort port(system, reporter);
    EXPECT_EQ(port.Open("COM1", "/dev/ttyX", "TIRVO_COM1"), c.opens);
    const std::size_t afterOpen = system.requests.size();
    for (int i = 0; i < 3; ++i) {
      port.Set(Line::Rts, true);
      port.Set(Line::Txd, true);
      port.Set(Line::Dtr, false);
    }
    const std::string said = out.str();
    EXPECT_NE(said.find("COM1 (/dev/ttyX, from TIRVO_COM1)"), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find(std::strerror(c.error)), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (!c.opens) {
      EXPECT_EQ(system.requests.size(), afterOpen) << "line changes after a failed open";
      if (std::string(c.failing) != "open") {
        EXPECT_EQ(system.requests.back(), Request{"close"});
      }
    }
  }
}

TEST(SerialPort, InvertedLinesAreDrivenOppositeFromTheOpenOn) {
  struct Case {
    std::array<bool, 3> invert;  // RTS, TXD, DTR
    std::vector<Request> idle;   // the requests of the open's idle state
    std::vector<Request> run;    // RTS 0, TXD 1, DTR 0 after it
  };
  const Case cases[] = {
      {{true, false, false},
       {Ioctl(TIOCMBIS, TIOCM_DTR), Ioctl(TIOCMBIC, TIOCM_RTS), Ioctl(TIOCCBRK)},
       {Ioctl(TIOCMBIS, TIOCM_RTS), Ioctl(TIOCSBRK), Ioctl(TIOCMBIC, TIOCM_DTR)}},
      {{false, true, false},
       {Ioctl(TIOCMBIS, TIOCM_DTR), Ioctl(TIOCMBIS, TIOCM_RTS), Ioctl(TIOCSBRK)},
       {Ioctl(TIOCMBIC, TIOCM_RTS), Ioctl(TIOCCBRK), Ioctl(TIOCMBIC, TIOCM_DTR)}},
      {{false, false, true},
       {Ioctl(TIOCMBIC, TIOCM_DTR), Ioctl(TIOCMBIS, TIOCM_RTS), Ioctl(TIOCCBRK)},
       {Ioctl(TIOCMBIC, TIOCM_RTS), Ioctl(TIOCSBRK), Ioctl(TIOCMBIS, TIOCM_DTR)}},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    std::ostringstream out;
    tirvo::Reporter reporter(out);
    tirvo::SerialPort port(system, reporter);
    ASSERT_TRUE(port.Open("COM1", "/dev/fake-serial", "TIRVO_COM1", c.invert));
    const std::vector<Request> idle(system.requests.end() - 3, system.requests.end());
    EXPECT_EQ(idle, c.idle);
    system.requests.clear();
    port.Set(Line::Rts, false);
    port.Set(Line::Txd, true);
    port.Set(Line::Dtr, false);
    EXPECT_EQ(system.requests, c.run);
  }
}

TEST(SerialPort, TheSystemConsoleIsNeverOpened) {
  // /proc/consoles as on a machine with its console on ttyS0 (4:64); stat of
  // /dev/ttyS0 gives that number, and /dev/console is always a console.
  for (const char* device : {"/dev/ttyS0", "/dev/console"}) {
    SCOPED_TRACE(device);
    FakeSystem system;
    system.devices = {{"/dev/ttyS0", makedev(4, 64)}, {"/dev/console", makedev(5, 1)}};
    system.consoles = "tty0                 -WU (E  p  )    4:1\nttyS0                -W- (E  p a)    4:64\n";
    std::ostringstream out;
    tirvo::Reporter reporter(out);
    tirvo::SerialPort port(system, reporter);
    EXPECT_FALSE(port.Open("COM1", device, "default", {}, [] { return std::string("ADVICE"); }));
    EXPECT_TRUE(system.requests.empty()) << "nothing may be opened";
    EXPECT_NE(out.str().find(std::string(device) + " is the system console"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Map COM1 to the port or adapter"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("ADVICE"), std::string::npos) << out.str();
  }
  // Another device with its own number opens.
  FakeSystem system;
  system.devices = {{"/dev/ttyUSB0", makedev(188, 0)}};
  system.consoles = "ttyS0                -W- (E  p a)    4:64\n";
  std::ostringstream out;
  tirvo::Reporter reporter(out);
  tirvo::SerialPort port(system, reporter);
  EXPECT_TRUE(port.Open("COM1", "/dev/ttyUSB0", "default"));
}

// One word as the tuning cycle sends it; `vanishAfter` bits in, the adapter
// is pulled out.
void SendWord(tirvo::SerialPort& port, FakeSystem& system, std::uint32_t word, int vanishAfter = 99) {
  port.Set(Line::Dtr, false);
  for (int bit = 23; bit >= 0; --bit) {
    if (23 - bit == vanishAfter) system.gone = true;
    port.Set(Line::Rts, false);
    port.Set(Line::Txd, (word >> bit) & 1);
    port.Set(Line::Rts, true);
  }
  port.Set(Line::Txd, false);
  port.Set(Line::Dtr, true);
}

TEST_F(SerialPortOnFake, AnAdapterThatComesBackIsUsedAgainFromTheStartOfAWord) {
  constexpr std::int64_t kMs = 1'000'000;
  ASSERT_TRUE(port.Open("COM1", "/dev/fake-serial", "TIRVO_COM1"));
  auto opens = [&] { return std::count(system.requests.begin(), system.requests.end(), Request{"open", 0, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC}); };

  SendWord(port, system, 0x380603);
  SendWord(port, system, 0x391402, 10);  // pulled out mid-word
  system.requests.clear();
  system.now += 100 * kMs;
  SendWord(port, system, 0x3c582f);  // still out, and too soon to look again
  EXPECT_TRUE(system.requests.empty()) << "a gone device costs no request";

  system.gone = false;  // plugged in again, in the middle of a word: not opened there
  port.Set(Line::Dtr, false);
  system.now += 600 * kMs;
  port.Set(Line::Rts, false);
  port.Set(Line::Dtr, true);
  EXPECT_EQ(opens(), 0) << "opened in the middle of a word";
  SendWord(port, system, 0x380510);  // the start of this word opens it
  EXPECT_EQ(opens(), 1);

  SendWord(port, system, 0x3e0502, 0);  // out again
  system.requests.clear();
  system.now += 600 * kMs;
  SendWord(port, system, 0x3e0e02);  // one try, refused
  SendWord(port, system, 0x3e0e02);  // no second try within half a second
  EXPECT_EQ(opens(), 1);
  system.gone = false;
  system.now += 600 * kMs;
  SendWord(port, system, 0x390802);

  // Only the words sent whole while the adapter was in were latched, and
  // each after 24 clock edges.
  std::vector<std::uint32_t> words;
  for (const ics307::Latched& l : system.latched) {
    EXPECT_EQ(l.edges, 24) << std::hex << l.word;
    words.push_back(l.word);
  }
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0x380603, 0x380510, 0x390802}));

  // Gone and back, once each time.
  const std::string said = out.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
  EXPECT_NE(said.find("COM1 (/dev/fake-serial, from TIRVO_COM1): the device has gone (Input/output error)"),
            std::string::npos) << said;
  EXPECT_NE(said.find("COM1 (/dev/fake-serial, from TIRVO_COM1): the device is back"), std::string::npos) << said;
}

TEST_F(SerialPortOnFake, AnAdapterMissingAtTheStartIsUsedOnceItAppears) {
  system.gone = true;
  EXPECT_FALSE(port.Open("COM1", "/dev/fake-serial", "TIRVO_COM1"));
  EXPECT_TRUE(port.waiting());
  system.gone = false;
  system.now += tirvo::SerialPort::kRetryNs;
  SendWord(port, system, 0x380603);
  ASSERT_EQ(system.latched.size(), 1u);
  EXPECT_EQ(system.latched[0].word, 0x380603u);
  EXPECT_NE(out.str().find("the device is back"), std::string::npos) << out.str();
}

TEST_F(SerialPortOnFake, ARefusedRequestIsNotAGoneDevice) {
  // EIO from a driver that cannot set break, while the device answers.
  ASSERT_TRUE(port.Open("COM1", "/dev/fake-serial", "TIRVO_COM1"));
  system.failures[std::to_string(TIOCSBRK)] = EIO;
  SendWord(port, system, 0x380603);
  EXPECT_EQ(out.str().find("gone"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("cannot set break"), std::string::npos) << out.str();
  EXPECT_EQ(system.latched.size(), 1u);
}

// A pseudo-terminal's slave side, opened through the real system calls as the
// program would open a port.
class SerialPortOnPty : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path = ptsname(master_);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }

  std::string path;
  std::ostringstream out;
  tirvo::Reporter reporter{out};

 private:
  int master_ = -1;
};

// Whether this system passes a break request on a pseudo-terminal through to
// the kernel, which takes it (a pty has no break to set, and the kernel says
// yes). A user-mode emulator that does not know the request (qemu-user:
// "Unsupported ioctl") refuses it with ENOTTY before the kernel sees it.
bool SystemRefusesBreakOnPty(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  const bool refused = ioctl(fd, TIOCCBRK) != 0 && errno == ENOTTY;
  close(fd);
  return refused;
}

TEST_F(SerialPortOnPty, ModemControlIsRefusedAndThatIsSaidOnce) {
  // Under qemu-user the port's break requests are refused as well, and that
  // is one more thing to say, once; the kernel itself refuses only RTS/DTR.
  const bool breakRefused = SystemRefusesBreakOnPty(path);
  if (breakRefused) {
    RecordProperty("emulator", "refuses TIOCSBRK/TIOCCBRK on a pseudo-terminal (ENOTTY)");
    std::cout << "note: this system refuses TIOCCBRK on a pseudo-terminal, as qemu-user does; "
                 "the port must say that once too\n";
  }
  tirvo::SerialPort port(tirvo::RealSerialSystem(), reporter);
  ASSERT_TRUE(port.Open("COM5", path, "TIRVO_COM5"));
  for (int i = 0; i < 10; ++i) port.Set(Line::Rts, i % 2);
  const std::string said = out.str();
  const std::string label = "COM5 (" + path + ", from TIRVO_COM5): ";
  EXPECT_NE(said.find(label + "cannot set RTS/DTR"), std::string::npos) << said;
  if (breakRefused) {
    EXPECT_NE(said.find(label + "cannot set break"), std::string::npos) << said;
  }
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), breakRefused ? 2 : 1) << said;
}

TEST_F(SerialPortOnPty, SecondOpenOfTheSameDeviceIsRefused) {
  tirvo::SerialPort first(tirvo::RealSerialSystem(), reporter);
  tirvo::SerialPort second(tirvo::RealSerialSystem(), reporter);
  ASSERT_TRUE(first.Open("COM1", path, "default"));
  out.str("");
  EXPECT_FALSE(second.Open("COM2", path, "default"));
  EXPECT_NE(out.str().find("in use by another program"), std::string::npos) << out.str();
}

TEST(SerialPort, MissingDeviceIsRefused) {
  std::ostringstream out;
  tirvo::Reporter reporter(out);
  tirvo::SerialPort port(tirvo::RealSerialSystem(), reporter);
  EXPECT_FALSE(port.Open("COM1", "/nonexistent/ics307-test-port", "TIRVO_COM1"));
  EXPECT_NE(out.str().find("does not exist"), std::string::npos) << out.str();
}

}  // namespace
