// The kernel's consoles. Driving a console's lines disturbs the login on it,
// and a break on a serial console can start the kernel's SysRq handling, so
// the library never opens one.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace tirvo {

// The device numbers listed in the text of /proc/consoles (its last column,
// "major:minor").
std::vector<dev_t> ParseConsoles(std::string_view text);

// True for a listed console and for /dev/console itself.
bool IsConsole(dev_t device, const std::vector<dev_t>& consoles);

}  // namespace tirvo
