// tirvo-ports: the serial devices present and the port mappings; see
// ports_command.h.
#include <iostream>
#include <string>
#include <vector>

#include "ports_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tirvo::RunPortsCommand(args, tirvo::PortsCommandEnvironment::Real(), std::cout, std::cerr);
}
