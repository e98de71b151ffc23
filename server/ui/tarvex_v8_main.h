#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/server_app.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace tarvex::server::ui {

struct TMainFormOptions {
  TServerAppOptions Server;
  // How long the splash stays after the listeners started.
  int HideDelayMs = 2000;
  // Whether a tray can show the icon; QSystemTrayIcon's answer unless set.
  std::function<bool()> TrayAvailable;
};

// The main form: the splash while the server starts, then only the tray icon
// and its menu. Without a tray it stays as a framed window, the way to the menu.
// The menu's items are disabled while the start-up sequence, "Start up",
// "Shut down" or a window opened from the menu runs, so that none of them
// runs in the middle of another.
class TfrmTarvexV8Main : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmTarvexV8Main(TMainFormOptions AOptions = {});
  ~TfrmTarvexV8Main() override;

  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Configure1 = nullptr;
  QAction* Monitor1 = nullptr;
  QAction* Startup1 = nullptr;
  QAction* Shutdown1 = nullptr;
  QAction* About1 = nullptr;
  QAction* Exit1 = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblBuild = nullptr;
  QLabel* lblAPIVersion = nullptr;

  void Startup1Click();
  void Shutdown1Click();
  void Configure1Click();
  void Monitor1Click();
  void About1Click();
  void Exit1Click();

  // A stop signal: the open windows close as their Cancel would, then "Exit"
  // runs once nothing else does.
  void RequestExit();

  // The start-up sequence has ended, well or not.
  bool StartupSequenceDone() const { return FSequenceDone; }
  // The text the failed ReadINI or Initialize showed; empty when they succeeded.
  const std::string& StartupFailure() const { return FStartupFailure; }
  TServerApp& Server() { return *FServer; }

 signals:
  // "Exit", or a start refused because another copy serves the folders, has
  // stopped the server: the program ends with this code.
  void Ended(int AExitCode);

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  class TMenuBusy;

  void FormCreate();
  void WMDeferredStart();
  void HideToTray();
  // Stops the server and ends the program with this code.
  void EndProgram(int AExitCode);
  void SetMenuEnabled(bool AEnabled);
  void AddMenuItem(QAction*& AAction, const char* AName, const char* ACaption, void (TfrmTarvexV8Main::*AHandler)());
  // Runs one step of the start-up; false when it failed.
  template <typename F>
  bool StartupStep(const char* AMethod, F&& AStep);

  TMainFormOptions FOptions;
  std::unique_ptr<TServerApp> FServer;
  QPixmap FSplash;
  QTimer FHideTimer;
  int FBusy = 0;
  std::unique_ptr<TMenuBusy> FSequenceBusy;
  bool FSequenceDone = false;
  bool FInitialized = false;
  bool FExitRequested = false;
  bool FExiting = false;
  std::string FStartupFailure;
  // Set when another running copy holds the folders: the program ends with it.
  std::optional<int> FRefusedExitCode;
};

}  // namespace tarvex::server::ui
