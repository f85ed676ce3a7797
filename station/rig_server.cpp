#include "rig_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "rig_protocol.h"

namespace station {

std::string ListenAddress::Text() const {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

namespace {

// "TEXT" followed by what is wrong with it.
std::string Wrong(std::string_view text, std::string_view what) {
  std::string message = "\"";
  message += text;
  message += "\" ";
  message += what;
  return message;
}

}  // namespace

std::variant<ListenAddress, std::string> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Wrong(text, "is not [ADDRESS]:PORT");
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (address.host.find(':') != std::string::npos)
      return Wrong(text, "has an IPv6 address: put it in brackets, as [::1]:4532");
  }
  if (address.host.empty()) return Wrong(text, "has no host before the colon");
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535)
    return Wrong(port, "is not a TCP port (0 to 65535)");
  address.port = std::to_string(number);
  return address;
}

std::unique_ptr<RigServer> RigServer::Listen(const ListenAddress& address, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); e != 0) {
    *error = "cannot listen on " + address.Text() + ": " + gai_strerror(e);
    return nullptr;
  }
  int listener = -1;
  int lastError = 0;
  for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 16) == 0) {
      listener = fd;
    } else {
      lastError = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listener < 0) {
    *error = "cannot listen on " + address.Text() + ": " + std::strerror(lastError);
    if (lastError == EADDRINUSE) *error += " (is another ics307 or rigctld listening there?)";
    return nullptr;
  }
  // The address as bound, with the port the system chose for port 0.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
  getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  bool loopback = false;
  if (bound.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&bound);
    loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  } else if (bound.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&bound);
    loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::unique_ptr<RigServer>(new RigServer(listener, wake, ListenAddress{host, port}, loopback));
}

RigServer::RigServer(int listener, int wake, ListenAddress where, bool loopback)
    : listener_(listener), wake_(wake), where_(std::move(where)), loopback_(loopback) {}

std::string RigServer::Greeting() const {
  const std::string where = where_.Text();
  std::string line = "listening for Hamlib clients on " + where + " (rigctl -m 2 -r " + where + ")";
  if (!loopback_) {
    line += "; beyond this computer: the protocol has no password, so anyone who reaches the port sets "
            "the frequency";
  }
  return line;
}

RigServer::~RigServer() {
  Stop();
  close(listener_);
  close(wake_);
}

void RigServer::Serve(Station& station, Notice notice) {
  if (!notice) notice = [](const std::string& line) { std::fprintf(stderr, "ics307: %s\n", line.c_str()); };
  if (!thread_.joinable()) thread_ = std::thread(&RigServer::Run, this, std::ref(station), std::move(notice));
}

void RigServer::Stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

namespace {

using Clock = std::chrono::steady_clock;

struct Client {
  Client(int descriptor, std::string address, Station& station, RigMemory& memory)
      : fd(descriptor), peer(std::move(address)), protocol(station, memory) {}
  ~Client() {
    if (fd >= 0) close(fd);
  }
  int fd;
  std::string peer;  // the address it comes from
  // When it last completed a command (or connected): bytes that never end
  // a line, or lines without a command, are not heard.
  Clock::time_point heard = Clock::now();
  std::string in, out;
  std::size_t at = 0;  // how far into the first line of `in` the answers have gone
  RigProtocol protocol;
  bool finished = false;  // the peer has finished sending: answer what came, then close
  bool ending = false;    // no more answers (it quit): close once they are out
  bool left = false;      // the peer has hung up or finished sending: it makes room at once
  bool begun = false;     // its first byte has come (and was looked at)
  unsigned char first = 0;
};

// A whole line waits for its answers.
bool LineWaits(const Client& c) { return !c.ending && c.in.find('\n') != std::string::npos; }

// Whether to read from the client: not while a line of its waits, or its
// unread answers are at the limit (so that it is answered only as fast as
// it reads).
bool WantsInput(const Client& c) {
  return !c.ending && !c.finished && c.out.size() < RigServer::kMaxPending && !LineWaits(c);
}

// The peer's address without its port (an IPv4 address mapped into IPv6 as
// the IPv4 address, so that one host counts once).
std::string PeerAddress(const sockaddr_storage& peer, socklen_t length) {
  char host[NI_MAXHOST] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    return "?";
  std::string text = host;
  if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text.erase(0, 7);
  return text;
}

// Which connection makes room for one from `peer`, or none: the longest
// silent one, if silent long enough, from `peer` itself when that address
// is at its limit, otherwise from the address that holds the most.
std::ptrdiff_t MakeRoom(const std::vector<std::unique_ptr<Client>>& clients, const std::string& peer,
                        Clock::time_point now) {
  std::map<std::string, std::size_t> held;
  for (const auto& c : clients) ++held[c->peer];
  std::string from;
  if (held[peer] >= RigServer::kMaxPerPeer) {
    from = peer;
  } else if (clients.size() >= RigServer::kMaxClients) {
    std::size_t most = 0;
    for (const auto& [address, count] : held) {
      if (count > most) {
        most = count;
        from = address;
      }
    }
  } else {
    return -2;  // there is room
  }
  std::ptrdiff_t chosen = -1;
  for (std::size_t k = 0; k < clients.size(); ++k) {
    const Client& c = *clients[k];
    if (c.peer != from) continue;
    if (c.left || c.ending || c.finished) return static_cast<std::ptrdiff_t>(k);
    if (now - c.heard < RigServer::kIdleBeforeRoom) continue;
    if (chosen < 0 || c.heard < clients[static_cast<std::size_t>(chosen)]->heard)
      chosen = static_cast<std::ptrdiff_t>(k);
  }
  return chosen;
}

// Marks the connections whose peers have hung up or finished sending since
// the last poll: a burst of connections that came and went is not yet
// counted out when the next one arrives.
void NoteLeft(std::vector<std::unique_ptr<Client>>& clients) {
  std::vector<pollfd> polled;
  for (const auto& c : clients) polled.push_back({c->fd, POLLRDHUP, 0});
  if (poll(polled.data(), polled.size(), 0) <= 0) return;
  for (std::size_t k = 0; k < clients.size(); ++k)
    if (polled[k].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) clients[k]->left = true;
}

// Whether a line is HTTP's: a request line ("POST / HTTP/1.1", any
// method) or a header ("Content-Type: text/plain"). Hamlib's commands are a
// letter, a backslash and a name, or a punctuation mark first, so no line
// of a Hamlib client is either.
bool IsHttp(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto tokenChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
  };
  // METHOD SP TARGET SP HTTP/VERSION
  std::size_t i = 0;
  while (i < line.size() && tokenChar(line[i])) ++i;
  const std::size_t target = i + 1;
  if (i > 0 && i < line.size() && line[i] == ' ') {
    const std::size_t space = line.find(' ', target);
    if (space != std::string_view::npos && space > target && line.find(' ', space + 1) == std::string_view::npos &&
        line.substr(space + 1, 5) == "HTTP/")
      return true;
  }
  // NAME: VALUE, the name a letter then letters, digits and dashes
  if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0]))) return false;
  std::size_t j = 1;
  while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '-')) ++j;
  return j >= 2 && j < line.size() && line[j] == ':';
}

// Whether a connection that begins with this byte is no Hamlib client's.
// Hamlib's clients (its own NET rigctl backend, rigctl, WSJT-X, fldigi,
// CQRLOG, gpredict, scripts) begin with a command: a letter, '\\', '+' or
// another punctuation mark, a digit, a blank or a line end, all of them
// printable ASCII but for TAB, CR and LF, and the one command letter above
// ASCII, 0x8b (get_dcd, which gpredict and Hamlib's own backend send). A
// connection that begins with any other control byte, DEL or a byte above
// ASCII speaks another protocol: a TLS handshake (0x16) above all, which
// a web page can have the browser open to any port of this computer, and
// whose bytes (a session ticket, an ALPN name) can carry "\nF 7075000\n".
bool ForeignFirstByte(unsigned char c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  if (c < 0x20 || c == 0x7f) return true;
  return c >= 0x80 && c != 0x8b;
}

enum class Refused { No, Http, Foreign };

// The most a client's unread answers come to: the limit and one command's
// answer past it (\dump_caps, the longest, is some 4 KiB).
constexpr std::size_t kMostOut = RigServer::kMaxPending + 2 * RigServer::kMaxLine;

// Answers the complete lines in the client's input while its unread answers
// are under the limit, a long line as far as the limit; the rest waits for
// the client to read. Says so when the connection is ended instead: it
// began as no Hamlib client's does, or a line of it is HTTP's.
Refused AnswerLines(Client& c) {
  if (!c.begun && !c.in.empty()) {
    c.begun = true;
    c.first = static_cast<unsigned char>(c.in[0]);
    if (ForeignFirstByte(c.first)) {  // nothing of it is carried out
      c.ending = true;
      c.in.clear();
      return Refused::Foreign;
    }
  }
  std::size_t start = 0;
  bool http = false;
  while (!c.ending && c.out.size() < RigServer::kMaxPending) {
    const std::size_t end = c.in.find('\n', start);
    if (end == std::string::npos) break;
    const std::string_view line = std::string_view(c.in).substr(start, end - start);
    const bool fresh = c.at == 0;
    if (fresh && line.size() > RigServer::kMaxLine) break;  // LineTooLong ends the connection
    if (fresh && IsHttp(line)) {  // a web page's request: nothing on it or after it is carried out
      http = c.ending = true;
      break;
    }
    const std::string answer = c.protocol.Answer(line, &c.at, RigServer::kMaxPending - c.out.size());
    if (fresh && !answer.empty()) c.heard = Clock::now();  // a command: the client is heard
    if (c.out.size() + answer.size() > RigServer::kMaxLine && c.out.capacity() < kMostOut)
      c.out.reserve(kMostOut);  // once, rather than doubling past it
    c.out += answer;
    if (c.protocol.Quit()) c.ending = true;
    if (c.at < line.size()) break;  // the rest of the line waits for the reader
    c.at = 0;
    start = end + 1;
  }
  c.in.erase(0, c.ending ? c.in.size() : start);
  return http ? Refused::Http : Refused::No;
}

// A line of the client's input, waiting for its answers or still coming in,
// is longer than kMaxLine (a read can bring one whole).
bool LineTooLong(const Client& c) {
  for (std::size_t start = 0;;) {
    const std::size_t end = c.in.find('\n', start);
    if ((end == std::string::npos ? c.in.size() : end) - start > RigServer::kMaxLine) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// What a read brought: bytes, or none when the client is done sending (a
// last line without its newline still counts).
void Received(Client& c, std::string_view bytes) {
  if (!bytes.empty()) {
    c.in.append(bytes);
    return;
  }
  if (!c.in.empty() && c.in.back() != '\n') c.in += '\n';
  c.finished = true;
}

// Reads once; false when the connection is to be dropped at once.
bool ReadFrom(Client& c) {
  char buffer[4096];
  const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  Received(c, std::string_view(buffer, static_cast<std::size_t>(n)));
  return true;
}

// Sends what it can; false when the connection is to be dropped.
bool WriteTo(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  if (c.out.capacity() > RigServer::kMaxLine) c.out.shrink_to_fit();  // what long answers took goes back
  return true;
}

// Tells the user of connections that were ended as no Hamlib client's (HTTP
// requests, TLS handshakes, other binary protocols): the first of a kind
// from an address, then the 10th, the 100th … (a page may send them without
// end).
class RefusedNotices {
 public:
  explicit RefusedNotices(const RigServer::Notice& notice) : notice_(notice) {}
  void Ended(const std::string& peer, Refused why, unsigned char first) {
    const bool tls = why == Refused::Foreign && first == 0x16;
    const std::string key = peer + (why == Refused::Http ? " http" : tls ? " tls" : " other");
    if (seen_.size() >= 1024 && !seen_.count(key)) seen_.clear();
    const unsigned long count = ++seen_[key];
    unsigned long power = 1;
    while (power < count && power <= count / 10) power *= 10;
    if (power != count) return;
    std::string line = peer;
    if (why == Refused::Http) {
      line += " sent an HTTP request (a web page in a browser can send one to any port of this computer)";
    } else if (tls) {
      line += " began a TLS handshake (a web page in a browser can begin one with any port of this computer; "
              "Hamlib's protocol has no TLS)";
    } else {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", first);
      line += std::string(" began its connection with the byte ") + byte +
              ", which no Hamlib client sends first (another protocol)";
    }
    line += ": its connection was closed before anything on it was carried out";
    if (count > 1) line += " (" + std::to_string(count) + " times so far)";
    notice_(line);
  }

 private:
  const RigServer::Notice& notice_;
  std::map<std::string, unsigned long> seen_;
};

}  // namespace

ConnectionRun RunConnection(Station& station, RigMemory& memory, const std::vector<std::string>& reads) {
  // As Run serves one client: a read when it wants input, its lines
  // answered, the line still coming in checked, its answers sent.
  ConnectionRun run;
  Client c(-1, "peer", station, memory);
  std::size_t next = 0;
  for (;;) {
    if (WantsInput(c)) Received(c, next < reads.size() ? std::string_view(reads[next++]) : std::string_view());
    if (const Refused refused = AnswerLines(c); refused != Refused::No)
      run.end = refused == Refused::Http ? ConnectionRun::End::Http : ConnectionRun::End::Foreign;
    if (LineTooLong(c)) {
      run.end = ConnectionRun::End::TooLong;
      break;
    }
    run.sent += c.out;
    c.out.clear();
    if (c.ending || (c.finished && !LineWaits(c))) break;
  }
  if (c.protocol.Quit()) run.end = ConnectionRun::End::Quit;
  return run;
}

void RigServer::Run(Station& station, const Notice& notice) {
  RigMemory memory;
  RefusedNotices refused(notice);
  std::size_t released = 0;  // bytes of long answers' buffers given back since the last trim
  Clock::time_point trimmed{};
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<pollfd> polled;
  bool outOfDescriptors = false;  // then new connections wait a while, rather than spin
  for (;;) {
    polled.clear();
    polled.push_back({wake_, POLLIN, 0});
    polled.push_back({listener_, static_cast<short>(outOfDescriptors ? 0 : POLLIN), 0});
    bool answerNow = false;  // a client has read enough for its waiting lines to go on
    for (const auto& c : clients) {
      short events = 0;
      if (WantsInput(*c)) events |= POLLIN;
      if (!c->out.empty()) events |= POLLOUT;
      if (LineWaits(*c) && c->out.size() < kMaxPending) answerNow = true;
      polled.push_back({c->fd, events, 0});
    }
    const bool toTrim = released >= 8 * kMaxPending;
    if (poll(polled.data(), polled.size(), answerNow ? 0 : outOfDescriptors ? 100 : toTrim ? 1000 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled[0].revents) break;

    // Each client gets one read, its lines answered as far as its limit,
    // and what writes it can take, then the next.
    std::vector<std::unique_ptr<Client>> kept;
    for (std::size_t k = 0; k < clients.size(); ++k) {
      Client& c = *clients[k];
      const std::size_t held = c.out.capacity();
      const short r = polled[k + 2].revents;
      bool keep = (r & POLLNVAL) == 0;
      if (keep && (r & (POLLIN | POLLHUP | POLLERR)) && WantsInput(c)) keep = ReadFrom(c);
      if (keep) {
        // It closes once the answers before are out.
        if (const Refused why = AnswerLines(c); why != Refused::No) refused.Ended(c.peer, why, c.first);
      }
      if (keep) keep = !LineTooLong(c);
      if (keep) keep = WriteTo(c);
      if (keep && (r & POLLERR)) keep = false;
      if (keep && (c.ending || (c.finished && !LineWaits(c))) && c.out.empty()) keep = false;
      if (keep) kept.push_back(std::move(clients[k]));
      released += keep ? held - std::min(held, c.out.capacity()) : held;
    }
    clients = std::move(kept);
    // The memory that clients' long answers took goes back to the system
    // (glibc keeps what a thread freed for it otherwise), once a second at most.
    if (released >= 8 * kMaxPending && Clock::now() - trimmed >= std::chrono::milliseconds(900)) {
#ifdef __GLIBC__
      malloc_trim(0);
#endif
      released = 0;
      trimmed = Clock::now();
    }

    outOfDescriptors = false;
    if (polled[1].revents & POLLIN) {
      for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          outOfDescriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
          break;
        }
        std::string address = PeerAddress(peer, length);
        std::ptrdiff_t room = MakeRoom(clients, address, Clock::now());
        if (room == -1) {
          NoteLeft(clients);
          room = MakeRoom(clients, address, Clock::now());
        }
        if (room == -1) {  // full, and nobody there has been silent long enough
          close(fd);
          continue;
        }
        if (room >= 0) clients.erase(clients.begin() + room);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The system's queue for a client that does not read is bounded as
        // the server's own is (left to itself it grows to megabytes).
        const int queue = static_cast<int>(kMaxPending);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
        clients.push_back(std::make_unique<Client>(fd, std::move(address), station, memory));
      }
    }
  }
}

}  // namespace station
