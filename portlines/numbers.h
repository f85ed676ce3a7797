// Numbers in the library's text, read and written with a point whatever the
// process's locale: a program that sets the user's locale (Qt does, at its
// start) must not change what a port value means or what the virtual chip
// prints.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tirvo {

// A whole decimal number ("1.5", "+20000400", "2e7"): true and *value when
// `text` is one, finite, and nothing else.
inline bool ParseDecimal(std::string_view text, double* value) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
}

// `value` with `decimals` digits after the point.
inline std::string FixedText(double value, int decimals) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace tirvo
