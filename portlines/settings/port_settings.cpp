/*
 * Turns a port's value text into PortSettings or into one error message. ParsePortValue takes the
 * device, the part before the first comma, and sets the kind from it. It then walks the
 * comma-separated options in order, hands each to a small parser that writes into the same
 * settings, and stops at the first error. Checks that span several options (a device path with
 * lines turning into a GPIO chip, the TLS files, the three GPIO lines) run only after the whole
 * value is read.
 */
#include "port_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "numbers.h"

namespace tirvo {

namespace {

// Indexed as Line: 0 rts, 1 txd, 2 dtr, the same order as invert and gpioLines, so a name's
// position is the slot it sets.
constexpr std::string_view kLineNames[3] = {"rts", "txd", "dtr"};

// Wraps the text in double quotes for messages; quotes already inside it are left as they are.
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
  // Splits on "+": for "rts+dtr" the pieces are "rts" (start 0, end 3) and "dtr" (start 4, end
  // npos, where substr takes the rest), setting invert[0] and invert[2]. An empty piece, as in
  // "rts+" or "rts++dtr", is no line name and is refused.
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

// Accepts 1 to 1000 inclusive as ParseDecimal reads it; scale is left untouched on error.
std::string ParseScale(std::string_view value, double& scale) {
  const std::string text(value);
  double f = 0;
  if (!ParseDecimal(text, &f) || f < 1 || f > 1000) {
    return "pause-scale=" + text + ": the scale must be a number from 1 to 1000";
  }
  scale = f;
  return {};
}

// HOST:PORT, or [IPV6]:PORT.
std::string ParseRemote(std::string_view address, PortSettings& settings) {
  std::string_view host, port;
  // For "[fd00::7]:2217", close is 8, the host is "fd00::7" and the port "2217"; a ":" must follow
  // "]" straight away.
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') {
      return "an IPv6 address goes in brackets with the port after them: rfc2217://[fd00::7]:2217";
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    // rfind takes the last colon, so the port is what follows it; a host that still holds a colon
    // is an IPv6 address without brackets.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return "name the host and the port: rfc2217://HOST:PORT";
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return "an IPv6 address goes in brackets: rfc2217://[fd00::7]:2217";
  }
  if (host.empty()) return "the host is empty";
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_' && c != '%') {
      return "the host holds a character that no host name has";
    }
  }
  // number is checked before each digit is added, so it never passes 655359, and a port of many
  // digits is refused without overflow.
  long number = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || number > 65535) return "the port must be a number from 1 to 65535";
    number = number * 10 + (c - '0');
  }
  if (port.empty() || number < 1 || number > 65535) return "the port must be a number from 1 to 65535";
  // Host and service are written only once both are valid; the service is the number printed
  // again, so "02217" is stored as "2217".
  settings.host = std::string(host);
  settings.service = std::to_string(number);
  return {};
}

// Each of the three lines named once, and by name where the chip is found by
// the names; an error text, or empty.
std::string GpioLinesError(const PortSettings& settings) {
  const std::string example = settings.GpioByName() ? "gpio,rts=GPIO17,txd=GPIO27,dtr=GPIO22"
                                                    : settings.device + ",rts=LINE,txd=LINE,dtr=LINE";
  std::string missing;
  // Collects every empty slot: with only rts= given, missing is "txd=, dtr=".
  for (std::size_t i = 0; i < 3; ++i) {
    if (settings.gpioLines[i].empty()) missing += (missing.empty() ? "" : ", ") + std::string(kLineNames[i]) + "=";
  }
  if (!missing.empty()) return "GPIO lines need rts=, txd= and dtr=; " + missing + " is missing: " + example;
  for (std::size_t i = 0; i < 3; ++i) {
    unsigned offset = 0;
    if (settings.GpioByName() && GpioOffset(settings.gpioLines[i], &offset)) {
      return std::string(kLineNames[i]) + "=" + settings.gpioLines[i] +
             ": with gpio the lines go by their names (GPIO17); an offset needs its chip: "
             "/dev/gpiochipN,rts=17,txd=27,dtr=22";
    }
    // Compares each line with those before it. Two offsets compare as numbers, so "017" and "17"
    // are the same line; otherwise the texts are compared.
    for (std::size_t j = 0; j < i; ++j) {
      unsigned a = 0, b = 0;
      const bool same = GpioOffset(settings.gpioLines[i], &a) && GpioOffset(settings.gpioLines[j], &b)
                            ? a == b
                            : settings.gpioLines[i] == settings.gpioLines[j];
      if (same) {
        return std::string(kLineNames[j]) + "=" + settings.gpioLines[j] + " and " + std::string(kLineNames[i]) +
               "=" + settings.gpioLines[i] + " are the same line; each needs a line of its own";
      }
    }
  }
  return {};
}

}  // namespace

// Each string returned becomes the error alternative of ParsedSettings; only the last return
// yields settings.
ParsedSettings ParsePortValue(std::string_view value) {
  value = TrimBlanks(value);
  PortSettings settings;
  // With no options find gives npos, and substr(0, npos) takes the whole value as the device.
  const std::size_t comma = value.find(',');
  const std::string_view device = TrimBlanks(value.substr(0, comma));
  if (device.empty()) return "the device is empty; name a device such as " + std::string(DeviceExample()) + ", or virtual";
  constexpr std::string_view kScheme = "rfc2217://", kSecureScheme = "rfc2217s://";
  if (device == "virtual") {
    settings.kind = PortSettings::Virtual;
  } else if (device == "gpio") {
    settings.kind = PortSettings::Gpio;
    settings.device = "gpio";
  } else if (device.substr(0, kScheme.size()) == kScheme) {
    // ParseRemote sees only the text after the scheme and fills host and service; device keeps the
    // whole URL.
    std::string error = ParseRemote(device.substr(kScheme.size()), settings);
    if (!error.empty()) return Quoted(device) + ": " + error;
    settings.kind = PortSettings::Remote;
    settings.device = std::string(device);
  } else if (device.substr(0, kSecureScheme.size()) == kSecureScheme) {
    std::string error = ParseRemote(device.substr(kSecureScheme.size()), settings);
    if (!error.empty()) return Quoted(device) + ": " + error;
    settings.kind = PortSettings::Remote;
    settings.tls = true;
    settings.device = std::string(device);
  } else if (std::string path = DevicePath(device); !path.empty()) {
    settings.device = std::move(path);
    // The prefix is tested on the text as written, so a /dev/gpiochip path is a GPIO chip even
    // before any line is given.
    if (device.substr(0, 13) == "/dev/gpiochip") settings.kind = PortSettings::Gpio;
  } else {
    return Quoted(device) + " is not a device; " + NotADeviceHint();
  }

  // Each flag guards one option against being given twice; the TLS files, the GPIO lines and
  // crystal use their own fields or crystalGiven for that.
  bool seenInvert = false, seenScale = false, seenTrace = false, seenBitbang = false;
  // start holds the comma before the next option, or npos when none is left: for
  // "/dev/ttyUSB0,invert=rts,trace=/t.vcd" it is 12, then 23, then npos.
  std::size_t start = comma;
  while (start != std::string_view::npos) {
    const std::size_t next = value.find(',', start + 1);
    const std::string_view option =
        TrimBlanks(value.substr(start + 1, next == std::string_view::npos ? next : next - start - 1));
    start = next;
    const std::size_t eq = option.find('=');
    const std::string_view name = TrimBlanks(option.substr(0, eq));
    // An option without "=" gets an empty value while eq stays npos, so the branches can tell "x"
    // from "x=".
    const std::string_view optionValue = eq == std::string_view::npos ? std::string_view{} : TrimBlanks(option.substr(eq + 1));
    std::string error;
    if (option.empty()) {
      error = "an empty option (two commas, or a comma at the end)";
    } else if (name == "invert" || name == "pause-scale" || name == "trace") {
      // The reference picks the flag that belongs to this name, so one duplicate check serves all
      // three options.
      bool& seen = name == "invert" ? seenInvert : name == "trace" ? seenTrace : seenScale;
      if (eq == std::string_view::npos) {
        error = std::string(name) + " needs a value (" + std::string(name) + "=...)";
      } else if (seen) {
        error = std::string(name) + " is given twice";
      } else {
        seen = true;
        if (name == "invert") {
          error = ParseInvert(optionValue, settings.invert);
        } else if (name == "pause-scale") {
          error = ParseScale(optionValue, settings.pauseScale);
        } else if (!IsAbsolutePath(optionValue)) {
          error = "trace=" + std::string(optionValue) + ": the trace needs an absolute path (" +
                  AbsolutePathExample() + ")";
        } else {
          settings.trace = std::string(optionValue);
        }
      }
    } else if (name == "ca" || name == "cert" || name == "key" || name == "name") {
      std::string& field = name == "ca" ? settings.ca : name == "cert" ? settings.cert : name == "key" ? settings.key : settings.name;
      if (!settings.tls) {
        error = std::string(name) + "= belongs to a port inside TLS: rfc2217s://HOST:PORT," + std::string(name) + "=...";
      } else if (eq == std::string_view::npos || optionValue.empty()) {
        error = std::string(name) + " needs a value (" + std::string(name) + "=...)";
      } else if (!field.empty()) {
        error = std::string(name) + " is given twice";
      } else if (name != "name" && optionValue.front() != '/') {
        error = std::string(name) + "=" + std::string(optionValue) + ": the file needs an absolute path (/home/...)";
      } else if (name == "name" && std::any_of(optionValue.begin(), optionValue.end(), [](char c) {
                   return !std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_';
                 })) {
        error = "name=" + std::string(optionValue) + ": the name holds a character that no host name has";
      } else {
        field = std::string(optionValue);
      }
    } else if (eq != std::string_view::npos && (name == "rts" || name == "txd" || name == "dtr")) {
      std::string& line = settings.gpioLines[name == "rts" ? 0 : name == "txd" ? 1 : 2];
      // A plain device path may take lines here; after the loop it becomes a GPIO chip.
      if (settings.kind == PortSettings::Virtual || settings.kind == PortSettings::Remote) {
        error = std::string(name) + "= names a GPIO line; only a GPIO chip (/dev/gpiochipN, or gpio) takes it";
      } else if (!line.empty()) {
        error = std::string(name) + "= is given twice";
      } else if (optionValue.empty()) {
        error = std::string(name) + "= needs a line: its offset on the chip, or its name";
      } else {
        line = std::string(optionValue);
      }
    } else if (name == "crystal") {
      const std::string text(optionValue);
      double hz = 0;
      // With no "=" the text is empty, so the range message is given for it too.
      const bool number = ParseDecimal(text, &hz);
      if (settings.kind != PortSettings::Virtual) {
        error = "crystal= belongs to the virtual chip: virtual,crystal=20000400";
      } else if (settings.crystalGiven) {
        error = "crystal is given twice";
      } else if (eq == std::string_view::npos || !number || hz < 5e6 || hz > 27e6) {
        error = "crystal=" + text + ": the chip takes a crystal from 5000000 to 27000000 Hz (5 to 27 MHz)";
      } else {
        settings.crystalHz = hz;
        settings.crystalGiven = true;
      }
    } else if (name == "bitbang") {
      if (eq != std::string_view::npos) {
        error = "bitbang takes no value (write just bitbang)";
      } else if (seenBitbang) {
        error = "bitbang is given twice";
      } else if (settings.kind != PortSettings::Device) {
        error = std::string("bitbang works only on an FTDI adapter's device (/dev/serial/by-id/usb-FTDI_...), not on ") +
                (settings.kind == PortSettings::Virtual ? "the virtual chip"
                 : settings.kind == PortSettings::Gpio  ? "GPIO lines"
                                                        : "a port over the network");
      } else {
        seenBitbang = settings.bitbang = true;
      }
    } else {
      error = Quoted(option) +
              " is not an option; the options are invert=, pause-scale=, trace= and bitbang, for GPIO lines "
              "rts=, txd= and dtr=, for rfc2217s:// ca=, cert=, key= and name=, and for virtual crystal=";
    }
    // The first error ends the parse; later options are not looked at.
    if (!error.empty()) return error;
  }
  // Any non-empty line turns a device path into a GPIO chip, so the GPIO checks below apply to it
  // as to /dev/gpiochipN.
  if (settings.kind == PortSettings::Device && settings.gpioLines != std::array<std::string, 3>{}) {
    settings.kind = PortSettings::Gpio;
  }
  // TLS rules span several options, so they wait until all are read: ca is needed, and cert and
  // key come together or not at all.
  if (settings.tls) {
    if (settings.ca.empty()) {
      return "rfc2217s:// needs ca=PATH, the CA that signed the server's certificate, so that the server is "
             "known to be the bench";
    }
    if (settings.cert.empty() != settings.key.empty()) {
      return settings.cert.empty() ? "key= needs cert=, the certificate it belongs to"
                                   : "cert= needs key=, the certificate's private key";
    }
  }
  if (settings.kind == PortSettings::Gpio) {
    // bitbang was accepted in the loop while the kind was still Device, as in
    // "/dev/x,bitbang,rts=1,txd=2,dtr=3".
    if (settings.bitbang) return "bitbang works only on an FTDI adapter's device, not on GPIO lines";
    std::string error = GpioLinesError(settings);
    if (!error.empty()) return error;
  }
  return settings;
}

// At most nine digits, so the value fits an unsigned (999999999 is below 2^32); a sign, a blank or
// any other character makes it a name.
bool GpioOffset(std::string_view line, unsigned* offset) {
  if (line.empty() || line.size() > 9 ||
      !std::all_of(line.begin(), line.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  *offset = static_cast<unsigned>(std::strtoul(std::string(line).c_str(), nullptr, 10));
  return true;
}

// Trims both ends: "  a b\t" gives "a b" (first 2, last 4); text of blanks only gives an empty
// view.
std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace tirvo
