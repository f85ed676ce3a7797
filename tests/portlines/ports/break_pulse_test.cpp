// TXD on an adapter that cannot hold a break: a CH340 whose driver sends one
// slow zero byte for a break and makes ending it wait for that byte. The
// tuning cycle runs through the library onto the fake system, on a fake clock
// that the pauses, the USB round trips and the driver's sleeps move; the chip
// decodes the levels on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_system.h"
#include "fake_tree.h"
#include "port_lines.h"
#include "recorder.h"
#include "retune.h"

namespace {

using tirvo::Line;

constexpr std::int64_t kMs = 1'000'000;

struct Adapter {
  FakeTree tree;
  FakeSystem system;
  std::ostringstream out;
  std::string value;

  tirvo::PortLines Make() {
    tirvo::PortLinesEnvironment e;
    e.env = [this](const char* name) { return std::string(name) == "TIRVO_COM1" ? value.c_str() : nullptr; };
    e.userMap = tree.path("home/.config/tirvo/ports.conf");
    e.systemMap = tree.path("etc/tirvo/ports.conf");
    e.system = &system;
    e.pause = [this](double ms) { system.now += static_cast<std::int64_t>(ms * 1e6); };
    e.prepareTiming = [] {};
    e.nowNs = [this] { return system.now; };
    e.out = &out;
    e.roots = {tree.sys(), tree.dev(), tree.proc()};
    return tirvo::PortLines(e);
  }
};

// One tuning run of the bar through the library; returns the word the tuning
// cycle meant to latch.
std::uint32_t Tune(tirvo::PortLines& lines, int bar) {
  RecordedCalls().clear();
  EXPECT_TRUE(Retune(static_cast<std::int16_t>(bar)));
  for (const PortCall& c : RecordedCalls()) {
    const auto level = static_cast<std::int16_t>(c.level);
    switch (c.function) {
      case PortCall::Rts: lines.Set(Line::Rts, level); break;
      case PortCall::Txd: lines.Set(Line::Txd, level); break;
      case PortCall::Dtr: lines.Set(Line::Dtr, level); break;
      case PortCall::Delay: lines.Delay(c.ms); break;
      default: break;
    }
  }
  return LatchedWords(RecordedCalls()).at(0);
}

TEST(BreakPulse, EveryWordIsExactAndAPulsedBreakIsExplainedOnce) {
  struct Case {
    const char* options;
    bool pulse;                // the driver simulates break
    std::int64_t byteDelayNs;  // break on to the zero byte's start bit
    bool ttl;                  // a TTL adapter wired straight, mapped invert=all
  };
  const Case cases[] = {
      {"", true, 0, false},
      {"", true, 21 * kMs, false},
      {",pause-scale=1000", true, 0, false},
      {",pause-scale=1000", true, 21 * kMs, false},
      {",pause-scale=437", true, 3 * kMs, false},
      {",invert=all", true, 0, true},
      {",invert=all,pause-scale=1000", true, 21 * kMs, true},
      {"", false, 0, false},
      {",pause-scale=1000", false, 0, false},
      {",invert=all,pause-scale=1000", false, 0, true},
  };
  const int bars[] = {400, 100, 1023, 6000, 2731, 2731};
  for (const Case& c : cases) {
    Adapter adapter;
    adapter.value = std::string("/dev/fake-serial") + c.options;
    SCOPED_TRACE(adapter.value + (c.pulse ? " on a pulsed break, zero byte after " +
                                                std::to_string(c.byteDelayNs / kMs) + " ms"
                                          : " on a held break"));
    FakeSystem& system = adapter.system;
    system.pulseBreak = c.pulse;
    system.byteDelayNs = c.byteDelayNs;
    system.ttlPins = c.ttl;
    system.requestNs = kMs;  // a USB round trip
    tirvo::PortLines lines = adapter.Make();
    ASSERT_NE(lines.Open("COM1"), 0) << adapter.out.str();
    system.latched.clear();  // a TTL adapter's open may latch a word of its own

    std::vector<std::uint32_t> sent;
    std::vector<std::size_t> requests;  // per word
    std::vector<std::int64_t> took;     // per word
    for (int bar : bars) {
      const std::size_t before = system.requests.size();
      const std::int64_t start = system.now;
      sent.push_back(Tune(lines, bar));
      requests.push_back(system.requests.size() - before);
      took.push_back(system.now - start);
    }
    std::vector<std::uint32_t> latched;
    for (const ics307::Latched& l : system.latched) {
      EXPECT_EQ(l.edges, 24) << std::hex << l.word;
      latched.push_back(l.word);
    }
    EXPECT_EQ(latched, sent);

    // The same word twice: the check costs nothing after the first word, and
    // a held break nothing at all after it.
    EXPECT_EQ(requests[5], requests[4]);
    const std::string said = adapter.out.str();
    if (c.pulse) {
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find("COM1 (/dev/fake-serial, from TIRVO_COM1): this adapter cannot hold a break"),
                std::string::npos) << said;
      EXPECT_NE(said.find("one to two seconds"), std::string::npos) << said;
      EXPECT_NE(said.find("FTDI"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
      EXPECT_LE(requests[0], requests[5] + 4) << "the check of a held break";
    }
    if (c.pulse && std::string(c.options).empty()) {
      // The pulses' waits dominate, as the message says: one to two seconds.
      EXPECT_GT(took[5], 500 * kMs);
      EXPECT_LT(took[5], 2500 * kMs);
    }
  }
}

}  // namespace
