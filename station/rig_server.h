// A rigctld-compatible TCP server: any number of Hamlib clients (rigctl -m 2,
// WSJT-X, fldigi, CQRLOG, gpredict, scripts) set and read the frequency.
//
// One thread serves every client through poll() on non-blocking sockets, so
// a client that stalls mid-line, floods, sends junk or hangs up never holds
// another up: a line longer than kMaxLine ends its connection, a client is
// answered only as fast as it reads (no further while kMaxPending bytes of
// its answers are unread, within a long line too, and the system's send
// queue for it is as small), and a write to a client that has gone is an
// error on that connection only (no SIGPIPE). A line that is HTTP's (a
// request line or a header: a web page's request, which any page can have
// the browser send) ends the connection before anything on it is carried
// out, and the user is told; so does a connection whose first byte no
// Hamlib client sends first (a control byte other than TAB, CR and LF, DEL,
// a byte above ASCII other than get_dcd's 0x8b): a TLS handshake, which a
// page can have the browser begin too, or another binary protocol.
//
// Connections are limited in number, in all and from any one address. When
// there is no room, a connection that has completed no command for
// kIdleBeforeRoom makes room for the new one (bytes that never end a line
// are not a command): the longest silent first, from the new one's own
// address when that address is at its limit, otherwise from the address
// that holds the most; one whose peer has hung up or finished sending
// makes room at once. A client that polls (WSJT-X, fldigi, CQRLOG ask every
// second or so) is never the one that goes; idle or trickling connections
// held open by one neighbour cannot shut everybody else out for longer than
// kIdleBeforeRoom. kMaxPerPeer clients that really poll from one address
// do fill its share.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "station.h"

namespace station {

// Where to listen: [HOST:]PORT, HOST a name or address ([...] around an IPv6
// address); 127.0.0.1 when no host is given.
struct ListenAddress {
  std::string host = "127.0.0.1";
  std::string port;

  // The text a client gives to reach it (rigctl -r).
  std::string Text() const;
};

// The address, or what is wrong with the text.
std::variant<ListenAddress, std::string> ParseListenAddress(std::string_view text);

struct RigMemory;

// One connection's bytes through what the server does with them, without a
// socket (for the tests and the fuzzer): `reads` are what each read from the
// client brought, in order (none empty); after the last the client has
// finished sending. The client reads every answer as soon as it is sent.
struct ConnectionRun {
  enum class End { Finished, Quit, Http, Foreign, TooLong } end = End::Finished;  // Foreign: its first byte
  std::string sent;  // every byte the server sent, in order
};
ConnectionRun RunConnection(Station& station, RigMemory& memory, const std::vector<std::string>& reads);

class RigServer {
 public:
  static constexpr std::size_t kMaxLine = 4096;       // bytes in one command line
  static constexpr std::size_t kMaxPending = 65536;   // answer bytes a client may leave unread
  static constexpr std::size_t kMaxClients = 64;      // connections at once
  static constexpr std::size_t kMaxPerPeer = 16;      // connections at once from one address
  static constexpr std::chrono::milliseconds kIdleBeforeRoom{2000};  // no command this long: may make room

  // Binds and listens; null with the reason in *error when that fails.
  static std::unique_ptr<RigServer> Listen(const ListenAddress& address, std::string* error);
  ~RigServer();
  RigServer(const RigServer&) = delete;
  RigServer& operator=(const RigServer&) = delete;

  // What the server tells the user (one line, without a newline), called
  // from its thread; by default written to standard error.
  using Notice = std::function<void(const std::string&)>;

  // Serves clients on a thread of its own until Stop or destruction.
  void Serve(Station& station, Notice notice = {});
  void Stop();

  // Where it listens, as a client gives it (the port as bound).
  const ListenAddress& Where() const { return where_; }

  // The line that tells the user where it listens, with a caution when
  // that is beyond this computer.
  std::string Greeting() const;

 private:
  RigServer(int listener, int wake, ListenAddress where, bool loopback);
  void Run(Station& station, const Notice& notice);

  int listener_;
  int wake_;  // an eventfd that ends the loop
  ListenAddress where_;
  bool loopback_;
  std::thread thread_;
};

}  // namespace station
