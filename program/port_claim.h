// Which ics307 has the port: each one that opens it holds a lock on a small
// file in the user's runtime folder ($XDG_RUNTIME_DIR/ics307-COM1.lock, or
// /run/user/UID/ics307-COM1.lock where the variable is not set) and
// notes there its process id and where it listens for Hamlib clients, so
// that a second one can say who has the port and how to reach it instead.
// The lock goes with the process, however it ends.
//
// A runtime folder counts only when it is a folder of the user's, closed to
// other users (XDG_RUNTIME_DIR pointing at a shared folder falls back to
// /run/user/UID); the claim counts only as a regular file of the user's,
// opened without following a link and without ever blocking.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace program {

class PortClaim {
 public:
  struct Holder {
    long pid = 0;
    std::string listening;  // HOST:PORT, or empty when it does not listen
  };

  // Where the claim may be kept: $XDG_RUNTIME_DIR (empty when not set) and
  // the folder the login manager makes for the user.
  struct Folders {
    std::string runtime;
    std::string usual;
    static Folders FromEnvironment();
  };

  // Why no claim was taken.
  struct NotTaken {
    bool held = false;      // another ics307 holds it (Find says which)
    bool inTheWay = false;  // else the claim's file is there but cannot be
                            // taken: locked by another process for longer
                            // than a look at it takes (`why` names it, or
                            // says that it is not known), or no regular file
                            // of the user's
    std::string why;        // what stood in the way, one sentence; empty
                            // when the user has no runtime folder at all
  };

  // Takes the claim on the port (e.g. "COM1:"), noting `listening`. Another
  // ics307 looking at the claim holds it for an instant: the claim is tried
  // again for a fifth of a second before it counts as held.
  static std::variant<PortClaim, NotTaken> Take(const std::string& port, const std::string& listening,
                                                const Folders& folders = Folders::FromEnvironment());

  // The ics307 that holds the claim on the port, if one does: the process
  // that holds the claim's lock and has noted itself in the file. A lock
  // held by anything else (a process that is no ics307, one that cannot be
  // seen from here, an ics307 whose note is not there yet) is none; Take
  // then says what holds it.
  static std::optional<Holder> Find(const std::string& port, const Folders& folders = Folders::FromEnvironment());

  PortClaim(PortClaim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PortClaim& operator=(PortClaim&&) = delete;
  ~PortClaim();

 private:
  explicit PortClaim(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace program
