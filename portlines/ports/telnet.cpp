#include "telnet.h"

namespace tirvo::telnet {

const Event* Parser::Step(std::uint8_t byte) {
  switch (state_) {
    case State::Data:
      if (byte == kIac) state_ = State::Iac;
      return nullptr;  // data from the port: not ours to use
    case State::Iac:
      if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
        command_ = byte;
        state_ = State::Option;
      } else if (byte == kSb) {
        event_.sub.clear();
        overflow_ = false;
        state_ = State::Sub;
      } else {
        state_ = State::Data;  // IAC IAC (a data byte), NOP, GA and the like
      }
      return nullptr;
    case State::Option:
      state_ = State::Data;
      event_.kind = Event::Option;
      event_.command = command_;
      event_.option = byte;
      return &event_;
    case State::Sub:
      if (byte == kIac) {
        state_ = State::SubIac;
      } else if (event_.sub.size() < kMaxSub) {
        event_.sub.push_back(byte);
      } else {
        overflow_ = true;
      }
      return nullptr;
    case State::SubIac:
      if (byte == kIac) {  // a doubled 255 inside the sub-negotiation
        if (event_.sub.size() < kMaxSub) {
          event_.sub.push_back(byte);
        } else {
          overflow_ = true;
        }
        state_ = State::Sub;
        return nullptr;
      }
      if (byte == kSe) {
        state_ = State::Data;
        if (overflow_) return nullptr;
        event_.kind = Event::Sub;
        return &event_;
      }
      // Another command before IAC SE: the sub-negotiation was cut short.
      // Drop it and take the byte as the command after IAC.
      event_.sub.clear();
      state_ = State::Iac;
      return Step(byte);
  }
  return nullptr;
}

}  // namespace tirvo::telnet
