#include "port_map.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace tirvo {

namespace {

// A map line without its comment and the blanks around it.
std::string_view Content(std::string_view text) { return TrimBlanks(text.substr(0, text.find('#'))); }

const MapLine* Lookup(const MapFile& map, int port) {
  const MapLine* found = nullptr;
  for (const MapLine& entry : map.entries) {
    if (entry.port == port) found = &entry;  // a later line overrides an earlier one
  }
  return found;
}

}  // namespace

int ParsePortName(std::string_view name, bool allowColon) {
  if (allowColon && !name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.size() < 4 || name.size() > 5) return 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  if (name[3] == '0') return 0;  // no leading zero, no COM0
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

int MapLinePort(std::string_view text) {
  const std::string_view line = Content(text);
  const std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? 0 : ParsePortName(TrimBlanks(line.substr(0, eq)), false);
}

std::string PortLabel(const std::string& port, const std::string& device, const std::string& origin) {
  return port + " (" + device + (origin == "default" ? ", the default" : ", from " + origin) + ")";
}

MapFile ReadMapFile(const std::string& path) {
  MapFile map;
  map.path = path;
  if (path.empty()) return map;
  std::string all;
  if (const int error = ReadMapText(path, all)) {
    if (error != ENOENT) map.unreadable = std::strerror(error);
    return map;
  }
  return ParseMapText(all, path);
}

MapFile ParseMapText(std::string_view all, const std::string& path) {
  MapFile map;
  map.path = path;
  map.present = true;
  std::size_t start = 0;
  for (int number = 1; start < all.size(); ++number) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = Content(all.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      map.malformed.push_back(where + "expected COMn = VALUE");
      continue;
    }
    const std::string_view name = TrimBlanks(line.substr(0, eq));
    const int port = ParsePortName(name, false);
    if (port == 0) {
      map.malformed.push_back(where + "\"" + std::string(name) + "\" is not a port name; use COM1 to COM99");
      continue;
    }
    map.entries.push_back({port, std::string(TrimBlanks(line.substr(eq + 1))), number});
  }
  return map;
}

Resolved FindPortValue(int port, const PortSources& sources, const MapFile& user, const MapFile& system) {
  Resolved r;
  r.port = "COM" + std::to_string(port);
  const std::string variable = "TIRVO_" + r.port;
  // A map that cannot be read may hold the port: neither the next map nor
  // the default stands in for it.
  const auto unreadable = [&](const MapFile& map, Resolved::From from) {
    r.from = from;
    r.origin = map.path;
    r.refusal = r.port + ": cannot read the port map " + map.path + ": " + map.unreadable + ", so where " + r.port +
                " points is not known";
    r.remedy = "Let yourself read the file (or remove it); for one run, set the port with " + variable + "=VALUE.";
  };
  if (const char* value = sources.env(variable.c_str())) {
    r.from = Resolved::Variable;
    r.origin = variable;
    r.value = value;
  } else if (!user.unreadable.empty()) {
    unreadable(user, Resolved::UserMap);
  } else if (const MapLine* line = Lookup(user, port)) {
    r.from = Resolved::UserMap;
    r.origin = user.path + ":" + std::to_string(line->line);
    r.value = line->value;
  } else if (!system.unreadable.empty()) {
    unreadable(system, Resolved::SystemMap);
  } else if (const MapLine* line = Lookup(system, port)) {
    r.from = Resolved::SystemMap;
    r.origin = system.path + ":" + std::to_string(line->line);
    r.value = line->value;
  } else {
    r.from = Resolved::Default;
    r.origin = "default";
    r.value = DefaultDevice(port);
  }
  return r;
}

Resolved ResolvePort(const char* name, const PortSources& sources) {
  const int port = name ? ParsePortName(name) : 0;
  if (port == 0) {
    Resolved r;
    if (name) {
      r.refusal.assign(1, '"').append(name, std::min<std::size_t>(std::strlen(name), 40))
          .append("\" is not a port name; use COM1 to COM99");
    } else {
      r.refusal = "no port name given; use COM1 to COM99";
    }
    return r;
  }
  // The maps are read only when the variable does not decide.
  const std::string variable = "TIRVO_COM" + std::to_string(port);
  const bool fromVariable = sources.env(variable.c_str()) != nullptr;
  const MapFile user = fromVariable ? MapFile{} : ReadMapFile(sources.userMap);
  const MapFile system = fromVariable ? MapFile{} : ReadMapFile(sources.systemMap);
  Resolved r = FindPortValue(port, sources, user, system);
  r.warnings = user.malformed;
  r.warnings.insert(r.warnings.end(), system.malformed.begin(), system.malformed.end());
  if (!r.refusal.empty()) return r;
  ParsedSettings parsed = ParsePortValue(r.value);
  if (auto* settings = std::get_if<PortSettings>(&parsed)) {
    r.settings = std::move(*settings);
  } else {
    r.refusal = r.port + " (" + r.origin + "): " + std::get<std::string>(parsed);
  }
  return r;
}

}  // namespace tirvo
