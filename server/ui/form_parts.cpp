/*
 * Supplies what the configuration windows are built from: factories that create controls with a
 * parent and an object name, parsing of numbers typed into edits, splitting of memo text into
 * lines, a fixed-pitch font choice, a wait window, centring, and the editors' dialog frame. An
 * editor derived from TEditorForm adds its groups to Column and then calls FinishLayout, which
 * appends Save and Cancel, connects them and fixes the size. Each show that is not spontaneous
 * then runs FormShow.
 */
#include "server/ui/form_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include <limits>

#include "common/text.h"
#include "server/ui/guarded.h"
#include "server/ui/widget_text.h"

namespace tarvex::server::ui {

QString ChooseFixedPitchFamily(const QStringList& AFixedFamilies, const QString& ASystemFixedFamily) {
  // Tries DejaVu Sans Mono and then the system's fixed family, matching without regard to case and
  // skipping an empty name. It returns the name as spelt here, so a list holding "dejavu sans
  // mono" gives "DejaVu Sans Mono".
  for (const QString& preferred : {QStringLiteral("DejaVu Sans Mono"), ASystemFixedFamily})
    if (!preferred.isEmpty() && AFixedFamilies.contains(preferred, Qt::CaseInsensitive)) return preferred;
  if (AFixedFamilies.isEmpty()) return {};
  // With neither found, the first name alphabetically, ignoring case: {"Courier", "Andale Mono"}
  // gives "Andale Mono".
  QStringList sorted = AFixedFamilies;
  sorted.sort(Qt::CaseInsensitive);
  return sorted.front();
}

QFont FixedPitchFont() {
  // fontconfig's "monospace" may be a face Qt does not count as fixed-pitch
  // (Noto Sans Mono): the choice is made among the families Qt does count.
  QStringList fixedFamilies;
  for (const QString& family : QFontDatabase::families())
    if (QFontDatabase::isFixedPitch(family)) fixedFamilies << family;
  const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // QFontInfo reports the family actually matched for the system font, not the one it asked for.
  const QString family = ChooseFixedPitchFamily(fixedFamilies, QFontInfo(system).family());
  if (!family.isEmpty()) {
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
  }
  // Reached only when no family counts as fixed-pitch; the system font is used if the face matched
  // for it is fixed-pitch.
  if (QFontInfo(system).fixedPitch()) return system;
  QFont monospace(QStringLiteral("monospace"));
  monospace.setStyleHint(QFont::TypeWriter);
  // Asks the font matcher for a fixed-pitch face where the family has none.
  monospace.setFixedPitch(true);
  return monospace;
}

QGroupBox* NewGroup(QWidget* AParent, const char* AName, const char* ACaption) {
  auto* group = new QGroupBox(QLatin1String(ACaption), AParent);
  group->setObjectName(QLatin1String(AName));
  return group;
}

QPushButton* NewButton(QWidget* AParent, const char* AName, const char* ACaption) {
  auto* button = new QPushButton(QLatin1String(ACaption), AParent);
  button->setObjectName(QLatin1String(AName));
  // With autoDefault off, a button does not become the default just by taking focus, so Enter
  // presses only a button set default explicitly, such as btnOk.
  button->setAutoDefault(false);
  return button;
}

QCheckBox* NewCheckBox(QWidget* AParent, const char* AName, const char* ACaption) {
  auto* box = new QCheckBox(QLatin1String(ACaption), AParent);
  box->setObjectName(QLatin1String(AName));
  return box;
}

QLineEdit* NewEdit(QWidget* AParent, const char* AName, TEchoMode AEcho) {
  auto* edit = new QLineEdit(AParent);
  edit->setObjectName(QLatin1String(AName));
  if (AEcho == TEchoMode::Masked) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QLineEdit* AddEdit(QFormLayout* ALayout, const char* AName, const char* ACaption, TEchoMode AEcho,
                   const char* AHint) {
  // The layout's parent widget becomes the edit's parent, and addRow places the edit beside its
  // caption.
  QLineEdit* edit = NewEdit(ALayout->parentWidget(), AName, AEcho);
  if (AHint) edit->setToolTip(QLatin1String(AHint));
  ALayout->addRow(QLatin1String(ACaption), edit);
  return edit;
}

std::optional<int32_t> NumberIn(const QString& AText, int32_t AMin, int32_t AMax) {
  int32_t value = 0;
  // For example, " 8080 " with PortNumber gives 8080, while "0", "70000" or text that does not
  // parse gives nothing.
  if (!common::TryParseInt32(common::Trim(FromWidget(AText)), value) || value < AMin || value > AMax)
    return std::nullopt;
  return value;
}

std::optional<int32_t> WholeNumber(const QString& AText) {
  return NumberIn(AText, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

std::optional<int32_t> PortNumber(const QString& AText) {
  return NumberIn(AText, 1, 65535);
}

std::vector<std::string> MemoLines(const QString& AText) {
  std::vector<std::string> lines;
  // An empty text gives no lines rather than one empty line.
  if (AText.isEmpty()) return lines;
  for (const QString& line : AText.split(QLatin1Char('\n'))) lines.push_back(FromWidget(line));
  // split leaves an empty last piece after a final line break, and dropping it makes "a\nb\n" and
  // "a\nb" both give {"a","b"}. An empty line in the middle is kept, and "\n" alone gives one
  // empty line.
  if (AText.endsWith(QLatin1Char('\n'))) lines.pop_back();
  return lines;
}

TWaitWindow::TWaitWindow(QWidget* AOwner, const QString& AText)
    : FWindow(std::make_unique<QDialog>(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)) {
  FWindow->setObjectName(QStringLiteral("frmPleaseWait"));
  FWindow->setWindowTitle(QApplication::applicationName());
  auto* column = new QVBoxLayout(FWindow.get());
  auto* label = new QLabel(AText, FWindow.get());
  label->setObjectName(QStringLiteral("lblPleaseWait"));
  column->addWidget(label);
  column->setContentsMargins(24, 18, 24, 18);
  FWindow->adjustSize();
  CentreOnOwner(FWindow.get(), AOwner);
  FWindow->show();
  // The work that follows holds the loop: the text is painted now or never.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  FWindow->repaint();
}

TWaitWindow::~TWaitWindow() {
  // The unique_ptr then deletes the dialog, which also takes it off its owner's list of children.
  FWindow->hide();
}

void CentreOnOwner(QWidget* AWindow, QWidget* AOwner) {
  QRect area;
  // A hidden owner's place is not where the user is looking, so the primary screen's free area is
  // used instead; with neither, area stays invalid and the window is not moved.
  if (AOwner && AOwner->isVisible())
    area = AOwner->frameGeometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  // Moves the window so that its centre lands on the area's centre: for an area centred at
  // (500,400) and a 200×100 window, whose rect centre is (99,49), the window goes to (401,351).
  if (area.isValid()) AWindow->move(area.center() - AWindow->rect().center());
}

TEditorForm::TEditorForm(QWidget* AParent, const char* AName, const QString& ACaption) : QDialog(AParent) {
  setObjectName(QLatin1String(AName));
  setWindowTitle(ACaption);
  setModal(true);
  // Derived editors add their groups to Column before calling FinishLayout, which puts the buttons
  // below them.
  Column = new QVBoxLayout(this);
}

void TEditorForm::FinishLayout() {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = NewButton(this, "btnOk", "Save");
  // Made the default so that Enter in any field saves.
  btnOk->setDefault(true);
  AdvGlassButton1 = NewButton(this, "AdvGlassButton1", "Cancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(AdvGlassButton1);
  Column->addLayout(buttons);
  // Save goes through Guarded, so an exception from btnOkClick is shown in a message box; Cancel
  // only calls reject.
  connect(btnOk, &QPushButton::clicked, this, [this] { Guarded([this] { btnOkClick(); }); });
  connect(AdvGlassButton1, &QPushButton::clicked, this, [this] { AdvGlassButton1Click(); });
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  CentreOnOwner(this, parentWidget());
}

void TEditorForm::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Only show events that are not spontaneous, such as those from show() or exec(), refill the
  // controls. A window-system show, such as restoring from minimised, leaves the user's edits as
  // they are.
  if (!AEvent->spontaneous()) Guarded([this] { FormShow(); });
}

}  // namespace tarvex::server::ui
