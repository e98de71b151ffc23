// Whether a normal client is still served, and how fast, while hostile clients
// hold connections open: idle ones, heads trickled in, bodies trickled in and
// TLS handshakes begun and left, each group from loopback addresses of its own.
//   connection_load [--port N] [--idle N] [--from ADDRESS] [--slow N] [--slow-bodies N]
//                   [--tls-port N --stalled N] [--login USER:PASSWORD] [--login-port N] [--login-tls]
//                   [--seconds N]
// Without --port it starts a listener of its own (the server's default limits,
// a handler that answers "ok"); with --port it loads a running TarvexV8 there.
// The load: --idle connections that send nothing (from --from, 127.0.0.1
// unless given: 127.0.0.2 makes them one other address), --slow connections
// that send a header line every 5 s (from 127.0.0.3), --slow-bodies
// connections that send a head for a body of 100,000 bytes and then a byte of
// it every 4 s (from 127.0.0.4), and --stalled connections to --tls-port that
// send 6 bytes of a ClientHello (200 from each of 127.0.1.1, 127.0.1.2 ...);
// each trickling group reconnects when the server ends one. Then it sends one
// normal request on a new connection every 100 ms from 127.0.0.1: a GET, or
// with --login a REST log-in, to --login-port (--port unless given), over TLS
// with --login-tls; and it reports how long the answers took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http_listener.h"

namespace {

using TClock = std::chrono::steady_clock;

int Connect(uint16_t APort, const std::string& AFrom) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, AFrom.c_str(), &source.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections that each send a first text and then a piece every AEvery,
// reconnecting when the server ends one, until ADone.
void Trickle(int ACount, uint16_t APort, const std::function<std::string(int)>& AFrom, const std::string& AFirst,
             const std::string& APiece, std::chrono::milliseconds AEvery, const std::atomic<bool>& ADone) {
  std::vector<int> fds(static_cast<size_t>(ACount), -1);
  while (!ADone) {
    for (size_t i = 0; i < fds.size(); ++i) {
      int& fd = fds[i];
      const bool fresh = fd < 0;
      if (fresh) fd = Connect(APort, AFrom(static_cast<int>(i)));
      const std::string& text = fresh ? AFirst : APiece;
      if (fd >= 0 && !text.empty() && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        ::close(fd);
        fd = -1;
      }
      // A server that ended the connection shows it as readable.
      pollfd probe{fd, POLLIN, 0};
      if (fd >= 0 && ::poll(&probe, 1, 0) > 0) {
        ::close(fd);
        fd = -1;
      }
    }
    const auto wake = TClock::now() + AEvery;
    while (!ADone && TClock::now() < wake) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// Reads the status of an answer through ARead, waiting at most 10 s.
int ReadStatus(int AFd, const std::function<int(char*, int)>& ARead) {
  char buffer[512];
  int got = 0;
  const auto deadline = TClock::now() + std::chrono::seconds(10);
  while (got < 12 && TClock::now() < deadline) {
    pollfd probe{AFd, POLLIN, 1000};
    if (::poll(&probe, 1, 1000) <= 0) continue;
    const int n = ARead(buffer + got, static_cast<int>(sizeof buffer) - 1 - got);
    if (n <= 0) break;
    got += n;
  }
  buffer[got] = '\0';
  return got >= 12 ? std::atoi(buffer + 9) : 0;
}

// The status of the answer to one request on a new connection, or 0 when none came within 10 s.
int NormalRequest(uint16_t APort, const std::string& ARequest, SSL_CTX* ATls, double& AMilliseconds) {
  const auto start = TClock::now();
  const int fd = Connect(APort, "127.0.0.1");
  int status = 0;
  if (fd >= 0 && !ATls) {
    if (::send(fd, ARequest.data(), ARequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ARequest.size()))
      status = ReadStatus(fd, [fd](char* ABuffer, int ALength) {
        return static_cast<int>(::recv(fd, ABuffer, static_cast<size_t>(ALength), 0));
      });
  } else if (fd >= 0) {
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(ATls);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, ARequest.data(), static_cast<int>(ARequest.size())) > 0)
      status = ReadStatus(fd, [ssl](char* ABuffer, int ALength) { return SSL_read(ssl, ABuffer, ALength); });
    SSL_free(ssl);
  }
  if (fd >= 0) ::close(fd);
  AMilliseconds = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int idle = 2000;
  std::string from = "127.0.0.1";
  int slow = 200;
  int slowBodies = 0;
  int tlsPort = 0;
  int stalled = 0;
  std::string login;
  int loginPort = 0;
  bool loginTls = false;
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--login-tls") {
      loginTls = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string text = argv[++i];
    const int value = std::atoi(text.c_str());
    if (name == "--port") port = value;
    else if (name == "--idle") idle = value;
    else if (name == "--from") from = text;
    else if (name == "--slow") slow = value;
    else if (name == "--slow-bodies") slowBodies = value;
    else if (name == "--tls-port") tlsPort = value;
    else if (name == "--stalled") stalled = value;
    else if (name == "--login") login = text;
    else if (name == "--login-port") loginPort = value;
    else if (name == "--seconds") seconds = value;
  }
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  std::unique_ptr<tarvex::server::THttpListener> listener;
  if (port == 0) {
    listener = std::make_unique<tarvex::server::THttpListener>(
        [](const tarvex::server::THttpRequestInfo&, tarvex::server::THttpResponseInfo& AResponse) {
          AResponse.ContentText = "ok";
        });
    listener->SetBindAddress("127.0.0.1");
    listener->Activate();
    port = listener->BoundPort();
  }
  const uint16_t target = static_cast<uint16_t>(port);

  std::vector<int> idleConnections;
  for (int i = 0; i < idle; ++i)
    if (const int fd = Connect(target, from); fd >= 0) idleConnections.push_back(fd);

  std::atomic<bool> done{false};
  std::vector<std::thread> tricklers;
  tricklers.emplace_back([&] {
    Trickle(slow, target, [](int) { return "127.0.0.3"; }, "POST /v1/rest/customer HTTP/1.1\r\nHost: load\r\n",
            "X-Line: slow\r\n", std::chrono::seconds(5), done);
  });
  tricklers.emplace_back([&] {
    Trickle(slowBodies, target, [](int) { return "127.0.0.4"; },
            "POST /v1/rest/customer HTTP/1.1\r\nHost: load\r\nContent-Length: 100000\r\n\r\n<", "x",
            std::chrono::seconds(4), done);
  });
  if (tlsPort > 0)
    tricklers.emplace_back([&] {
      Trickle(stalled, static_cast<uint16_t>(tlsPort),
              [](int AIndex) { return "127.0.1." + std::to_string(AIndex / 200 + 1); },
              std::string("\x16\x03\x01\x02\x00\x01", 6), "", std::chrono::seconds(1), done);
    });
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::string request = "GET /v1/rest/customer HTTP/1.1\r\nHost: load\r\nConnection: close\r\n\r\n";
  if (!login.empty()) {
    const size_t colon = login.find(':');
    request = "POST /v1/rest/auth HTTP/1.1\r\nHost: load\r\nConnection: close\r\ntvx-auth-username: " +
              login.substr(0, colon) + "\r\ntvx-auth-password: " + login.substr(colon + 1) +
              "\r\ntvx-auth-workstation: 1\r\nContent-Length: 0\r\n\r\n";
  }
  SSL_CTX* tls = loginTls ? SSL_CTX_new(TLS_client_method()) : nullptr;
  const uint16_t normalPort = static_cast<uint16_t>(loginPort > 0 ? loginPort : port);

  std::vector<double> times;
  int answered = 0;
  int refused = 0;
  int none = 0;
  const auto end = TClock::now() + std::chrono::seconds(seconds);
  while (TClock::now() < end) {
    double ms = 0;
    const int status = NormalRequest(normalPort, request, tls, ms);
    if (status == 0)
      ++none;
    else if (status == 503 || (!login.empty() && status != 200))
      ++refused;
    else
      ++answered;
    times.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  for (std::thread& trickler : tricklers) trickler.join();
  for (int fd : idleConnections) ::close(fd);
  if (tls) SSL_CTX_free(tls);

  std::sort(times.begin(), times.end());
  const auto at = [&](double AShare) {
    return times.empty() ? 0.0 : times[static_cast<size_t>(AShare * static_cast<double>(times.size() - 1))];
  };
  std::printf("idle connections held: %zu of %d (from %s), slow heads: %d, slow bodies: %d, stalled TLS: %d\n",
              idleConnections.size(), idle, from.c_str(), slow, slowBodies, tlsPort > 0 ? stalled : 0);
  std::printf("normal requests (%s): %zu  answered: %d  refused: %d  no answer: %d\n",
              login.empty() ? "GET" : (loginTls ? "TLS log-in" : "log-in"), times.size(), answered, refused, none);
  std::printf("answer time ms: median %.1f  p99 %.1f  max %.1f\n", at(0.5), at(0.99),
              times.empty() ? 0.0 : times.back());
  return none == 0 && refused == 0 ? 0 : 1;
}
