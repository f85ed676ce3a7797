#include <gtest/gtest.h>

#include <map>
#include <string>

#include "port_name.h"

namespace {

using tirvo::PortTarget;

struct Case {
  const char* name;
  PortTarget::Kind kind;
  const char* device;  // Device: the path; Refused: a part of the reason
};

TEST(MapPortName, MapsComNamesAndRefusesEverythingElse) {
  const std::map<std::string, std::string> env = {
      {"TIRVO_COM2", "virtual"}, {"TIRVO_COM3", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"}, {"TIRVO_COM4", ""}};
  const auto lookup = [&](const char* variable) -> const char* {
    auto it = env.find(variable);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  const Case cases[] = {
      {"COM1:", PortTarget::Device, "/dev/ttyS0"},
      {"COM1", PortTarget::Device, "/dev/ttyS0"},
      {"com1:", PortTarget::Device, "/dev/ttyS0"},
      {"cOm10", PortTarget::Device, "/dev/ttyS9"},
      {"COM99:", PortTarget::Device, "/dev/ttyS98"},
      {"COM2:", PortTarget::Virtual, ""},
      {"COM3:", PortTarget::Device, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
      {"COM4:", PortTarget::Refused, "TIRVO_COM4 is set but empty"},
      {"COM0", PortTarget::Refused, "is not a port name"},
      {"COM01", PortTarget::Refused, "is not a port name"},
      {"COM100", PortTarget::Refused, "is not a port name"},
      {"COM1::", PortTarget::Refused, "is not a port name"},
      {"COM", PortTarget::Refused, "is not a port name"},
      {"COM-1", PortTarget::Refused, "is not a port name"},
      {"COM1 ", PortTarget::Refused, "is not a port name"},
      {"LPT1:", PortTarget::Refused, "is not a port name"},
      {"/dev/ttyS0", PortTarget::Refused, "is not a port name"},
      {"..", PortTarget::Refused, "is not a port name"},
      {"COM1/../x", PortTarget::Refused, "is not a port name"},
      {"", PortTarget::Refused, "is not a port name"},
      {nullptr, PortTarget::Refused, "no port name given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    const PortTarget target = tirvo::MapPortName(c.name, lookup);
    EXPECT_EQ(target.kind, c.kind);
    if (c.kind == PortTarget::Device) {
      EXPECT_EQ(target.device, c.device);
    }
    if (c.kind == PortTarget::Refused) {
      EXPECT_NE(target.reason.find(c.device), std::string::npos) << target.reason;
      EXPECT_TRUE(target.device.empty());
    }
  }
}

}  // namespace
