#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// What the configuration window and its editors are built from: controls that
// carry their object names, the number rules of typed fields, and the editors'
// common frame.
namespace tarvex::server::ui {

// A font whose characters all have one width, on every platform: a family the
// font database reports as fixed-pitch (ChooseFixedPitchFamily); with none,
// the system's fixed font when it is one, else the "monospace" family. A
// platform without a theme (offscreen, a bare X server) names its general
// font as the fixed one, and fontconfig's "monospace" may be a face Qt does not
// count as fixed-pitch.
QFont FixedPitchFont();
// Of the fixed-pitch families: DejaVu Sans Mono, else the system's fixed
// family, else the first by name; empty when there are none.
QString ChooseFixedPitchFamily(const QStringList& AFixedFamilies, const QString& ASystemFixedFamily);

// A password edit shows bullets, never the text.
enum class TEchoMode { Plain, Masked };

QGroupBox* NewGroup(QWidget* AParent, const char* AName, const char* ACaption);
QPushButton* NewButton(QWidget* AParent, const char* AName, const char* ACaption);
QCheckBox* NewCheckBox(QWidget* AParent, const char* AName, const char* ACaption);
QLineEdit* NewEdit(QWidget* AParent, const char* AName, TEchoMode AEcho = TEchoMode::Plain);
// An edit under its caption in a form layout; AHint becomes its tool tip.
QLineEdit* AddEdit(QFormLayout* ALayout, const char* AName, const char* ACaption,
                   TEchoMode AEcho = TEchoMode::Plain, const char* AHint = nullptr);

// The trimmed text as a whole number from AMin to AMax; nothing for any other
// text, which the field then takes as "no number".
std::optional<int32_t> NumberIn(const QString& AText, int32_t AMin, int32_t AMax);
// The trimmed text as any 32-bit whole number.
std::optional<int32_t> WholeNumber(const QString& AText);
// A TCP port: 1 to 65535. Zero or more could never be listened on or reached.
std::optional<int32_t> PortNumber(const QString& AText);

// A memo's lines, without line ends; the line break a memo keeps after its
// last line makes no line of its own.
std::vector<std::string> MemoLines(const QString& AText);

// Keeps a window on the screen, painted, while the caller works; it goes
// when the object goes, however the work ends.
class TWaitWindow {
 public:
  TWaitWindow(QWidget* AOwner, const QString& AText);
  ~TWaitWindow();
  TWaitWindow(const TWaitWindow&) = delete;
  TWaitWindow& operator=(const TWaitWindow&) = delete;

 private:
  std::unique_ptr<QDialog> FWindow;
};

// Places a window over the middle of its owner (of the screen when the owner
// is not shown).
void CentreOnOwner(QWidget* AWindow, QWidget* AOwner);

// The frame of the editors: their groups above "Save" (btnOk) and "Cancel"
// (AdvGlassButton1). Each time the editor is shown, FormShow fills the
// controls from the object edited; "Save" writes them back and closes with OK.
class TEditorForm : public QDialog {
  Q_OBJECT

 public:
  virtual void FormShow() = 0;
  virtual void btnOkClick() = 0;
  void AdvGlassButton1Click() { reject(); }

 protected:
  TEditorForm(QWidget* AParent, const char* AName, const QString& ACaption);
  // Adds the buttons below what the editor added to Column and fixes the size.
  void FinishLayout();
  void showEvent(QShowEvent* AEvent) override;

  QVBoxLayout* Column = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* AdvGlassButton1 = nullptr;
};

}  // namespace tarvex::server::ui
