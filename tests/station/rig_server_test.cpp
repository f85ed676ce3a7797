// The server with clients that misbehave: each is served or dropped on its
// own, and a well-behaved client beside it is answered at once. Loopback
// only; every wait is bounded.
#include "rig_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The bar; Hold() makes the next SetBar wait (the server's thread with it)
// until Release().
class FakeStation : public station::Station {
 public:
  std::int16_t Bar() const override { return bar; }
  bool PortOpen() const override { return true; }
  void SetBar(std::int16_t value) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    bar = value;
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
    entered_ = false;
  }
  bool WaitEntered(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::atomic<std::int16_t> bar{100};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, entered_ = false;
};

// What the server says to the user, line by line.
class Notices {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The bytes the system holds for the server's connections on `port`, not
// yet taken by their clients (tx_queue in /proc/net/tcp).
long QueuedForClients(const std::string& port) {
  std::ifstream table("/proc/net/tcp");
  std::string row;
  std::getline(table, row);
  long queued = 0;
  char local[64], remote[64], queues[64];
  while (std::getline(table, row)) {
    unsigned state = 0;
    if (std::sscanf(row.c_str(), "%*s %63s %63s %x %63s", local, remote, &state, queues) != 4) continue;
    const char* colon = std::strchr(local, ':');
    if (!colon || std::stoul(colon + 1, nullptr, 16) != std::stoul(port)) continue;
    queued += static_cast<long>(std::stoul(queues, nullptr, 16));  // tx_queue:rx_queue, the first
  }
  return queued;
}

// This process's resident memory in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

class Connection {
 public:
  // From 127.0.0.1, or from another loopback address given as `from`.
  explicit Connection(const std::string& port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, from, &source.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }

  // Sends what the socket takes within the bound; the bytes sent.
  std::size_t Send(const std::string& data, std::chrono::milliseconds bound = 2000ms) {
    std::size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (sent < data.size() && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  // Reads until `text` has come, the peer closes, or the bound passes.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds bound = 2000ms) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  void ShutdownSending() { shutdown(fd_, SHUT_WR); }
  bool closed = false;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class RigServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    server = station::RigServer::Listen({"127.0.0.1", "0"}, &problem);
    ASSERT_TRUE(server) << problem;
    server->Serve(bar, [this](const std::string& line) { notices.Add(line); });
    port = server->Where().port;
  }

  // A well-behaved client is answered (a server held up by another client
  // would not answer within the bound).
  void ExpectServed() {
    Connection c(port);
    ASSERT_TRUE(c.connected());
    c.Send("f\n");
    EXPECT_EQ(c.ReadUntil("\n"), "500000\n");
  }

  FakeStation bar;
  Notices notices;
  std::unique_ptr<station::RigServer> server;
  std::string port;
};

TEST_F(RigServerTest, ListensOnTheBoundPortOfLoopback) {
  EXPECT_EQ(server->Where().host, "127.0.0.1");
  EXPECT_NE(port, "0");
  EXPECT_EQ(server->Greeting(), "listening for Hamlib clients on 127.0.0.1:" + port +
                                    " (rigctl -m 2 -r 127.0.0.1:" + port + ")");
  Connection c(port);
  c.Send("F 7075000\n\\chk_vfo\n");
  EXPECT_EQ(c.ReadUntil("0\n0\n"), "RPRT 0\n0\n");
  EXPECT_EQ(bar.bar, 1415);
}

TEST_F(RigServerTest, AClientStalledMidLineHoldsNobodyUp) {
  Connection stalled(port);
  stalled.Send("F 70");
  ExpectServed();
  stalled.Send("75000\n");  // and its line is whole once the rest comes
  EXPECT_EQ(stalled.ReadUntil("\n"), "RPRT 0\n");
  EXPECT_EQ(bar.bar, 1415);
}

TEST_F(RigServerTest, ALineBeyondTheLimitEndsThatConnection) {
  Connection flood(port);
  const std::string megabyte(1 << 20, 'F');
  flood.Send(megabyte, 1000ms);  // the server stops taking it once past the limit
  ExpectServed();
  flood.ReadUntil("never", 2000ms);
  EXPECT_TRUE(flood.closed);
  EXPECT_EQ(bar.bar, 100);
}

TEST_F(RigServerTest, BinaryJunkIsAnsweredLineByLine) {
  Connection junk(port);
  std::string bytes;
  // Every byte, from '!' on (begun as a client may begin; see below).
  for (int i = '!'; i < '!' + 256; ++i) bytes += static_cast<char>(i % 256 == '\n' ? 0 : i % 256);
  junk.Send(bytes + "\n" + bytes + "\n");
  EXPECT_EQ(junk.ReadUntil("RPRT -11\nRPRT -11\n"), "RPRT -11\nRPRT -11\n");
  ExpectServed();
  junk.Send("f\n");
  EXPECT_EQ(junk.ReadUntil("500000\n"), "500000\n");
}

TEST_F(RigServerTest, AClientThatNeverReadsIsNotReadFromAndHoldsNobodyUp) {
  Connection deaf(port);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "\\dump_state\n";  // megabytes of answers
  deaf.Send(many, 1000ms);
  ExpectServed();
}

TEST_F(RigServerTest, AClientThatHangsUpBeforeReadingIsDroppedAlone) {
  for (int i = 0; i < 20; ++i) {
    Connection gone(port);
    std::string many;
    for (int k = 0; k < 200; ++k) many += "\\dump_state\n";
    gone.Send(many);
  }  // each closes with its answers unread: writes to it fail, no SIGPIPE ends the test
  ExpectServed();
}

TEST_F(RigServerTest, ALastLineWithoutItsNewlineIsAnswered) {
  Connection c(port);
  c.Send("F 14074000");
  c.ShutdownSending();
  EXPECT_EQ(c.ReadUntil("\n"), "RPRT 0\n");
  EXPECT_EQ(bar.bar, 2815);
}

TEST_F(RigServerTest, QuitClosesAfterItsAnswer) {
  Connection c(port);
  c.Send("q\nf\n");
  EXPECT_EQ(c.ReadUntil("never"), "RPRT 0\n");
  EXPECT_TRUE(c.closed);
}

// Connections that send nothing: one address holds at most kMaxPerPeer, and
// once they have been silent for kIdleBeforeRoom the longest silent makes
// room for a new client. A client that polls is never the one that goes.
TEST_F(RigServerTest, IdleConnectionsFromOneAddressShutNobodyOut) {
  Connection poller(port);  // as WSJT-X polls
  auto ask = [&] {
    poller.Send("f\n");
    EXPECT_EQ(poller.ReadUntil("\n"), "500000\n");
  };
  ask();
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<Connection>(port));
    if (i % 10 == 0) ask();
  }
  const auto until = std::chrono::steady_clock::now() + station::RigServer::kIdleBeforeRoom + 500ms;
  while (std::chrono::steady_clock::now() < until) {
    ask();
    std::this_thread::sleep_for(200ms);
  }
  for (int i = 0; i < 3; ++i) ExpectServed();
  ask();
}

TEST_F(RigServerTest, AnotherAddressCannotTakeEverySlot) {
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<Connection>(port, "127.0.0.2"));
  ExpectServed();  // at once: the other address holds only its share
}

// Connections that send a byte a second and never finish a line are not
// heard: bytes are not commands. Once they have been at it for
// kIdleBeforeRoom they make room as silent ones do, while they go on: from
// the newcomer's own address when it is full, or from the fullest address
// when the server is.
TEST_F(RigServerTest, ATrickleOfBytesShutsNobodyOutForLongerThanTheIdleTime) {
  const std::vector<std::vector<const char*>> cases = {
      {"127.0.0.1"}, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}};
  for (const auto& from : cases) {
    SCOPED_TRACE(std::to_string(from.size() * station::RigServer::kMaxPerPeer) + " trickling from " + from[0]);
    std::vector<std::unique_ptr<Connection>> trickle;
    for (const char* address : from) {
      for (std::size_t k = 0; k < station::RigServer::kMaxPerPeer; ++k)
        trickle.push_back(std::make_unique<Connection>(port, address));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int second = 0; second < 4; ++second) {
      for (auto& t : trickle) t->Send("x", 20ms);
      if (second >= 2) {  // just past kIdleBeforeRoom, and a second later
        std::this_thread::sleep_until(start + std::chrono::seconds(second) + 300ms);
        ExpectServed();
      }
      std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
    }
  }
}

// A client that does not read its answers is answered no further than
// kMaxPending ahead of it, within a line too: a 4 KiB line of \dump_caps
// would be 1.5 MB of answers. Its lines wait, and once it reads, every
// answer comes, in order.
TEST_F(RigServerTest, AnswersArePacedByTheReader) {
  std::string line;
  int many = 0;
  for (; line.size() + 11 < station::RigServer::kMaxLine; ++many) line += "\\dump_caps ";
  Connection slow(port);
  slow.Send(line + "\nF 7075000\nf\n");
  std::this_thread::sleep_for(300ms);
  Connection other(port);
  other.Send("\\chk_vfo\n");
  EXPECT_EQ(other.ReadUntil("\n"), "0\n");  // served all the while
  const std::string got = slow.ReadUntil("RPRT 0\n7075000\n", 10000ms);
  std::size_t caps = 0;
  for (std::size_t at = 0; (at = got.find("Caps dump for model: 2\n", at)) != std::string::npos; ++at) ++caps;
  EXPECT_EQ(caps, static_cast<std::size_t>(many));
  EXPECT_GT(got.size(), std::size_t{1} << 20);
  EXPECT_EQ(got.substr(got.size() - 22), "RPRT 0\nRPRT 0\n7075000\n");
  EXPECT_EQ(bar.bar, 1415);
}

// The memory they cost: 32 clients that each send two such lines and never
// read hold about their limit each in the process, and as much in the
// system's queues; the process's memory goes back once they have left.
TEST_F(RigServerTest, ClientsThatNeverReadCostAtMostTheirLimit) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator keeps every freed block in quarantine (each
  // answer's, too) and pads the rest: resident memory does not measure the
  // server in that build, and only the system's queues are checked there.
  constexpr bool kResident = false;
#else
  constexpr bool kResident = true;
#endif
  std::string line;
  while (line.size() + 11 < station::RigServer::kMaxLine) line += "\\dump_caps ";
  line += "\n";
  ExpectServed();
  malloc_trim(0);
  const long before = ResidentKiB();
  long full = 0;
  {
    std::vector<std::unique_ptr<Connection>> deaf;
    for (const char* from : {"127.0.0.6", "127.0.0.7"}) {
      for (std::size_t k = 0; k < station::RigServer::kMaxPerPeer; ++k) {
        deaf.push_back(std::make_unique<Connection>(port, from));
        deaf.back()->Send(line + line);
      }
    }
    std::this_thread::sleep_for(500ms);
    ExpectServed();
    full = ResidentKiB();
    const long queued = QueuedForClients(port);
    EXPECT_LT(queued, static_cast<long>(32 * 4 * station::RigServer::kMaxPending))
        << "the system holds " << queued / 1024 << " KiB for them";
    std::printf("the system's queues for them: %ld KiB\n", queued / 1024);
  }
  std::this_thread::sleep_for(300ms);
  ExpectServed();
  if (!kResident) return;
  const long held = full - before;
  const long limit = static_cast<long>(32 * 2 * station::RigServer::kMaxPending / 1024);
  EXPECT_LT(held, limit) << "32 clients that never read hold " << held << " KiB";
  long after = ResidentKiB() - before;
  for (int k = 0; k < 30 && after >= 1024; ++k) {  // the server gives it back within a second or so
    std::this_thread::sleep_for(100ms);
    after = ResidentKiB() - before;
  }
  EXPECT_LT(after, 1024) << "after they left: " << after << " KiB more than before";
  std::printf("resident memory: %ld KiB before, %+ld KiB with 32 clients that never read, %+ld KiB after\n",
              before, held, after);
}

// A connection that begins with a byte no Hamlib client sends first is
// another protocol's (a TLS handshake above all, which a web page can have
// the browser begin): it ends before anything on it is carried out, however
// its bytes go on, and the user is told once. What Hamlib's clients begin
// with is served.
TEST_F(RigServerTest, AConnectionThatBeginsAsNoHamlibClientsEndsAtOnce) {
  struct Case {
    const char* from;
    std::string first;  // the connection's first bytes, then "\nF 7075000\n"
    bool served;
    const char* told;   // what the notice says, when it is ended
  };
  const std::vector<Case> cases = {
      {"127.0.0.31", "\x16\x03\x01\x02\x00\x01", false, "began a TLS handshake"},
      {"127.0.0.32", std::string("\0", 1), false, "with the byte 0x00"},
      {"127.0.0.33", "\x05\x01", false, "with the byte 0x05"},  // SOCKS
      {"127.0.0.34", "\x7f", false, "with the byte 0x7f"},
      {"127.0.0.35", "\x80\x2e\x01", false, "with the byte 0x80"},  // an SSL 2 hello
      {"127.0.0.36", "\xff\xfb\x01", false, "with the byte 0xff"},  // Telnet's IAC
      {"127.0.0.37", "\t", true, ""},
      {"127.0.0.38", "\r", true, ""},
      {"127.0.0.39", "", true, ""},  // a line end first
      {"127.0.0.40", "\x8b", true, ""},  // get_dcd, as gpredict sends it
      {"127.0.0.41", "+\\chk_vfo", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const std::size_t said = notices.Lines().size();
    Connection client(port, c.from);
    client.Send(c.first + "\nF 7075000\n");
    if (c.served) {
      const std::string answer = client.ReadUntil("RPRT 0\n", 2000ms);
      EXPECT_EQ(answer.substr(answer.size() - std::min<std::size_t>(answer.size(), 7)), "RPRT 0\n") << answer;
      EXPECT_EQ(bar.bar, 1415);
      EXPECT_EQ(notices.Lines().size(), said);
      bar.bar = 100;
      continue;
    }
    EXPECT_EQ(client.ReadUntil("never", 2000ms), "");
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(bar.bar, 100);
    const auto lines = notices.Lines();
    ASSERT_EQ(lines.size(), said + 1);
    EXPECT_NE(lines.back().find(std::string(c.from) + " "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(c.told), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("closed before anything on it was carried out"), std::string::npos) << lines.back();
  }
  ExpectServed();
}

// Any web page can make the browser send a request to a port on loopback.
// An HTTP request line or header ends the connection before anything on
// that line or after it is carried out, and the user is told once.
TEST_F(RigServerTest, AnHttpRequestEndsTheConnectionBeforeItsBodyIsCarriedOut) {
  // What a browser sends for <form method=post enctype=text/plain> with a
  // field "x" whose value is a newline and "F 7075000"; what curl sends for
  // --data-binary $'\nF 7075000\n'; headers alone; a line answered first.
  const std::string form =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:4532\r\nConnection: keep-alive\r\nContent-Length: 19\r\n"
      "Cache-Control: max-age=0\r\nOrigin: null\r\nContent-Type: text/plain\r\nUpgrade-Insecure-Requests: 1\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Site: cross-site\r\n"
      "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.5\r\n\r\nx=\r\nF 7075000\r\n\r\n";
  const std::string curl =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:4532\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\nContent-Length: 11\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\n\nF 7075000\n";
  struct Case {
    const char* what;
    const char* from;
    std::string bytes;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a browser's text/plain form", "127.0.0.21", form, ""},
      {"curl", "127.0.0.22", curl, ""},
      {"another method", "127.0.0.23", "PROPFIND /x HTTP/1.0\nF 7075000\n", ""},
      {"headers alone", "127.0.0.24", "Content-Type: text/plain\r\nF 7075000\n", ""},
      {"after a command", "127.0.0.25", "f\nGET / HTTP/1.1\r\nHost: x\r\n\r\nF 7075000\n", "500000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t said = notices.Lines().size();
    Connection page(port, c.from);
    page.Send(c.bytes);
    EXPECT_EQ(page.ReadUntil("never", 2000ms), c.answer);
    EXPECT_TRUE(page.closed);
    EXPECT_EQ(bar.bar, 100);
    const auto lines = notices.Lines();
    ASSERT_EQ(lines.size(), said + 1);
    EXPECT_NE(lines.back().find(std::string(c.from) + " sent an HTTP request"), std::string::npos) << lines.back();
  }
  // A page that sends again and again is not a line each time.
  const std::size_t said = notices.Lines().size();
  for (int k = 0; k < 5; ++k) {
    Connection page(port, "127.0.0.21");
    page.Send(form);
    page.ReadUntil("never", 2000ms);
    EXPECT_TRUE(page.closed);
  }
  EXPECT_EQ(notices.Lines().size(), said);
  EXPECT_EQ(bar.bar, 100);
  ExpectServed();
}

// One address holds exactly kMaxPerPeer connections while they are all
// heard from: the next one from there is closed, and one from elsewhere
// is served.
TEST_F(RigServerTest, OneAddressHoldsExactlyItsShare) {
  std::vector<std::unique_ptr<Connection>> pollers;
  for (std::size_t k = 0; k < station::RigServer::kMaxPerPeer; ++k) {
    pollers.push_back(std::make_unique<Connection>(port, "127.0.0.3"));
    pollers.back()->Send("f\n");
    ASSERT_EQ(pollers.back()->ReadUntil("\n"), "500000\n") << "connection " << k + 1;
  }
  Connection extra(port, "127.0.0.3");
  extra.Send("f\n");
  EXPECT_EQ(extra.ReadUntil("\n"), "");
  EXPECT_TRUE(extra.closed);
  ExpectServed();
  for (auto& p : pollers) {
    p->Send("f\n");
    EXPECT_EQ(p->ReadUntil("\n"), "500000\n");
  }
}

// Clients that have finished sending make room at once, even with their
// answers unread.
TEST_F(RigServerTest, HalfClosedClientsMakeRoomAtOnce) {
  std::string line;
  while (line.size() + 11 < station::RigServer::kMaxLine) line += "\\dump_caps ";
  std::vector<std::unique_ptr<Connection>> done;
  for (std::size_t k = 0; k < station::RigServer::kMaxPerPeer; ++k) {
    done.push_back(std::make_unique<Connection>(port, "127.0.0.8"));
    done.back()->Send(line + "\n" + line + "\n");
    done.back()->ShutdownSending();
  }
  std::this_thread::sleep_for(200ms);
  Connection newcomer(port, "127.0.0.8");
  newcomer.Send("f\n");
  EXPECT_EQ(newcomer.ReadUntil("\n"), "500000\n");
}

// Connections that came, sent and hung up while the server was busy are
// accepted in the same pass as the one after them: they are counted out
// before it is refused. Here the server's thread waits in SetBar while 10
// idle connections, 6 that send and hang up, and a 17th from one address
// wait to be accepted (17: the listener's queue holds them all).
TEST_F(RigServerTest, PeersGoneBeforeTheServerSawThemMakeRoom) {
  bar.Hold();
  std::promise<void> done;
  std::thread release([&, ended = done.get_future()] {  // whatever happens below, the server goes on
    ended.wait_for(5s);
    bar.Release();
  });
  Connection busy(port, "127.0.0.9");
  busy.Send("F 500000\n");
  ASSERT_TRUE(bar.WaitEntered(2000ms));
  std::vector<std::unique_ptr<Connection>> idle;
  for (int k = 0; k < 10; ++k) idle.push_back(std::make_unique<Connection>(port, "127.0.0.4"));
  for (int k = 0; k < 6; ++k) {
    Connection gone(port, "127.0.0.4");
    gone.Send("f\n");
  }
  Connection newcomer(port, "127.0.0.4");
  newcomer.Send("f\n");
  bar.Release();
  EXPECT_EQ(busy.ReadUntil("\n"), "RPRT 0\n");
  EXPECT_EQ(newcomer.ReadUntil("\n"), "500000\n");
  done.set_value();
  release.join();
}

TEST(RigServer, SaysWhyItCannotListen) {
  std::string problem;
  auto first = station::RigServer::Listen({"127.0.0.1", "0"}, &problem);
  ASSERT_TRUE(first);
  EXPECT_FALSE(station::RigServer::Listen({"127.0.0.1", first->Where().port}, &problem));
  EXPECT_NE(problem.find("Address already in use"), std::string::npos) << problem;
  EXPECT_FALSE(station::RigServer::Listen({"no-such-host.invalid", "0"}, &problem));
  EXPECT_NE(problem.find("no-such-host.invalid"), std::string::npos) << problem;
}

}  // namespace
