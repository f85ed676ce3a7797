// The last frequency kept: what the file says, what is not trusted, and the
// writer that keeps up with the words.
#include "last_frequency.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "retune.h"
#include "scratch_folder.h"

namespace {

using program::LastSet;

TEST(LastFrequency, ReadsWhatItWritesAndTrustsNothingElse) {
  // A crystal off by some ppm, written to the last bit.
  const double reference = 20000400.123456789;
  const LastSet last{2815, *WordFor(2815, reference), "/dev/serial/by-id/usb-FTDI-if00-port0,invert=all", reference};
  const auto back = program::ParseLastSet(program::LastSetText(last));
  ASSERT_TRUE(std::holds_alternative<LastSet>(back)) << std::get<std::string>(back);
  EXPECT_EQ(std::get<LastSet>(back).bar, 2815);
  EXPECT_EQ(std::get<LastSet>(back).word, last.word);
  EXPECT_EQ(std::get<LastSet>(back).port, last.port);
  EXPECT_EQ(std::get<LastSet>(back).referenceHz, reference);

  const std::string tail = "port = virtual\nreference = 20000000\n";
  const std::pair<std::string, const char*> bad[] = {
      {"", "all needed"},
      {"kHz = 14075\nword = 0x3e2207\n", "all needed"},  // as an older ics307 wrote it: no port
      {"kHz = 14075\nword = 0x3e2207\nkHz = 7075\n" + tail, "not a line this program writes"},
      {"kHz = 14076\nword = 0x3e2207\n" + tail, "no step of the bar"},
      {"kHz = 30005\nword = 0x3e2207\n" + tail, "no step of the bar"},
      {"kHz = 14075\nword = 3e2207\n" + tail, "not a line"},
      {"kHz = 14075\nword = 0xffffff\n" + tail, "not a word this program sends"},
      {"kHz = 14075\nword = 0x1e2207\n" + tail, "not a word this program sends"},   // TTL 0
      {"kHz = 14075\nword = 0x3a2207\n" + tail, "not a word this program sends"},   // S 2
      {"kHz = 14075\nword = 0x3e2201\n" + tail, "not a word this program sends"},   // RDW 1
      {"kHz = 14075\nword = 0x1000000\n" + tail, "not a word this program sends"},
      {"kHz = 14075\nword = 0x3e2207\nbar = 2815\n" + tail, "not a line"},
      {"\x01\x02 garbage", "not KEY = VALUE"},
      // The step and the word must say the same: 30000 kHz beside 14075's word.
      {"kHz = 30000\nword = 0x3e2207\n" + tail, "the lines disagree"},
      {"kHz = 14075\nword = 0x3e2207\nport = virtual\nreference = 25000000\n", "the lines disagree"},
      {"kHz = 14075\nword = 0x3e2207\nport = virtual\nreference = 20000000,5\n", "not a line"},
      {"kHz = 14075\nword = 0x3e2207\nport = virtual\nreference = 4000000\n", "not one the chip takes"},
      {"kHz = 14075\nword = 0x3e2207\nport =\nreference = 20000000\n", "not a line"},
  };
  EXPECT_TRUE(std::holds_alternative<LastSet>(program::ParseLastSet("kHz = 14075\nword = 0x3e2207\n" + tail)));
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
    for (std::int16_t bar = 100; bar < 200; ++bar) keeper.Keep({bar, *WordFor(bar), "virtual", 20e6});
    keeper.Keep({1415, *WordFor(1415), "virtual", 20e6});
  }  // the destructor writes what is waiting
  const auto read = program::ReadLastSet(path);
  ASSERT_TRUE(std::holds_alternative<std::optional<LastSet>>(read)) << std::get<std::string>(read);
  ASSERT_TRUE(std::get<std::optional<LastSet>>(read));
  EXPECT_EQ(std::get<std::optional<LastSet>>(read)->bar, 1415);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // a user's --calibrate reads the service's
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + "/ics307"), std::filesystem::directory_iterator()),
            1);
  std::ofstream(path) << "kHz = 7075\nword = 0xffffff\n";
  EXPECT_TRUE(std::holds_alternative<std::string>(program::ReadLastSet(path)));
  std::filesystem::remove_all(folder);
}

// A word that cannot be kept leaves no older one to stand in for it, and the
// problem is there to say once the writer has caught up.
TEST(LastFrequency, AWordNotKeptTakesTheOlderOneWithIt) {
  Folder folder;
  const std::string path = folder.path + "/last-frequency";
  program::LastFrequencyKeeper keeper(path);
  keeper.Keep({2814, *WordFor(2814), "virtual", 20e6});
  keeper.Flush();
  EXPECT_EQ(keeper.TakeProblem(), "");
  // The temporary file's name taken by a folder: the write fails, as on a
  // full disk, for root too.
  std::filesystem::create_directory(path + ".tmp." + std::to_string(::getpid()));
  keeper.Keep({2815, *WordFor(2815), "virtual", 20e6});
  keeper.Flush();
  EXPECT_NE(keeper.TakeProblem(), "");
  EXPECT_FALSE(std::filesystem::exists(path));
  std::vector<std::string> notes;
  const auto chosen = program::ChooseKeptSet({path}, "virtual", &notes);
  ASSERT_TRUE(std::holds_alternative<std::string>(chosen));
  EXPECT_NE(std::get<std::string>(chosen).find("no word has been set on COM1 = virtual"), std::string::npos);
}

// --calibrate's word: the newest kept for this COM1 of the user's and the
// service's files; a newer one of another port is passed over and said.
TEST(LastFrequency, CalibrationTakesTheNewestWordOfThisPort) {
  Folder folder;
  const auto keep = [&](const std::string& name, std::int16_t bar, const std::string& port, int age) {
    const std::string path = folder.Write(name, program::LastSetText({bar, *WordFor(bar), port, 20e6}));
    const std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(path, now - std::chrono::seconds(age));
    return path;
  };
  const std::string user = keep("user", 2814, "/dev/ttyUSB0", 60);
  const std::string service = keep("service", 2815, "/dev/ttyUSB0", 30);
  const std::string trial = keep("trial", 1415, "virtual", 10);
  struct Case {
    std::vector<std::string> paths;
    std::string port;
    std::string chosen;  // the file, or a part of why none
    std::size_t notes;
  };
  const Case cases[] = {
      {{user, service}, "/dev/ttyUSB0", service, 0},
      {{user, trial}, "/dev/ttyUSB0", user, 1},
      {{trial, user, service}, "/dev/ttyUSB0", service, 1},
      {{user, service}, "virtual", "no word has been set on COM1 = virtual", 2},
      {{trial, folder.path + "/none"}, "virtual", trial, 0},
      {{folder.path + "/none"}, "virtual", "no word has been set", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    const auto chosen = program::ChooseKeptSet(c.paths, c.port, &notes);
    if (const auto* kept = std::get_if<program::KeptSet>(&chosen)) {
      EXPECT_EQ(kept->path, c.chosen);
    } else {
      EXPECT_NE(std::get<std::string>(chosen).find(c.chosen), std::string::npos) << std::get<std::string>(chosen);
    }
    EXPECT_EQ(notes.size(), c.notes) << c.chosen;
  }
  // The newest that counts cannot be trusted: nothing older stands in.
  std::ofstream(service) << "kHz = 30000\nword = 0x3e2207\nport = /dev/ttyUSB0\nreference = 20000000\n";
  std::vector<std::string> notes;
  const auto refused = program::ChooseKeptSet({user, service}, "/dev/ttyUSB0", &notes);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_NE(std::get<std::string>(refused).find("disagree"), std::string::npos);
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
