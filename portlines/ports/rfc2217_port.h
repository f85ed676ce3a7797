// A serial port served over the network with RFC 2217 (the Telnet
// COM-PORT-OPTION), as ser2net serves one: RTS, DTR and break are set with
// SET-CONTROL.
//
// Within a word (from DTR going to 0 until it goes back to 1) each change is
// sent the moment the program asks for it, without waiting for the server's
// answer, so the pauses between changes stay as the program makes them; but
// never more than kWindow changes are unanswered at once: a change beyond
// that waits for the oldest answer. The answers still owed are collected when
// DTR rises, so a word costs its pauses plus about one round trip on a short
// link and a few on a long one. Outside a word each change waits for its
// answer. Any answer to a change is the server's confirmation that it acted
// on it.
//
// A wait for answers ends when the server has been silent for kAnswerNs
// while owing one (each answer restarts that clock), and at the latest
// kWordNs after the word began, so that a server answering in a trickle
// cannot hold the caller for long. When a wait ends that way on a connection
// that has answered before, the port asks once more (the last change again,
// which moves nothing): answered, the connection is alive and kept, the
// changes never confirmed are reported once and forgotten. Dropping it would
// make ser2net close its device, which drops DTR and RTS and can latch a
// stray word.
//
// Set answers for a change outside a word when the server has confirmed it,
// and for a word where DTR rises: true only when the server has confirmed
// every change since DTR went to 0. A change the port gave up waiting for
// (above) makes its word false, though the connection is kept.
//
// A server that does not answer, answers nonsense, refuses the option or
// closes the connection is reported once and the port is closed; from then
// on the calls return at once, and the library connects again at the start
// of a word (DTR going to 0), first after kRetryNs and, while it keeps
// failing, at longer and longer intervals up to kMaxRetryNs.
//
// rfc2217s:// speaks the same inside TLS (tls_stream.h): the handshake, with
// the server's certificate verified, comes before the Telnet negotiation,
// and every byte goes through the session instead of the socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "line_port.h"
#include "port_settings.h"
#include "report.h"
#include "telnet.h"
#include "tls_stream.h"

namespace tirvo {

class Rfc2217Port final : public LinePort {
 public:
  // gensio 2.6 (the library under Debian 12's ser2net) queues the Telnet
  // commands it sends, its answers included, in a 256-byte buffer, and
  // silently drops what does not fit: an answer to SET-CONTROL takes 7 bytes
  // of it (IAC SB 44 105 value IAC SE), so a read that brings it more than
  // 36 requests loses answers. 32 unanswered requests at most (224 bytes of
  // answers) leave room for a few notifications of its own; 32 requests are
  // 224 bytes on the wire, one small TCP segment, which any RFC 2217 server
  // reads and answers whole. A word of the chip has up to 77 changes, so on
  // a long link it costs about two round trips.
  static constexpr std::size_t kWindow = 32;
  static constexpr std::int64_t kAnswerNs = 500'000'000;
  static constexpr std::int64_t kWordNs = 5'000'000'000;
  static constexpr std::int64_t kRetryNs = 500'000'000;
  static constexpr std::int64_t kMaxRetryNs = 8'000'000'000;

  Rfc2217Port(Reporter& reporter, std::function<std::int64_t()> nowNs)
      : reporter_(reporter), now_(std::move(nowNs)) {}
  ~Rfc2217Port() override;
  Rfc2217Port(const Rfc2217Port&) = delete;
  Rfc2217Port& operator=(const Rfc2217Port&) = delete;

  // Connects, negotiates the COM-PORT-OPTION, switches flow control off and
  // sets the idle levels DTR 1, RTS 1, TXD 0. On failure says why and
  // returns false; the server is then tried again at the start of a word.
  bool Open(const std::string& port, const PortSettings& settings, const std::string& origin);
  // As Open for rfc2217:// (no TLS), on a connection to the server already
  // made: `fd`, non-blocking, which the port then owns. Connecting again,
  // after a failure, goes to the settings' host and port as Open does.
  bool OpenConnected(int fd, const std::string& port, const PortSettings& settings, const std::string& origin);

  bool Set(Line line, bool asserted) override;
  bool waiting() const override { return fd_ < 0 && gone_; }

  // Changes the server has confirmed, since the start.
  long confirmed() const { return confirmed_; }
  // Changes sent whose answers were given up on, since the start.
  long unconfirmed() const { return unconfirmed_; }

 private:
  enum class Level { Unknown, Released, Asserted };
  enum class Option { Pending, Accepted, Refused };

  bool Connect();
  // What a fresh connection starts from.
  void Reset();
  // On the connection just made: TLS's handshake, the COM-PORT-OPTION, no
  // flow control and the idle levels.
  bool Negotiate();
  // Sends a SET-CONTROL request; then reads whatever has come, without waiting.
  bool Request(std::uint8_t value);
  // Waits until every request sent has its answer.
  bool Collect();
  // Waits until done(), or until the server, owing an answer, has been
  // silent for kAnswerNs, or until `until`.
  bool Await(const std::function<bool()>& done, std::int64_t until);
  // Waits for answers until done(); where that wait ends without them on a
  // connection that answers, forgets them, reports it once and goes on.
  bool Settle(const std::function<bool()>& done);
  // Reads what has come, waiting at most timeoutMs for it: -1 when the
  // connection failed (failure_ says how), else whether anything came.
  int Receive(int timeoutMs);
  bool Send(const std::uint8_t* data, std::size_t size);
  // Reads once from the socket or the TLS session: the bytes' number, 0 for
  // none now, -1 on failure (failure_ says how).
  long ReadSome(std::uint8_t* data, std::size_t size);
  // Writes once: the bytes' number, 0 when nothing is taken now, -1 on failure.
  long WriteSome(const std::uint8_t* data, std::size_t size);
  // What to wait on the socket for, to read or write again.
  short WaitFor(bool writing) const;
  void Handle(const telnet::Event& event);
  void Fail(const std::string& kind, const std::string& what, const std::string& remedy);
  // A request that could not be sent or answered; why is failure_.
  void FailRequest(const std::string& why);
  void Close();

  Reporter& reporter_;
  std::function<std::int64_t()> now_;
  std::string port_, label_, host_, service_;
  std::string name_;         // rfc2217s://: the name the server's certificate must carry
  std::array<bool, 3> invert_{};
  int fd_ = -1;
  std::unique_ptr<TlsStream> tls_;  // rfc2217s://: the session the bytes go through
  bool gone_ = false;
  bool connected_ = false;   // has been connected, so a failure now is a loss
  int losses_ = 0;
  std::int64_t nextTry_ = 0, retryNs_ = kRetryNs;
  std::array<Level, 3> known_{};
  bool inWord_ = false;      // DTR is at 0 (the program's level): a word is going in
  long confirmed_ = 0;
  long unconfirmed_ = 0;
  std::int64_t bound_ = 0;   // the latest end of this word's (or this change's) waits
  bool hurried_ = false;     // this word passed kWordNs: its last changes are not waited for
  long unconfirmedBefore_ = 0;  // unconfirmed_ when this word (or this change) began

  // The connection's state.
  telnet::Parser parser_;
  Option comPort_ = Option::Pending;
  std::set<int> answered_;   // options the server asked about that were answered
  std::deque<std::uint8_t> unanswered_;  // SET-CONTROL values sent, oldest first
  long received_ = 0;        // bytes received
  long answers_ = 0;         // answers to our requests received
  std::int64_t lastLife_ = 0;  // the last answer, or the first request still owed one
  std::uint8_t lastValue_ = 0; // the last SET-CONTROL value sent
  std::string failure_;      // why the last wait ended without its answer
};

}  // namespace tirvo
