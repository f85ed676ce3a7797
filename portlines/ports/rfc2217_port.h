// A serial port served over the network with RFC 2217 (the Telnet
// COM-PORT-OPTION), as ser2net serves one: RTS, DTR and break are set with
// SET-CONTROL.
//
// Within a word (from DTR going to 0 until it goes back to 1) each change is
// sent the moment the program asks for it, without waiting for the server's
// answer, so the pauses between changes stay as the program makes them; the
// answers are collected when DTR rises, and a word costs its pauses plus
// about one round trip. Outside a word each change waits for its answer. Any
// answer to a change is the server's confirmation that it acted on it.
//
// Every wait is bounded by kAnswerNs. A server that does not answer, answers
// nonsense, refuses the option or closes the connection is reported once and
// the port is closed; from then on the calls return at once, and the library
// connects again at the start of a word (DTR going to 0), first after
// kRetryNs and, while it keeps failing, at longer and longer intervals up to
// kMaxRetryNs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "line_port.h"
#include "port_settings.h"
#include "report.h"
#include "telnet.h"

namespace tirvo {

class Rfc2217Port final : public LinePort {
 public:
  static constexpr std::int64_t kAnswerNs = 500'000'000;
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

  void Set(Line line, bool asserted) override;
  bool waiting() const override { return fd_ < 0 && gone_; }

  // Changes the server has confirmed, since the start.
  long confirmed() const { return confirmed_; }

 private:
  enum class Level { Unknown, Released, Asserted };
  enum class Option { Pending, Accepted, Refused };

  bool Connect();
  // Sends a SET-CONTROL request; then reads whatever has come, without waiting.
  bool Request(std::uint8_t value);
  // Waits until every request sent has its answer.
  bool Collect();
  bool Await(const std::function<bool()>& done);
  // Reads what has come, waiting at most timeoutMs for it: -1 when the
  // connection failed (failure_ says how), else whether anything came.
  int Receive(int timeoutMs);
  bool Send(const std::uint8_t* data, std::size_t size);
  void Handle(const telnet::Event& event);
  void Fail(const std::string& kind, const std::string& what, const std::string& remedy);
  // A request that could not be sent or answered; why is failure_.
  void FailRequest(const std::string& why);
  void Close();

  Reporter& reporter_;
  std::function<std::int64_t()> now_;
  std::string port_, label_, host_, service_;
  std::array<bool, 3> invert_{};
  int fd_ = -1;
  bool gone_ = false;
  bool connected_ = false;   // has been connected, so a failure now is a loss
  int losses_ = 0;
  std::int64_t nextTry_ = 0, retryNs_ = kRetryNs;
  std::array<Level, 3> known_{};
  bool inWord_ = false;      // DTR is at 0 (the program's level): a word is going in
  long confirmed_ = 0;

  // The connection's state.
  telnet::Parser parser_;
  Option comPort_ = Option::Pending;
  std::set<int> answered_;   // options the server asked about that were answered
  std::deque<std::uint8_t> unanswered_;  // SET-CONTROL values sent, oldest first
  long received_ = 0;        // bytes received
  std::string failure_;      // why the last wait ended without its answer
};

}  // namespace tirvo
