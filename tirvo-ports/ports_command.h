// tirvo-ports: lists the serial devices and GPIO chips present and the port
// mappings, and maps or unmaps a port in the user's port map.
//
//   tirvo-ports                  list
//   tirvo-ports map COMn VALUE   check VALUE and write it to the user's map
//   tirvo-ports unmap COMn       remove the port from the user's map
//
// Exit status: 0 on success, 1 when a value is refused or the map cannot be
// written, 2 on wrong usage.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gpio_chip.h"
#include "port_map.h"
#include "serial_devices.h"

namespace tirvo {

struct PortsCommandEnvironment {
  EnvLookup env;
  std::string userMap;
  std::string systemMap;
  SystemRoots roots;
  // Who runs the command, for the "no access" mark.
  uid_t uid = 0;
  std::vector<gid_t> groups;
  pid_t self = 0;  // left out of the "in use" search
  // The GPIO chips, listed with their lines; none when unset.
  std::function<std::unique_ptr<GpioSystem>()> gpio;

  static PortsCommandEnvironment Real();
};

int RunPortsCommand(const std::vector<std::string>& args, const PortsCommandEnvironment& environment,
                    std::ostream& out, std::ostream& err);

}  // namespace tirvo
