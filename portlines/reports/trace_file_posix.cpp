// The trace's file on Linux and other POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "trace_file.h"

namespace tirvo {

namespace {

// A descriptor closed with the object.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(-1); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Release() { return std::exchange(fd_, -1); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Adds a path's names to `todo`, the first to be looked at last in it.
void PushNames(const std::string& path, std::vector<std::string>& todo) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  todo.insert(todo.end(), names.rbegin(), names.rend());
}

}  // namespace

// Creates the trace file anew, following symbolic links on the way as the
// kernel's protected_symlinks rule does: in a folder that anyone may write
// to and that has the sticky bit (/tmp), a link is followed only when it
// belongs to the user or to the folder's owner. Without the rule (the
// kernel's is a setting, off on some machines), another user could plant a
// link at the trace's name in /tmp and have the trace overwrite a file of
// ours. One name at a time, each looked at through the folder already
// reached, so that no name can be swapped between the look and the open.
// A descriptor, or -errno.
int CreateTraceFile(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the kernel
  std::vector<std::string> todo;
  PushNames(path, todo);
  Fd dir(::open(path.rfind('/', 0) == 0 ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -errno;
  for (int links = 0; !todo.empty();) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (last && name != "..") {
      const int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                              0644);
      if (fd >= 0) return fd;
      if (errno != ELOOP) return -errno;  // ELOOP: the name is a link, looked at below
    }
    Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {}, in {};
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return -ELOOP;
      if (::fstat(dir.get(), &in) != 0) return -errno;
      const bool shared = (in.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
      if (shared && st.st_uid != ::geteuid() && st.st_uid != in.st_uid) return -EACCES;
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
      if (n < 0) return -errno;
      if (n == 0 || static_cast<std::size_t>(n) == sizeof target) return -ENOENT;
      const std::string to(target, static_cast<std::size_t>(n));
      if (to[0] == '/') {
        dir.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) return -errno;
      }
      PushNames(to, todo);
      if (todo.empty()) return -EISDIR;  // a link to "/"
      continue;
    }
    if (last) return -EISDIR;  // the path ends in ".."
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    dir.Reset(next.Release());
  }
  return -EISDIR;  // the path names "/"
}

long WriteTraceFile(int fd, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void CloseTraceFile(int fd) { ::close(fd); }

}  // namespace tirvo
