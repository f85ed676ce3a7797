// The built libtirvo.so through its six exported functions, driven by the
// tuning cycle. Only the virtual chip and refused names are used here: no
// real serial device is opened.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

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

}  // namespace
