// The settings files: a file's text as the program reads it (the user's, and
// /etc's for the board's settings only), and the text the program writes
// back with one setting changed (--calibrate's reference = ...).
//
// The input: a byte that picks the key, the value up to a NUL, then the file.
// Holds: every problem names the file and its line; a reference read lies in
// the chip's range and one refused is none; an offset lies within its bounds;
// the board's settings read alone are those read with the rest; and the text
// with a setting written reads back with that key set once, to the value
// given, every other setting as it was, in its order.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "fuzz_check.h"
#include "setting_lines.h"

namespace {

// The settings of a text other than `key`, in order, and how many set `key`
// and to what last.
struct Keyed {
  std::vector<std::pair<std::string, std::string>> others;
  int count = 0;
  std::string value;
};

Keyed Read(std::string_view text, std::string_view key) {
  Keyed keyed;
  program::ForEachSettingLine(text, [&](const program::SettingLine& line) {
    if (!line.keyed) return true;
    if (line.key == key) {
      ++keyed.count;
      keyed.value = std::string(line.value);
    } else {
      keyed.others.emplace_back(line.key, line.value);
    }
    return true;
  });
  return keyed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kKeys[] = {"reference", "rigctld", "offset", "restore"};
  std::string_view rest = fuzz::Text(data + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  std::string_view value = rest.substr(0, nul);
  rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  std::string_view key = kKeys[data[0] % 4];
  if (data[0] >= 0x80) {  // a key of the input's own: the value's first word
    const std::size_t space = value.find(' ');
    key = value.substr(0, space);
    value.remove_prefix(space == std::string_view::npos ? value.size() : space + 1);
  }
  const std::string_view text = rest;

  const program::UserSettings settings = program::ParseUserSettings(text, "f.conf");
  for (const std::string& problem : settings.problems) FUZZ_CHECK(problem.rfind("f.conf line ", 0) == 0);
  if (settings.referenceHz) FUZZ_CHECK(*settings.referenceHz >= 5e6 && *settings.referenceHz <= 27e6);
  if (settings.referenceRefused) FUZZ_CHECK(!settings.referenceHz);
  FUZZ_CHECK(std::isfinite(settings.offsetHz) && std::fabs(settings.offsetHz) <= 1e10);
  if (settings.rigctld) FUZZ_CHECK(!settings.rigctld->host.empty() && !settings.rigctld->port.empty());

  program::UserSettings board;
  program::ParseSettingsInto(board, text, "/etc/ics307/ics307.conf", /*boardOnly=*/true);
  FUZZ_CHECK(!board.rigctld);
  FUZZ_CHECK(board.referenceHz == settings.referenceHz && board.referenceRefused == settings.referenceRefused);
  FUZZ_CHECK(board.offsetHz == settings.offsetHz && board.restore == settings.restore);

  const std::string written = program::WithSetting(text, key, value);
  FUZZ_CHECK(written.empty() || written.back() == '\n');
  // A key and a value such as the program writes: one line's, no comment,
  // the key without blanks around it or an '='.
  const bool sound = !key.empty() && program::Trim(key) == key && key.find_first_of("=#\n") == std::string_view::npos &&
                     value.find_first_of("#\n") == std::string_view::npos;
  if (sound) {
    const Keyed before = Read(text, key), after = Read(written, key);
    FUZZ_CHECK(after.count == 1);
    FUZZ_CHECK(after.value == program::Trim(value));
    FUZZ_CHECK(after.others == before.others);
    FUZZ_CHECK(program::WithSetting(written, key, value) == written);  // written twice: as once
  }
  return 0;
}
