// Where the port maps live and how serial ports are named on Windows: the
// user's map in the roaming profile (%APPDATA%\tirvo\ports.conf), the
// machine's in %PROGRAMDATA%\tirvo\ports.conf, and COMn is \\.\COMn.
#include <windows.h>

#include <cctype>
#include <cerrno>

#include "port_map.h"
#include "port_settings.h"

namespace tirvo {

namespace {

std::string InFolder(const EnvLookup& env, const char* variable) {
  const char* folder = env(variable);
  if (!folder || !folder[0]) return {};
  return std::string(folder) + "\\tirvo\\ports.conf";
}

}  // namespace

std::string UserMapPath(const EnvLookup& env) { return InFolder(env, "APPDATA"); }

std::string SystemMapPath(const EnvLookup& env) { return InFolder(env, "PROGRAMDATA"); }

// \\.\COMn reaches COM10 and above as well as COM1 to COM9.
std::string DefaultDevice(int port) { return "\\\\.\\COM" + std::to_string(port); }

int ReadMapText(const std::string& path, std::string& text) {
  text.clear();
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return ENOENT;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return EACCES;
    return EIO;
  }
  int error = 0;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      error = EIO;
      break;
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  CloseHandle(file);
  if (error != 0) text.clear();
  return error;
}

std::string DevicePath(std::string_view device) {
  if (ParsePortName(device, false) != 0) return "\\\\.\\" + std::string(device);
  if (device.size() > 4 && device.substr(0, 4) == "\\\\.\\") return std::string(device);
  return {};
}

const char* DeviceExample() { return "COM3"; }

const char* NotADeviceHint() { return "name a serial port as COMn or \\\\.\\COMn, or use virtual"; }

bool IsAbsolutePath(std::string_view path) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && slash(path[2])) {
    return true;
  }
  return path.size() >= 3 && slash(path[0]) && slash(path[1]);  // \\server\share\...
}

const char* AbsolutePathExample() { return "C:\\Users\\..."; }

}  // namespace tirvo
