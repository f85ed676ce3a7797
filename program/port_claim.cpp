#include "port_claim.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace program {

namespace {

// How long a claim locked by another process may be waited for before it
// counts as held: another ics307 looking who holds it keeps it locked only
// for the time of one read.
constexpr int kTries = 20;
constexpr std::chrono::milliseconds kTryEvery{10};

// Whether `folder` is one of the user's, closed to others; else why not.
bool Usable(const std::string& folder, const std::string& name, std::string* why) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    *why = name + " (" + folder + ") cannot be used: " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = name + " (" + folder + ") is not a folder";
  } else if (st.st_uid != getuid()) {
    *why = name + " (" + folder + ") belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = name + " (" + folder + ") is open to other users (mode " + mode + ")";
  } else {
    return true;
  }
  return false;
}

// The user's runtime folder: XDG_RUNTIME_DIR, or, where that is not set or
// not fit (a cron job, a service, a folder shared with others), the folder
// the login manager makes for the user; each only when it is the user's own
// and closed to others. Empty when there is none; `why` then says what was
// wrong with the one named, if any.
std::string RuntimeFolder(const PortClaim::Folders& folders, std::string* why) {
  std::string problem;
  if (!folders.runtime.empty()) {
    if (folders.runtime[0] != '/') {
      problem = "XDG_RUNTIME_DIR (" + folders.runtime + ") is not an absolute path";
    } else if (Usable(folders.runtime, "XDG_RUNTIME_DIR", &problem)) {
      return folders.runtime;
    }
  }
  std::string ignored;
  if (!folders.usual.empty() && Usable(folders.usual, "the runtime folder", &ignored)) return folders.usual;
  *why = problem;
  return {};
}

// The claim's file, or empty without a usable runtime folder.
std::string ClaimPath(const std::string& port, const PortClaim::Folders& folders, std::string* why) {
  const std::string runtime = RuntimeFolder(folders, why);
  if (runtime.empty()) return {};
  std::string name;
  for (char c : port) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
  }
  return runtime + "/ics307-" + name + ".lock";
}

// What makes `st` no claim of the user's, or empty.
std::string NotAClaim(const struct stat& st, const std::string& path) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a regular file";
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_uid != getuid()) return path + " belongs to another user";
  return {};
}

// Opens the claim's file, creating it when asked: a regular file of the
// user's only, never through a link, and never blocking (a FIFO there is not
// even opened). -1 when there is none or it is no good (`why` says how).
int OpenClaim(const std::string& path, bool create, std::string* why) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    *why = NotAClaim(st, path);
    if (!why->empty()) return -1;
  } else if (errno != ENOENT) {
    *why = path + ": " + std::strerror(errno);
    return -1;
  } else if (!create) {
    return -1;
  }
  const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (errno != ENOENT || create) *why = path + ": " + std::strerror(errno);
    return -1;
  }
  // What was opened is what was looked at, or something that took its place.
  if (fstat(fd, &st) != 0 || !(*why = NotAClaim(st, path)).empty()) {
    if (why->empty()) *why = path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// The processes that hold a lock on the open file `fd`, as the system lists
// them in /proc/locks (by device and inode). A process that cannot be seen
// from here (another PID namespace) is listed as 0. None when the list
// cannot be read or names no lock on the file.
std::vector<long> LockHolders(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<long> holders;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953530 0 EOF"; "1: -> FLOCK ..." waits for it
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, file;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> advisory >> access >> pid >> file;
    if (file == id) holders.push_back(std::strtol(pid.c_str(), nullptr, 10));
  }
  return holders;
}

// Who holds the lock on `fd`, for the user: "process 1234 (flock)", or that
// it cannot be told.
std::string HolderText(int fd) {
  for (const long pid : LockHolders(fd)) {
    if (pid <= 0) continue;
    std::string name;
    std::ifstream(("/proc/" + std::to_string(pid) + "/comm").c_str()) >> name;
    return "another process (process " + std::to_string(pid) + (name.empty() ? "" : ", " + name) +
           "), which is not an ics307 with the port";
  }
  return "another process, which is not an ics307 with the port (which process is not known: it cannot be seen "
         "from here)";
}

}  // namespace

PortClaim::Folders PortClaim::Folders::FromEnvironment() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return {runtime ? runtime : "", "/run/user/" + std::to_string(getuid())};
}

std::variant<PortClaim, PortClaim::NotTaken> PortClaim::Take(const std::string& port, const std::string& listening,
                                                             const Folders& folders) {
  NotTaken no;
  const std::string path = ClaimPath(port, folders, &no.why);
  if (path.empty()) return no;
  const int fd = OpenClaim(path, true, &no.why);
  if (fd < 0) {
    no.inTheWay = true;
    return no;
  }
  for (int tried = 1; flock(fd, LOCK_EX | LOCK_NB) != 0; ++tried) {
    if (errno != EWOULDBLOCK) {
      no.why = path + " cannot be locked: " + std::strerror(errno);
      no.inTheWay = true;
      close(fd);
      return no;
    }
    if (tried == kTries) {
      no.held = Find(port, folders).has_value();
      if (!no.held) {
        no.why = path + " stays locked by " + HolderText(fd);
        no.inTheWay = true;
      }
      close(fd);
      return no;
    }
    std::this_thread::sleep_for(kTryEvery);
  }
  const std::string note = std::to_string(getpid()) + "\n" + listening + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, note.data(), note.size(), 0) != static_cast<ssize_t>(note.size())) {
    // The lock still says the port is taken; only the note is missing.
  }
  return PortClaim(fd);
}

std::optional<PortClaim::Holder> PortClaim::Find(const std::string& port, const Folders& folders) {
  std::string why;
  const std::string path = ClaimPath(port, folders, &why);
  if (path.empty()) return std::nullopt;
  const int fd = OpenClaim(path, false, &why);
  if (fd < 0) return std::nullopt;
  std::optional<Holder> holder;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && (errno == EWOULDBLOCK)) {
    char buffer[512];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    const std::string note(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const long noted = std::strtol(note.c_str(), nullptr, 10);
    // An ics307 notes its own process id: the note counts only when that
    // process holds the lock (where the system's list of locks names any
    // holder of the file; without it, the note is all there is).
    const std::vector<long> holders = LockHolders(fd);
    if (noted > 0 && (holders.empty() || std::find(holders.begin(), holders.end(), noted) != holders.end())) {
      holder = Holder{};
      holder->pid = noted;
      if (const std::size_t first = note.find('\n'); first != std::string::npos) {
        const std::size_t second = note.find('\n', first + 1);
        if (second != std::string::npos) holder->listening = note.substr(first + 1, second - first - 1);
      }
    }
  }
  close(fd);
  return holder;
}

PortClaim::~PortClaim() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace program
