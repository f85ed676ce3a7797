// A relay on 127.0.0.1 that holds every byte for a while in each direction,
// as a long network path does: a client connects to the relay, the relay
// connects to the target port on 127.0.0.1 and passes bytes both ways, each
// one delayNs after it arrived. One connection at a time; every loop is
// bounded.
//
// With bunchNs, the client's bytes are moreover held and passed on together
// once every bunchNs, as they arrive at the end of a real network path
// (coalesced by the sender's stack, the network and the receiver's), so
// that the server reads many requests at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

class DelayRelay {
 public:
  DelayRelay(int targetPort, std::int64_t delayNs, std::int64_t bunchNs = 0)
      : target_(targetPort), delayNs_(delayNs), bunchNs_(bunchNs) {
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      // At most an hour of accepting, in 50 ms steps.
      for (int i = 0; i < 72'000 && !stop_; ++i) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = LoopbackAddress(target_);
        if (connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) Relay(client, server);
        close(server);
        close(client);
      }
    });
  }
  ~DelayRelay() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  int port() const { return port_; }

 private:
  struct Held {
    std::int64_t due;
    std::vector<std::uint8_t> bytes;
  };

  static std::int64_t Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  }

  // Passes bytes both ways until either side closes or the relay stops.
  void Relay(int client, int server) {
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int ends[2] = {client, server};
    std::deque<Held> held[2];  // held[0]: from the client, for the server
    std::uint8_t buffer[4096];
    // At most an hour per connection.
    for (const std::int64_t end = Now() + 3'600'000'000'000; !stop_ && Now() < end;) {
      std::int64_t wait = 50'000'000;
      for (auto& h : held) {
        if (!h.empty()) wait = std::min(wait, std::max<std::int64_t>(0, h.front().due - Now()));
      }
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      // To the nanosecond: a wait rounded to milliseconds would add up to a
      // millisecond to every delay.
      const timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
      if (ppoll(p, 2, &timeout, nullptr) < 0) return;
      for (int side = 0; side < 2; ++side) {
        if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(ends[side], buffer, sizeof buffer, 0);
        if (n <= 0) return;
        std::int64_t due = Now() + delayNs_;
        if (side == 0 && bunchNs_ > 0) due = (due / bunchNs_ + 1) * bunchNs_;  // the next tick
        held[side].push_back({due, {buffer, buffer + n}});
      }
      for (int side = 0; side < 2; ++side) {
        // Everything due goes in one send.
        std::vector<std::uint8_t> bytes;
        while (!held[side].empty() && held[side].front().due <= Now()) {
          bytes.insert(bytes.end(), held[side].front().bytes.begin(), held[side].front().bytes.end());
          held[side].pop_front();
        }
        if (!bytes.empty() &&
            send(ends[1 - side], bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
          return;
        }
      }
    }
  }

  int target_;
  std::int64_t delayNs_;
  std::int64_t bunchNs_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
