// The lines of the program's KEY = VALUE files (the settings, the last
// frequency kept): '#' starts a comment, blank lines say nothing, and the
// blanks around a key and its value do not count.
#pragma once

#include <string_view>

namespace program {

inline std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// One line that says something: its number (from 1), and its key and value,
// or keyed false where it has no '='.
struct SettingLine {
  int number;
  bool keyed;
  std::string_view key;
  std::string_view value;
};

// Calls each(const SettingLine&) for every line of `text` that is not blank
// or a comment, in order, until it returns false.
template <typename Each>
void ForEachSettingLine(std::string_view text, Each each) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    SettingLine setting{number, equals != std::string_view::npos, {}, {}};
    if (setting.keyed) {
      setting.key = Trim(line.substr(0, equals));
      setting.value = Trim(line.substr(equals + 1));
    }
    if (!each(setting)) return;
  }
}

}  // namespace program
