#pragma once

#include <QPixmap>

// The windows' own drawings, kept in the program's Qt resource.
namespace tarvex::server::ui {

QPixmap SplashPicture();
QPixmap MonitorBackground();
QPixmap TrayPicture();

}  // namespace tarvex::server::ui
