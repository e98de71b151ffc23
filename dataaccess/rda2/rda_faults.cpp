/*
 * Arms failures that the SQLite server raises on purpose, all under one mutex. Each fault point
 * has a count, and each Check uses one and throws a Transient EOleException. The next delete can
 * be refused once, and a post can fail once after a number of statements; the server takes each of
 * these once. Clear disarms everything.
 */
#include "dataaccess/rda2/sqlite_rda_server.h"

namespace tarvex::rda2 {

void RdaFaultInjector::FailTransient(RdaFaultPoint point, int count) {
  std::lock_guard lock(mutex_);
  transient_[static_cast<int>(point)] += count;
}

void RdaFaultInjector::RefuseNextDelete() {
  std::lock_guard lock(mutex_);
  refuseDelete_ = true;
}

void RdaFaultInjector::FailPostAfter(int statements) {
  std::lock_guard lock(mutex_);
  // A negative count becomes 0, because -1 is kept to mean no post failure is armed.
  postFailAfter_ = statements < 0 ? 0 : statements;
}

void RdaFaultInjector::Clear() {
  std::lock_guard lock(mutex_);
  for (auto& n : transient_) n = 0;
  refuseDelete_ = false;
  postFailAfter_ = -1;
}

void RdaFaultInjector::Check(RdaFaultPoint point) {
  std::lock_guard lock(mutex_);
  int& armed = transient_[static_cast<int>(point)];
  if (armed <= 0) return;
  --armed;
  throw EOleException("The data server is busy (injected failure)", EOleException::Kind::Transient);
}

bool RdaFaultInjector::TakeRefusedDelete() {
  std::lock_guard lock(mutex_);
  bool refuse = refuseDelete_;
  refuseDelete_ = false;
  return refuse;
}

bool RdaFaultInjector::TakePostFailure(int& statements) {
  std::lock_guard lock(mutex_);
  if (postFailAfter_ < 0) return false;
  statements = postFailAfter_;
  postFailAfter_ = -1;
  return true;
}

}  // namespace tarvex::rda2
