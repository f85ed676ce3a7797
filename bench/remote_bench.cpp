// A tuning run on a port over the network (RFC 2217) on the loopback
// address: every line change waits for the server's confirmation. Reports
// the run's time over its 5.5 ms of pauses and the round trips per run.
// The server is a minimal responder in a thread of this process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "retune.h"
#include "telnet.h"
#include "tirvo.h"

namespace {

namespace tn = tirvo::telnet;

// Accepts one connection and answers the option and every SET-CONTROL.
class Responder {
 public:
  Responder() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  std::atomic<long> answers{0};

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    tn::Parser parser;
    std::uint8_t buffer[4096];
    while (!stop_) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 50) != 1) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      parser.Feed(buffer, static_cast<std::size_t>(n), [&](const tn::Event& e) {
        if (e.kind == tn::Event::Option && e.command == tn::kWill && e.option == tn::kComPortOption) {
          const std::uint8_t accept[] = {255, 253, 44};
          send(fd, accept, sizeof accept, MSG_NOSIGNAL);
        } else if (e.kind == tn::Event::Sub && e.sub.size() == 3 && e.sub[1] == 5) {
          const std::uint8_t answer[] = {255, 250, 44, 105, e.sub[2], 255, 240};
          send(fd, answer, sizeof answer, MSG_NOSIGNAL);
          ++answers;
        }
      });
    }
    close(fd);
  }

  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_RunOverRfc2217OnLoopback(benchmark::State& state) {
  Responder server;
  setenv("TIRVO_COM1", server.url().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  if (!OPENCOM("COM1:")) {
    state.SkipWithError("no connection");
    return;
  }
  TIMEINIT();
  const long before = server.answers;
  int n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Retune(static_cast<std::int16_t>(400 + n++ % 2)));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double runs = static_cast<double>(state.iterations());
  state.counters["run_over_pauses"] = seconds / (runs * 5.5e-3);
  state.counters["round_trips_per_run"] = static_cast<double>(server.answers - before) / runs;
}
BENCHMARK(BM_RunOverRfc2217OnLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
