/*
 * Builds the monitor dialog in three parts: a security panel with counters and a session grid, a
 * row of three listener panels each bound to one statistics block and one history list, and a test
 * panel hidden over that row until the first listener's title is released with Ctrl+Alt.
 * Activation, a non-spontaneous show and Refresh all reach UpdateStatus, which reads atomic
 * counters and fills grids from copied sessions and history lines. The test panel runs under its
 * own login token: it finds that session, borrows a processor through OnAllocateProcessor, runs
 * the text after BEGINSCRIPT, then hands the processor back.
 */
#include "server/ui/tarvex_status_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "common/date_time.h"
#include "common/ks_common.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/xml_utils.h"
#include "server/authentication.h"
#include "server/config_file.h"
#include "server/key_settings.h"
#include "server/processor.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/ui/form_parts.h"
#include "server/ui/guarded.h"
#include "server/ui/pictures.h"
#include "server/ui/tarvex_about.h"
#include "server/ui/widget_text.h"

namespace tarvex::server::ui {
namespace {

// The seven counters of a listener panel, in the panel's order.
struct TCounterRow {
  // Appended to "lbl" and the panel prefix to name the value label, and with "Caption" added to
  // name its caption label.
  const char* Suffix;
  const char* Caption;
  // A member pointer, so one loop in UpdateStatus can read the same counter out of any of the
  // three statistics blocks.
  std::atomic<int32_t> TListenerStatistics::*Counter;
};
// Row i fills Counters[i] of every listener panel, so this table must keep exactly as many entries
// as TListenerPanel::Counters holds.
constexpr TCounterRow kCounterRows[] = {
    {"Connections", "Active:", &TListenerStatistics::Connections},
    {"Requests", "Serviced:", &TListenerStatistics::Requests},
    {"Successes", "Successes:", &TListenerStatistics::Successes},
    {"Failures", "Failures:", &TListenerStatistics::Failures},
    {"BadAuthTokens", "Bad auth tokens:", &TListenerStatistics::BadAuthTokens},
    {"MissingProtocol", "Missing protocol:", &TListenerStatistics::MissingProtocol},
    {"ProtocolVersionMismatch", "Protocol version mismatch:", &TListenerStatistics::ProtocolVersionMismatch},
};

// The names of the block states, as the trace shows them.
constexpr const char* kBlockStates[] = {"IGNORE", "PROCESS", "SKIP", "PROC_SEARCH"};

// The panel's logins come from workstation 1, with no MAC address.
constexpr const char* kPanelWorkstation = "1";

// Joins two Latin-1 pieces into an object name, e.g. ("pnl", "ScriptServer") gives
// "pnlScriptServer".
QString Name(const char* APrefix, const char* ASuffix) {
  return QLatin1String(APrefix) + QLatin1String(ASuffix);
}

QLabel* NamedLabel(const QString& AName, const QString& AText, QWidget* AParent) {
  auto* label = new QLabel(AText, AParent);
  label->setObjectName(AName);
  return label;
}

QPushButton* NamedButton(const QString& AName, const QString& AText, QWidget* AParent) {
  auto* button = new QPushButton(AText, AParent);
  button->setObjectName(AName);
  return button;
}

// Starts with one row so an empty grid still shows a blank line; cells cannot be edited and the
// last column takes the spare width.
QTableWidget* NamedGrid(const QString& AName, const QStringList& AHeaders, QWidget* AParent) {
  auto* grid = new QTableWidget(1, static_cast<int>(AHeaders.size()), AParent);
  grid->setObjectName(AName);
  grid->setHorizontalHeaderLabels(AHeaders);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->verticalHeader()->hide();
  grid->setWordWrap(false);
  grid->horizontalHeader()->setStretchLastSection(true);
  return grid;
}

// A grid of one empty row under its header, then ARows rows.
void ResetGrid(QTableWidget* AGrid, size_t ARows) {
  // clearContents deletes the old items but keeps the header labels that FormActivate set; zero
  // rows still leave one blank row, e.g. no sessions gives a single empty line.
  AGrid->clearContents();
  AGrid->setRowCount(ARows == 0 ? 1 : static_cast<int>(ARows));
}

// The grid takes ownership of the new item and deletes any item already in that cell.
void SetCell(QTableWidget* AGrid, int ARow, int AColumn, const std::string& AText) {
  AGrid->setItem(ARow, AColumn, new QTableWidgetItem(ToWidget(AText)));
}

// The history, oldest line first, in a column as wide as its longest line.
// A line keeps its trailing blanks in the history, not on the screen.
void ShowHistory(QTableWidget* AGrid, const std::vector<std::string>& ALines) {
  ResetGrid(AGrid, ALines.size());
  // Cells are measured in the grid's own font while the header uses its font; starting from the
  // header text keeps the column at least as wide as its caption.
  const QFontMetrics metrics(AGrid->font());
  int widest = AGrid->horizontalHeader()->fontMetrics().horizontalAdvance(
      AGrid->horizontalHeaderItem(0) ? AGrid->horizontalHeaderItem(0)->text() : QString());
  for (size_t i = 0; i < ALines.size(); ++i) {
    const std::string& line = ALines[i];
    // find_last_not_of gives npos for an empty or all-blank line and npos + 1 wraps to 0, so such
    // a line shows empty; e.g. "ab  " gives 1 + 1 = 2 characters, "ab".
    const QString text = ToWidget(std::string_view(line).substr(0, line.find_last_not_of(' ') + 1));
    widest = std::max(widest, metrics.horizontalAdvance(text));
    AGrid->setItem(static_cast<int>(i), 0, new QTableWidgetItem(text));
  }
  // The cell's margins on both sides.
  AGrid->setColumnWidth(0, widest + 2 * metrics.averageCharWidth());
}

// Hours are not wrapped at 24; e.g. 3725042 ms gives 1 h, 62 % 60 = 2 min, 3725 % 60 = 5 s and 42
// ms, "01:02:05.042".
std::string ElapsedText(std::chrono::milliseconds AElapsed) {
  const long long ms = AElapsed.count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

// Runs its action when the scope ends, whichever way it ends.
template <typename F>
class TAtExit {
 public:
  // Copying is deleted so the action runs exactly once, from this object's destructor.
  explicit TAtExit(F AAction) : FAction(std::move(AAction)) {}
  // A destructor is implicitly noexcept, so an action that throws here ends the program through
  // std::terminate; the processor release below catches everything for that reason.
  ~TAtExit() { FAction(); }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

 private:
  F FAction;
};

}  // namespace

std::string TestPanelScript(const std::string& AText) {
  // With no "ENDSCRIPT" find gives npos and the whole text is kept; the cut is case-sensitive.
  const std::string text = AText.substr(0, AText.find("ENDSCRIPT"));
  size_t position = 0;
  while (position < text.size()) {
    // Lines end at CR and a LF right after a CR is skipped, so CR and CRLF text both work; text
    // split by LF alone is read as one line. E.g. "A\rBEGINSCRIPT\rx\r" reads "A", then
    // "BEGINSCRIPT" ending at 13, and returns from 14, giving "x\r".
    const size_t end = std::min(text.find('\r', position), text.size());
    const std::string line = common::Trim(std::string_view(text).substr(position, end - position));
    position = end < text.size() ? end + 1 : end;
    if (position < text.size() && text[position] == '\n') ++position;
    // Header lines (SCRIPTNAME:, DEVICE:, DEVKEY:, anything else) are dropped.
    if (common::SameText(line, "BEGINSCRIPT")) return text.substr(position);
    // The cut above removed every "ENDSCRIPT" in capitals, so only such a line in another letter
    // case stops the scan here.
    if (common::SameText(line, "ENDSCRIPT")) break;
  }
  return "";
}

TfrmTarvexStatusPanel::TfrmTarvexStatusPanel(QWidget* AParent) : QDialog(AParent), FBackground(MonitorBackground()) {
  setObjectName(QStringLiteral("frmTarvexStatusPanel"));
  setWindowTitle(QStringLiteral("Tarvex Status Panel"));
  setModal(true);
  resize(952, 770);
  setStyleSheet(QStringLiteral("QLabel { color: white; } "
                               "QFrame#pnlSecurity, QFrame#pnlScriptServer, QFrame#pnlRESTServer, "
                               "QFrame#pnlMessageServer { background: rgba(0, 0, 0, 70); border-radius: 6px; }"));

  auto* column = new QVBoxLayout(this);
  column->addWidget(CreateSecurityPanel(), 2);

  FListenerRow = new QWidget(this);
  FListenerRow->setObjectName(QStringLiteral("pnlListeners"));
  auto* row = new QHBoxLayout(FListenerRow);
  row->setContentsMargins(0, 0, 0, 0);
  // UpdateStatus reads through these pointers, so they must be set before the first activation or
  // show.
  FListeners[0].Stats = &ScriptServerStats;
  FListeners[0].History = &ScriptHistory;
  FListeners[1].Stats = &RESTServerStats;
  FListeners[1].History = &RESTHistory;
  FListeners[2].Stats = &MessagingServerStats;
  FListeners[2].History = &MessagingHistory;
  row->addWidget(CreateListenerPanel(FListeners[0], "SS", "ScriptServer", QStringLiteral("Script Server")));
  row->addWidget(CreateListenerPanel(FListeners[1], "RS", "RESTServer", QStringLiteral("REST Server")));
  row->addWidget(CreateListenerPanel(FListeners[2], "MS", "MessageServer", QStringLiteral("Message Server")));
  column->addWidget(FListenerRow, 5);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnAbout = NamedButton(QStringLiteral("btnAbout"), QStringLiteral("About"), this);
  btnRefresh = NamedButton(QStringLiteral("btnRefresh"), QStringLiteral("Refresh"), this);
  btnClose = NamedButton(QStringLiteral("btnClose"), QStringLiteral("Close"), this);
  buttons->addWidget(btnAbout);
  buttons->addWidget(btnRefresh);
  buttons->addWidget(btnClose);
  column->addLayout(buttons);
  // close() goes through reject() to done(), which logs the panel's session out.
  connect(btnAbout, &QPushButton::clicked, this, [this] { Guarded([this] { btnAboutClick(); }); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { Guarded([this] { btnRefreshClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });

  // pnlDebug is a child of the dialog but in no layout, so it floats over FListenerRow at the
  // geometry PlaceDebugPanel gives it.
  pnlDebug = CreateDebugPanel();
  pnlDebug->hide();
  // Needs the title label that CreateListenerPanel made above; the filter opens the test panel.
  FListeners[0].Title->installEventFilter(this);
}

// After done() the token is already empty and this call returns at once.
TfrmTarvexStatusPanel::~TfrmTarvexStatusPanel() {
  Guarded([this] { LogoutPanelSession(); });
}

QWidget* TfrmTarvexStatusPanel::CreateSecurityPanel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("pnlSecurity"));
  auto* row = new QHBoxLayout(panel);

  auto* counters = new QGridLayout;
  struct TSecurityRow {
    const char* Name;
    const char* Caption;
    // Where the value label is stored, so the loop below can fill four different members.
    QLabel* TfrmTarvexStatusPanel::*Label;
  };
  // Each row adds a caption label named after the row plus "Caption", and a value label starting
  // at "0" stored through the member pointer.
  static constexpr TSecurityRow kRows[] = {
      {"lblUserAccounts", "User accounts:", &TfrmTarvexStatusPanel::lblUserAccounts},
      {"lblAuthenticatedUsers", "Authenticated users:", &TfrmTarvexStatusPanel::lblAuthenticatedUsers},
      {"lblFailedAuths", "Authentication failures:", &TfrmTarvexStatusPanel::lblFailedAuths},
      {"lblBadPassword", "Bad password:", &TfrmTarvexStatusPanel::lblBadPassword},
  };
  int line = 0;
  for (const TSecurityRow& r : kRows) {
    counters->addWidget(NamedLabel(Name(r.Name, "Caption"), QLatin1String(r.Caption), panel), line, 0);
    this->*r.Label = NamedLabel(QLatin1String(r.Name), QStringLiteral("0"), panel);
    counters->addWidget(this->*r.Label, line, 1);
    ++line;
  }
  lblPromotions = NamedLabel(QStringLiteral("lblPromotions"), QString(), panel);
  lblPromotions->setWordWrap(true);
  lblPromotions->hide();
  // lblPromotions spans both columns under the counters; the stretch on the next row keeps all
  // rows packed at the top.
  counters->addWidget(lblPromotions, line++, 0, 1, 2);
  counters->setRowStretch(line, 1);
  row->addLayout(counters, 1);

  auto* sessions = new QVBoxLayout;
  lblAuthentications = NamedLabel(QStringLiteral("lblAuthentications"), QStringLiteral("Authentications"), panel);
  // The four headers start empty; FormActivate writes their captions each time the window is
  // activated.
  grdAuthentications = NamedGrid(QStringLiteral("grdAuthentications"),
                                 {QString(), QString(), QString(), QString()}, panel);
  sessions->addWidget(lblAuthentications);
  sessions->addWidget(grdAuthentications);
  row->addLayout(sessions, 3);
  return panel;
}

QWidget* TfrmTarvexStatusPanel::CreateListenerPanel(TListenerPanel& APanel, const char* APrefix,
                                                    const char* ATitleName, const QString& ATitle) {
  auto* panel = new QFrame(FListenerRow);
  panel->setObjectName(Name("pnl", ATitleName));
  auto* column = new QVBoxLayout(panel);
  APanel.Title = NamedLabel(Name("lbl", ATitleName), ATitle, panel);
  QFont bold = APanel.Title->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  APanel.Title->setFont(bold);
  column->addWidget(APanel.Title);

  auto* counters = new QGridLayout;
  for (size_t i = 0; i < std::size(kCounterRows); ++i) {
    // E.g. prefix "SS" and suffix "Requests" give "lblSSRequests" and the caption label
    // "lblSSRequestsCaption".
    const QString name = QStringLiteral("lbl") + QLatin1String(APrefix) + QLatin1String(kCounterRows[i].Suffix);
    counters->addWidget(NamedLabel(name + QStringLiteral("Caption"), QLatin1String(kCounterRows[i].Caption), panel),
                        static_cast<int>(i), 0);
    APanel.Counters[i] = NamedLabel(name, QStringLiteral("0"), panel);
    counters->addWidget(APanel.Counters[i], static_cast<int>(i), 1);
  }
  column->addLayout(counters);

  APanel.Pages = new QTabWidget(panel);
  APanel.Pages->setObjectName(Name("pgc", APrefix));
  APanel.Connections = NamedGrid(Name("grd", APrefix) + QStringLiteral("Connections"), {QString()}, APanel.Pages);
  // History lines are laid out in columns of characters; the column takes the
  // width of the longest line and the grid scrolls sideways to it.
  const QFont fixed = FixedPitchFont();
  APanel.Connections->setFont(fixed);
  // Without stretching, the column keeps the width ShowHistory sets even beyond the view, which is
  // what brings up the horizontal scroll bar.
  APanel.Connections->horizontalHeader()->setStretchLastSection(false);
  APanel.Connections->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Each row is one line of the fixed-pitch font plus 4 pixels.
  APanel.Connections->verticalHeader()->setDefaultSectionSize(QFontMetrics(fixed).height() + 4);
  APanel.Connections->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  APanel.Connections->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  APanel.Pages->addTab(APanel.Connections, QStringLiteral("Connections"));
  column->addWidget(APanel.Pages, 1);
  return panel;
}

QFrame* TfrmTarvexStatusPanel::CreateDebugPanel() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("pnlDebug"));
  panel->setFrameShape(QFrame::StyledPanel);
  // Auto-fill paints the panel's own background so the listener panels beneath it do not show
  // through.
  panel->setAutoFillBackground(true);
  auto* grid = new QGridLayout(panel);

  const QFont fixed = FixedPitchFont();
  mmoScript = new QPlainTextEdit(panel);
  mmoScript->setObjectName(QStringLiteral("mmoScript"));
  mmoScript->setFont(fixed);
  mmoResults = new QPlainTextEdit(panel);
  mmoResults->setObjectName(QStringLiteral("mmoResults"));
  mmoResults->setFont(fixed);
  mmoTrace = new QPlainTextEdit(panel);
  mmoTrace->setObjectName(QStringLiteral("mmoTrace"));
  mmoTrace->setFont(fixed);
  mmoTrace->setReadOnly(true);
  mmoTrace->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* controls = new QHBoxLayout;
  edtUsername = new QLineEdit(panel);
  edtUsername->setObjectName(QStringLiteral("edtUsername"));
  edtUsername->setPlaceholderText(QStringLiteral("Username"));
  edtPassword = new QLineEdit(panel);
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  edtPassword->setPlaceholderText(QStringLiteral("Password"));
  edtPassword->setEchoMode(QLineEdit::Password);
  btnAuthenticate = NamedButton(QStringLiteral("btnAuthenticate"), QStringLiteral("Login"), panel);
  btnRunScript = NamedButton(QStringLiteral("btnRunScript"), QStringLiteral("Go"), panel);
  // Replaced after each run with the time ElapsedText formats.
  txtExec = NamedLabel(QStringLiteral("txtExec"), QStringLiteral("0:00:00.000"), panel);
  txtExec->setStyleSheet(QString());
  btnBeautifyXML = NamedButton(QStringLiteral("btnBeautifyXML"), QStringLiteral("Format XML"), panel);
  cbNewLineAttributes = new QCheckBox(QStringLiteral("New line attributes"), panel);
  cbNewLineAttributes->setObjectName(QStringLiteral("cbNewLineAttributes"));
  // Both options start on: attributes on new lines when formatting XML, and tracing of every
  // script line.
  cbNewLineAttributes->setChecked(true);
  cbTrace = new QCheckBox(QStringLiteral("Trace"), panel);
  cbTrace->setObjectName(QStringLiteral("cbTrace"));
  cbTrace->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{edtUsername, edtPassword, btnAuthenticate, btnRunScript, txtExec,
                                                    btnBeautifyXML, cbNewLineAttributes, cbTrace})
    controls->addWidget(w);
  controls->addStretch();

  // Controls run across the top, the script and results memos share the middle row, and the trace
  // spans the bottom.
  grid->addLayout(controls, 0, 0, 1, 2);
  grid->addWidget(mmoScript, 1, 0);
  grid->addWidget(mmoResults, 1, 1);
  grid->addWidget(mmoTrace, 2, 0, 1, 2);
  grid->setRowStretch(1, 3);
  grid->setRowStretch(2, 2);
  // The panel is light; its texts are dark.
  panel->setStyleSheet(QStringLiteral("QLabel { color: black; }"));

  connect(btnAuthenticate, &QPushButton::clicked, this, [this] { Guarded([this] { btnAuthenticateClick(); }); });
  connect(btnRunScript, &QPushButton::clicked, this, [this] { Guarded([this] { btnRunScriptClick(); }); });
  connect(btnBeautifyXML, &QPushButton::clicked, this, [this] { Guarded([this] { btnBeautifyXMLClick(); }); });
  return panel;
}

// Every activation retakes the snapshot, so coming back to the window refreshes it.
bool TfrmTarvexStatusPanel::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
  return QDialog::event(AEvent);
}

void TfrmTarvexStatusPanel::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Keeps the hidden test panel over the listener row now that the layout has set its geometry.
  PlaceDebugPanel();
  // A window that is never activated (no window manager) still shows its snapshot.
  if (!AEvent->spontaneous()) Guarded([this] { FormActivate(); });
}

void TfrmTarvexStatusPanel::resizeEvent(QResizeEvent* AEvent) {
  QDialog::resizeEvent(AEvent);
  PlaceDebugPanel();
}

// The pixmap is stretched to the whole dialog and shows through the translucent panel frames set
// in the style sheet.
void TfrmTarvexStatusPanel::paintEvent(QPaintEvent* /*AEvent*/) {
  QPainter painter(this);
  painter.drawPixmap(rect(), FBackground);
}

// Both widgets are children of the dialog, so the row's geometry is already in the test panel's
// coordinates; the null checks let this run before both exist.
void TfrmTarvexStatusPanel::PlaceDebugPanel() {
  if (pnlDebug && FListenerRow) pnlDebug->setGeometry(FListenerRow->geometry());
}

bool TfrmTarvexStatusPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Only releases on the first listener's title are inspected, and every event is still passed on.
  if (AWatched == FListeners[0].Title && AEvent->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(AEvent);
    // Ctrl and Alt and no other shift key.
    if ((mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
        (Qt::ControlModifier | Qt::AltModifier)) {
      PlaceDebugPanel();
      // Raised so it stays above the listener panels it covers.
      pnlDebug->show();
      pnlDebug->raise();
    }
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

// Each activation also turns every listener back to its first tab before taking the snapshot.
void TfrmTarvexStatusPanel::FormActivate() {
  grdAuthentications->setHorizontalHeaderLabels(
      {QStringLiteral("Username"), QStringLiteral("Device"), QStringLiteral("Login date/time"),
       QStringLiteral("Last access")});
  for (TListenerPanel& panel : FListeners) {
    panel.Pages->setCurrentIndex(0);
    panel.Connections->setHorizontalHeaderLabels({QStringLiteral("Connection history")});
  }
  UpdateStatus();
}

void TfrmTarvexStatusPanel::UpdateStatus() {
  const TConfigSnapshot config = Config();
  // With no configuration snapshot the account count shows 0.
  lblUserAccounts->setText(QString::number(config ? config->UserList.Count() : 0));
  // Copied under the session lock; the grid is filled from the copy.
  const std::vector<TSessionRow> sessions = SessionList().SessionRows();
  lblAuthenticatedUsers->setText(QString::number(sessions.size()));
  lblFailedAuths->setText(QString::number(SecurityStatistics.FailedAuths.load()));
  lblBadPassword->setText(QString::number(SecurityStatistics.BadPassword.load()));
  const std::string promotions = PromotionsStatusText();
  lblPromotions->setText(ToWidget(promotions));
  lblPromotions->setVisible(!promotions.empty());

  for (TListenerPanel& panel : FListeners)
    for (size_t i = 0; i < std::size(kCounterRows); ++i)
      panel.Counters[i]->setText(QString::number((panel.Stats->*kCounterRows[i].Counter).load()));

  ResetGrid(grdAuthentications, sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    const int row = static_cast<int>(i);
    SetCell(grdAuthentications, row, 0, sessions[i].Username);
    SetCell(grdAuthentications, row, 1, sessions[i].Device);
    SetCell(grdAuthentications, row, 2, FormatMonitorTime(sessions[i].LoginDatetime));
    SetCell(grdAuthentications, row, 3, FormatMonitorTime(sessions[i].LastAccess));
  }
  // The fourth column is left to the last-section stretch that NamedGrid turns on.
  for (int column = 0; column < 3; ++column) grdAuthentications->resizeColumnToContents(column);

  for (TListenerPanel& panel : FListeners) {
    // Copied under the history lock; the listeners add lines while the grid fills.
    const std::vector<std::string> lines = panel.History->Lines();
    // Repainting is held off while items are replaced and resumes once the grid is full.
    panel.Connections->setUpdatesEnabled(false);
    ShowHistory(panel.Connections, lines);
    panel.Connections->setUpdatesEnabled(true);
  }
}

// Runs modally and returns when the about box closes.
void TfrmTarvexStatusPanel::btnAboutClick() {
  TfrmTarvexAbout about(this);
  about.exec();
}

// Any earlier panel session is logged out first, so a failed login leaves the panel with no
// session at all.
bool TfrmTarvexStatusPanel::Login() {
  LogoutPanelSession();
  std::string token;
  int status = 0;
  Authenticate(KeySettings().LoginKey, common::Trim(FromWidget(edtUsername->text())),
               common::Trim(FromWidget(edtPassword->text())), token, kPanelWorkstation, status, "");
  // Any status other than 200 fails; the token output then holds the failure text shown.
  if (status != 200) {
    mmoResults->setPlainText(ToMemo(token));
    return false;
  }
  FSessionToken = token;
  return true;
}

void TfrmTarvexStatusPanel::LogoutPanelSession() {
  if (FSessionToken.empty()) return;
  // Moved out and cleared before Logout, so even if Logout throws the panel keeps no token and a
  // second call does nothing.
  const std::string token = std::move(FSessionToken);
  FSessionToken.clear();
  Logout(token);
}

// The check-first callback runs whether or not the login succeeded.
void TfrmTarvexStatusPanel::btnAuthenticateClick() {
  Login();
  if (OnCheckFirst) OnCheckFirst(this);
}

void TfrmTarvexStatusPanel::btnRunScriptClick() {
  if (!FStartupFailure.empty()) {
    common::ShowMessage(FStartupFailure);
    return;
  }
  const std::string script = TestPanelScript(FromMemo(mmoScript->toPlainText()));

  // Only the panel's own session: it is looked up, never taken from another client.
  std::shared_ptr<TTarvexAuthentication> session;
  // Scans the session list for the panel's token; a token no longer listed gives null, which leads
  // to a fresh login below.
  auto ownSession = [this] {
    for (auto& [token, found] : SessionList().Sessions())
      if (token == FSessionToken) return found;
    return std::shared_ptr<TTarvexAuthentication>();
  };
  // With no token the lookup is skipped and Login runs at once.
  if (!FSessionToken.empty()) session = ownSession();
  if (!session) {
    if (!Login()) return;
    session = ownSession();
    // Login succeeded but its session is not listed: the run stops without a message.
    if (!session) return;
  }

  // Checked before allocation and again after it, so the guards below never see an empty
  // Processor.
  if (!OnAllocateProcessor) throw common::Exception("No script processor for the test run");
  Processor = OnAllocateProcessor(this);
  if (!Processor) throw common::Exception("No script processor for the test run");
  // Declared before finish, so it is destroyed after it: finish still uses Processor, and only
  // then is the processor handed back and reset.
  TAtExit release([this] {
    try {
      if (OnDeallocateProcessor) OnDeallocateProcessor(std::move(Processor));
    } catch (...) {
      // The run is over; a failure to give the processor back changes nothing for it.
    }
    Processor.reset();
  });

  // The view and the session outlive both guards, and finish clears the processor's authentication
  // before the view goes away.
  TScriptSessionView view(*session);
  Processor->SetAuthentication(&view);
  // Lines of an earlier run are dropped here, but finish appends to mmoTrace without clearing it,
  // so the memo keeps every run's trace.
  FTraceLines.clear();
  if (cbTrace->isChecked())
    Processor->SetBeforeProcessLine([this](script::TSimpleScriptLanguageEngine& ASender) {
      BeforeProcessLineHandler(ASender);
    });
  const auto started = std::chrono::steady_clock::now();
  // Runs on normal return and on an exception from the script, so the timing and trace always
  // appear and the handlers are always removed.
  TAtExit finish([this, started] {
    Processor->SetAuthentication(nullptr);
    Processor->SetBeforeProcessLine(nullptr);
    txtExec->setText(QString::fromLatin1(ElapsedText(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started))));
    // Put in once: line by line a long loop would crawl.
    if (!FTraceLines.empty()) mmoTrace->appendPlainText(ToWidget(common::JoinText(FTraceLines, "\n")));
    FTraceLines.clear();
  });

  // Starts at 200 so a script that never sets RESPONSECODE reports success.
  Processor->ScriptVars().SetValue("RESPONSECODE", "200");
  Processor->SetScript(script);
  Processor->OpenScript();
  Processor->Execute(true);

  std::string code = Processor->ScriptVars().Value("RESPONSECODE");
  std::string body = common::UnescapeQuotes(Processor->ScriptVars().Value("RESPONSEBODY"));
  // Any error code or message from the engine replaces the code and body the script set.
  if (Processor->ErrorCode() != 0 || !Processor->ErrorMessage().empty()) {
    // As the script server answers a run that the engine ended on an error.
    code = "500";
    body = Processor->ErrorMessage();
  }
  // Code and body are joined by CR; btnBeautifyXMLClick drops that first line before formatting.
  mmoResults->setPlainText(ToMemo(code + "\r" + body));
}

void TfrmTarvexStatusPanel::BeforeProcessLineHandler(script::TSimpleScriptLanguageEngine& ASender) {
  // Each line is time, block state and command separated by " | "; a state past the four names
  // gives RSet an empty name.
  const auto state = static_cast<size_t>(ASender.CurrentStatus());
  FTraceLines.push_back(common::FormatDateTime("hh:nn:ss.zzz", common::Now()) + " | " +
                        common::RSet(state < std::size(kBlockStates) ? kBlockStates[state] : "", 12) + " | " +
                        ASender.Command());
}

void TfrmTarvexStatusPanel::btnBeautifyXMLClick() {
  std::string text = FromMemo(mmoResults->toPlainText());
  const size_t end = text.find_first_of("\r\n");
  int32_t code = 0;
  // Drops the first line only when it parses as a non-zero number, e.g. "200\r<a/>" keeps
  // "\r<a/>", trimmed to "<a/>"; a code with no line break leaves nothing to format, and other
  // text is formatted whole.
  if (common::TryParseInt32(common::Trim(std::string_view(text).substr(0, end)), code) && code != 0)
    text = end == std::string::npos ? "" : text.substr(end);
  mmoResults->setPlainText(ToMemo(common::BeautifyXML(common::Trim(text), true, cbNewLineAttributes->isChecked())));
}

// Every way of closing the dialog passes here, so the panel's session ends when the dialog does.
void TfrmTarvexStatusPanel::done(int AResult) {
  Guarded([this] { LogoutPanelSession(); });
  QDialog::done(AResult);
}

}  // namespace tarvex::server::ui
