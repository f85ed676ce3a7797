// The adapter over USB through libftdi1, on a libusb handle this file opens
// and claims itself. libftdi1's own open (ftdi_usb_open_dev) would send the
// chip's reset request, which clears DTR and RTS; here the handle is handed
// to libftdi1 with ftdi_set_usbdev after the interface is claimed, and the
// chip type and packet size are set as ftdi_usb_open_dev sets them.
#include <fcntl.h>
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include <cerrno>

#include "ftdi_usb.h"

namespace tirvo {

namespace {

int ErrnoOf(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return ENODEV;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    default: return EIO;
  }
}

ftdi_chip_type ChipType(unsigned release) {
  switch (release >> 8) {
    case 0x04: return TYPE_BM;
    case 0x05: return TYPE_2232C;
    case 0x06: return TYPE_R;
    case 0x07: return TYPE_2232H;
    case 0x08: return TYPE_4232H;
    case 0x09: return TYPE_232H;
    case 0x10: return TYPE_230X;
    default: return TYPE_AM;
  }
}

class LibftdiUsb final : public FtdiUsb {
 public:
  ~LibftdiUsb() override { Close(); }

  int Open(const UsbAdapter& adapter) override {
    fd_ = ::open(adapter.node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return errno;
    interface_ = adapter.interface;
    // Only this device: no scan of the bus, nothing opened but our node.
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    ftdi_ = ftdi_new();
    if (!ftdi_) return Fail(EIO);
    if (ftdi_set_interface(ftdi_, static_cast<ftdi_interface>(INTERFACE_A + interface_)) != 0) return Fail(EINVAL);
    libusb_device_handle* handle = nullptr;
    int r = libusb_wrap_sys_device(ftdi_->usb_ctx, fd_, &handle);
    if (r != 0) return Fail(ErrnoOf(r));
    ftdi_set_usbdev(ftdi_, handle);
    r = libusb_detach_kernel_driver(handle, interface_);
    if (r == 0) {
      detached_ = true;
    } else if (r != LIBUSB_ERROR_NOT_FOUND) {
      return Fail(ErrnoOf(r));
    }
    r = libusb_claim_interface(handle, interface_);
    if (r != 0) return Fail(ErrnoOf(r));
    claimed_ = true;
    ftdi_->type = ChipType(adapter.release);
    ftdi_->max_packet_size =
        libusb_get_device_speed(libusb_get_device(handle)) >= LIBUSB_SPEED_HIGH ? 512 : 64;
    return 0;
  }

  int SetBaudRate(int baud) override { return Check(ftdi_set_baudrate(ftdi_, baud)); }
  int SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    return Check(ftdi_set_bitmode(ftdi_, mask, mode));
  }
  int SetModemLines(bool dtr, bool rts) override { return Check(ftdi_setdtr_rts(ftdi_, dtr, rts)); }
  int SetBreak(bool on) override {
    return Check(ftdi_set_line_property2(ftdi_, BITS_8, STOP_BIT_1, NONE, on ? BREAK_ON : BREAK_OFF));
  }

  int Write(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
    if (!ftdi_ || !ftdi_->usb_dev) return ENODEV;
    int done = 0;
    // libftdi1 calls the endpoint towards the chip in_ep.
    const int r = libusb_bulk_transfer(ftdi_->usb_dev, static_cast<unsigned char>(ftdi_->in_ep),
                                       const_cast<std::uint8_t*>(data), static_cast<int>(size), &done, timeoutMs);
    if (r != 0) return Gone() ? ENODEV : ErrnoOf(r);
    return static_cast<std::size_t>(done) == size ? 0 : EIO;
  }

  void Close() override {
    if (ftdi_) {
      if (ftdi_->usb_dev) {
        if (claimed_) libusb_release_interface(ftdi_->usb_dev, interface_);
        if (detached_) libusb_attach_kernel_driver(ftdi_->usb_dev, interface_);
      }
      ftdi_free(ftdi_);  // closes the handle, not our descriptor
      ftdi_ = nullptr;
    }
    claimed_ = detached_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int Fail(int error) {
    Close();
    return error;
  }
  // libftdi1 folds libusb's errors into its own codes; a device that went
  // away no longer answers a plain request for its configuration.
  bool Gone() {
    int configuration = 0;
    return ftdi_ && ftdi_->usb_dev &&
           libusb_get_configuration(ftdi_->usb_dev, &configuration) == LIBUSB_ERROR_NO_DEVICE;
  }
  int Check(int ftdiResult) {
    if (ftdiResult == 0) return 0;
    return Gone() || !ftdi_ || !ftdi_->usb_dev ? ENODEV : EIO;
  }

  ftdi_context* ftdi_ = nullptr;
  int fd_ = -1;
  int interface_ = 0;
  bool detached_ = false, claimed_ = false;
};

}  // namespace

std::unique_ptr<FtdiUsb> MakeLibftdiUsb() { return std::make_unique<LibftdiUsb>(); }

}  // namespace tirvo
