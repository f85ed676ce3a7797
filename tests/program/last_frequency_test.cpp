// The last frequency kept: what the file says, what is not trusted, and the
// writer that keeps up with the words.
#include "last_frequency.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

using program::LastSet;

TEST(LastFrequency, ReadsWhatItWritesAndTrustsNothingElse) {
  const LastSet last{2815, 0x3e2207};
  const auto back = program::ParseLastSet(program::LastSetText(last));
  ASSERT_TRUE(std::holds_alternative<LastSet>(back)) << std::get<std::string>(back);
  EXPECT_EQ(std::get<LastSet>(back).bar, 2815);
  EXPECT_EQ(std::get<LastSet>(back).word, 0x3e2207u);

  const std::pair<const char*, const char*> bad[] = {
      {"", "both needed"},
      {"kHz = 14075\n", "both needed"},
      {"kHz = 14075\nword = 0x3e2207\nkHz = 7075\n", "not a line this program writes"},
      {"kHz = 14076\nword = 0x3e2207\n", "no step of the bar"},
      {"kHz = 30005\nword = 0x3e2207\n", "no step of the bar"},
      {"kHz = 14075\nword = 3e2207\n", "not a line"},
      {"kHz = 14075\nword = 0xffffff\n", "not a word this program sends"},
      {"kHz = 14075\nword = 0x1e2207\n", "not a word this program sends"},   // TTL 0
      {"kHz = 14075\nword = 0x3a2207\n", "not a word this program sends"},   // S 2
      {"kHz = 14075\nword = 0x3e2201\n", "not a word this program sends"},   // RDW 1
      {"kHz = 14075\nword = 0x1000000\n", "not a word this program sends"},
      {"kHz = 14075\nword = 0x3e2207\nbar = 2815\n", "not a line"},
      {"\x01\x02 garbage", "not KEY = VALUE"},
  };
  for (const auto& [text, why] : bad) {
    const auto parsed = program::ParseLastSet(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_NE(std::get<std::string>(parsed).find(why), std::string::npos) << text << ": " << std::get<std::string>(parsed);
  }
}

TEST(LastFrequency, TheKeeperWritesTheLatestWhole) {
  char name[] = "/tmp/ics307-state-XXXXXX";
  const std::string folder = ::mkdtemp(name);
  const std::string path = folder + "/ics307/last-frequency";
  {
    auto none = program::ReadLastSet(path);
    ASSERT_TRUE(std::holds_alternative<std::optional<LastSet>>(none));
    EXPECT_FALSE(std::get<std::optional<LastSet>>(none));
    program::LastFrequencyKeeper keeper(path);
    for (std::int16_t bar = 100; bar < 200; ++bar) keeper.Keep({bar, 0x380510});
    keeper.Keep({1415, 0x3c89a6});
  }  // the destructor writes what is waiting
  const auto read = program::ReadLastSet(path);
  ASSERT_TRUE(std::holds_alternative<std::optional<LastSet>>(read)) << std::get<std::string>(read);
  ASSERT_TRUE(std::get<std::optional<LastSet>>(read));
  EXPECT_EQ(std::get<std::optional<LastSet>>(read)->bar, 1415);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + "/ics307"), std::filesystem::directory_iterator()),
            1);
  std::ofstream(path) << "kHz = 7075\nword = 0xffffff\n";
  EXPECT_TRUE(std::holds_alternative<std::string>(program::ReadLastSet(path)));
  std::filesystem::remove_all(folder);
}

TEST(LastFrequency, TheFileIsTheServicesOrTheUsers) {
  const char* saved[] = {std::getenv("STATE_DIRECTORY"), std::getenv("XDG_STATE_HOME"), std::getenv("HOME")};
  const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  ::setenv("HOME", "/home/op", 1);
  ::unsetenv("STATE_DIRECTORY");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(program::LastFrequencyPath(), "/home/op/.local/state/ics307/last-frequency");
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: does not count
  EXPECT_EQ(program::LastFrequencyPath(), "/home/op/.local/state/ics307/last-frequency");
  ::setenv("XDG_STATE_HOME", "/var/op", 1);
  EXPECT_EQ(program::LastFrequencyPath(), "/var/op/ics307/last-frequency");
  ::setenv("STATE_DIRECTORY", "/var/lib/ics307:/var/lib/other", 1);
  EXPECT_EQ(program::LastFrequencyPath(), "/var/lib/ics307/last-frequency");
  const char* names[] = {"STATE_DIRECTORY", "XDG_STATE_HOME", "HOME"};
  for (int i = 0; i < 3; ++i) saved[i] ? ::setenv(names[i], keep[i].c_str(), 1) : ::unsetenv(names[i]);
}

}  // namespace
