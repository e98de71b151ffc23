#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>
#include <stdexcept>
#include <string>

#include "common/message_box.h"

namespace tarvex::server::ui::testing {

// The control of that name and type under ARoot; a missing one fails the test.
template <typename T>
T* Named(const QObject* ARoot, const char* AName) {
  T* found = ARoot->findChild<T*>(QLatin1String(AName));
  if (!found) throw std::runtime_error(std::string("no control named ") + AName);
  return found;
}

// Acts on the next modal window of type T once it is up, so that no test
// waits on a modal window.
template <typename T, typename F>
void WhenModal(F AAction) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, AAction] {
    if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget()); window && window->isVisible()) {
      timer->stop();
      timer->deleteLater();
      AAction(window);
    }
  });
  timer->start(10);
}

// A scripted box that also runs a probe whenever a text is shown.
class TProbingMessageBox : public common::TScriptedMessageBox {
 public:
  std::function<void()> OnShow;
  void ShowMessage(const std::string& AText) override {
    if (OnShow) OnShow();
    TScriptedMessageBox::ShowMessage(AText);
  }
};

}  // namespace tarvex::server::ui::testing
