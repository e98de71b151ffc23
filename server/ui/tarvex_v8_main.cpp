/*
 * Builds the splash window, its tray icon and its popup menu, starts the server in steps on the
 * first event-loop turn, and hides to the tray after a delay. A count of TMenuBusy guards keeps
 * the menu disabled while the start-up sequence, Start up, Shut down or a dialog opened from the
 * menu runs. The sequence holds one guard from FormCreate until WMDeferredStart ends. Each
 * start-up step runs with a message box that remembers the last text shown, so Start up and the
 * monitor can show the failure again. Exit, a window close or a stop signal all lead to
 * EndProgram, deferred through FExitRequested until no guard is held.
 */
#include "server/ui/tarvex_v8_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <exception>
#include <mutex>

#include "common/exception.h"
#include "common/folder_lock.h"
#include "common/logging.h"
#include "common/message_box.h"
#include "server/app_setup.h"
#include "server/initialize.h"
#include "server/processor.h"
#include "server/startup.h"
#include "server/ui/form_parts.h"
#include "server/ui/guarded.h"
#include "server/ui/pictures.h"
#include "server/ui/tarvex_about.h"
#include "server/ui/tarvex_configuration.h"
#include "server/ui/tarvex_status_panel.h"
#include "server/ui/widget_text.h"

namespace tarvex::server::ui {
namespace {

constexpr const char* kAPIVersion = "API: 001.000.000";
constexpr const char* kServiceVersion = "3.1";

// Passes every text on to the box it replaces and keeps the last one shown,
// so that a start-up step's failure text can be shown again later.
class TRememberingMessageBox : public common::IMessageBox {
 public:
  TRememberingMessageBox() : FNext(nullptr) {}
  void SetNext(common::IMessageBox* ANext) { FNext = ANext; }
  void ShowMessage(const std::string& AText) override {
    {
      std::lock_guard lock(FLock);
      FLast = AText;
    }
    // Texts go on to the box installed before, or to a TLoggingMessageBox when there was none. The
    // lock keeps FLast whole should ShowMessage and Last run on different threads.
    FNext ? FNext->ShowMessage(AText) : FLogged.ShowMessage(AText);
  }
  bool ConfirmYesNo(const std::string& AText) override {
    return FNext ? FNext->ConfirmYesNo(AText) : FLogged.ConfirmYesNo(AText);
  }
  bool ChooseFolder(const std::string& AStart, std::string& AChosen) override {
    return FNext ? FNext->ChooseFolder(AStart, AChosen) : FLogged.ChooseFolder(AStart, AChosen);
  }
  common::TAnswer ConfirmYesNoCancel(const std::string& AText) override {
    return FNext ? FNext->ConfirmYesNoCancel(AText) : FLogged.ConfirmYesNoCancel(AText);
  }
  std::string Last() const {
    std::lock_guard lock(FLock);
    return FLast;
  }

 private:
  common::IMessageBox* FNext;
  common::TLoggingMessageBox FLogged;
  mutable std::mutex FLock;
  std::string FLast;
};

}  // namespace

// Disables the menu for its life; the last one to end enables it again and
// runs an "Exit" that a stop signal asked for meanwhile.
class TfrmTarvexV8Main::TMenuBusy {
 public:
  explicit TMenuBusy(TfrmTarvexV8Main& AForm) : FForm(AForm) {
    // Guards nest. During start-up the sequence guard holds 1, Startup1Click raises the count to 2
    // and back to 1, and only the sequence's end, at 0, enables the menu.
    if (FForm.FBusy++ == 0) FForm.SetMenuEnabled(false);
  }
  ~TMenuBusy() {
    // Once exiting, the menu stays disabled and no further Exit is queued.
    if (--FForm.FBusy != 0 || FForm.FExiting) return;
    FForm.SetMenuEnabled(true);
    // Queued for a later loop turn, so Exit runs only after the handler holding this guard has
    // fully returned.
    if (FForm.FExitRequested) QTimer::singleShot(0, &FForm, [form = &FForm] { Guarded([form] { form->Exit1Click(); }); });
  }
  TMenuBusy(const TMenuBusy&) = delete;
  TMenuBusy& operator=(const TMenuBusy&) = delete;

 private:
  TfrmTarvexV8Main& FForm;
};

TfrmTarvexV8Main::TfrmTarvexV8Main(TMainFormOptions AOptions)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool),
      FOptions(std::move(AOptions)),
      FServer(std::make_unique<TServerApp>(FOptions.Server)),
      FSplash(SplashPicture()) {
  // Callers may set their own test; the default asks Qt at the moment HideToTray runs.
  if (!FOptions.TrayAvailable) FOptions.TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  setObjectName(QStringLiteral("frmTarvexV8Main"));
  setWindowTitle(QStringLiteral("Tarvex V8 Main"));
  setFixedSize(501, 301);
  // Centred on the primary screen's free area; with no screen, the window keeps Qt's default
  // position.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 12, 6);
  column->setSpacing(0);
  column->addStretch();
  // The three labels sit at the bottom, under the stretch, in white over the splash picture.
  for (auto [label, name, text] : {std::tuple{&lblVersion, "lblVersion", "Software version"},
                                   std::tuple{&lblBuild, "lblBuild", "Build number"},
                                   std::tuple{&lblAPIVersion, "lblAPIVersion", "API Version"}}) {
    *label = new QLabel(QLatin1String(text), this);
    (*label)->setObjectName(QLatin1String(name));
    (*label)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    (*label)->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    column->addWidget(*label);
  }

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  AddMenuItem(Configure1, "Configure1", "Configure", &TfrmTarvexV8Main::Configure1Click);
  AddMenuItem(Monitor1, "Monitor1", "Monitor", &TfrmTarvexV8Main::Monitor1Click);
  PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N1"));
  AddMenuItem(Startup1, "Startup1", "Start up", &TfrmTarvexV8Main::Startup1Click);
  AddMenuItem(Shutdown1, "Shutdown1", "Shut down", &TfrmTarvexV8Main::Shutdown1Click);
  PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N2"));
  AddMenuItem(About1, "About1", "About", &TfrmTarvexV8Main::About1Click);
  AddMenuItem(Exit1, "Exit1", "Exit", &TfrmTarvexV8Main::Exit1Click);
  // A right-click on the splash opens the same menu the tray icon gives.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APoint) { PopupMenu1->popup(mapToGlobal(APoint)); });

  TrayIcon1 = new QSystemTrayIcon(QIcon(TrayPicture()), this);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
  TrayIcon1->setToolTip(QStringLiteral("Tarvex for Retail Pro 8"));
  TrayIcon1->setContextMenu(PopupMenu1);
  // Shown from the start; a tray host that appears later picks it up.
  TrayIcon1->show();

  FHideTimer.setSingleShot(true);
  FHideTimer.setTimerType(Qt::PreciseTimer);
  connect(&FHideTimer, &QTimer::timeout, this, [this] { Guarded([this] { HideToTray(); }); });

  FormCreate();
}

// FExiting is set first, so dropping a sequence guard still held cannot re-enable the menu or
// queue an Exit, and a pending hide does nothing.
TfrmTarvexV8Main::~TfrmTarvexV8Main() {
  FExiting = true;
  FHideTimer.stop();
  FSequenceBusy.reset();
}

void TfrmTarvexV8Main::AddMenuItem(QAction*& AAction, const char* AName, const char* ACaption,
                                   void (TfrmTarvexV8Main::*AHandler)()) {
  AAction = PopupMenu1->addAction(QLatin1String(ACaption));
  AAction->setObjectName(QLatin1String(AName));
  // Each action calls its member handler through Guarded, so every menu item takes the same path.
  connect(AAction, &QAction::triggered, this, [this, AHandler] { Guarded([this, AHandler] { (this->*AHandler)(); }); });
}

void TfrmTarvexV8Main::SetMenuEnabled(bool AEnabled) {
  for (QAction* action : {Configure1, Monitor1, Startup1, Shutdown1, About1, Exit1}) action->setEnabled(AEnabled);
}

void TfrmTarvexV8Main::FormCreate() {
  lblVersion->setText(QStringLiteral("Version: ") + QLatin1String(kServiceVersion));
  lblBuild->setText(QStringLiteral("Build: ") + ToWidget(ProgramVersionText()));
  lblAPIVersion->setText(QLatin1String(kAPIVersion));
  // The menu stays disabled from here until the start-up sequence has ended.
  FSequenceBusy = std::make_unique<TMenuBusy>(*this);
  // Runs once the loop has shown and painted the splash.
  QTimer::singleShot(0, this, [this] { WMDeferredStart(); });
}

// The splash is stretched over the whole fixed-size window.
void TfrmTarvexV8Main::paintEvent(QPaintEvent* /*AEvent*/) {
  QPainter painter(this);
  painter.drawPixmap(rect(), FSplash);
}

template <typename F>
bool TfrmTarvexV8Main::StartupStep(const char* AMethod, F&& AStep) {
  // Declared outside the try so that Last can still be read in the catch blocks.
  TRememberingMessageBox remembering;
  try {
    struct TInstalled {
      TRememberingMessageBox& Box;
      common::IMessageBox* Previous;
      // TInstalled installs the remembering box, chained to the previous one, and restores the
      // previous box while unwinding, before any catch runs. Messages from the catch blocks
      // therefore go to the previous box.
      explicit TInstalled(TRememberingMessageBox& ABox) : Box(ABox), Previous(common::SetMessageBox(&ABox)) {
        Box.SetNext(Previous);
      }
      ~TInstalled() { common::SetMessageBox(Previous); }
    } installed(remembering);
    AStep();
    return true;
  } catch (const common::EFolderInUse& e) {
    // Another copy serves these folders. The step has said so once; this copy
    // logs it and ends, as the headless program does, touching nothing more.
    FStartupFailure = remembering.Last();
    // The exit code ReportStartupFailure returns is kept; WMDeferredStart ends the program with
    // it.
    FRefusedExitCode = ReportStartupFailure(e, 1);
    return false;
  } catch (const std::exception& e) {
    FStartupFailure = remembering.Last();
    // When the step failed without showing a text, one is built from the exception, as "<class> in
    // <kMainFormClassName>.Initialize: <message>".
    if (FStartupFailure.empty())
      FStartupFailure = std::string(common::ExceptionClassName(e)) + " in " + kMainFormClassName + "." + AMethod +
                        ": " + e.what();
    // What the application's default handler shows of an exception that
    // ends the sequence: its message.
    common::ShowMessage(e.what());
    return false;
  }
}

void TfrmTarvexV8Main::WMDeferredStart() {
  // Whichever way the sequence ends, the menu works again afterwards.
  struct TSequenceEnd {
    TfrmTarvexV8Main& Form;
    // Runs on every return path, failures included, and drops the sequence's guard, so the menu is
    // enabled unless the program is already exiting.
    ~TSequenceEnd() {
      Form.FSequenceDone = true;
      Form.FSequenceBusy.reset();
    }
  } sequenceEnd{*this};

  // Lets pending events, such as the splash's paint, run between the blocking steps.
  QCoreApplication::processEvents();
  TIniSettings settings;
  // A failed ReadINI stops the sequence with FInitialized false, so a later Start up click only
  // shows the failure.
  if (!StartupStep("ReadINI", [&] { settings = FServer->ReadINI(); })) return;
  QCoreApplication::processEvents();
  if (!StartupStep("Initialize", [&] { FServer->Initialize(settings); })) {
    if (FRefusedExitCode)
      QTimer::singleShot(0, this, [this] { Guarded([this] { EndProgram(*FRefusedExitCode); }); });
    return;
  }
  FInitialized = true;
  QCoreApplication::processEvents();
  try {
    Startup1Click();
  } catch (const std::exception&) {
    // Shown by ActivateListeners; the server runs with the listeners it has.
  }
  // Reached only on success; after a failed step the splash stays up and the window is never
  // hidden.
  FHideTimer.start(FOptions.HideDelayMs);
}

void TfrmTarvexV8Main::HideToTray() {
  if (FExiting) return;
  if (FOptions.TrayAvailable()) {
    hide();
    return;
  }
  // Hidden, a server without a tray icon could not be reached at all.
  common::LogMsg(0, "No system tray: the main window stays open and gives the menu.", common::kLogInfo,
                 std::string(kMainFormClassName) + ".HideToTray");
  // setWindowFlags replaces the frameless tool flags and hides the widget, so it must be shown
  // again.
  setWindowFlags(Qt::Window);
  setWindowTitle(QStringLiteral("TARVEX V8"));
  show();
}

void TfrmTarvexV8Main::Startup1Click() {
  // The stored failure is checked first, so after a failed start-up this item only repeats that
  // text.
  if (!FStartupFailure.empty()) {
    // No pool, no registry: listeners would only fail every request.
    common::ShowMessage(FStartupFailure);
    return;
  }
  if (!FInitialized) return;
  TMenuBusy busy(*this);
  FServer->Listeners().StartUp();
}

void TfrmTarvexV8Main::Shutdown1Click() {
  TMenuBusy busy(*this);
  FServer->Listeners().ShutDown();
}

void TfrmTarvexV8Main::Configure1Click() {
  TMenuBusy busy(*this);
  TfrmTarvexConfiguration configuration;
  CentreOnOwner(&configuration, this);
  configuration.btnAbout->hide();
  configuration.SetSubDir("");
  configuration.exec();
}

void TfrmTarvexV8Main::Monitor1Click() {
  TMenuBusy busy(*this);
  try {
    TfrmTarvexStatusPanel panel;
    // The owner argument is ignored; processors are allocated and returned through
    // AllocateProcessor and DeallocateProcessor.
    panel.OnAllocateProcessor = [](QObject* /*AOwner*/) { return AllocateProcessor(); };
    panel.OnDeallocateProcessor = [](std::unique_ptr<TScriptProcessor> AProcessor) {
      DeallocateProcessor(std::move(AProcessor));
    };
    panel.SetStartupFailure(FStartupFailure);
    panel.exec();
  } catch (const std::exception& e) {
    // Failures in the monitor are logged, not shown, and the guard re-enables the menu as usual.
    common::LogException(e, std::string(kMainFormClassName) + ".Monitor1Click");
  }
}

void TfrmTarvexV8Main::About1Click() {
  TMenuBusy busy(*this);
  TfrmTarvexAbout about;
  about.lblAPIVersion->setText(QLatin1String(kAPIVersion));
  about.lblVersion->setText(QStringLiteral("Tarvex Service Version: ") + QLatin1String(kServiceVersion));
  about.lblBuild->setText(QStringLiteral("Build ") + ToWidget(ProgramVersionText()));
  about.lblInterface->setText(QStringLiteral("RDA2 version: 8.x"));
  about.OverrideProductName("Tarvex for Retail Pro 8");
  about.exec();
}

void TfrmTarvexV8Main::Exit1Click() {
  if (FExiting) return;
  // While any guard is held, Exit is deferred: RequestExit closes the open dialogs, and the last
  // guard to end calls back here.
  if (FBusy > 0) {
    RequestExit();
    return;
  }
  EndProgram(0);
}

void TfrmTarvexV8Main::EndProgram(int AExitCode) {
  if (FExiting) return;
  // Set before anything else, so repeated calls, the close below and pending hides do nothing
  // more.
  FExiting = true;
  SetMenuEnabled(false);
  FHideTimer.stop();
  try {
    // "Shut down" first, then the shared services go.
    FServer->Stop();
  } catch (const std::exception& e) {
    common::LogException(e, std::string(kMainFormClassName) + ".Exit1Click");
  }
  TrayIcon1->hide();
  // close() now reaches closeEvent with FExiting set, so the window really closes.
  close();
  // RunWindowed connects this to QApplication::exit, which ends the event loop with the code.
  emit Ended(AExitCode);
}

void TfrmTarvexV8Main::RequestExit() {
  // Set even when idle, so that TMenuBusy's destructor knows to run Exit when the last guard ends.
  FExitRequested = true;
  if (FBusy == 0) {
    Exit1Click();
    return;
  }
  // Every open window and box closes as its Cancel would, the configuration
  // window without its save question; the last busy handler to end runs "Exit".
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    // Only visible dialogs are closed. As each exec returns, the handler that opened it unwinds
    // and drops its guard.
    if (!dialog || !dialog->isVisible()) continue;
    if (auto* configuration = qobject_cast<TfrmTarvexConfiguration*>(dialog))
      configuration->CloseForStop();
    else
      dialog->reject();
  }
}

void TfrmTarvexV8Main::closeEvent(QCloseEvent* AEvent) {
  if (FExiting) {
    AEvent->accept();
    return;
  }
  // Closing the main window ends the program, in order.
  AEvent->ignore();
  Guarded([this] { RequestExit(); });
}

}  // namespace tarvex::server::ui
