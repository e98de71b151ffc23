/*
 * Stands in for the HTTP client in tests. Answer and Fail queue steps that Send uses one per
 * request, oldest first, after logging the request in requests, while Disconnect only counts
 * calls. HeaderOf finds a request header by its exact name.
 */
#pragma once

#include "testutil/http_client.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tarvex::testclient::testing {

// Records every request and answers from a script; with the script empty it
// answers 200 with an empty body.
class FakeHttpClient : public IHttpClient {
 public:
  using Step = std::function<HttpResponse(const HttpRequest&)>;

  HttpResponse Send(const HttpRequest& request) override {
    requests.push_back(request);
    if (steps.empty()) return HttpResponse{200, "OK", {}, {}};
    Step step = std::move(steps.front());
    steps.pop_front();
    return step(request);
  }
  void Disconnect() noexcept override { ++disconnects; }

  void Answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Captures by value, so the step keeps its own status, headers and body after Answer returns.
    steps.push_back([=](const HttpRequest&) { return HttpResponse{status, "Reason", headers, body}; });
  }
  template <typename E, typename... Args>
  void Fail(Args... args) {
    steps.push_back([=](const HttpRequest&) -> HttpResponse { throw E(args...); });
  }

  std::deque<Step> steps;
  std::vector<HttpRequest> requests;
  int disconnects = 0;
};

inline std::string HeaderOf(const HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  // A marker distinct from "", so that a header sent empty can be told from one never sent.
  return "<absent>";
}

}  // namespace tarvex::testclient::testing
