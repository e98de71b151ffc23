#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tarvex::server::ui {

// Hands SIGTERM, SIGINT and SIGHUP to the windows' thread: the signals (blocked
// in every thread) are read from a signal descriptor that the event loop
// watches, so the stop runs on the main thread between two events.
class TStopSignals : public QObject {
  Q_OBJECT

 public:
  explicit TStopSignals(QObject* AParent = nullptr);
  ~TStopSignals() override;

 signals:
  void Received(int ASignal);

 private:
  void ReadSignals();

  int FDescriptor = -1;
  QSocketNotifier* FNotifier = nullptr;
};

}  // namespace tarvex::server::ui
