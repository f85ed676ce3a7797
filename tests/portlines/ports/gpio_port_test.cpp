// GPIO lines through the library, on a fake of the GPIO layer that behaves as
// the kernel's character device: what a start, a word and the exit ask of
// the chip, the chip's lines decoded back into the word, lines found by
// offset, by name and on whichever chip carries them, and what a user is told
// when the lines cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_gpio.h"
#include "line_decoder.h"
#include "port_lines.h"
#include "send_word.h"

namespace {

using tirvo::Line;

struct Rig {
  std::unique_ptr<tirvo::PortLines> Make(const std::string& value) {
    value_ = value;
    tirvo::PortLinesEnvironment e;
    e.env = [this](const char* name) -> const char* {
      return std::string(name) == "TIRVO_COM1" ? value_.c_str() : nullptr;
    };
    e.pause = [](double) {};
    e.prepareTiming = [] {};
    e.nowNs = [] { return std::int64_t{0}; };
    e.out = &out;
    e.gpio = [this] { return std::make_unique<FakeGpio>(gpio); };
    e.program = "ics307";
    return std::make_unique<tirvo::PortLines>(e);
  }

  std::vector<std::string> Calls(const std::string& first) const {
    std::vector<std::string> calls;
    for (const std::string& c : gpio.calls) {
      if (c.rfind(first, 0) == 0) calls.push_back(c);
    }
    return calls;
  }

  GpioState gpio;
  std::ostringstream out;
  std::string value_;
};

TEST(GpioPort, AStartMovesNoLineAndEachChangeIsOneRequest) {
  struct Case {
    const char* value;
    bool inverted;
  };
  const Case cases[] = {
      {"/dev/gpiochip1,rts=17,txd=27,dtr=22", false},
      {"/dev/gpiochip1,rts=GPIO17,txd=GPIO27,dtr=GPIO22", false},
      // The header is not on the first chip (a Raspberry Pi 5, or a USB
      // chip plugged in first): the names find it.
      {"gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22", false},
      {"gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22,invert=all", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Rig r;
    r.gpio.Add("cp2112", 8);
    r.gpio.AddPiHeader();
    const bool idleHigh = !c.inverted;
    {
      auto lines = r.Make(c.value);
      ASSERT_NE(lines->Open("COM1"), 0) << r.out.str();
      // Each line an output at its idle level from the first instant, the
      // strobe first; nothing set.
      const std::vector<std::string> requests = {
          "request gpiochip1 22 " + std::to_string(idleHigh) + " ics307 COM1 DTR",
          "request gpiochip1 17 " + std::to_string(idleHigh) + " ics307 COM1 RTS",
          "request gpiochip1 27 " + std::to_string(!idleHigh) + " ics307 COM1 TXD"};
      EXPECT_EQ(r.Calls("request"), requests);
      EXPECT_TRUE(r.Calls("set").empty());
      EXPECT_EQ(r.gpio.chips[1].info.lines[17].consumer, "ics307 COM1 RTS");
      EXPECT_NE(r.out.str().find("GPIO lines of gpiochip1 (pinctrl-bcm2711): RTS 17 (GPIO17), TXD 27 (GPIO27), "
                                 "DTR 22 (GPIO22)"),
                std::string::npos)
          << r.out.str();

      // The chip's view of the word: every set one line, every set a change.
      const auto& high = r.gpio.chips[1].high;
      const std::size_t before = r.gpio.calls.size();
      const std::uint32_t word = 0x380603;
      SendWord(*lines, word);
      ics307::LineDecoder chip;
      std::vector<bool> level = {high[17], high[27], high[22]};
      std::optional<ics307::Latched> latched;
      int sets = 0;
      for (std::size_t i = before; i < r.gpio.calls.size(); ++i) {
        unsigned offset = 0;
        int value = 0;
        ASSERT_EQ(std::sscanf(r.gpio.calls[i].c_str(), "set gpiochip1 %u %d", &offset, &value), 2)
            << r.gpio.calls[i];
        ++sets;
        const bool asserted = (value != 0) != c.inverted;
        const std::size_t k = offset == 17 ? 0 : offset == 27 ? 1 : 2;
        EXPECT_NE(level[k], value != 0) << "a set that changes nothing: " << r.gpio.calls[i];
        level[k] = value != 0;
        if (offset == 17) chip.Sclk(asserted);
        if (offset == 27) chip.Data(asserted);
        if (offset == 22) latched = chip.Strobe(asserted);
      }
      ASSERT_TRUE(latched);
      EXPECT_EQ(latched->word, word);
      EXPECT_EQ(latched->edges, 24);
      // 48 clock changes, 2 strobe changes and one per change of DATA.
      int dataChanges = 0;
      for (int bit = 23, last = 0; bit >= -1; --bit) {
        const int b = bit >= 0 ? static_cast<int>((word >> bit) & 1) : 0;
        dataChanges += b != last;
        last = b;
      }
      EXPECT_EQ(sets, 48 + 2 + dataChanges);
      // Idle after the word: RTS 1, TXD 0, DTR 1.
      EXPECT_EQ(high[17], idleHigh);
      EXPECT_EQ(high[27], !idleHigh);
      EXPECT_EQ(high[22], idleHigh);
    }
    // The exit releases the lines at the idle levels, and sets nothing.
    EXPECT_EQ(r.gpio.calls.back(), "close gpiochip1");
    EXPECT_FALSE(r.gpio.chips[1].info.lines[17].used);
    EXPECT_EQ(r.gpio.chips[1].high[17], idleHigh);
    EXPECT_EQ(r.gpio.chips[1].high[22], idleHigh);

    // A second start in a row moves nothing either.
    r.gpio.calls.clear();
    auto again = r.Make(c.value);
    ASSERT_NE(again->Open("COM1"), 0);
    EXPECT_TRUE(r.Calls("set").empty());
    EXPECT_EQ(r.Calls("request").size(), 3u);
  }
}

// Each problem said once, with what to do; nothing opened, and no line left
// held.
TEST(GpioPort, LinesThatCannotBeHadAreRefusedWithWhatToDo) {
  struct Case {
    const char* what;
    const char* value;
    void (*setUp)(GpioState&);
    std::vector<const char*> says;
  };
  const auto pi = [](GpioState& g) { g.AddPiHeader(); };
  const Case cases[] = {
      {"no access", "/dev/gpiochip0,rts=17,txd=27,dtr=22",
       [](GpioState& g) { g.AddPiHeader().openError = EACCES; },
       {"COM1 (/dev/gpiochip0, from TIRVO_COM1): you may not open /dev/gpiochip0; nothing was opened.",
        "Join the group gpio (sudo adduser $USER gpio), then log in again; or a udev rule"}},
      {"no access, owned by root", "/dev/gpiochip0,rts=17,txd=27,dtr=22",
       [](GpioState& g) {
         auto& chip = g.AddPiHeader();
         chip.openError = EACCES;
         chip.group = "root";
       },
       {"Only root may use it now; a udev rule can give a group access: SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip*\""}},
      {"no access while looking by name", "gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22",
       [](GpioState& g) { g.AddPiHeader().openError = EACCES; },
       {"you may not open /dev/gpiochip0, so the lines named GPIO17, GPIO27 and GPIO22 cannot be looked for there",
        "Join the group gpio"}},
      {"held by another program", "/dev/gpiochip0,rts=GPIO17,txd=GPIO27,dtr=GPIO22",
       [](GpioState& g) {
         g.AddPiHeader();
         g.Hold(0, 17, "pigpio");
       },
       {"line 17 (GPIO17) of gpiochip0 (RTS) is in use by \"pigpio\"; nothing was opened.",
        "gpioinfo shows each line's holder"}},
      {"chip not there", "/dev/gpiochip3,rts=17,txd=27,dtr=22", pi,
       {"/dev/gpiochip3 is not there", "The GPIO chips here: /dev/gpiochip0; tirvo-ports lists"}},
      {"no chip at all", "gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22", [](GpioState&) {},
       {"this machine has no GPIO chip now", "a USB one (a CP2112, for one) appears when it is plugged in"}},
      {"no such offset", "/dev/gpiochip0,rts=17,txd=27,dtr=58", pi,
       {"gpiochip0 has no line 58 (dtr=58; its lines are 0 to 57)", "tirvo-ports lists every GPIO chip's lines"}},
      {"no such name", "/dev/gpiochip0,rts=GPIO17,txd=GPIO27,dtr=GPIO99", pi, {"gpiochip0 has no line named GPIO99"}},
      {"no chip has the name", "gpio,rts=GPIO17,txd=GPIO270,dtr=GPIO22", pi,
       {"no GPIO chip here has a line named GPIO270", "/dev/gpiochipN,rts=17,txd=27,dtr=22"}},
      {"the same line twice", "/dev/gpiochip0,rts=17,txd=GPIO17,dtr=22", pi,
       {"rts=17 and txd=GPIO17 are the same line, 17 (GPIO17) of gpiochip0"}},
      {"lines on two chips", "gpio,rts=GPIO17,txd=GPIO27,dtr=LED",
       [](GpioState& g) {
         g.AddPiHeader();
         g.Add("brcmvirt-gpio", 2, {"", "LED"});
       },
       {"the lines are on different chips (GPIO17 on gpiochip0, GPIO27 on gpiochip0 and LED on gpiochip1)",
        "All three must be on one chip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    c.setUp(r.gpio);
    auto lines = r.Make(c.value);
    EXPECT_EQ(lines->Open("COM1"), 0);
    EXPECT_EQ(lines->Open("COM1"), 0);
    lines->Set(Line::Dtr, 0);
    const std::string said = r.out.str();
    for (const char* text : c.says) {
      const std::size_t at = said.find(text);
      EXPECT_NE(at, std::string::npos) << said;
      EXPECT_EQ(said.find(text, at + 1), std::string::npos) << "said twice: " << said;
    }
    EXPECT_TRUE(r.Calls("set").empty());
    for (const FakeGpioChip& chip : r.gpio.chips) {
      for (const auto& line : chip.info.lines) {
        EXPECT_TRUE(!line.used || line.consumer == "pigpio") << chip.info.name << " line " << line.offset;
      }
    }
  }
}

TEST(GpioPort, AChipThatGoesAwayIsSaidOnce) {
  Rig r;
  r.gpio.Add("cp2112", 8);
  auto lines = r.Make("/dev/gpiochip0,rts=0,txd=1,dtr=2");
  ASSERT_NE(lines->Open("COM1"), 0) << r.out.str();
  r.gpio.setError = ENODEV;
  SendWord(*lines, 0x380603);
  const std::string said = r.out.str();
  const std::string gone = "the GPIO chip gpiochip0 has gone; line changes are lost. Plug it in again";
  EXPECT_NE(said.find(gone), std::string::npos) << said;
  EXPECT_EQ(said.find(gone, said.find(gone) + 1), std::string::npos);
}

}  // namespace
