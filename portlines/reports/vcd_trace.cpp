#include "vcd_trace.h"

#include "trace_file.h"

namespace tirvo {

namespace {

constexpr const char* kNames[3] = {"RTS", "TXD", "DTR"};
constexpr char kIds[3] = {'r', 't', 'd'};     // the program's levels
constexpr char kPinIds[3] = {'R', 'T', 'D'};  // the electrical levels of inverted lines

}  // namespace

int VcdTrace::Open(const std::string& path, const std::string& port, const std::array<bool, 3>& invert,
                   std::int64_t nowNs) {
  Close();
  const int fd = CreateTraceFile(path);
  if (fd < 0) return -fd;
  fd_ = fd;
  start_ = nowNs;
  last_ = 0;
  invert_ = invert;
  level_ = {true, false, true};  // the idle state after the open
  buffer_ = "$version tirvo port-line trace $end\n$comment " + port +
            ": RTS is SCLK, TXD is DATA, DTR is STROBE; 1 is the asserted line $end\n"
            "$timescale 1 ns $end\n$scope module " + port + " $end\n";
  for (std::size_t i = 0; i < 3; ++i) {
    buffer_ += std::string("$var wire 1 ") + kIds[i] + " " + kNames[i] + " $end\n";
    if (invert_[i]) buffer_ += std::string("$var wire 1 ") + kPinIds[i] + " " + kNames[i] + "_pin $end\n";
  }
  buffer_ += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < 3; ++i) {
    buffer_ += (level_[i] ? '1' : '0');
    buffer_ += kIds[i];
    buffer_ += '\n';
    if (invert_[i]) {
      buffer_ += (level_[i] != invert_[i] ? '1' : '0');
      buffer_ += kPinIds[i];
      buffer_ += '\n';
    }
  }
  buffer_ += "$end\n";
  Flush();
  return 0;
}

void VcdTrace::Set(Line line, bool level, std::int64_t nowNs) {
  if (fd_ < 0) return;
  const auto i = static_cast<std::size_t>(line);
  if (level_[i] == level) return;
  level_[i] = level;
  const std::int64_t t = nowNs - start_;
  if (t > last_) {
    buffer_ += '#';
    buffer_ += std::to_string(t);
    buffer_ += '\n';
    last_ = t;
  }
  buffer_ += (level ? '1' : '0');
  buffer_ += kIds[i];
  buffer_ += '\n';
  if (invert_[i]) {
    buffer_ += (level != invert_[i] ? '1' : '0');
    buffer_ += kPinIds[i];
    buffer_ += '\n';
  }
  if (line == Line::Dtr && level) Flush();  // a word is latched
}

void VcdTrace::Flush() {
  std::size_t done = 0;
  while (fd_ >= 0 && done < buffer_.size()) {
    const long n = WriteTraceFile(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n <= 0) break;  // a full disk: the trace stops growing, the port works on
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void VcdTrace::Close() {
  if (fd_ < 0) return;
  Flush();
  CloseTraceFile(fd_);
  fd_ = -1;
}

}  // namespace tirvo
