#include "server/ui/pictures.h"

#include <QDir>

// A resource of a static library is registered only when asked for by name
// (at file scope: the registration function is a global one).
static void RegisterPictures() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(pictures);
    return true;
  }();
  (void)registered;
}

namespace {

QPixmap Picture(const char* AName) {
  RegisterPictures();
  return QPixmap(QStringLiteral(":/pictures/") + QLatin1String(AName));
}

}  // namespace

namespace tarvex::server::ui {

QPixmap SplashPicture() {
  return Picture("splash.png");
}
QPixmap MonitorBackground() {
  return Picture("monitor_background.png");
}
QPixmap TrayPicture() {
  return Picture("tray.png");
}

}  // namespace tarvex::server::ui
