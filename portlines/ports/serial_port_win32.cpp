#include "serial_port_win32.h"

#include <windows.h>

#include "port_map.h"

namespace tirvo {

namespace {

// The system's words for an error, without the line break it ends with.
std::string ErrorText(unsigned long error) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  if (n == 0) return "error " + std::to_string(error);
  return std::string(text, n) + " (error " + std::to_string(error) + ")";
}

bool IsAbsent(unsigned long error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DEVICE_NOT_CONNECTED ||
         error == ERROR_DEV_NOT_EXIST;
}

// The serial ports the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM),
// "COM3, COM4"; nothing is opened.
std::string PresentPorts() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::string ports;
  for (DWORD i = 0;; ++i) {
    char name[256], data[64];
    DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
        ERROR_SUCCESS) {
      break;
    }
    if (type != REG_SZ) continue;
    data[dataSize] = '\0';
    if (!ports.empty()) ports += ", ";
    ports += data;
  }
  RegCloseKey(key);
  return ports;
}

std::string Advice(const char* step, unsigned long error, const std::string& port) {
  const std::string what(step);
  if (what == "open" && IsAbsent(error)) {
    const std::string present = PresentPorts();
    return "The port does not exist. When it appears, the next tuning run uses it. " +
           (present.empty() ? std::string("No serial port is listed on this computer.")
                            : "Serial ports here: " + present + ".") +
           " Map " + port + " to another with TIRVO_" + port + "=COMn or a line " + port +
           " = COMn in %APPDATA%\\tirvo\\ports.conf.";
  }
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
    return "The port is in use by another program; close it and start this one again.";
  if (what == "set break")
    return "The adapter cannot set break, so it cannot drive TXD as a data line; use an adapter that supports "
           "break (a built-in port, or a USB adapter with an FTDI or CP2102 chip).";
  if (what == "set RTS/DTR") return "The device does not support modem-control lines, so RTS and DTR cannot be driven.";
  return "Check the adapter and start the program again.";
}

}  // namespace

Win32SerialPort::~Win32SerialPort() {
  if (handle_) CloseHandle(handle_);
}

void Win32SerialPort::Fail(const std::string& action, unsigned long error, const std::string& advice) {
  reporter_.Once(action + ':' + std::to_string(error), label_ + ": cannot " + action + ": " + ErrorText(error) + ".",
                 advice);
}

bool Win32SerialPort::Open(const std::string& port, const std::string& device, const std::string& origin,
                           const std::array<bool, 3>& invert) {
  port_ = port;
  device_ = device;
  label_ = PortLabel(port, device, origin);
  invert_ = invert;
  const char* step = nullptr;
  const unsigned long error = OpenDevice(&step);
  if (error == 0) return true;
  Fail(step, error, Advice(step, error, port));
  if (std::string(step) == "open" && IsAbsent(error)) {
    gone_ = true;
    lastTry_ = GetTickCount64();
  }
  return false;
}

unsigned long Win32SerialPort::OpenDevice(const char** step) {
  // No sharing: a second program (or a second copy of this one) is refused.
  const HANDLE handle = CreateFileA(device_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *step = "open";
    return GetLastError();
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  *step = nullptr;
  if (!GetCommState(handle, &dcb)) {
    *step = "read the port settings of";
  } else {
    // 8N1, binary, no flow control of any kind; DTR and RTS raised and then
    // left to the program (as after an open on Linux).
    if (dcb.BaudRate == 0) dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle, &dcb)) *step = "set the port settings of";
  }
  if (*step) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return error;
  }
  handle_ = handle;
  gone_ = false;
  known_.fill(Level::Unknown);
  // The strobe first: with DTR high the chip takes no clock edge.
  Set(Line::Dtr, true);
  Set(Line::Rts, true);
  Set(Line::Txd, false);
  return 0;
}

void Win32SerialPort::MarkGone(unsigned long error) {
  CloseHandle(handle_);
  handle_ = nullptr;
  gone_ = true;
  lastTry_ = GetTickCount64();
  ++goneCount_;
  reporter_.Once("gone:" + std::to_string(goneCount_), label_ + ": the device has gone (" + ErrorText(error) + ").",
                 "Plug the adapter in again; the program uses it again from the next tuning run after it is back.");
}

bool Win32SerialPort::Reopen() {
  const std::uint64_t now = GetTickCount64();
  if (now - lastTry_ < kRetryMs) return false;
  lastTry_ = now;
  const char* step = nullptr;
  if (OpenDevice(&step) != 0) return false;
  reporter_.Once("back:" + std::to_string(goneCount_), label_ + ": the device is back.",
                 "From this tuning run on the chip is programmed again.");
  return true;
}

bool Win32SerialPort::Set(Line line, bool asserted) {
  if (!handle_) {
    // Gone: look for the device again only where a word starts.
    if (!gone_ || line != Line::Dtr || asserted || !Reopen()) return false;
  }
  const auto i = static_cast<std::size_t>(line);
  const bool electrical = asserted != invert_[i];
  if (known_[i] == (electrical ? Level::Asserted : Level::Released)) return true;
  return Request(line, electrical);
}

bool Win32SerialPort::Request(Line line, bool asserted) {
  Level& known = known_[static_cast<std::size_t>(line)];
  DWORD function;
  switch (line) {
    case Line::Rts: function = asserted ? SETRTS : CLRRTS; break;
    case Line::Dtr: function = asserted ? SETDTR : CLRDTR; break;
    default: function = asserted ? SETBREAK : CLRBREAK; break;
  }
  if (EscapeCommFunction(handle_, function)) {
    known = asserted ? Level::Asserted : Level::Released;
    return true;
  }
  const DWORD error = GetLastError();
  known = Level::Unknown;
  if (IsAbsent(error) || error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND ||
      error == ERROR_OPERATION_ABORTED) {
    MarkGone(error);
  } else {
    const char* action = line == Line::Txd ? "set break" : "set RTS/DTR";
    Fail(action, error, Advice(action, error, port_));
  }
  return false;
}

}  // namespace tirvo
