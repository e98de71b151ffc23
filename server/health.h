#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/http_listener.h"

namespace tarvex::server {

// Where the health answer is, on the REST port and on the metrics listener.
inline constexpr const char* kHealthPath = "/health";

// One thing the server needs to serve, and how to tell whether it does now.
struct THealthComponent {
  // Its name in the answer ("store", "rest", ...).
  std::string Name;
  // "" while it serves, else why not.
  std::function<std::string()> Problem;
  // The port it serves on, 0 for none.
  std::function<uint16_t()> Port;
};

// What one health check found.
struct THealthReport {
  bool Healthy = false;
  // The answer's body (application/health+json).
  std::string Body;
};

// The answer to GET /health, without a log-in: 200 when every component
// serves, 503 naming each that does not. Checks run one at a time: a request
// that comes while one runs waits for it and answers what it found, so many
// requests at once cost one check. The log says when the answer changes.
class THealthCheck {
 public:
  explicit THealthCheck(std::vector<THealthComponent> AComponents);

  THealthReport Check();
  // Answers a request for kHealthPath (GET; another method is 405). Never raises.
  void Handle(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);

 private:
  THealthReport Run() const;

  const std::vector<THealthComponent> FComponents;
  std::mutex FLock;
  std::condition_variable FDone;
  bool FRunning = false;
  uint64_t FFinished = 0;
  THealthReport FLast;
  // What the log last said; it says when this changes.
  bool FLoggedHealthy = true;
};

}  // namespace tarvex::server
