// A serial port on Windows whose RTS, TXD and DTR lines are driven one by
// one through the communications API: RTS and DTR with EscapeCommFunction's
// SETRTS/CLRRTS and SETDTR/CLRDTR, TXD with the break condition
// (SETBREAK/CLRBREAK), as the Linux port drives it (break on puts TXD at the
// space level, the same polarity as an asserted RTS or DTR).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "line_port.h"
#include "port_settings.h"
#include "report.h"

namespace tirvo {

// A port that cannot be opened because it is not there (a USB adapter not
// plugged in) is looked for again at the start of each word (DTR going to
// 0), at most every kRetryMs; one that goes away is closed and looked for
// the same way.
class Win32SerialPort final : public LinePort {
 public:
  static constexpr std::uint64_t kRetryMs = 500;

  explicit Win32SerialPort(Reporter& reporter) : reporter_(reporter) {}
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  // Opens the device (\\.\COMn) for this program alone, sets 8N1 without
  // flow control of any kind, and sets the idle levels DTR 1, RTS 1, TXD 0
  // (the strobe first, so that no clock edge counts). On failure says why
  // and returns false.
  bool Open(const std::string& port, const std::string& device, const std::string& origin,
            const std::array<bool, 3>& invert = {});

  // Sets a line; an inverted line goes to the opposite electrical state. A
  // level the line already has makes no request.
  bool Set(Line line, bool asserted) override;

  bool waiting() const override { return handle_ == nullptr && gone_; }

 private:
  enum class Level { Unknown, Released, Asserted };

  // The open itself: 0, or the Windows error code of the step that failed
  // and that step in *step.
  unsigned long OpenDevice(const char** step);
  bool Request(Line line, bool asserted);
  void Fail(const std::string& action, unsigned long error, const std::string& advice);
  void MarkGone(unsigned long error);
  bool Reopen();

  Reporter& reporter_;
  std::string port_, device_, label_;
  std::array<bool, 3> invert_{};
  void* handle_ = nullptr;         // the port's HANDLE, or null
  std::array<Level, 3> known_{};   // each line's electrical state as last set, by Line
  bool gone_ = false;
  std::uint64_t lastTry_ = 0;      // GetTickCount64() of the last open
  int goneCount_ = 0;
};

}  // namespace tirvo
