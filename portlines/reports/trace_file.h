// The file a trace is written to, as this system creates it
// (trace_file_posix.cpp, trace_file_win32.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace tirvo {

// Creates the file anew: a descriptor, or -errno. On Linux symbolic links on
// the way are followed as the kernel's protected_symlinks rule does (see
// VcdTrace::Open).
int CreateTraceFile(const std::string& path);
// Writes what it can: the bytes written, or 0 or less when nothing more goes.
long WriteTraceFile(int fd, const char* data, std::size_t size);
void CloseTraceFile(int fd);

}  // namespace tirvo
