#include "server/signal_wait.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/exception.h"

namespace tarvex::server {

TSignalWaiter::TSignalWaiter() {
  sigemptyset(&FSignals);
  sigaddset(&FSignals, SIGTERM);
  sigaddset(&FSignals, SIGINT);
  int rc = pthread_sigmask(SIG_BLOCK, &FSignals, &FPrevious);
  if (rc != 0) throw common::Exception(std::string("Cannot block the stop signals: ") + std::strerror(rc));
}

TSignalWaiter::~TSignalWaiter() {
  pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

int TSignalWaiter::Wait() {
  for (;;) {
    int signal = 0;
    int rc = sigwait(&FSignals, &signal);
    if (rc == 0) return signal;
    if (rc != EINTR)
      throw common::Exception(std::string("Waiting for a stop signal failed: ") + std::strerror(rc));
  }
}

}  // namespace tarvex::server
