// The built libtirvo.so through its six exported functions, driven by the
// tuning cycle. Only the virtual chip and refused names are used here: no
// real serial device is opened.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "retune.h"
#include "tirvo.h"

namespace {

TEST(Library, RefusedNamesOpenNothingAndLineChangesAreIgnoredWithOneMessage) {
  for (const char* name : {"/tmp/COM1:", "..", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "(null)");
    testing::internal::CaptureStderr();
    EXPECT_EQ(OPENCOM(name), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("nothing was opened"), std::string::npos) << said;
  }
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Retune(400));
  ASSERT_TRUE(Retune(401));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "tirvo: no port is open, so RTS, TXD and DTR changes are ignored.\n");
}

TEST(Library, VirtualChipLatchesTheWordOfATuningRun) {
  setenv("TIRVO_COM1", "virtual", 1);
  testing::internal::CaptureStderr();
  EXPECT_NE(OPENCOM("COM1:"), 0);
  TIMEINIT();
  ASSERT_TRUE(Retune(400));
  ASSERT_TRUE(Retune(6000));
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("TIRVO_COM1");
  EXPECT_EQ(said,
            "tirvo: COM1 is the virtual ICS307-2; each latched word is shown here.\n"
            "word=0x380603 S=0 VDW=12 RDW=3 VCO_kHz=160000.000 CLK1_kHz=16000.000 CLK2_kHz=8000.000\n"
            "word=0x391402 S=1 VDW=40 RDW=2 VCO_kHz=480000.000 CLK1_kHz=240000.000 CLK2_kHz=120000.000\n");
}

// A program that sets the user's locale (as Qt does) with a decimal comma:
// port values keep their point, and the virtual chip prints one.
TEST(Library, ADecimalCommaLocaleChangesNoNumber) {
  // The locale the test's fixture made (LOCPATH, ICS307_DECIMAL_COMMA_LOCALE).
  const char* name = std::getenv("ICS307_DECIMAL_COMMA_LOCALE");
  ASSERT_TRUE(name && std::setlocale(LC_NUMERIC, name)) << "no decimal-comma locale from the test's fixture";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  setenv("TIRVO_COM1", "virtual,pause-scale=1.5,crystal=20000400.5", 1);
  testing::internal::CaptureStderr();
  const int opened = OPENCOM("COM1:");
  TIMEINIT();
  ASSERT_TRUE(Retune(400));
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("TIRVO_COM1");
  EXPECT_NE(opened, 0) << said;
  EXPECT_NE(said.find("word=0x380603 S=0 VDW=12 RDW=3 VCO_kHz=160003.204 CLK1_kHz=16000.320 CLK2_kHz=8000.160\n"),
            std::string::npos) << said;
  EXPECT_EQ(said.find(','), std::string::npos) << said;
  std::setlocale(LC_NUMERIC, "C");
}

// Tuning runs with a trace on the virtual chip, the lines RTS and DTR
// inverted: sigrok-cli's SPI decoder reads the words back from the file, and
// its timestamps show every pause at least as long as asked.
TEST(Library, TheTraceDecodesWithSigrokAndShowsEveryPause) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("tirvo-trace-" + std::to_string(getpid()) + ".vcd");
  setenv("TIRVO_COM1", ("virtual,invert=rts+dtr,pause-scale=1.5,trace=" + path).c_str(), 1);
  testing::internal::CaptureStderr();
  ASSERT_NE(OPENCOM("COM1:"), 0);
  TIMEINIT();
  const int bars[] = {100, 101, 400, 750, 751, 1500, 1501, 3000, 3001, 6000};
  for (int bar : bars) ASSERT_TRUE(Retune(static_cast<std::int16_t>(bar)));
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("TIRVO_COM1");

  // The words the virtual chip latched, in order.
  std::vector<std::string> latched;
  for (std::size_t at = said.find("word=0x"); at != std::string::npos; at = said.find("word=0x", at + 1)) {
    std::string word = said.substr(at + 7, 6);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    latched.push_back(word);
  }
  ASSERT_EQ(latched.size(), std::size(bars)) << said;

  // The same words, decoded from the trace by sigrok-cli (idle stretches
  // over 1 ms squeezed, so that gaps between runs cost nothing).
  const std::string command =
      "sigrok-cli -I vcd:compress=1000000 -i '" + path +
      "' -P spi:clk=RTS:mosi=TXD:cs=DTR:cs_polarity=active-low:cpol=1:cpha=1:wordsize=24 -A spi=mosi-data";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> decoded;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (text.rfind("spi-1: ", 0) == 0) decoded.push_back(text.substr(7, text.find_last_not_of("\r\n") - 6));
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(decoded, latched);

  // Every pause is 0.15 ms here; RTS changes once per pause at least.
  // At every instant of the trace, the electrical level of each inverted
  // line (RTS_pin, DTR_pin) is the opposite of its program level.
  std::ifstream in(path);
  long long now = 0, lastRts = -1, shortest = -1;
  int rtsChanges = 0, instants = 0;
  std::map<char, int> level;
  const auto pinsOpposite = [&] {
    ++instants;
    for (const auto& [line, pin] : {std::pair{'r', 'R'}, std::pair{'d', 'D'}}) {
      ASSERT_TRUE(level.count(line) && level.count(pin)) << "at " << now;
      EXPECT_NE(level[line], level[pin]) << line << " at " << now;
    }
    EXPECT_EQ(level.count('T'), 0u) << "TXD is not inverted";
  };
  for (std::string text; std::getline(in, text);) {
    if (text.size() > 1 && text[0] == '#') {
      if (!level.empty()) pinsOpposite();
      now = std::stoll(text.substr(1));
    }
    if (text.size() == 2 && (text[0] == '0' || text[0] == '1')) level[text[1]] = text[0] - '0';
    if (text == "0r" || text == "1r") {
      if (lastRts >= 0 && (shortest < 0 || now - lastRts < shortest)) shortest = now - lastRts;
      lastRts = now;
      ++rtsChanges;
    }
  }
  EXPECT_EQ(rtsChanges, 48 * static_cast<int>(std::size(bars)) + 1);  // and the idle level at the start
  pinsOpposite();
  EXPECT_GT(instants, 48 * static_cast<int>(std::size(bars)));
  EXPECT_GE(shortest, 150'000) << "a pause shorter than asked";
  std::filesystem::remove(path);
}

}  // namespace
