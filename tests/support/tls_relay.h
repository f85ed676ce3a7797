// A TLS server on 127.0.0.1 in front of a test's plain server: a client
// connects with TLS, the relay checks it the way ser2net's ssl(...,clientauth)
// does, connects to the target port on 127.0.0.1 and passes the bytes both
// ways. One connection at a time; every loop is bounded.
//
// ser2net accepts any client certificate in the handshake and, when it does
// not chain to a CA it trusts for the certificate's CN, closes the
// connection without a TLS alert; with TLS 1.3 the client's handshake has
// then already ended. The relay does the same with clientCa (any CN). With
// alertOnRefusal it refuses in the handshake instead, with an alert, as a
// stricter server does.
//
// With splitRecords every chunk from the target goes to the client in
// records of 1 to 5 bytes in turn, so that every answer (7 bytes) is cut
// somewhere between two records.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

class TlsRelay {
 public:
  struct Options {
    std::string cert, key;  // the server's
    std::string clientCa;   // empty: no client certificate asked for
    bool alertOnRefusal = false;
    bool splitRecords = false;
    int maxVersion = 0;     // TLS1_2_VERSION to stop at TLS 1.2
  };

  TlsRelay(int targetPort, Options options) : target_(targetPort), options_(std::move(options)) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context_, options_.cert.c_str());
    SSL_CTX_use_PrivateKey_file(context_, options_.key.c_str(), SSL_FILETYPE_PEM);
    if (options_.maxVersion) SSL_CTX_set_max_proto_version(context_, options_.maxVersion);
    if (!options_.clientCa.empty()) {
      SSL_CTX_load_verify_locations(context_, options_.clientCa.c_str(), nullptr);
      SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, options_.alertOnRefusal ? nullptr : AcceptAny);
    }
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      // A client gone while the relay writes must not end the test: SIGPIPE
      // is held back on this thread (and dropped with it).
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      for (int i = 0; i < 72'000 && !stop_; ++i) {  // an hour of accepting at most, in 50 ms steps
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++accepted;
        Serve(client);
        close(client);
      }
    });
  }
  ~TlsRelay() {
    stop_ = true;
    thread_.join();
    close(listener_);
    SSL_CTX_free(context_);
  }
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  int port() const { return port_; }
  std::atomic<int> accepted{0};
  std::atomic<int> handshakes{0};  // ended well on the relay's side
  std::atomic<int> admitted{0};    // clients let through to the target
  std::atomic<long> received{0};   // bytes from clients, inside TLS

 private:
  static int AcceptAny(int, X509_STORE_CTX*) { return 1; }

  void Serve(int client) {
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, client);
    const bool shook = SSL_accept(ssl) == 1;
    if (shook) ++handshakes;
    const bool refused = !options_.clientCa.empty() &&
                         (SSL_get0_peer_certificate(ssl) == nullptr || SSL_get_verify_result(ssl) != X509_V_OK);
    if (shook && !refused) {
      ++admitted;
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = LoopbackAddress(target_);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
        Relay(ssl, client, server);
      }
      close(server);
    }
    // A refusal is a close without a word, as ser2net's.
    SSL_free(ssl);
    ERR_clear_error();
  }

  void Relay(SSL* ssl, int client, int server) {
    std::uint8_t buffer[4096];
    int piece = 0;
    // Ten minutes at most per connection.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
         !stop_ && std::chrono::steady_clock::now() < end;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (SSL_pending(ssl) == 0 && poll(p, 2, 1) <= 0) continue;
      if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
          const int error = SSL_get_error(ssl, n);
          if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return;
        } else {
          received += n;
          if (send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
          const ssize_t size = options_.splitRecords ? std::min<ssize_t>(n - at, 1 + piece++ % 5) : n - at;
          int written = -1;
          for (int tries = 0; tries < 1000 && written <= 0; ++tries) {
            written = SSL_write(ssl, buffer + at, static_cast<int>(size));
            if (written <= 0 && SSL_get_error(ssl, written) != SSL_ERROR_WANT_WRITE) return;
            if (written <= 0) poll(nullptr, 0, 1);
          }
          if (written <= 0) return;
          at += written;
        }
      }
    }
  }

  int target_;
  Options options_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
