// The libgpiod v1 layer against a stand-in of the library's calls it makes:
// a line is requested as an output at the level asked for, and set to it.
// libgpiod 1's own calls are replaced here (this test does not link it), so
// no GPIO chip of this machine is opened. A real kernel's chip is driven by
// the emulated machines only.
#include <gpiod.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "gpio_libgpiod.h"

// libgpiod 1's opaque types, as the stand-in keeps them: what each line was
// asked for.
struct gpiod_line {
  bool requested = false;
  int requestedValue = -1;  // the default value of the request
  std::string consumer;
  int value = -1;           // the last value set
};
struct gpiod_chip {
  std::map<unsigned, gpiod_line> lines;
};

namespace {
gpiod_chip* opened = nullptr;  // the one chip the layer has open
constexpr unsigned kLines = 8;
}  // namespace

extern "C" {
gpiod_chip* gpiod_chip_open(const char*) { return opened = new gpiod_chip; }
void gpiod_chip_close(gpiod_chip* chip) {
  if (chip == opened) opened = nullptr;
  delete chip;
}
const char* gpiod_chip_name(gpiod_chip*) { return "gpiochip0"; }
const char* gpiod_chip_label(gpiod_chip*) { return "stand-in"; }
unsigned int gpiod_chip_num_lines(gpiod_chip*) { return kLines; }
gpiod_line* gpiod_chip_get_line(gpiod_chip* chip, unsigned int offset) {
  if (offset >= kLines) {
    errno = EINVAL;
    return nullptr;
  }
  return &chip->lines[offset];
}
int gpiod_line_update(gpiod_line*) { return 0; }
const char* gpiod_line_name(gpiod_line*) { return nullptr; }
bool gpiod_line_is_used(gpiod_line* line) { return line->requested; }
const char* gpiod_line_consumer(gpiod_line* line) { return line->requested ? line->consumer.c_str() : nullptr; }
int gpiod_line_request_output(gpiod_line* line, const char* consumer, int default_val) {
  if (line->requested) {
    errno = EBUSY;
    return -1;
  }
  line->requested = true;
  line->requestedValue = default_val;
  line->value = default_val;
  line->consumer = consumer;
  return 0;
}
int gpiod_line_set_value(gpiod_line* line, int value) {
  if (!line->requested) {
    errno = EPERM;
    return -1;
  }
  line->value = value;
  return 0;
}
}

namespace {

TEST(GpioLibgpiodV1, LinesAreRequestedAndSetAtTheLevelAsked) {
  int error = -1;
  auto chip = tirvo::OpenLibgpiodChip("/dev/gpiochip0", &error);
  ASSERT_TRUE(chip) << std::strerror(error);
  ASSERT_TRUE(opened);
  // Offsets and the level each is requested at: a port's three lines, taken
  // at their idle levels (RTS and DTR high, TXD low).
  const struct {
    unsigned offset;
    bool high;
  } requests[] = {{2, true}, {5, false}, {7, true}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.offset);
    ASSERT_EQ(chip->RequestOutput(r.offset, r.high, "ics307"), 0);
    EXPECT_EQ(opened->lines[r.offset].requestedValue, r.high ? 1 : 0);
    EXPECT_EQ(opened->lines[r.offset].consumer, "ics307");
  }
  for (const bool high : {false, true, false}) {
    ASSERT_EQ(chip->Set(5, high), 0);
    EXPECT_EQ(opened->lines[5].value, high ? 1 : 0);
  }
  const tirvo::GpioChipInfo info = chip->Info();
  ASSERT_EQ(info.lines.size(), kLines);
  EXPECT_TRUE(info.lines[2].used);
  EXPECT_EQ(info.lines[2].consumer, "ics307");
  EXPECT_FALSE(info.lines[3].used);
  // A line taken already, and one the chip does not have, are refused.
  EXPECT_EQ(chip->RequestOutput(2, true, "ics307"), EBUSY);
  EXPECT_EQ(chip->RequestOutput(kLines, true, "ics307"), EINVAL);
  chip.reset();
  EXPECT_FALSE(opened) << "the chip was not closed";
}

}  // namespace
