// A remote port (RFC 2217) against a server that sends whatever the input
// says: the port opens on one end of a socket pair, and the server's bytes
// go in at the other as time passes. The input is pieces, each a length
// byte and that many bytes; each time the port reads its clock the next
// piece is sent, and a piece of length 0 is a silence longer than the port
// waits for an answer. After the last piece the server closes. The port
// tunes words (DTR low, 24 bits on TXD and RTS, DTR high) while it is
// connected.
//
// Holds: what the port sends is its offer of the COM-PORT-OPTION, its
// SET-CONTROL requests (no flow control first, then only RTS, DTR and break
// on and off) and its answers to the server's offers, each option answered
// once (so that a server cannot start a loop of answers); it never counts
// more changes confirmed or given up on than it asked for.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "rfc2217_port.h"

namespace {

namespace telnet = tirvo::telnet;

struct Server {
  int fd = -1;
  std::string_view pieces;
  bool closed = false;
  std::int64_t now = 1'000'000'000;

  // The port's clock: each reading sends the server's next piece.
  std::int64_t Tick() {
    now += 1000;
    if (pieces.empty()) {
      if (!closed) ::shutdown(fd, SHUT_WR);
      closed = true;
      return now;
    }
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(pieces[0]), pieces.size() - 1);
    if (n == 0) now += tirvo::Rfc2217Port::kAnswerNs + 1;
    for (std::size_t done = 0; done < n;) {
      const ssize_t sent = ::send(fd, pieces.data() + 1 + done, n - done, MSG_NOSIGNAL);
      if (sent < 0 && errno == EPIPE) {  // the port has closed its end: nothing more goes
        pieces = {};
        closed = true;
        return now;
      }
      FUZZ_CHECK(sent > 0);  // the pair's buffer holds far more than an input
      done += static_cast<std::size_t>(sent);
    }
    pieces.remove_prefix(1 + n);
    return now;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tirvo::Line;
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0);
  Server server{pair[1], fuzz::Text(data, size)};
  std::ostringstream said;
  tirvo::Reporter reporter(said);
  long requested = 0;
  std::string sent;
  {
    tirvo::Rfc2217Port port(reporter, [&server] { return server.Tick(); });
    const auto settings = std::get<tirvo::PortSettings>(tirvo::ParsePortValue("rfc2217://127.0.0.1:9"));
    // Connecting again (after a failure, at a word's start) is never asked:
    // the words stop once the port waits for its server.
    port.OpenConnected(pair[0], "COM1", settings, "TIRVO_COM1");
    for (int word = 0; word < 3 && !port.waiting(); ++word) {
      port.Set(Line::Dtr, false);
      for (int bit = 0; bit < 24; ++bit) {
        port.Set(Line::Txd, (bit * 7 + word) % 3 == 0);
        port.Set(Line::Rts, false);
        port.Set(Line::Rts, true);
      }
      port.Set(Line::Dtr, true);
    }
    // What the port sent, then its counts.
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      sent.append(buffer, static_cast<std::size_t>(n));
    }
    // The port's own parse of what it sent, below, counts its requests.
    std::size_t i = 0;
    std::set<int> answered;
    bool offered = false, first = true;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(sent[k]); };
    while (i < sent.size()) {
      FUZZ_CHECK(i + 3 <= sent.size() && byte(i) == telnet::kIac);
      const std::uint8_t command = byte(i + 1);
      if (command == telnet::kSb) {
        FUZZ_CHECK(i + 7 <= sent.size());
        FUZZ_CHECK(byte(i + 2) == telnet::kComPortOption && byte(i + 3) == 5 && byte(i + 5) == telnet::kIac &&
                   byte(i + 6) == telnet::kSe);
        const std::uint8_t value = byte(i + 4);
        FUZZ_CHECK(first ? value == 1 : (value == 5 || value == 6 || value == 8 || value == 9 || value == 11 ||
                                         value == 12 || value == 1));
        first = false;
        ++requested;
        i += 7;
      } else if (command == telnet::kWill && byte(i + 2) == telnet::kComPortOption && !offered) {
        offered = true;  // the offer, once, first
        FUZZ_CHECK(i == 0);
        i += 3;
      } else {
        FUZZ_CHECK(command == telnet::kDo || command == telnet::kDont || command == telnet::kWont);
        FUZZ_CHECK(answered.insert(command << 8 | byte(i + 2)).second);
        i += 3;
      }
    }
    FUZZ_CHECK(offered || sent.empty());
    FUZZ_CHECK(port.confirmed() + port.unconfirmed() <= requested);
  }
  ::close(pair[1]);
  return 0;
}
