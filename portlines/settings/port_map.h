// Which device a port name such as "COM1:" stands for.
//
// Port names are COM1 to COM99, in any case, with an optional colon. The
// value for COMn comes from the first of:
//   1. the environment variable TIRVO_COMn;
//   2. the user's map, $XDG_CONFIG_HOME/tirvo/ports.conf (~/.config/...);
//   3. the system's map, /etc/tirvo/ports.conf;
//   4. the default, /dev/ttyS<n-1>.
// (On Windows: %APPDATA%\tirvo\ports.conf, %PROGRAMDATA%\tirvo\ports.conf
// and \\.\COMn.)
// A map has lines "COMn = VALUE"; "#" starts a comment; blank lines are
// ignored. A value is parsed by ParsePortValue. A map that is there but
// cannot be read stops the search: what it holds is not known, so nothing
// after it stands in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port_settings.h"

namespace tirvo {

// Looks an environment variable up; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

constexpr const char* kSystemMapPath = "/etc/tirvo/ports.conf";

// The system's map: kSystemMapPath on Linux, %PROGRAMDATA%\tirvo\ports.conf
// on Windows; empty when it has no place.
std::string SystemMapPath(const EnvLookup& env);

// The device COMn stands for when nothing maps it: /dev/ttyS<n-1> on Linux,
// \\.\COMn on Windows.
std::string DefaultDevice(int port);

// The port number of "COMn" (with a colon when allowColon), or 0.
int ParsePortName(std::string_view name, bool allowColon = true);

// $XDG_CONFIG_HOME/tirvo/ports.conf, or ~/.config/tirvo/ports.conf; empty
// when neither variable is set. On Windows %APPDATA%\tirvo\ports.conf.
// UserMapPath, SystemMapPath, DefaultDevice and ReadMapText are the
// system's own: places_posix.cpp, places_win32.cpp.
std::string UserMapPath(const EnvLookup& env);

struct MapLine {
  int port = 0;       // n of COMn
  std::string value;  // as written, without surrounding blanks
  int line = 0;       // 1-based
};

struct MapFile {
  std::string path;
  bool present = false;
  std::string unreadable;  // why a map that is there cannot be read ("Permission denied")
  std::vector<MapLine> entries;
  std::vector<std::string> malformed;  // "path:line: what is wrong"
};

MapFile ReadMapFile(const std::string& path);

// A map's text, as ReadMapFile reads the file at `path` (which names it in
// the messages): its entries and its malformed lines.
MapFile ParseMapText(std::string_view text, const std::string& path);

// The whole text of a map: 0, ENOENT when there is none (also for a path
// through a file that is not a folder), or the errno of the open or read.
int ReadMapText(const std::string& path, std::string& text);

// The port a map line sets, or 0 for a comment, a blank or a malformed line.
int MapLinePort(std::string_view line);

// How messages name a port: "COM1 (/dev/ttyUSB0, from TIRVO_COM1)", or
// "(..., the default)" for the default device.
std::string PortLabel(const std::string& port, const std::string& device, const std::string& origin);

struct PortSources {
  EnvLookup env;
  std::string userMap;    // usually UserMapPath(env)
  std::string systemMap;  // usually kSystemMapPath
};

struct Resolved {
  enum From { Variable, UserMap, SystemMap, Default };
  std::string port;     // "COM1"; empty when the name is refused
  From from = Default;
  std::string origin;   // "TIRVO_COM1", "/home/u/.config/tirvo/ports.conf:3" or "default"; a map
                        // that cannot be read: its path
  std::string value;    // the value as found; empty when a map that cannot be read hides it
  std::optional<PortSettings> settings;  // empty when refused
  std::string refusal;           // why, when refused
  std::string remedy;            // what to do about it, where the refusal is not about the value
  std::vector<std::string> warnings;  // malformed lines met in the maps
};

Resolved ResolvePort(const char* name, const PortSources& sources);

// The map value that takes precedence for port n, without parsing it; a
// refusal when a map that would decide cannot be read.
Resolved FindPortValue(int port, const PortSources& sources, const MapFile& user, const MapFile& system);

}  // namespace tirvo
