#include "server/health.h"

#include <exception>
#include <utility>

#include "common/logging.h"
#include "rest/v2/v2_representation.h"

namespace tarvex::server {
namespace {

const std::string& Area() {
  static const std::string area = "THealthCheck";
  return area;
}

}  // namespace

THealthCheck::THealthCheck(std::vector<THealthComponent> AComponents) : FComponents(std::move(AComponents)) {}

THealthReport THealthCheck::Run() const {
  // The draft format of health answers: a status, the first failure's reason
  // as its output, and each component with its own.
  THealthReport report;
  report.Healthy = true;
  std::string checks;
  std::string output;
  for (const THealthComponent& component : FComponents) {
    std::string problem;
    try {
      problem = component.Problem ? component.Problem() : "";
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!checks.empty()) checks += ',';
    rest::v2::AppendJSONString(checks, component.Name);
    checks += problem.empty() ? ":{\"status\":\"pass\"" : ":{\"status\":\"fail\",\"output\":";
    if (!problem.empty()) {
      rest::v2::AppendJSONString(checks, problem);
      if (output.empty()) output = component.Name + ": " + problem;
      report.Healthy = false;
    }
    if (const uint16_t port = component.Port ? component.Port() : 0; port != 0)
      checks += ",\"port\":" + std::to_string(port);
    checks += '}';
  }
  report.Body = std::string("{\"status\":\"") + (report.Healthy ? "pass\"" : "fail\",\"output\":");
  if (!report.Healthy) rest::v2::AppendJSONString(report.Body, output);
  report.Body += ",\"checks\":{" + checks + "}}";
  return report;
}

THealthReport THealthCheck::Check() {
  std::unique_lock lock(FLock);
  if (FRunning) {
    // Its result is at most one check old: what it found is the answer.
    const uint64_t running = FFinished;
    FDone.wait(lock, [&] { return FFinished != running; });
    return FLast;
  }
  FRunning = true;
  lock.unlock();
  // Run catches what a component raises; only a want of memory is left, which fails the check.
  THealthReport report{false, "{\"status\":\"fail\",\"output\":\"the check could not run\"}"};
  try {
    report = Run();
  } catch (...) {
  }
  lock.lock();
  FRunning = false;
  ++FFinished;
  FLast = report;
  // Said when it changes, not at each of a monitor's polls.
  const bool changed = report.Healthy != FLoggedHealthy;
  FLoggedHealthy = report.Healthy;
  FDone.notify_all();
  lock.unlock();
  if (changed)
    common::LogMsg(0, report.Healthy ? "Health check: passes again" : "Health check: fails: " + report.Body,
                   report.Healthy ? common::kLogInfo : common::kLogWarning, Area());
  return report;
}

void THealthCheck::Handle(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  try {
    AResponse = THttpResponseInfo();
    if (ARequest.Command != "GET") {
      AResponse.ResponseNo = 405;
      AResponse.SetHeader("Allow", "GET");
      AResponse.ContentType = "text/plain; charset=utf-8";
      AResponse.ContentText = "Method not allowed: the health answer is read by GET\n";
      return;
    }
    THealthReport report = Check();
    AResponse.ResponseNo = report.Healthy ? 200 : 503;
    AResponse.ContentType = "application/health+json";
    AResponse.SetHeader("Cache-Control", "no-store");
    AResponse.ContentText = std::move(report.Body);
  } catch (const std::exception& e) {
    common::LogException(e, Area());
    AResponse = THttpResponseInfo();
    AResponse.ResponseNo = 500;
  }
}

}  // namespace tarvex::server
