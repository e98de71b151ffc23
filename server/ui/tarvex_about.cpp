/*
 * Builds the modal About dialog. It stacks a framed splash picture, a large bold product-name
 * label, the plugin, release and API version labels, a hidden interface label and an OK button
 * that accepts. The product-name label stays hidden until OverrideProductName gives it text. The
 * layout is fixed-size, so showing a label makes the dialog resize through adjustSize and the user
 * cannot resize it.
 */
#include "server/ui/tarvex_about.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/version_utils.h"
#include "server/ui/pictures.h"
#include "server/ui/widget_text.h"

namespace tarvex::server::ui {
namespace {

constexpr const char* kAboutAPIVersion = "001.000.000";
constexpr const char* kPluginVersion = "1.1";

QLabel* AddLabel(QWidget* AParent, QLayout* ALayout, const char* AName, const QString& AText) {
  auto* label = new QLabel(AText, AParent);
  label->setObjectName(QLatin1String(AName));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  ALayout->addWidget(label);
  return label;
}

}  // namespace

std::string ProgramVersionText() {
  // /proc/self/exe names the running executable on Linux, so the version is read from the
  // program's own file.
  return common::GetFileVersionStr("/proc/self/exe");
}

TfrmTarvexAbout::TfrmTarvexAbout(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("frmTarvexAbout"));
  setWindowTitle(QStringLiteral("About"));
  setModal(true);

  auto* column = new QVBoxLayout(this);
  pnlPicture = new QFrame(this);
  pnlPicture->setObjectName(QStringLiteral("pnlPicture"));
  pnlPicture->setFrameShape(QFrame::StyledPanel);
  auto* picture = new QLabel(pnlPicture);
  picture->setObjectName(QStringLiteral("imgPicture"));
  // Scaled to fit inside 376 by 226 with its aspect ratio kept: a 752 by 400 picture becomes 376
  // by 200.
  picture->setPixmap(SplashPicture().scaled(376, 226, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* pictureLayout = new QVBoxLayout(pnlPicture);
  pictureLayout->addWidget(picture, 0, Qt::AlignCenter);
  column->addWidget(pnlPicture);

  lblProductNameOverride = AddLabel(this, column, "lblProductNameOverride", QString());
  QFont large = lblProductNameOverride->font();
  // Doubles the label's default point size, so a 9-point default becomes 18.
  large.setPointSize(large.pointSize() * 2);
  large.setBold(true);
  lblProductNameOverride->setFont(large);
  // Hidden until OverrideProductName gives it text.
  lblProductNameOverride->hide();

  lblVersion = AddLabel(this, column, "lblVersion", QStringLiteral("Server Plugin version: %1").arg(kPluginVersion));
  lblBuild = AddLabel(this, column, "lblBuild", QStringLiteral("Release ") + ToWidget(ProgramVersionText()));
  lblAPIVersion = AddLabel(this, column, "lblAPIVersion", QStringLiteral("API: %1").arg(kAboutAPIVersion));
  lblInterface = AddLabel(this, column, "lblInterface", QString());
  // Stays hidden even if its text is set later.
  lblInterface->hide();

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  column->addWidget(ok, 0, Qt::AlignHCenter);

  // Fixed size, centred on the screen.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  // The window is centred by taking the screen's available centre minus the dialog's own centre as
  // its top-left corner. With no primary screen the dialog stays where the window system puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfrmTarvexAbout::OverrideProductName(const std::string& AName) {
  lblProductNameOverride->setText(ToWidget(AName));
  lblProductNameOverride->show();
  // Refits the fixed-size layout to the label that has just been shown.
  adjustSize();
}

}  // namespace tarvex::server::ui
