// The Telnet stream (RFC 854) as RFC 2217 uses it: option negotiation and
// sub-negotiations, with the data bytes between them skipped. Input comes
// from the network and is untrusted: a sub-negotiation longer than kMaxSub
// is dropped whole, one cut short by another command is dropped, and
// nothing is ever read or written outside the parser's own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tirvo::telnet {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kComPortOption = 44;

struct Event {
  enum Kind { Option, Sub } kind = Option;
  std::uint8_t command = 0;        // Option: kWill, kWont, kDo or kDont
  std::uint8_t option = 0;         // Option: the option
  std::vector<std::uint8_t> sub;   // Sub: the bytes between IAC SB and IAC SE, IAC IAC undone
};

class Parser {
 public:
  static constexpr std::size_t kMaxSub = 64;

  // Feeds bytes in; calls onEvent for each complete negotiation.
  template <typename OnEvent>
  void Feed(const std::uint8_t* data, std::size_t size, OnEvent&& onEvent) {
    for (std::size_t i = 0; i < size; ++i) {
      if (auto event = Step(data[i])) onEvent(*event);
    }
  }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  // One byte; the event it completes, if any (valid until the next byte).
  const Event* Step(std::uint8_t byte);

  State state_ = State::Data;
  std::uint8_t command_ = 0;
  bool overflow_ = false;
  Event event_;
};

}  // namespace tirvo::telnet
