// What the FTDI bit-bang port asks of the adapter over USB, one call per
// request; the real one is libftdi1 on a libusb handle, tests put a recording
// fake in its place. Every call returns 0 or an errno value: ENODEV when the
// adapter has gone, EACCES when the user may not open its USB node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "usb_adapter.h"

namespace tirvo {

class FtdiUsb {
 public:
  // FTDI's bit modes (SET_BITMODE, the high byte of wValue).
  static constexpr std::uint8_t kModeReset = 0x00, kModeAsyncBitbang = 0x01;

  virtual ~FtdiUsb() = default;
  // Opens the adapter's USB node, takes the tty's interface from the kernel
  // driver and claims it. Sends nothing to the chip: no reset request.
  virtual int Open(const UsbAdapter& adapter) = 0;
  virtual int SetBaudRate(int baud) = 0;                           // SET_BAUDRATE
  virtual int SetBitMode(std::uint8_t mask, std::uint8_t mode) = 0;  // SET_BITMODE
  virtual int SetModemLines(bool dtr, bool rts) = 0;               // MODEM_CTRL, both lines
  virtual int SetBreak(bool on) = 0;                               // SET_DATA, 8N1
  // One bulk transfer; returns when the chip has taken every byte.
  virtual int Write(const std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
  // Releases the interface and gives it back to the kernel driver.
  virtual void Close() = 0;
};

// libftdi1 on libusb-1.0.
std::unique_ptr<FtdiUsb> MakeLibftdiUsb();

}  // namespace tirvo
