#include "command_line.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "reference.h"
#include "retune.h"
#include "rig_protocol.h"
#include "setting_lines.h"
#include "user_files.h"

namespace program {

using station::ListenAddress;
using station::ParseListenAddress;
using station::HzToBar;

namespace {

// The value of an option given as --name VALUE or --name=VALUE; advances *i.
std::optional<std::string> Value(const std::vector<std::string>& args, std::size_t* i, std::string_view name,
                                 std::string* error) {
  const std::string& arg = args[*i];
  if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (*i + 1 < args.size()) return args[++*i];
  *error = std::string(name) + " needs a value";
  return std::nullopt;
}

}  // namespace

std::variant<Options, std::string> ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  bool noWindow = false, set = false, calibrate = false;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto is = [&](std::string_view name) {
      return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                             arg[name.size()] == '=');
    };
    if (arg == "--help" || arg == "-h") {
      options.mode = Options::Mode::Help;
      return options;
    } else if (arg == "--version") {
      options.mode = Options::Mode::Version;
      return options;
    } else if (arg == "--no-window") {
      noWindow = true;
    } else if (is("--rigctld")) {
      const auto value = Value(args, &i, "--rigctld", &error);
      if (!value) return error;
      auto parsed = ParseListenAddress(*value);
      if (auto* problem = std::get_if<std::string>(&parsed)) return "--rigctld: " + *problem;
      options.rigctld = std::get<ListenAddress>(parsed);
    } else if (is("--set")) {
      const auto value = Value(args, &i, "--set", &error);
      if (!value) return error;
      options.frequency = *value;
      set = true;
    } else if (is("--calibrate")) {
      const auto value = Value(args, &i, "--calibrate", &error);
      if (!value) return error;
      options.reading = *value;
      calibrate = true;
    } else if (is("--reference")) {
      const auto value = Value(args, &i, "--reference", &error);
      if (!value) return error;
      std::string problem;
      options.referenceHz = ParseReferenceHz(*value, &problem);
      if (!options.referenceHz) return "--" + problem + "; nothing was sent";
    } else if (arg.rfind("--", 0) == 0) {
      return "unknown option \"" + arg + "\"";
    } else {
      options.others.push_back(arg);  // the toolkit's own take one dash
    }
  }
  if (set && (noWindow || options.rigctld)) return "--set tunes once and exits; it goes without --no-window and --rigctld";
  if (calibrate && (set || noWindow || options.rigctld))
    return "--calibrate works out the reference and exits; it goes without --set, --no-window and --rigctld";
  if (calibrate && options.referenceHz)
    return "--calibrate works out the reference from the word last set; it goes without --reference";
  if (calibrate) {
    options.mode = Options::Mode::Calibrate;
  } else if (set) {
    options.mode = Options::Mode::Set;
  } else if (noWindow) {
    options.mode = Options::Mode::NoWindow;
  }
  if (options.mode != Options::Mode::Window && !options.others.empty())
    return "unknown option or argument \"" + options.others.front() + "\"";
  return options;
}

void PrintUsage(std::ostream& out) {
  out << "Usage: ics307 [--reference HZ] [--rigctld [HOST:]PORT]\n"
         "       ics307 [--reference HZ] --no-window --rigctld [HOST:]PORT\n"
         "       ics307 [--reference HZ] --set FREQUENCY\n"
         "       ics307 --calibrate HZ\n"
         "Set the frequency of an ICS307-2 clock synthesizer on serial port COM1,\n"
         "500 kHz to 30 MHz in steps of 5 kHz.\n"
         "\n"
         "  --rigctld [HOST:]PORT  also listen there for Hamlib clients (rigctld's\n"
         "                         protocol, Hamlib model 2 \"NET rigctl\"), e.g. 4532;\n"
         "                         HOST is 127.0.0.1 unless given. The protocol has no\n"
         "                         password: listen on other addresses only with care.\n"
         "  --no-window            no window and no display: serve Hamlib clients until\n"
         "                         stopped (SIGTERM, SIGINT); the chip keeps the last word\n"
         "  --set FREQUENCY        tune once to FREQUENCY in kHz (to the 5 kHz step whose\n"
         "                         word makes the frequency nearest it), print the step\n"
         "                         and the frequency the board makes, and exit\n"
         "  --reference HZ         the board's crystal for this run, 5000000 to 27000000\n"
         "                         (fractions allowed); overrides reference = in the\n"
         "                         settings; 20000000 unless either says other\n"
         "  --calibrate HZ         HZ is what a frequency counter reads on CLK2 while the\n"
         "                         chip holds the word last set: work out the board's\n"
         "                         reference from it and keep it in the user's settings\n"
         "  --help                 show this and exit\n"
         "  --version              show the version and exit\n"
         "\n"
         "Without --rigctld the window listens where the user's settings say:\n"
         "  rigctld = 127.0.0.1:4532   in $XDG_CONFIG_HOME/ics307/ics307.conf\n"
         "The same file (or /etc/ics307/ics307.conf) may say reference = HZ, offset = HZ\n"
         "(added to what Hamlib clients read, taken from what they set) and restore = no\n"
         "(--no-window then leaves the chip as it is at start).\n"
         "Station software reaches it as Hamlib's NET rigctl, e.g.\n"
         "  rigctl -m 2 -r localhost:4532 F 7075000\n"
         "See ics307(1).\n";
}

std::optional<std::int16_t> KilohertzToBar(std::string_view text) {
  double kHz = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), kHz);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(kHz))
    return std::nullopt;
  std::int16_t bar = 0;
  if (!HzToBar(kHz * 1000, &bar)) return std::nullopt;
  return bar;
}

namespace {

std::optional<bool> YesNo(std::string_view value) {
  if (value == "yes" || value == "true" || value == "on" || value == "1") return true;
  if (value == "no" || value == "false" || value == "off" || value == "0") return false;
  return std::nullopt;
}

// The widest offset taken: far beyond any receiver's IF.
constexpr double kOffsetMaxHz = 1e10;

}  // namespace

void ParseSettingsInto(UserSettings& settings, std::string_view text, const std::string& path, bool boardOnly) {
  ForEachSettingLine(text, [&](const SettingLine& line) {
    const std::string where = path + " line " + std::to_string(line.number) + ": ";
    if (!line.keyed) {
      settings.problems.push_back(where + "not KEY = VALUE");
      return true;
    }
    const std::string_view key = line.key, value = line.value;
    if (key == "rigctld") {
      if (boardOnly) return true;
      if (value.empty()) {
        settings.rigctld.reset();
        return true;
      }
      auto parsed = ParseListenAddress(value);
      if (auto* problem = std::get_if<std::string>(&parsed)) {
        settings.problems.push_back(where + "rigctld: " + *problem);
      } else {
        settings.rigctld = std::get<ListenAddress>(parsed);
      }
    } else if (key == "reference") {
      std::string problem;
      settings.referenceRefused = false;
      if (value.empty()) {
        settings.referenceHz.reset();
      } else if (const auto hz = ParseReferenceHz(value, &problem)) {
        settings.referenceHz = hz;
      } else {
        settings.referenceHz.reset();
        settings.referenceRefused = true;
        settings.problems.push_back(where + problem);
      }
    } else if (key == "offset") {
      double hz = 0;
      const std::string_view digits = value.substr(!value.empty() && value.front() == '+' ? 1 : 0);
      const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), hz);
      if (value.empty()) {
        settings.offsetHz = 0;
      } else if (digits.empty() || error != std::errc() || last != digits.data() + digits.size() || !std::isfinite(hz) ||
                 std::fabs(hz) > kOffsetMaxHz) {
        settings.problems.push_back(where + "offset " + std::string(value) +
                                    ": not a frequency in Hz (signed, e.g. -455000)");
      } else {
        settings.offsetHz = hz;
      }
    } else if (key == "restore") {
      if (const auto yes = YesNo(value)) {
        settings.restore = *yes;
      } else {
        settings.problems.push_back(where + "restore " + std::string(value) + ": yes or no");
      }
    } else {
      settings.problems.push_back(where + "unknown setting \"" + std::string(key) + "\"");
    }
    return true;
  });
}

UserSettings ParseUserSettings(std::string_view text, const std::string& path) {
  UserSettings settings;
  ParseSettingsInto(settings, text, path);
  return settings;
}

std::string UserSettingsPath() {
  // As XDG defines it: a relative XDG_CONFIG_HOME does not count.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/ics307/ics307.conf";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/ics307/ics307.conf";
  return {};
}

namespace {

// The file's text; none when there is no file (or it cannot be read, which
// goes into `problems`).
std::optional<std::string> ReadText(const std::string& path, std::vector<std::string>& problems) {
  std::string text;
  if (const int error = ReadWholeFile(path, &text); error != 0) {
    if (error != ENOENT) problems.push_back(path + ": " + std::strerror(error));
    return std::nullopt;
  }
  return text;
}

}  // namespace

UserSettings ReadSettings(const std::string& userPath, const std::string& systemPath) {
  UserSettings settings;
  // The service reads /etc as its user's folder: one file, read once.
  if (!systemPath.empty() && systemPath != userPath) {
    if (const auto text = ReadText(systemPath, settings.problems)) {
      ParseSettingsInto(settings, *text, systemPath, /*boardOnly=*/true);
    }
  }
  if (!userPath.empty()) {
    if (const auto text = ReadText(userPath, settings.problems)) ParseSettingsInto(settings, *text, userPath);
  }
  return settings;
}

UserSettings ReadUserSettings() { return ReadSettings(UserSettingsPath(), kSystemSettingsPath); }

std::string WithSetting(std::string_view text, std::string_view key, std::string_view value) {
  value = Trim(value);  // as it reads back, and the same however often it is written
  // A line added where none ends does so as the file's first line does.
  const std::size_t first = text.find('\n');
  const std::string_view eol = first != std::string_view::npos && first > 0 && text[first - 1] == '\r' ? "\r\n" : "\n";
  std::string out;
  bool done = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const bool ended = end != std::string_view::npos;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(ended ? end + 1 : text.size());
    std::string_view body = line;
    if (const std::size_t hash = body.find('#'); hash != std::string_view::npos) body = body.substr(0, hash);
    const std::size_t equals = body.find('=');
    if (equals != std::string_view::npos && Trim(body.substr(0, equals)) == key) {
      if (done) continue;
      // The new value, then the old line's comment after the blanks that
      // stood before it, and its CR.
      out.append(key).append(" =");
      if (!value.empty()) out.append(" ").append(value);
      if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
        std::size_t blanks = hash;
        while (blanks > 0 && (line[blanks - 1] == ' ' || line[blanks - 1] == '\t')) --blanks;
        out.append(blanks == hash ? std::string_view(" ") : line.substr(blanks, hash - blanks)).append(line.substr(hash));
      } else if (line.ends_with('\r')) {
        out.push_back('\r');
      }
      out.append(ended ? "\n" : (line.ends_with('\r') ? "\n" : eol));
      done = true;
      continue;
    }
    out.append(line).append(ended || line.ends_with('\r') ? "\n" : eol);
  }
  if (!done) out.append(key).append(value.empty() ? " =" : " = ").append(value).append(eol);
  return out;
}

std::string SetReferenceInSettings(const std::string& path, std::string_view value) {
  std::string text;
  if (const int error = ReadWholeFile(path, &text); error != 0 && error != ENOENT) {
    return path + ": " + std::strerror(error) + "; its lines cannot be kept, so nothing was written";
  } else if (error == ENOENT) {
    text.clear();
  }
  return WriteFileAtomically(path, WithSetting(text, "reference", value));
}

}  // namespace program
