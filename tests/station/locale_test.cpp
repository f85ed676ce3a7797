// The protocol's answers are Hamlib's, written in the C locale, whatever
// locale the process runs in: the window's toolkit takes the user's (a
// decimal comma in German), and a client reads "2,4000 kHz" as no number.
// Run through ctest, which makes the locale (tests/support/decimal_comma_locale.cmake).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rig_protocol.h"

namespace {

class StillStation : public station::Station {
 public:
  std::int16_t Bar() const override { return 2815; }
  void SetBar(std::int16_t) override {}
  bool PortOpen() const override { return true; }
};

std::string Answers() {
  StillStation still;
  station::RigMemory memory;
  station::RigProtocol protocol(still, memory);
  std::string all;
  for (const char* line : {"\\dump_caps", "\\dump_state", "f", "+m", ";\\get_vfo_info VFOA", "M CW 0 m"})
    all += protocol.Answer(line);
  return all;
}

TEST(RigProtocolLocale, AnswersAreTheSameUnderADecimalComma) {
  const std::string inC = Answers();
  const char* name = std::getenv("ICS307_DECIMAL_COMMA_LOCALE");
  ASSERT_NE(name, nullptr) << "no decimal-comma locale named: run this through ctest (fixture decimal_comma_locale)";
  ASSERT_NE(std::setlocale(LC_NUMERIC, name), nullptr)
      << name << " cannot be taken (LOCPATH=" << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "") << ")";
  char shown[16];
  std::snprintf(shown, sizeof shown, "%.1f", 2.5);
  EXPECT_STREQ(shown, "2,5") << "the locale taken writes no decimal comma";

  const std::string inLocale = Answers();
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_NE(inLocale.find("\tUSB\tNormal: 2.4000 kHz,"), std::string::npos) << inLocale;
  EXPECT_NE(inLocale.find("\tCW\tNormal: 500.0 Hz,"), std::string::npos) << inLocale;
  EXPECT_EQ(inLocale.find("2,4000"), std::string::npos) << inLocale;
  EXPECT_EQ(inLocale, inC);
}

}  // namespace
