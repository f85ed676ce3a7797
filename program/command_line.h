// The program's command line and the user's settings file.
//
//   ics307 [--rigctld [HOST:]PORT]            the window (and a Hamlib server)
//   ics307 --no-window --rigctld [HOST:]PORT  a Hamlib server without a window
//   ics307 --set FREQUENCY                    tune once (kHz) and exit
//   ics307 --calibrate HZ                     the board's reference from a
//                                             counter's reading of CLK2
//   ics307 --help | --version
// Any of the first four may take --reference HZ, the board's crystal for
// this run.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rig_server.h"

namespace program {

struct Options {
  enum class Mode { Window, NoWindow, Set, Calibrate, Help, Version } mode = Mode::Window;
  std::optional<station::ListenAddress> rigctld;  // given on the command line
  std::string frequency;                 // --set's value, kHz
  std::string reading;                   // --calibrate's value, Hz
  std::optional<double> referenceHz;     // --reference, checked against the chip's range
  std::vector<std::string> others;       // not ours, one dash or none: the window toolkit's (-platform ...) or wrong
};

// The options (without argv[0]), or what is wrong with them.
std::variant<Options, std::string> ParseCommandLine(const std::vector<std::string>& arguments);

void PrintUsage(std::ostream& out);

// The bar value for a frequency in kHz, rounded to the nearest 5 kHz step;
// none when it is not a number or lies outside 500 kHz to 30 MHz.
std::optional<std::int16_t> KilohertzToBar(std::string_view text);

// The user's settings: $XDG_CONFIG_HOME/ics307/ics307.conf (or
// ~/.config/ics307/ics307.conf), lines KEY = VALUE, '#' starting a comment.
// The keys:
//   rigctld = [HOST:]PORT   listen for Hamlib clients whenever the program
//                           starts with its window (a desktop menu passes no
//                           options); the user's own file only
//   reference = HZ          the board's crystal (or clock), 5 to 27 MHz,
//                           fractions allowed; 20000000 unless given
//   offset = HZ             signed: what Hamlib clients set and read is the
//                           chip's frequency plus this (a receiver's IF
//                           beside its local oscillator); 0 unless given
//   restore = yes|no        --no-window sets the last frequency again at
//                           start; yes unless given
// The board's three (reference, offset, restore) are read from the system's
// /etc/ics307/ics307.conf first; the user's file overrides them.
struct UserSettings {
  std::optional<station::ListenAddress> rigctld;
  std::optional<double> referenceHz;
  bool referenceRefused = false;  // the last reference line was not one the chip takes
  double offsetHz = 0;
  bool restore = true;
  std::vector<std::string> problems;  // one line each, to tell the user
};

// Reads one file's text into `settings` (later lines override earlier ones,
// and a later file's lines an earlier file's). With boardOnly, rigctld lines
// are passed over.
void ParseSettingsInto(UserSettings& settings, std::string_view text, const std::string& path, bool boardOnly = false);
UserSettings ParseUserSettings(std::string_view text, const std::string& path);
// The file's path from the environment; empty when neither variable serves.
std::string UserSettingsPath();
// The system's file, for the board's settings.
inline const std::string kSystemSettingsPath = "/etc/ics307/ics307.conf";
// Reads the system's file, then the user's; no file means no settings.
UserSettings ReadUserSettings();
UserSettings ReadSettings(const std::string& userPath, const std::string& systemPath);

// The user's settings file with `key = value` set: the first line that sets
// the key gets the new value and keeps its comment and line ending, later
// ones that set it are dropped, every other line and comment is kept; the
// line is added at the end when none set it, ending as the file's first line
// does (CRLF or LF).
std::string WithSetting(std::string_view text, std::string_view key, std::string_view value);

// Sets `reference = value` in the user's settings file at `path` (see
// WithSetting and WriteFileAtomically: through a link, keeping the mode, a
// read-only file refused). Only a file that is not there counts as empty: one
// that cannot be read is left alone, as its lines would be lost. Empty on
// success, else what went wrong.
std::string SetReferenceInSettings(const std::string& path, std::string_view value);


}  // namespace program
