// The trace's file on Windows, through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "trace_file.h"

namespace tirvo {

int CreateTraceFile(const std::string& path) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
  return fd >= 0 ? fd : -errno;
}

long WriteTraceFile(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}

void CloseTraceFile(int fd) { ::_close(fd); }

}  // namespace tirvo
