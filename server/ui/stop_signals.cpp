/*
 * Turns SIGTERM, SIGINT and SIGHUP into the Qt signal Received. The constructor blocks these
 * signals in the calling thread, and threads started after it inherit that mask. It then opens a
 * non-blocking signalfd for them and lets a QSocketNotifier call ReadSignals from the event loop
 * whenever the descriptor is readable.
 */
#include "server/ui/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "common/exception.h"

namespace tarvex::server::ui {
namespace {

sigset_t StopSignalSet() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  return stop;
}

}  // namespace

TStopSignals::TStopSignals(QObject* AParent) : QObject(AParent) {
  const sigset_t stop = StopSignalSet();
  // Without the block, the signals would take their default action, which ends the process,
  // instead of queueing for the descriptor.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  FDescriptor = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (FDescriptor < 0)
    throw common::Exception(std::string("Cannot watch the stop signals: ") + std::strerror(errno));
  FNotifier = new QSocketNotifier(FDescriptor, QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
}

TStopSignals::~TStopSignals() {
  // The notifier is disabled before the descriptor is closed, so it never watches a closed
  // descriptor.
  if (FNotifier) FNotifier->setEnabled(false);
  if (FDescriptor >= 0) ::close(FDescriptor);
}

void TStopSignals::ReadSignals() {
  signalfd_siginfo info{};
  // The loop drains every queued signal and stops when the non-blocking read comes back short or
  // fails. One wakeup can therefore emit Received several times.
  while (::read(FDescriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    emit Received(static_cast<int>(info.ssi_signo));
}

}  // namespace tarvex::server::ui
