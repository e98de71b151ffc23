// Whether a normal client is still served while many connections sit idle and
// many more trickle their heads in, as a hostile client would hold them.
//   connection_load [--port N] [--idle N] [--slow N] [--seconds N]
// Without --port it starts a listener of its own (the server's default limits,
// a handler that answers "ok"); with --port it loads a running TarvexV8 (any
// path answers there: 401 on the REST port, 400 on the script port). It opens
// the idle connections (nothing sent), the slow ones (a header line every 5 s,
// reconnecting when the server ends them), then sends one normal request on a
// new connection every 100 ms and reports how long the answers took.
#include <arpa/inet.h>
#include <netinet/in.h>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http_listener.h"

namespace {

using TClock = std::chrono::steady_clock;

int Connect(uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The status of the answer to one request on a new connection, or 0 when none came within 10 s.
int NormalRequest(uint16_t APort, double& AMilliseconds) {
  const auto start = TClock::now();
  const int fd = Connect(APort);
  int status = 0;
  if (fd >= 0) {
    const std::string request = "GET /v1/rest/customer HTTP/1.1\r\nHost: load\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      pollfd probe{fd, POLLIN, 0};
      char buffer[256];
      if (::poll(&probe, 1, 10000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
        if (n >= 12) status = std::atoi(buffer + 9);
      }
    }
    ::close(fd);
  }
  AMilliseconds = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int idle = 2000;
  int slow = 200;
  int seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--port") port = value;
    else if (name == "--idle") idle = value;
    else if (name == "--slow") slow = value;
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
    if (const int fd = Connect(target); fd >= 0) idleConnections.push_back(fd);

  std::atomic<bool> done{false};
  std::thread trickler([&] {
    std::vector<int> fds(static_cast<size_t>(slow), -1);
    int line = 0;
    while (!done) {
      for (int& fd : fds) {
        const std::string text = fd < 0 ? "POST /v1/rest/customer HTTP/1.1\r\nHost: load\r\n"
                                        : "X-Line-" + std::to_string(line) + ": slow\r\n";
        if (fd < 0) fd = Connect(target);
        if (fd >= 0 && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
          ::close(fd);
          fd = -1;
        }
      }
      ++line;
      for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> times;
  int answered = 0;
  int refused = 0;
  int none = 0;
  const auto end = TClock::now() + std::chrono::seconds(seconds);
  while (TClock::now() < end) {
    double ms = 0;
    const int status = NormalRequest(target, ms);
    if (status == 0)
      ++none;
    else if (status == 503)
      ++refused;
    else
      ++answered;
    times.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  trickler.join();
  for (int fd : idleConnections) ::close(fd);

  std::sort(times.begin(), times.end());
  const auto at = [&](double AShare) { return times.empty() ? 0.0 : times[static_cast<size_t>(AShare * (times.size() - 1))]; };
  std::printf("idle connections held: %zu of %d, slow: %d\n", idleConnections.size(), idle, slow);
  std::printf("normal requests: %zu  answered: %d  503: %d  no answer: %d\n", times.size(), answered, refused, none);
  std::printf("answer time ms: median %.1f  p99 %.1f  max %.1f\n", at(0.5), at(0.99), times.empty() ? 0.0 : times.back());
  return none == 0 && refused == 0 ? 0 : 1;
}
