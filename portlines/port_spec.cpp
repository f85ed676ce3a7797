#include "port_spec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tirvo {

namespace {

constexpr std::string_view kLineNames[3] = {"rts", "txd", "dtr"};

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string Quoted(std::string_view s) {
  std::string quoted(1, '"');
  quoted.append(s).push_back('"');
  return quoted;
}

// "all" or rts/txd/dtr joined by "+"; an error text on failure.
std::string ParseInvert(std::string_view value, std::array<bool, 3>& invert) {
  if (value == "all") {
    invert.fill(true);
    return {};
  }
  if (value.empty()) return "invert= needs all, or rts, txd and dtr joined by +";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = value.find('+', start);
    const std::string_view name = value.substr(start, end == std::string_view::npos ? end : end - start);
    std::size_t i = 0;
    while (i < 3 && kLineNames[i] != name) ++i;
    if (i == 3) {
      return "invert=" + std::string(value) + ": " + Quoted(name) +
             " is not a line; use all, or rts, txd and dtr joined by +";
    }
    invert[i] = true;
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::string ParseScale(std::string_view value, double& scale) {
  const std::string text(value);
  char* end = nullptr;
  errno = 0;
  const double f = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(f) || f < 1 || f > 1000 ||
      text.find_first_of("xXpPnN") != std::string::npos) {
    return "pause-scale=" + text + ": the scale must be a number from 1 to 1000";
  }
  scale = f;
  return {};
}

}  // namespace

ParsedSpec ParsePortSpec(std::string_view value) {
  value = Trim(value);
  PortSpec spec;
  const std::size_t comma = value.find(',');
  const std::string_view device = Trim(value.substr(0, comma));
  if (device.empty()) return std::string("the device is empty; name a device such as /dev/ttyUSB0, or virtual");
  if (device == "virtual") {
    spec.kind = PortSpec::Virtual;
  } else if (device.front() == '/') {
    spec.device = std::string(device);
  } else {
    return Quoted(device) + " is not a device; name it by its full path (/dev/...), or use virtual";
  }

  bool seenInvert = false, seenScale = false, seenTrace = false;
  std::size_t start = comma;
  while (start != std::string_view::npos) {
    const std::size_t next = value.find(',', start + 1);
    const std::string_view option =
        Trim(value.substr(start + 1, next == std::string_view::npos ? next : next - start - 1));
    start = next;
    const std::size_t eq = option.find('=');
    const std::string_view name = Trim(option.substr(0, eq));
    const std::string_view optionValue = eq == std::string_view::npos ? std::string_view{} : Trim(option.substr(eq + 1));
    std::string error;
    if (option.empty()) {
      error = "an empty option (two commas, or a comma at the end)";
    } else if (name == "invert" || name == "pause-scale" || name == "trace") {
      bool& seen = name == "invert" ? seenInvert : name == "trace" ? seenTrace : seenScale;
      if (eq == std::string_view::npos) {
        error = std::string(name) + " needs a value (" + std::string(name) + "=...)";
      } else if (seen) {
        error = std::string(name) + " is given twice";
      } else {
        seen = true;
        if (name == "invert") {
          error = ParseInvert(optionValue, spec.invert);
        } else if (name == "pause-scale") {
          error = ParseScale(optionValue, spec.pauseScale);
        } else if (optionValue.empty() || optionValue.front() != '/') {
          error = "trace=" + std::string(optionValue) + ": the trace needs an absolute path (/home/...)";
        } else {
          spec.trace = std::string(optionValue);
        }
      }
    } else {
      error = Quoted(option) + " is not an option; the options are invert=, pause-scale= and trace=";
    }
    if (!error.empty()) return error;
  }
  return spec;
}

}  // namespace tirvo
