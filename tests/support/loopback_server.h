// A server on 127.0.0.1 for the tests and benchmarks of ports over the
// network: a listener that hands each connection to a function, and a
// minimal RFC 2217 responder to hand them to. Every loop is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"
#include "telnet.h"

// Accepts connections one after the other and hands each to `serve`, until
// it is destroyed. Every loop is bounded.
class LoopbackServer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;
  explicit LoopbackServer(Serve serve) : serve_(std::move(serve)) {
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      for (int i = 0; i < 600 && !stop_; ++i) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++accepted;
        serve_(fd, stop_);
        close(fd);
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::atomic<int> accepted{0};

 private:
  Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads what comes until the client closes or the test ends.
inline void Drain(int fd, const std::atomic<bool>& stop) {
  char buffer[4096];
  for (int i = 0; i < 400 && !stop; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 25) == 1 && recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

inline void SendBytes(int fd, const std::vector<std::uint8_t>& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// A minimal RFC 2217 responder: accepts the option and answers each
// SET-CONTROL with its value (or with answerTo(value)). Records the values;
// after `closeAfter` answers it closes the connection. `noise` is sent before
// every answer. With `hold` set it keeps its answers back until a request
// for DTR on (the end of a word) comes or `holdUpTo` are held; `skip` is the
// request (counted from 0) it never answers, `silentFrom` the first of the
// requests it no longer answers, keeping the connection open.
//
// As gensio 2.6 (under Debian 12's ser2net) does, `answersPerRead` answers
// only that many requests of each read and drops the other answers; with
// `readLateMs` it reads that long after data came, so that requests pile up
// between reads as they do at the end of a network. `answerDelayMs` sends
// each answer that long after the one before (a server answering in a
// trickle). `mostOwed` is the most requests it has seen while the answers to
// them were not yet sent: the client's unanswered requests at most.
struct Responder {
  std::atomic<long> answers{0};
  std::atomic<long> requests{0};
  std::atomic<bool> hold{false};
  long holdUpTo = 1L << 30;
  int answersPerRead = 0;
  int readLateMs = 0;
  int answerDelayMs = 0;
  std::atomic<long> mostOwed{0};
  std::vector<int> controls;
  int closeAfter = 1 << 30;
  long skip = -1;
  long silentFrom = 1L << 30;
  std::function<int(int)> answerTo;
  int maxReads = 2000;  // the bound on the serving loop
  std::vector<std::uint8_t> noise;

  void operator()(int fd, const std::atomic<bool>& stop) {
    tirvo::telnet::Parser parser;
    std::uint8_t buffer[4096];
    std::vector<std::uint8_t> held;
    int answered = 0;
    bool closed = false;
    long sent = 0, heldCount = 0;  // answers sent, and held back
    for (int i = 0; i < maxReads && !stop && !closed; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5) != 1) continue;
      if (readLateMs > 0) poll(nullptr, 0, readLateMs);
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      int inThisRead = 0;
      parser.Feed(buffer, static_cast<std::size_t>(n), [&](const tirvo::telnet::Event& e) {
        if (closed) return;
        if (e.kind == tirvo::telnet::Event::Option && e.command == tirvo::telnet::kWill && e.option == tirvo::telnet::kComPortOption) {
          SendBytes(fd, {255, 251, 1, 255, 253, 0});  // options of its own, to be declined
          SendBytes(fd, {255, 253, 44});
        } else if (e.kind == tirvo::telnet::Event::Sub && e.sub.size() == 3 && e.sub[1] == 5) {
          controls.push_back(e.sub[2]);
          mostOwed = std::max<long>(mostOwed, ++requests - sent);
          if (requests - 1 == skip || requests - 1 >= silentFrom ||
              (answersPerRead > 0 && ++inThisRead > answersPerRead)) {
            return;
          }
          ++answers;
          const auto value = static_cast<std::uint8_t>(answerTo ? answerTo(e.sub[2]) : e.sub[2]);
          std::vector<std::uint8_t> answer = noise;
          answer.insert(answer.end(), {255, 250, 44, 105, value, 255, 240});
          held.insert(held.end(), answer.begin(), answer.end());
          ++heldCount;
          if (hold && e.sub[2] != 8 && heldCount < holdUpTo) return;
          for (int w = 0; w < answerDelayMs && !stop; ++w) poll(nullptr, 0, 1);
          SendBytes(fd, held);
          held.clear();
          sent += heldCount;
          heldCount = 0;
          closed = ++answered >= closeAfter;
        }
      });
    }
  }
};
