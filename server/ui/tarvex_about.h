#pragma once

#include <QDialog>

#include <string>

class QFrame;
class QLabel;

namespace tarvex::server::ui {

// The About box: the version texts over the picture panel, and a product name
// that only an opener who sets one shows.
class TfrmTarvexAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmTarvexAbout(QWidget* AParent = nullptr);

  void OverrideProductName(const std::string& AName);

  QLabel* lblVersion = nullptr;
  QLabel* lblBuild = nullptr;
  QLabel* lblAPIVersion = nullptr;
  // Hidden: an opener that sets its text does not show it.
  QLabel* lblInterface = nullptr;
  QLabel* lblProductNameOverride = nullptr;

 private:
  QFrame* pnlPicture = nullptr;
};

// The version compiled into the program ("%d.%d.%d.%d").
std::string ProgramVersionText();

}  // namespace tarvex::server::ui
