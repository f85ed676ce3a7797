#include "ftdi_bitbang_port.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "consoles.h"
#include "port_map.h"

namespace tirvo {

namespace {

// A word at pause-scale=1000 is some 55 000 states; a buffer this long is
// sent before the word ends, which only lengthens the state at the cut.
constexpr std::size_t kMaxBuffer = 1 << 20;

}  // namespace

FtdiBitbangPort::~FtdiBitbangPort() {
  // A forked child shares the USB handle with its parent: it leaves the
  // adapter alone, or its exit would take the pins from the parent.
  if (getpid() != owner_) {
    (void)usb_.release();
    return;
  }
  if (open_) Leave();
}

std::uint8_t FtdiBitbangPort::Pins(Line line, bool asserted, std::uint8_t pins) const {
  const auto i = static_cast<std::size_t>(line);
  // As in UART mode: TXD in break, RTS# and DTR# active are low.
  const bool high = asserted == invert_[i];
  return high ? static_cast<std::uint8_t>(pins | kPin[i]) : static_cast<std::uint8_t>(pins & ~kPin[i]);
}

bool FtdiBitbangPort::Open(const std::string& port, const std::string& device, const std::string& origin,
                           const std::array<bool, 3>& invert, const std::function<std::string()>& advice) {
  port_ = port;
  device_ = device;
  origin_ = origin;
  label_ = PortLabel(port, device, origin);
  invert_ = invert;
  advice_ = advice;
  constexpr const char* kWithout = "Remove ,bitbang from the port's value to use the tty path alone.";
  dev_t number = 0;
  if (system_.StatDevice(device.c_str(), &number) == 0 &&
      IsConsole(number, ParseConsoles(system_.ReadConsoles()))) {
    return FallBack("the device is the system console", kWithout);
  }
  const auto adapter = FindUsbAdapter(roots_, device);
  if (!adapter) return FallBack("the device is not a USB adapter, or it is not there", kWithout);
  bool noDtrPin = false;
  const std::string refusal = FtdiBitbangRefusal(*adapter, &noDtrPin);
  if (noDtrPin) {
    reporter_.Once("bitbang:no DTR", label_ + ": " + refusal + "; nothing was opened.",
                   "Use an adapter that brings out DTR (an FT232R, FT231X or FT232H, for example).");
    return false;
  }
  if (!refusal.empty()) return FallBack(refusal, kWithout);
  if (!usb_) return FallBack("this build has no USB access", kWithout);
  if (const int error = usb_->Open(*adapter)) {
    switch (error) {
      case EACCES:
      case EPERM:
        return FallBack("you may not open its USB node " + adapter->node,
                        "Install the udev rule that comes with the program (60-tirvo-ftdi.rules, in "
                        "/usr/lib/udev/rules.d with the package), then plug the adapter in again and log in "
                        "at the seat; away from the seat, an administrator may add you to the group "
                        "tirvo-ftdi (which may also rewrite the adapter's EEPROM).");
      case EBUSY:
        return FallBack("another program holds its USB interface", "Close the other program and start again.");
      case ENOENT:
      case ENODEV:
        return FallBack("the adapter has gone", "Plug it in again.");
      default:
        return FallBack(std::string("its USB node ") + adapter->node + " cannot be used (" + std::strerror(error) +
                            ")",
                        kWithout);
    }
  }
  if (!Enter()) {
    usb_->Close();
    return FallBack("the adapter refused bit-bang mode", kWithout);
  }
  open_ = true;
  char where[96];
  std::snprintf(where, sizeof where, "USB bus %d device %d, interface %d", adapter->bus, adapter->address,
                adapter->interface);
  reporter_.Once("bitbang", label_ + ": FTDI bit-bang mode on " + where + "; a word is one USB transfer.", {},
                 false);
  return true;
}

bool FtdiBitbangPort::Enter() {
  idle_ = Pins(Line::Dtr, true, Pins(Line::Rts, true, Pins(Line::Txd, false, 0)));
  // The rate first, while the chip is still a UART: it moves nothing there,
  // and libftdi1 would scale a rate set in bit-bang mode.
  if (usb_->SetBaudRate(kBaud) != 0) return false;
  // Then no pin may move on the way in. A pin leaves the UART when its mask
  // bit is set and drives the bit-bang register, which holds 0 from power-up
  // (and the idle state after an earlier run); a pin left out of the mask is
  // an input, held high by the chip's internal pull-up as the UART held it.
  // So the pins that idle low become outputs first, the register takes the
  // idle state, and only then do the pins that idle high become outputs.
  const std::uint8_t idleLow = kMask & static_cast<std::uint8_t>(~idle_);
  if (usb_->SetBitMode(idleLow, FtdiUsb::kModeAsyncBitbang) != 0) return false;
  if (usb_->Write(&idle_, 1, 1000) != 0) return false;
  // The write returns once the chip has the byte; it reaches the register at
  // the next tick.
  if (pause_) pause_(2 * kTickMs);
  if (usb_->SetBitMode(kMask, FtdiUsb::kModeAsyncBitbang) != 0) return false;
  pins_ = idle_;
  return true;
}

void FtdiBitbangPort::Leave() {
  inWord_ = false;
  Send();
  if (pins_ != idle_) {
    buffer_.push_back(idle_);
    Send();
  }
  if (!open_) return;
  // Once the chip has clocked out every state, the UART gets the pins back
  // with the levels in its own registers: set those to the idle levels
  // first (they reach no pin in bit-bang mode), then leave bit-bang mode.
  const std::int64_t left = drainedNs_ - system_.NowNs();
  if (left > 0 && pause_) pause_(static_cast<double>(left) / 1e6 + 1.0);
  usb_->SetModemLines(!(idle_ & kPin[static_cast<std::size_t>(Line::Dtr)]),
                      !(idle_ & kPin[static_cast<std::size_t>(Line::Rts)]));
  usb_->SetBreak(!(idle_ & kPin[static_cast<std::size_t>(Line::Txd)]));
  usb_->SetBitMode(0, FtdiUsb::kModeReset);
  usb_->Close();
  open_ = false;
}

void FtdiBitbangPort::Send() {
  if (buffer_.empty() || !open_) {
    buffer_.clear();
    return;
  }
  const double ms = static_cast<double>(buffer_.size()) * kTickMs;
  const int error = usb_->Write(buffer_.data(), buffer_.size(), static_cast<int>(ms) + 2000);
  buffer_.clear();
  if (error == 0) {
    ++transfers_;
    const std::int64_t now = system_.NowNs();
    drainedNs_ = (drainedNs_ > now ? drainedNs_ : now) + static_cast<std::int64_t>(ms * 1e6);
    return;
  }
  open_ = false;
  lost_ = true;
  usb_->Close();
  reporter_.Once("bitbang:lost", label_ + ": the adapter stopped taking bit-bang data (" + std::strerror(error) + ").",
                 "Plug it in again if it was pulled out; from the next word on the port works on the tty path of "
                 "the same device.");
}

bool FtdiBitbangPort::FallBack(const std::string& why, const std::string& remedy) {
  reporter_.Once("bitbang:fallback", label_ + ": bit-bang is not used: " + why + ".",
                 remedy + " Meanwhile the port works on the tty path of the same device, one USB request per line "
                          "change.");
  tty_ = std::make_unique<SerialPort>(system_, reporter_);
  return tty_->Open(port_, device_, origin_, invert_, advice_);
}

bool FtdiBitbangPort::TryAgain() {
  const auto adapter = FindUsbAdapter(roots_, device_);
  if (!adapter || !usb_) return false;
  bool noDtrPin = false;
  if (!FtdiBitbangRefusal(*adapter, &noDtrPin).empty()) return false;
  if (usb_->Open(*adapter) != 0) return false;
  if (!Enter()) {
    usb_->Close();
    return false;
  }
  tty_.reset();
  open_ = true;
  lost_ = false;
  buffer_.clear();
  inWord_ = false;
  run_ = 0;
  char where[96];
  std::snprintf(where, sizeof where, "USB bus %d device %d, interface %d", adapter->bus, adapter->address,
                adapter->interface);
  reporter_.Once("bitbang:again:" + std::to_string(++returns_),
                 label_ + ": the adapter is there; FTDI bit-bang mode on " + where + " from this word on.", {},
                 false);
  return true;
}

bool FtdiBitbangPort::Set(Line line, bool asserted) {
  if (tty_) {
    // While the device is missing, a word start that finds it again tries
    // bit-bang first (nothing is open on the tty path then).
    const bool wordStart = line == Line::Dtr && !asserted;
    if (!(wordStart && tty_->waiting() && TryAgain())) return tty_->Set(line, asserted);
  }
  if (lost_) {
    // Onto the tty path only where a word starts, so that its open (which
    // raises DTR) cannot latch half a word.
    if (line != Line::Dtr || asserted) return false;
    FallBack("the adapter stopped taking bit-bang data", "Check the adapter.");
    return tty_ && tty_->Set(line, asserted);
  }
  if (!open_) return false;
  if (line == Line::Dtr && !asserted) inWord_ = true;
  const std::uint8_t pins = Pins(line, asserted, pins_);
  if (pins != pins_) {
    pins_ = pins;
    buffer_.push_back(pins);
    run_ = 1;
  }
  if (line == Line::Dtr && asserted) inWord_ = false;
  if (!inWord_ || buffer_.size() >= kMaxBuffer) Send();
  // A transfer that failed leaves the port closed; the word's changes
  // buffered so far went with it.
  return open_;
}

bool FtdiBitbangPort::Pause(double milliseconds) {
  if (!open_ || !inWord_) return false;
  if (!(milliseconds > 0)) return true;
  // The state since the last change lasts at least the pause.
  long ticks = static_cast<long>(std::ceil(std::fmin(milliseconds, 86'400'000.0) / kTickMs - 1e-9)) - run_;
  run_ = 0;
  while (ticks > 0 && open_) {
    const std::size_t room = kMaxBuffer - buffer_.size();
    const std::size_t n = static_cast<std::size_t>(ticks) < room ? static_cast<std::size_t>(ticks) : room;
    buffer_.insert(buffer_.end(), n, pins_);
    ticks -= static_cast<long>(n);
    if (buffer_.size() >= kMaxBuffer) Send();
  }
  return true;
}

}  // namespace tirvo
