// The command line, the listening address, the --set frequency and the
// user's settings file.
#include "command_line.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using program::Options;

struct Line {
  std::vector<std::string> args;
  Options::Mode mode;
  std::string rigctld;  // as ListenAddress::Text, or empty
  std::string problem;  // a part of the message, when refused
};

TEST(CommandLine, ReadsTheOptions) {
  const Line lines[] = {
      {{}, Options::Mode::Window, "", ""},
      {{"--rigctld", "4532"}, Options::Mode::Window, "127.0.0.1:4532", ""},
      // Read only, never listened on: an address beyond this computer, when
      // given, is taken as given (a documentation address, RFC 5737).
      {{"--rigctld=192.0.2.7:4532"}, Options::Mode::Window, "192.0.2.7:4532", ""},
      {{"--rigctld", "[::1]:4532"}, Options::Mode::Window, "[::1]:4532", ""},
      {{"--rigctld", "localhost:4532"}, Options::Mode::Window, "localhost:4532", ""},
      {{"--no-window", "--rigctld", "4532"}, Options::Mode::NoWindow, "127.0.0.1:4532", ""},
      {{"--no-window"}, Options::Mode::NoWindow, "", ""},  // the settings may say where
      {{"--set", "7075"}, Options::Mode::Set, "", ""},
      {{"--set=7075"}, Options::Mode::Set, "", ""},
      {{"--help", "--rigctld", "4532"}, Options::Mode::Help, "", ""},
      {{"-h"}, Options::Mode::Help, "", ""},
      {{"--version"}, Options::Mode::Version, "", ""},
      {{"-platform", "offscreen"}, Options::Mode::Window, "", ""},  // the toolkit's, checked by it
      {{"--rigctld"}, Options::Mode::Window, "", "--rigctld needs a value"},
      {{"--rigctld", "45320000"}, Options::Mode::Window, "", "not a TCP port"},
      {{"--rigctld", "::1:4532"}, Options::Mode::Window, "", "brackets"},
      {{"--rigctld", ":4532"}, Options::Mode::Window, "", "no host"},
      {{"--rigctld", "[::1]4532"}, Options::Mode::Window, "", "[ADDRESS]:PORT"},
      {{"--set"}, Options::Mode::Window, "", "--set needs a value"},
      {{"--set", "7075", "--rigctld", "4532"}, Options::Mode::Window, "", "--set tunes once"},
      {{"--no-window", "--rigctld", "4532", "--frobnicate"}, Options::Mode::Window, "", "--frobnicate"},
      {{"--rigctl", "4532"}, Options::Mode::Window, "", "unknown option \"--rigctl\""},
      {{"--no-window", "--rigctld", "4532", "-platform"}, Options::Mode::Window, "", "-platform"},
      {{"--reference", "25000000", "--set", "7075"}, Options::Mode::Set, "", ""},
      {{"--reference=20000400.5", "--no-window"}, Options::Mode::NoWindow, "", ""},
      {{"--calibrate", "56297422"}, Options::Mode::Calibrate, "", ""},
      {{"--reference", "30000000", "--set", "7075"}, Options::Mode::Window, "", "5000000 to 27000000 Hz"},
      {{"--reference", "4999999.9"}, Options::Mode::Window, "", "nothing was sent"},
      {{"--reference"}, Options::Mode::Window, "", "--reference needs a value"},
      {{"--calibrate", "56297422", "--set", "7075"}, Options::Mode::Window, "", "--calibrate works out"},
      {{"--calibrate", "56297422", "--reference", "20000000"}, Options::Mode::Window, "", "without --reference"},
  };
  for (const Line& l : lines) {
    const auto parsed = program::ParseCommandLine(l.args);
    const std::string what = l.args.empty() ? "(none)" : l.args.front();
    if (!l.problem.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << what;
      EXPECT_NE(std::get<std::string>(parsed).find(l.problem), std::string::npos)
          << std::get<std::string>(parsed);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << what << ": " << std::get<std::string>(parsed);
    const Options& o = std::get<Options>(parsed);
    EXPECT_EQ(o.mode, l.mode) << what;
    EXPECT_EQ(o.rigctld ? o.rigctld->Text() : "", l.rigctld) << what;
  }
}

// To the step whose word makes the nearest frequency (from the 20 MHz
// reference: 7070 kHz makes 7069.767 kHz, 7075 kHz 7075.000, 14075 kHz
// 14074.074).
TEST(CommandLine, SetGoesToTheStepThatMakesTheNearestFrequency) {
  const std::pair<const char*, int> cases[] = {
      {"7075", 1415}, {"7074.6", 1415}, {"7072.38", 1414}, {"7072.39", 1415}, {"500", 100}, {"14074", 2815},
      {"497.5", 100}, {"30000", 6000}, {"30002.4", 6000},
      {"497.4", 0},   {"30002.5", 0},   {"-7075", 0},     {"7 MHz", 0},     {"", 0}, {"nan", 0},
  };
  for (const auto& [text, bar] : cases) {
    const auto got = program::KilohertzToBar(text);
    EXPECT_EQ(got.value_or(0), bar) << text;
  }
}

TEST(UserSettings, RigctldSaysWhereTheWindowListens) {
  const auto s = program::ParseUserSettings("# the shack\n\n  rigctld = 4532  # WSJT-X\r\n", "f.conf");
  ASSERT_TRUE(s.rigctld);
  EXPECT_EQ(s.rigctld->Text(), "127.0.0.1:4532");
  EXPECT_TRUE(s.problems.empty());

  EXPECT_FALSE(program::ParseUserSettings("rigctld = 4532\nrigctld =\n", "f.conf").rigctld);

  const auto bad = program::ParseUserSettings("rigctl = 4532\nrigctld = 99999\njust words\n", "f.conf");
  EXPECT_FALSE(bad.rigctld);
  ASSERT_EQ(bad.problems.size(), 3u);
  EXPECT_EQ(bad.problems[0], "f.conf line 1: unknown setting \"rigctl\"");
  EXPECT_NE(bad.problems[1].find("f.conf line 2: rigctld:"), std::string::npos);
  EXPECT_EQ(bad.problems[2], "f.conf line 3: not KEY = VALUE");
}

TEST(UserSettings, TheBoardsSettings) {
  const auto s = program::ParseUserSettings(
      "reference = 20000400.25\noffset = -455000\nrestore = no\n", "f.conf");
  EXPECT_TRUE(s.problems.empty());
  EXPECT_EQ(s.referenceHz.value_or(0), 20000400.25);
  EXPECT_EQ(s.offsetHz, -455000);
  EXPECT_FALSE(s.restore);
  EXPECT_EQ(program::ParseUserSettings("offset = +10700000\n", "f.conf").offsetHz, 10700000);
  const auto none = program::ParseUserSettings("", "f.conf");
  EXPECT_FALSE(none.referenceHz);
  EXPECT_EQ(none.offsetHz, 0);
  EXPECT_TRUE(none.restore);

  const auto bad = program::ParseUserSettings(
      "reference = 27000001\noffset = 4 kHz\nrestore = maybe\n", "f.conf");
  EXPECT_FALSE(bad.referenceHz);
  EXPECT_TRUE(bad.referenceRefused);  // never clamped, never the default in its place
  ASSERT_EQ(bad.problems.size(), 3u);
  EXPECT_NE(bad.problems[0].find("f.conf line 1: reference 27000001: the chip takes a crystal or clock from "
                                 "5000000 to 27000000 Hz"), std::string::npos) << bad.problems[0];
  EXPECT_NE(bad.problems[1].find("f.conf line 2: offset 4 kHz"), std::string::npos);
  EXPECT_NE(bad.problems[2].find("f.conf line 3: restore maybe"), std::string::npos);
}

// The user's file, then /etc's for the board's settings only: the user's
// lines win, and /etc's rigctld (the service's) never makes a window listen.
TEST(UserSettings, TheUsersFileOverridesTheSystemsForTheBoard) {
  Folder folder;
  const std::string system = folder.Write("system.conf", "rigctld = 4532\nreference = 25000000\noffset = 455000\n");
  const std::string user = folder.Write("user.conf", "reference = 24999000\n");
  const auto both = program::ReadSettings(user, system);
  EXPECT_TRUE(both.problems.empty());
  EXPECT_FALSE(both.rigctld);
  EXPECT_EQ(both.referenceHz.value_or(0), 24999000);
  EXPECT_EQ(both.offsetHz, 455000);
  const auto systemOnly = program::ReadSettings(folder.path + "/none.conf", system);
  EXPECT_EQ(systemOnly.referenceHz.value_or(0), 25000000);
  // The service reads /etc as its own folder: all of it, once.
  const auto service = program::ReadSettings(system, system);
  EXPECT_TRUE(service.rigctld);
  EXPECT_EQ(service.offsetHz, 455000);
}

TEST(UserSettings, ASettingIsWrittenKeepingTheOtherLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "reference = 20000400.000\n"},
      {"# the shack\nrigctld = 4532  # WSJT-X\n",
       "# the shack\nrigctld = 4532  # WSJT-X\nreference = 20000400.000\n"},
      {"reference = 20000000\n# after\nreference=19999999 # twice\n",
       "reference = 20000400.000\n# after\n"},
      // The line keeps its comment and its ending; a line added ends as
      // the file's lines do.
      {"# reference = 1\n  reference\t= 2 # old\nrigctld = 4532", "# reference = 1\nreference = 20000400.000 # old\nrigctld = 4532\n"},
      {"reference = 20000000\t# measured 2025\r\noffset = 0\r\n", "reference = 20000400.000\t# measured 2025\r\noffset = 0\r\n"},
      {"reference=1\r\n", "reference = 20000400.000\r\n"},
      {"# mine\r\nrigctld = 4532", "# mine\r\nrigctld = 4532\r\nreference = 20000400.000\r\n"},
  };
  for (const auto& [before, after] : cases) EXPECT_EQ(program::WithSetting(before, "reference", "20000400.000"), after);
}

}  // namespace
