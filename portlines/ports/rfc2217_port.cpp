#include "rfc2217_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "port_map.h"

namespace tirvo {

namespace {

using namespace telnet;

// SET-CONTROL (RFC 2217): the command, the server's answer, and the values.
constexpr std::uint8_t kSetControl = 5, kSetControlAnswer = 105;
constexpr std::uint8_t kNoFlowControl = 1, kBreakOn = 5, kBreakOff = 6, kDtrOn = 8, kDtrOff = 9,
                       kRtsOn = 11, kRtsOff = 12;

std::uint8_t ControlValue(Line line, bool on) {
  switch (line) {
    case Line::Rts: return on ? kRtsOn : kRtsOff;
    case Line::Txd: return on ? kBreakOn : kBreakOff;
    case Line::Dtr: return on ? kDtrOn : kDtrOff;
  }
  return 0;
}

// What to do about each way a server can fail. ser2net 4 serves RFC 2217
// through an accepter named telnet(rfc2217),tcp,PORT in /etc/ser2net.yaml.
constexpr const char* kSilentAdvice =
    "A server that does not speak Telnet stays silent: check that ser2net serves this port with "
    "RFC 2217 (in /etc/ser2net.yaml: accepter: telnet(rfc2217),tcp,PORT, not tcp,PORT); a slow or "
    "congested network has the same effect.";
constexpr const char* kNotRfc2217Advice =
    "Check that ser2net serves this port with RFC 2217 (in /etc/ser2net.yaml: accepter: "
    "telnet(rfc2217),tcp,PORT) and that no other program listens on it.";
constexpr const char* kClosedAdvice =
    "Something took the connection and closed it. ser2net does that while another client (another "
    "program, or this one started twice) has the port, or when it cannot open its serial device; a "
    "port forward, an SSH tunnel or a container's published port does it when nothing listens behind "
    "it. Check that ser2net runs on the bench computer and serves this port, and that nothing else is "
    "connected to it.";
constexpr const char* kLostAdvice =
    "The server may have been stopped or restarted, or the network, a tunnel or a port forward on the "
    "way may have gone down. A word cut off may have been latched in part; the next tuning run "
    "replaces it.";

}  // namespace

Rfc2217Port::~Rfc2217Port() { Close(); }

void Rfc2217Port::Close() {
  if (tls_) tls_->End();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Rfc2217Port::Open(const std::string& port, const PortSettings& settings, const std::string& origin) {
  port_ = port;
  host_ = settings.host;
  service_ = settings.service;
  invert_ = settings.invert;
  label_ = PortLabel(port, settings.device, origin);
  if (settings.tls) {
    // Files that are no good are refused here, once: nothing is opened.
    TlsStream::Problem problem;
    std::string warning;
    tls_ = TlsStream::Load(settings, &problem, &warning);
    if (!tls_) {
      reporter_.Once("tls:" + problem.kind, label_ + ": " + problem.what + "; nothing was opened.", problem.remedy);
      return false;
    }
    name_ = settings.name.empty() ? host_ : settings.name;
    if (!warning.empty()) reporter_.Once("tls-key:" + settings.key, label_ + ": " + warning);
  }
  if (Connect()) return true;
  gone_ = true;
  nextTry_ = now_() + retryNs_;
  return false;
}

void Rfc2217Port::Fail(const std::string& kind, const std::string& what, const std::string& remedy) {
  Close();
  gone_ = true;
  nextTry_ = now_() + retryNs_;
  if (connected_) {
    // An established connection lost: said once each time it is lost.
    connected_ = false;
    ++losses_;
    reporter_.Once("lost:" + std::to_string(losses_), label_ + ": the connection to " + host_ + " port " +
                       service_ + " was lost: " + what + ".",
                   "The program connects again from the next tuning run. " + remedy);
    return;
  }
  reporter_.Once("remote:" + kind, label_ + ": " + what + ".", remedy);
}

bool Rfc2217Port::OpenConnected(int fd, const std::string& port, const PortSettings& settings,
                                const std::string& origin) {
  port_ = port;
  host_ = settings.host;
  service_ = settings.service;
  invert_ = settings.invert;
  label_ = PortLabel(port, settings.device, origin);
  Reset();
  fd_ = fd;
  if (Negotiate()) return true;
  gone_ = true;
  nextTry_ = now_() + retryNs_;
  return false;
}

void Rfc2217Port::Reset() {
  parser_ = Parser();
  comPort_ = Option::Pending;
  answered_.clear();
  unanswered_.clear();
  received_ = 0;
  answers_ = 0;
  known_.fill(Level::Unknown);
  inWord_ = false;
  hurried_ = false;
}

bool Rfc2217Port::Connect() {
  Reset();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host_.c_str(), service_.c_str(), &hints, &found)) {
    Fail("resolve", "cannot find the host " + host_ + ": " + ::gai_strerror(error),
         "Check the host name in the port's value.");
    return false;
  }
  int lastError = ECONNREFUSED;
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        socklen_t length = sizeof error;
        if (::poll(&p, 1, static_cast<int>(kAnswerNs / 1'000'000)) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
          error = error == EINPROGRESS ? ETIMEDOUT : error;
        }
      }
    }
    if (error != 0) {
      lastError = error;
      ::close(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // one small request at a time
    fd_ = fd;
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) {
    Fail("connect", "cannot connect to " + host_ + " port " + service_ + ": " + std::strerror(lastError),
         "Check that the server (ser2net) runs there and serves this port, and that no firewall is in the "
         "way; the program tries again from the next tuning run.");
    return false;
  }
  return Negotiate();
}

bool Rfc2217Port::Negotiate() {
  const std::string where = host_ + " port " + service_;
  if (tls_) {
    // The server proves itself before anything of ours is sent. Its part of
    // the handshake is computation as much as network (a signature, which
    // takes a small board a good part of a second with an RSA key), so it is
    // given the bound of a word's waits rather than half a second.
    TlsStream::Problem problem;
    const std::int64_t start = now_();
    if (!tls_->Handshake(fd_, name_, where, kWordNs, start + kWordNs, now_, &problem)) {
      Fail("tls:" + problem.kind, problem.what, problem.remedy);
      return false;
    }
  }

  const std::uint8_t will[] = {kIac, kWill, kComPortOption};
  lastLife_ = now_();
  bound_ = lastLife_ + kWordNs;
  if (!Send(will, sizeof will) || !Await([this] { return comPort_ != Option::Pending; }, lastLife_ + kAnswerNs)) {
    if (failure_ == "timeout") {
      if (received_ > 0) {
        Fail("nonsense", "the server at " + host_ + " port " + service_ + " does not speak RFC 2217",
             kNotRfc2217Advice);
      } else {
        Fail("silent", "no answer from " + host_ + " port " + service_ + " within half a second", kSilentAdvice);
      }
    } else if (tls_ && failure_ == "closed the connection") {
      // ser2net hangs up, without a TLS alert, on a client certificate it
      // does not accept; with TLS 1.3 only after the handshake has ended.
      Fail("tls:not-accepted",
           "the server at " + where + " closed the connection before its Telnet negotiation: it most likely did "
           "not accept our certificate",
           TlsStream::NotAcceptedAdvice(tls_->certificate()));
    } else {
      Fail("closed", "the server at " + host_ + " port " + service_ + " " + failure_, kClosedAdvice);
    }
    return false;
  }
  if (comPort_ == Option::Refused) {
    Fail("refused", "the server at " + host_ + " port " + service_ + " refuses the COM-PORT-OPTION (RFC 2217)",
         "ser2net offers it only where the accepter says so: telnet(rfc2217),tcp,PORT in /etc/ser2net.yaml "
         "(telnet,tcp,PORT alone refuses it).");
    return false;
  }
  // No flow control, then the idle state: the strobe first.
  if (!Request(kNoFlowControl) || !Collect()) return false;
  connected_ = true;
  gone_ = false;
  Set(Line::Dtr, true);
  Set(Line::Rts, true);
  Set(Line::Txd, false);
  return fd_ >= 0;
}

bool Rfc2217Port::Send(const std::uint8_t* data, std::size_t size) {
  const std::int64_t deadline = now_() + kAnswerNs;
  while (size > 0) {
    const long n = WriteSome(data, size);
    if (n < 0) return false;
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (now_() >= deadline) {
      failure_ = "timeout";
      return false;
    }
    pollfd p{fd_, WaitFor(true), 0};
    ::poll(&p, 1, 10);
  }
  return true;
}

long Rfc2217Port::WriteSome(const std::uint8_t* data, std::size_t size) {
  if (tls_) return tls_->Write(data, size, &failure_);
  const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
  if (n >= 0 || errno == EAGAIN || errno == EINTR) return std::max<ssize_t>(n, 0);
  failure_ = errno == EPIPE || errno == ECONNRESET ? "closed the connection"
                                                   : std::string("failed: ") + std::strerror(errno);
  return -1;
}

long Rfc2217Port::ReadSome(std::uint8_t* data, std::size_t size) {
  if (tls_) return tls_->Read(data, size, &failure_);
  const ssize_t n = ::recv(fd_, data, size, 0);
  if (n == 0) {
    failure_ = "closed the connection";
    return -1;
  }
  if (n > 0 || errno == EAGAIN || errno == EINTR) return std::max<ssize_t>(n, 0);
  failure_ = errno == ECONNRESET ? "closed the connection" : std::string("failed: ") + std::strerror(errno);
  return -1;
}

short Rfc2217Port::WaitFor(bool writing) const {
  // A TLS session may need to write to read on, or to read to write on.
  if (tls_) return tls_->WantsWrite() ? POLLOUT : POLLIN;
  return writing ? POLLOUT : POLLIN;
}

void Rfc2217Port::Handle(const Event& event) {
  if (event.kind == Event::Sub) {
    // IAC SB COM-PORT-OPTION SET-CONTROL-answer value IAC SE
    // An answer to a change is the server's confirmation that it acted on
    // it, whatever value it carries: gensio before 2.8.11 (in ser2net)
    // answers 5, break on, to 6, break off, and yet clears the break, and
    // answers a quick run of RTS changes with the levels of the moment.
    // Answers come in the order of the requests; one with none outstanding
    // is not ours.
    if (event.sub.size() >= 3 && event.sub[0] == kComPortOption && event.sub[1] == kSetControlAnswer &&
        !unanswered_.empty()) {
      unanswered_.pop_front();
      ++confirmed_;
      ++answers_;
      lastLife_ = now_();
    }
    return;  // line and modem state notifications, and anything else: not needed
  }
  if (event.option == kComPortOption && (event.command == kDo || event.command == kDont)) {
    if (comPort_ == Option::Pending) comPort_ = event.command == kDo ? Option::Accepted : Option::Refused;
    return;
  }
  if (event.command == kWont || event.command == kDont) return;
  // Anything else the server offers or asks for is declined, except its own
  // COM-PORT-OPTION; each option is answered once, so a peer cannot start a
  // loop of answers.
  const int key = event.command << 8 | event.option;
  if (!answered_.insert(key).second) return;
  const bool accept = event.command == kWill && event.option == kComPortOption;
  const std::uint8_t answer[] = {kIac,
                                 event.command == kWill ? (accept ? kDo : kDont) : kWont,
                                 event.option};
  Send(answer, sizeof answer);
}

int Rfc2217Port::Receive(int timeoutMs) {
  // What a TLS record brought beyond the last read is there without waiting.
  if (!tls_ || !tls_->Pending()) {
    pollfd p{fd_, WaitFor(false), 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      failure_ = std::string("failed: ") + std::strerror(errno);
      return -1;
    }
    if (ready <= 0) return 0;
  }
  std::uint8_t buffer[4096];
  const long n = ReadSome(buffer, sizeof buffer);
  if (n <= 0) return static_cast<int>(n);
  received_ += n;
  parser_.Feed(buffer, static_cast<std::size_t>(n), [this](const Event& e) { Handle(e); });
  return 1;
}

bool Rfc2217Port::Await(const std::function<bool()>& done, std::int64_t until) {
  while (!done()) {
    if (fd_ < 0) {
      failure_ = "failed";
      return false;
    }
    const std::int64_t left = std::min(lastLife_ + kAnswerNs, until) - now_();
    if (left <= 0) {
      failure_ = "timeout";
      return false;
    }
    if (Receive(static_cast<int>((left + 999'999) / 1'000'000)) < 0) return false;
  }
  return true;
}

void Rfc2217Port::FailRequest(const std::string& why) {
  const std::string what = why == "timeout"
                               ? "no answer from " + host_ + " port " + service_ + " within half a second"
                               : "the server at " + host_ + " port " + service_ + " " + why;
  if (connected_) {
    Fail(why == "timeout" ? "silent" : "closed", what, kLostAdvice);
  } else {
    Fail(why == "timeout" ? "silent" : "closed", what, why == "timeout" ? kSilentAdvice : kClosedAdvice);
  }
}

bool Rfc2217Port::Settle(const std::function<bool()>& done) {
  if (Await(done, bound_)) return true;
  // Only silence on a connection that has answered before may be a missing
  // answer rather than a lost connection.
  if (failure_ != "timeout" || fd_ < 0 || answers_ == 0) {
    FailRequest(failure_);
    return false;
  }
  const bool wordTooLong = now_() >= bound_;
  const long forgotten = static_cast<long>(unanswered_.size());
  unanswered_.clear();
  // The last change again: the line is already there, so it moves nothing,
  // and its answer shows the server still acts on what it is sent.
  const std::uint8_t probe[] = {kIac, kSb, kComPortOption, kSetControl, lastValue_, kIac, kSe};
  lastLife_ = now_();
  if (!Send(probe, sizeof probe)) {
    FailRequest(failure_);
    return false;
  }
  unanswered_.push_back(lastValue_);
  if (!Await([this] { return unanswered_.empty(); }, lastLife_ + kAnswerNs)) {
    FailRequest(failure_);
    return false;
  }
  unconfirmed_ += forgotten;
  if (inWord_ && wordTooLong) hurried_ = true;
  reporter_.Once("unconfirmed", label_ + ": the server at " + host_ + " port " + service_ +
                     " did not confirm some line changes" +
                     (wordTooLong ? " within " + std::to_string(kWordNs / 1'000'000'000) + " seconds" : "") +
                     "; it still answers, so the connection is kept.",
                 "The lines most likely moved as asked. Some servers lose answers when many requests come at "
                 "once, and a congested network delays them; if the chip's frequency looks wrong, move the "
                 "bar once.");
  return true;
}

bool Rfc2217Port::Request(std::uint8_t value) {
  // Never more than kWindow unanswered: wait for the oldest answer. A word
  // that has passed its bound waits no more.
  if (!hurried_ && unanswered_.size() >= kWindow &&
      !Settle([this] { return unanswered_.size() < kWindow; })) {
    return false;
  }
  const std::uint8_t request[] = {kIac, kSb, kComPortOption, kSetControl, value, kIac, kSe};
  if (unanswered_.empty()) lastLife_ = now_();  // the silence is counted from here
  if (!Send(request, sizeof request)) {
    FailRequest(failure_);
    return false;
  }
  unanswered_.push_back(value);
  lastValue_ = value;
  // What has come so far (answers, notifications), so that nothing piles up
  // and a closed connection is seen at once; bounded against a flood.
  for (int i = 0; i < 16; ++i) {
    const int got = Receive(0);
    if (got < 0) {
      FailRequest(failure_);
      return false;
    }
    if (got == 0 || fd_ < 0) break;
  }
  return fd_ >= 0;
}

bool Rfc2217Port::Collect() {
  if (hurried_) {
    // The word passed its bound (already reported): what it still owes is
    // not waited for.
    unconfirmed_ += static_cast<long>(unanswered_.size());
    unanswered_.clear();
    return true;
  }
  return Settle([this] { return unanswered_.empty(); });
}

bool Rfc2217Port::Set(Line line, bool asserted) {
  if (fd_ < 0) {
    // Gone: connect again only where a word starts, and not too often.
    if (!gone_ || line != Line::Dtr || asserted || now_() < nextTry_) return false;
    if (!Connect()) {
      retryNs_ = std::min(retryNs_ * 2, kMaxRetryNs);
      nextTry_ = now_() + retryNs_;
      return false;
    }
    retryNs_ = kRetryNs;
    if (losses_ > 0) {
      reporter_.Once("back:" + std::to_string(losses_), label_ + ": connected again.",
                     "From this tuning run on the chip is programmed again.");
    }
  }
  // The program's DTR at 0 starts a word; its rise, the strobe, ends it.
  // The waits of a word together, or of a change outside one, are bounded.
  if (!inWord_) {
    bound_ = now_() + kWordNs;
    hurried_ = false;
    unconfirmedBefore_ = unconfirmed_;
  }
  if (line == Line::Dtr) inWord_ = !asserted;
  Level& known = known_[static_cast<std::size_t>(line)];
  if (invert_[static_cast<std::size_t>(line)]) asserted = !asserted;
  const Level wanted = asserted ? Level::Asserted : Level::Released;
  if (known != wanted) {
    known = Request(ControlValue(line, asserted)) ? wanted : Level::Unknown;
  }
  // Within a word the answers wait for its end.
  if (inWord_) return fd_ >= 0;
  if (fd_ >= 0 && !Collect()) known = Level::Unknown;
  // The word (or this change alone) counts only when the server confirmed
  // every change of it.
  return fd_ >= 0 && known == wanted && unconfirmed_ == unconfirmedBefore_;
}

}  // namespace tirvo
