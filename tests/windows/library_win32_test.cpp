// tirvo.dll as a program that loads it by name uses it: LoadLibrary, the six
// functions through GetProcAddress by their plain names, and one word on the
// virtual chip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace {

TEST(Win32Library, TheSixFunctionsAreFoundByNameAndDriveTheVirtualChip) {
  const char* path = std::getenv("TIRVO_DLL");
  ASSERT_NE(path, nullptr) << "TIRVO_DLL names the built tirvo.dll";
  const HMODULE library = LoadLibraryA(path);
  ASSERT_NE(library, nullptr) << "LoadLibrary(" << path << "): error " << GetLastError();
  using Open = int (*)(const char*);
  using Init = void (*)();
  using Delay = void (*)(double);
  using Line = int (*)(std::int16_t);
  const auto opencom = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(library, "OPENCOM")));
  const auto timeinit = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(library, "TIMEINIT")));
  const auto delay = reinterpret_cast<Delay>(reinterpret_cast<void*>(GetProcAddress(library, "DELAY")));
  const auto rts = reinterpret_cast<Line>(reinterpret_cast<void*>(GetProcAddress(library, "RTS")));
  const auto txd = reinterpret_cast<Line>(reinterpret_cast<void*>(GetProcAddress(library, "TXD")));
  const auto dtr = reinterpret_cast<Line>(reinterpret_cast<void*>(GetProcAddress(library, "DTR")));
  ASSERT_TRUE(opencom && timeinit && delay && rts && txd && dtr);

  ASSERT_EQ(_putenv_s("TIRVO_COM1", "virtual"), 0);
  testing::internal::CaptureStderr();
  const int opened = opencom("COM1:");
  timeinit();
  const std::uint32_t word = 0x380603;
  int whole = dtr(0);
  for (int bit = 23; bit >= 0; --bit) {
    rts(0);
    txd(static_cast<std::int16_t>((word >> bit) & 1));
    delay(0.1);
    rts(1);
    delay(0.1);
  }
  txd(0);
  whole = dtr(1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(opened, 0) << said;
  EXPECT_NE(whole, 0) << said;
  EXPECT_EQ(said,
            "tirvo: COM1 is the virtual ICS307-2; each latched word is shown here.\n"
            "word=0x380603 S=0 VDW=12 RDW=3 VCO_kHz=160000.000 CLK1_kHz=16000.000 CLK2_kHz=8000.000\n");
}

}  // namespace
