#include "user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace program {

namespace {

const FileSyncCalls kSystemCalls{&::fsync, &::rename};
const FileSyncCalls* calls = &kSystemCalls;

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path leads to through its links (each relative link taken from
// its own folder), or what is wrong. *exists says whether it is there.
std::string FollowLinks(std::string path, std::string* end, bool* exists, struct stat* st) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.c_str(), st) != 0) {
      if (errno != ENOENT) return Why(path, errno);
      if (hops > 0) return path + ": the link leads nowhere (no such file); nothing was written";
      *end = path;
      *exists = false;
      return {};
    }
    if (!S_ISLNK(st->st_mode)) {
      *end = path;
      *exists = true;
      return {};
    }
    std::string target(static_cast<std::size_t>(st->st_size > 0 ? st->st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Why(path, errno);
    if (static_cast<std::size_t>(n) >= target.size()) return path + ": the link changed while it was read";
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  return Why(path, ELOOP);
}

}  // namespace

void SetFileSyncCalls(const FileSyncCalls* replacement) { calls = replacement ? replacement : &kSystemCalls; }

int ReadWholeFile(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return error;  // EISDIR for a folder
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

std::string WriteFileAtomically(const std::string& path, std::string_view text, mode_t newMode,
                                std::optional<mode_t> fixedMode) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return path + ": not a path in a folder";
  const std::string named = path.substr(0, slash);
  // Each missing folder on the way, as mkdir -p would.
  for (std::size_t at = 1; at <= named.size(); ++at) {
    if (at != named.size() && named[at] != '/') continue;
    const std::string part = named.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Why(part, errno);
  }
  std::string file;
  bool exists = false;
  struct stat st {};
  if (std::string problem = FollowLinks(path, &file, &exists, &st); !problem.empty()) return problem;
  if (exists && !S_ISREG(st.st_mode)) return file + ": not a regular file; nothing was written";
  // Read-only to its owner: the user's own file without u+w, or one no one
  // may write.
  const bool own = st.st_uid == ::geteuid();
  if (exists && !fixedMode && (own ? (st.st_mode & S_IWUSR) == 0 : (st.st_mode & 0222) == 0)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return file + ": read-only (mode " + mode + "); nothing was written. Let it be written (chmod u+w " + file +
           ") and try again";
  }
  const std::string folder = FolderOf(file);
  const std::string temporary = file + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : newMode);
  if (fd < 0) return Why(temporary, errno);
  const auto fail = [&](const std::string& where, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Why(where, error);
  };
  // The mode the file has (or is to have); its owner, where this process may
  // give it (root writing a user's file).
  if (fixedMode || exists) {
    if (::fchmod(fd, fixedMode ? *fixedMode : st.st_mode & 07777) != 0) return fail(temporary, errno);
  }
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) return fail(temporary, errno);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(temporary, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // The text is on the disk before the name points at it: a power cut never
  // leaves an empty or half-written file under the name.
  if (calls->fsync(fd) != 0) return fail(temporary, errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Why(temporary, error);
  }
  if (calls->rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Why(file, error);
  }
  // The rename itself is kept once the folder is on the disk.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    calls->fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace program
