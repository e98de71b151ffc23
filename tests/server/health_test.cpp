/*
 * Tests THealthCheck, which runs named component checks and answers a health request. Each
 * component gives a name, a function that returns an empty text when the component serves or a
 * reason when it does not, and an optional function that returns a port. Handle writes an
 * application/health+json answer: 200 when all components pass, 503 naming each one that fails,
 * and 405 to any method but GET. The second test calls Check from many threads to show that check
 * runs never overlap.
 */
#include "server/health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tarvex::server;

namespace {

// A GET request for kHealthPath; tests copy it and change the method.
THttpRequestInfo Get() {
  THttpRequestInfo request;
  request.Command = "GET";
  request.Document = kHealthPath;
  return request;
}

}  // namespace

TEST(HealthCheck, PassesWhenEveryComponentServesAndNamesEachThatDoesNot) {
  std::string storeProblem;
  // store has no port function and rest reports 8080 in its entry. script fails, and its entry
  // shows no port.
  THealthCheck check({{"store", [&] { return storeProblem; }, {}},
                      {"rest", [] { return std::string(); }, [] { return uint16_t{8080}; }},
                      {"script", [] { return std::string("not listening"); }, [] { return uint16_t{0}; }}});
  THttpResponseInfo response;
  check.Handle(Get(), response);
  // One failing component makes the whole answer 503, and the top-level output joins name and
  // reason, as in "script: not listening".
  EXPECT_EQ(response.ResponseNo, 503);
  EXPECT_EQ(response.ContentType, "application/health+json");
  EXPECT_EQ(response.ContentText,
            "{\"status\":\"fail\",\"output\":\"script: not listening\",\"checks\":{\"store\":{\"status\":\"pass\"},"
            "\"rest\":{\"status\":\"pass\",\"port\":8080},\"script\":{\"status\":\"fail\",\"output\":\"not "
            "listening\"}}}");

  THealthCheck healthy({{"store", [] { return std::string(); }, {}}});
  healthy.Handle(Get(), response);
  EXPECT_EQ(response.ResponseNo, 200);
  EXPECT_EQ(response.ContentText, "{\"status\":\"pass\",\"checks\":{\"store\":{\"status\":\"pass\"}}}");

  // A component that raises fails with what it said; a reason is JSON text whatever it holds.
  THealthCheck raising({{"store", []() -> std::string { throw std::runtime_error("gone \"away\""); }, {}}});
  // The exception's message becomes the reason, with its quotes escaped as JSON.
  raising.Handle(Get(), response);
  EXPECT_EQ(response.ResponseNo, 503);
  EXPECT_NE(response.ContentText.find("\"output\":\"store: gone \\\"away\\\"\""), std::string::npos)
      << response.ContentText;

  THttpRequestInfo post = Get();
  post.Command = "POST";
  // A POST gets 405 with Allow: GET.
  healthy.Handle(post, response);
  EXPECT_EQ(response.ResponseNo, 405);
  EXPECT_EQ(response.CustomHeaders, (THttpHeaders{{"Allow", "GET"}}));
}

TEST(HealthCheck, ManyRequestsAtOnceRunOneCheckAtATime) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> runs{0};
  THealthCheck check({{"store", [&] {
                         const int now = ++running;
                         // Raises most to now unless a larger value is already stored.
                         // compare_exchange_weak reloads seen on failure, so the loop ends once
                         // most is at least now.
                         for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                         }
                         ++runs;
                         --running;
                         return std::string();
                       },
                       {}}});
  constexpr int kThreads = 8;
  constexpr int kChecks = 200;
  std::vector<std::thread> threads;
  std::atomic<int> healthy{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kChecks; ++i) healthy += check.Check().Healthy ? 1 : 0;
    });
  for (std::thread& thread : threads) thread.join();
  // A maximum of 1 means no two check runs ever overlapped.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(healthy.load(), kThreads * kChecks);
  // Between 200 and 1600 runs pass for 1600 calls, so calls made while a run is under way may
  // share it rather than run again.
  EXPECT_LE(runs.load(), kThreads * kChecks);
  EXPECT_GE(runs.load(), kChecks);
}
