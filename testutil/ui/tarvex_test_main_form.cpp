/*
 * Builds a Qt window whose controls mirror a RequestModel and passes each user action back into
 * it. The constructor builds two splitter regions: connection, login and method pages on the left,
 * and the payload, URL and response memos on the right. It records every page and tab widget in
 * pages_, indexed by MethodPage and tab index, so ShowModel can match model entries to controls.
 * Typed text goes straight into model fields, while clicks and page changes go through Apply,
 * which runs a model step and then copies the whole model back with ShowModel. While ShowModel
 * runs, showing_ makes Apply and the textChanged handlers ignore signals raised by the window's
 * own writes, and all text crosses between model and controls through the Cp1252 conversions.
 */
#include "testutil/ui/tarvex_test_main_form.h"

#include "testutil/ui/cp1252.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>

namespace tarvex::testclient {
namespace {

// Starting width of the left splitter region; with the 1304-pixel window the data region gets 1304
// - 673 = 631.
constexpr int kLeftRegionWidth = 673;

// The prefix of a page's control names: pcGETAttributes, btnPOSTGo, ...
QString PagePrefix(MethodPage page) {
  // Each enumerator returns its own prefix; a value outside the enum falls through to the empty
  // string.
  switch (page) {
    case MethodPage::POST:
      return QStringLiteral("POST");
    case MethodPage::GET:
      return QStringLiteral("GET");
    case MethodPage::PUT:
      return QStringLiteral("PUT");
    case MethodPage::Delete:
      return QStringLiteral("Delete");
  }
  return {};
}

// The value holds red in the low byte and blue in the third byte: 0x00FF8000 gives red 0x00, green
// 0x80, blue 0xFF.
QColor ToQColor(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

// Comparing first means repeated ShowModel calls leave the palette alone when the colour has not
// changed.
void SetBaseColor(QWidget* widget, uint32_t bgr) {
  QPalette palette = widget->palette();
  if (palette.color(QPalette::Base) == ToQColor(bgr)) return;
  palette.setColor(QPalette::Base, ToQColor(bgr));
  widget->setPalette(palette);
}

// Writing only on a difference keeps the user's cursor where it is, since setText moves it to the
// end.
void ShowText(QLineEdit* edit, const std::string& text) {
  QString shown = FromCp1252(text);
  if (edit->text() != shown) edit->setText(shown);
}

void ShowText(QPlainTextEdit* memo, const std::string& text) {
  QString shown = FromCp1252(text);
  // The control hands back "\n" line ends, so model text with "\r\n" is converted before
  // comparing; otherwise identical content would be rewritten on every ShowModel.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (memo->toPlainText() != shown) memo->setPlainText(shown);
}

// The Create helpers below give each control its object name.
QLabel* NewLabel(QWidget* parent, const QString& name, const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  return label;
}

QLineEdit* NewEdit(QWidget* parent, const QString& name, const QString& text = {}) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  return edit;
}

QPlainTextEdit* NewMemo(QWidget* parent, const QString& name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(name);
  return memo;
}

// The picture behind the connection fields.
QPixmap BackgroundPicture() {
  // 330 by 180 pixels; the label scales it to fill the four rows it spans.
  QPixmap picture(330, 180);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 330, 180);
  gradient.setColorAt(0, QColor(0xEA, 0xF5, 0xF7));
  gradient.setColorAt(1, QColor(0xC6, 0xDD, 0xE6));
  painter.fillRect(picture.rect(), gradient);
  QFont font = painter.font();
  font.setPointSize(40);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(0xB4, 0xCC, 0xD8));
  // The word is inset 8 pixels from the right edge and 4 from the bottom.
  painter.drawText(picture.rect().adjusted(0, 0, -8, -4), Qt::AlignRight | Qt::AlignBottom,
                   QStringLiteral("Tarvex"));
  return picture;
}

}  // namespace

// model_ is built before any control because CreateMethodPage and CreateResourceTab read its pages
// and tabs to decide which widgets to make.
TfrmTarvexTestMain::TfrmTarvexTestMain(IHttpClient& http, common::IMessageBox& messages, QWidget* parent)
    : QWidget(parent), messages_(messages), model_(http, messages) {
  setObjectName(QStringLiteral("frmTarvexTestMain"));
  setWindowTitle(QStringLiteral("Tarvex Test"));
  setMinimumSize(866, 572);
  resize(1304, 896);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* regions = new QSplitter(Qt::Horizontal, this);
  regions->setObjectName(QStringLiteral("splRegions"));
  pnlRequestSettings = CreateRequestSettings();
  pnlData = CreateData();
  regions->addWidget(pnlRequestSettings);
  regions->addWidget(pnlData);
  // Only the data region takes extra width when the window grows.
  regions->setStretchFactor(1, 1);
  regions->setSizes({kLeftRegionWidth, 1304 - kLeftRegionWidth});
  layout->addWidget(regions);

  // FormCreate runs after every check box exists, and ShowModel then fills the controls from the
  // model's starting state; FormActivate waits for the first show.
  FormCreate();
  ShowModel();
}

TfrmTarvexTestMain::~TfrmTarvexTestMain() = default;

void TfrmTarvexTestMain::FormCreate() {
  model_.UpdateControls = true;
  // Each box's caption is repeated as its tooltip, so a caption cut short by the grid can still be
  // read on hover.
  for (PageWidgets& page : pages_)
    for (TabWidgets& tab : page.tabs)
      for (QCheckBox* box : tab.boxes) box->setToolTip(box->text());
}

// The window is activated once, when it first shows. Activating it again (after
// a message box, or on coming back from another program) would rebuild the
// payload over what the user typed into it.
void TfrmTarvexTestMain::showEvent(QShowEvent* e) {
  // The base class handles the event first, and only the first show goes on to FormActivate.
  QWidget::showEvent(e);
  if (activated_) return;
  activated_ = true;
  FormActivate();
}

void TfrmTarvexTestMain::FormActivate() {
  // Every model step goes through Apply, so the controls are refreshed right after.
  Apply([this] { model_.FormActivate(); });
}

template <typename F>
void TfrmTarvexTestMain::Apply(F&& step) {
  // A signal raised by ShowModel's own writes, such as currentChanged from setCurrentIndex, is
  // dropped here instead of re-entering the model. If step throws, the exception leaves Apply and
  // ShowModel is skipped, so steps that can fail catch inside the lambda, as btnLoginClick does.
  if (showing_) return;
  step();
  ShowModel();
}

// --- building the window ----------------------------------------------------------

QGroupBox* TfrmTarvexTestMain::CreateRadioGroup(const QString& name, const QString& caption,
                                                const QStringList& items, int columns,
                                                std::vector<QRadioButton*>& buttons) {
  // The group is made without a parent; callers reparent it into their panel.
  auto* group = new QGroupBox(caption);
  group->setObjectName(name);
  auto* grid = new QGridLayout(group);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], group);
    // Button names join the group name and item text, e.g. "rgProtocolHTTPS".
    button->setObjectName(name + items[i]);
    // Items fill rows left to right: with 3 columns, item 4 goes to row 1, column 1.
    grid->addWidget(button, i / columns, i % columns);
    // The vector keeps item order, and ShowModel and the click handlers index it by the Protocol
    // or AcceptItem value, so items must be listed in enum order.
    buttons.push_back(button);
  }
  return group;
}

QPushButton* TfrmTarvexTestMain::AddButton(QWidget* parent, const QString& name, const QString& caption,
                                           void (TfrmTarvexTestMain::*handler)()) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // Passing this as context ties the connection to the window's lifetime.
  connect(button, &QPushButton::clicked, this, handler);
  return button;
}

QWidget* TfrmTarvexTestMain::CreateRequestSettings() {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("pnlRequestSettings"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);

  auto* top = new QHBoxLayout;
  column->addLayout(top);

  // Connection fields over the picture.
  auto* fields = new QWidget(panel);
  fields->setObjectName(QStringLiteral("pnlConnection"));
  auto* grid = new QGridLayout(fields);
  Image1 = new QLabel(fields);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(BackgroundPicture());
  Image1->setScaledContents(true);
  // The picture spans all four rows and both columns, and the later fields sit in the same cells;
  // being created afterwards with the same parent, they stack above it.
  grid->addWidget(Image1, 0, 0, 4, 2);
  grid->addWidget(NewLabel(fields, QStringLiteral("lblHost"), QStringLiteral("Host:")), 0, 0);
  edtHost = NewEdit(fields, QStringLiteral("edtHost"));
  edtHost->setToolTip(QStringLiteral(
      "The server's name or address only: no http:// or https:// in front, no directory names after it"));
  grid->addWidget(edtHost, 0, 1);
  grid->addWidget(NewLabel(fields, QStringLiteral("lblPort"), QStringLiteral("Port:")), 1, 0);
  edtPort = NewEdit(fields, QStringLiteral("edtPort"));
  edtPort->setToolTip(QStringLiteral("80 for http, 443 for https"));
  grid->addWidget(edtPort, 1, 1);
  rgProtocol = CreateRadioGroup(QStringLiteral("rgProtocol"), QStringLiteral("Protocol"),
                                {QStringLiteral("HTTP"), QStringLiteral("HTTPS")}, 2, protocolItems);
  rgProtocol->setParent(fields);
  grid->addWidget(rgProtocol, 2, 0, 1, 2);
  rgAccept = CreateRadioGroup(QStringLiteral("rgAccept"), QStringLiteral("Accept"),
                              {QStringLiteral("JSON"), QStringLiteral("XML"), QStringLiteral("CSV")}, 3,
                              acceptItems);
  rgAccept->setParent(fields);
  grid->addWidget(rgAccept, 3, 0, 1, 2);
  top->addWidget(fields, 1);

  pnlLogin = new QGroupBox(panel);
  pnlLogin->setObjectName(QStringLiteral("pnlLogin"));
  auto* login = new QGridLayout(pnlLogin);
  login->addWidget(NewLabel(pnlLogin, QStringLiteral("lblUsername"), QStringLiteral("Username:")), 0, 0);
  edtUsername = NewEdit(pnlLogin, QStringLiteral("edtUsername"));
  login->addWidget(edtUsername, 0, 1);
  login->addWidget(NewLabel(pnlLogin, QStringLiteral("lblPassword"), QStringLiteral("Password:")), 1, 0);
  edtPassword = NewEdit(pnlLogin, QStringLiteral("edtPassword"));
  // The password is masked on screen, though the model still receives it as typed.
  edtPassword->setEchoMode(QLineEdit::Password);
  login->addWidget(edtPassword, 1, 1);
  login->addWidget(NewLabel(pnlLogin, QStringLiteral("lblWorkstation"), QStringLiteral("Workstation:")), 2,
                   0);
  edtWorkstation = NewEdit(pnlLogin, QStringLiteral("edtWorkstation"));
  login->addWidget(edtWorkstation, 2, 1);
  btnLogin = AddButton(pnlLogin, QStringLiteral("btnLogin"), QStringLiteral("Login"),
                       &TfrmTarvexTestMain::btnLoginClick);
  btnLogin->setToolTip(QStringLiteral("The workstation number applies to logging in to Retail Pro 8 only"));
  login->addWidget(btnLogin, 3, 1, Qt::AlignRight);
  login->addWidget(NewLabel(pnlLogin, QStringLiteral("lblAuthToken"), QStringLiteral("Auth token:")), 4, 0);
  edtAuthToken = NewEdit(pnlLogin, QStringLiteral("edtAuthToken"));
  login->addWidget(edtAuthToken, 4, 1);
  login->addWidget(NewLabel(pnlLogin, QStringLiteral("lblPoweredBy"), QStringLiteral("Powered by:")), 5, 0);
  edtPoweredBy = NewEdit(pnlLogin, QStringLiteral("edtPoweredBy"));
  // Powered by is only ever filled from the model, never typed.
  edtPoweredBy->setReadOnly(true);
  login->addWidget(edtPoweredBy, 5, 1);
  top->addWidget(pnlLogin, 1);

  column->addWidget(NewLabel(panel, QStringLiteral("lblURLCache"), QStringLiteral("Multiple URLs:")));
  mmoURLCache = NewMemo(panel, QStringLiteral("mmoURLCache"));
  mmoURLCache->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoURLCache->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoURLCache->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoURLCache->setFixedHeight(72);
  column->addWidget(mmoURLCache);

  auto* tools = new QHBoxLayout;
  btnHelp =
      AddButton(panel, QStringLiteral("btnHelp"), QStringLiteral("Help"), &TfrmTarvexTestMain::btnHelpClick);
  btnBeautify = AddButton(panel, QStringLiteral("btnBeautify"), QStringLiteral("Beautify"),
                          &TfrmTarvexTestMain::btnBeautifyClick);
  tools->addWidget(btnHelp);
  tools->addWidget(btnBeautify);
  tools->addStretch(1);
  column->addLayout(tools);

  pcMethod = new QTabWidget(panel);
  pcMethod->setObjectName(QStringLiteral("pcMethod"));
  // pcMethodChange and ShowModel cast a tab index straight to MethodPage, so the tabs must be
  // added in the enum's order.
  for (MethodPage page : {MethodPage::POST, MethodPage::GET, MethodPage::PUT, MethodPage::Delete})
    pcMethod->addTab(CreateMethodPage(page), FromCp1252(MethodPageTitle(page)));
  column->addWidget(pcMethod, 1);

  // User edits go to the model; signals from the window's own writes are ignored there.
  auto connectionEdit = [this](QLineEdit* edit, std::string RequestModel::*field) {
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
      model_.*field = ToCp1252(text);
      edtGETURLKeyUp();
    });
  };
  connectionEdit(edtHost, &RequestModel::host);
  connectionEdit(edtPort, &RequestModel::port);
  connectionEdit(edtUsername, &RequestModel::username);
  connectionEdit(edtPassword, &RequestModel::password);
  connectionEdit(edtWorkstation, &RequestModel::workstation);
  connectionEdit(edtAuthToken, &RequestModel::authToken);
  // clicked fires only for a user click, not for ShowModel's setChecked.
  for (QRadioButton* item : protocolItems)
    connect(item, &QRadioButton::clicked, this, &TfrmTarvexTestMain::rgProtocolClick);
  for (QRadioButton* item : acceptItems)
    connect(item, &QRadioButton::clicked, this, &TfrmTarvexTestMain::rgAcceptClick);
  // textChanged also fires for setPlainText, hence the showing_ test; the cache is stored without
  // a redisplay.
  connect(mmoURLCache, &QPlainTextEdit::textChanged, this, [this] {
    if (!showing_) model_.urlCache = ToCp1252(mmoURLCache->toPlainText());
  });
  // Connected after all tabs are added, so the currentChanged from the first addTab never reaches
  // the model.
  connect(pcMethod, &QTabWidget::currentChanged, this, &TfrmTarvexTestMain::pcMethodChange);
  return panel;
}

QWidget* TfrmTarvexTestMain::CreateMethodPage(MethodPage page) {
  const QString prefix = PagePrefix(page);
  // Each page's widgets live in the pages_ slot at its enum value.
  PageWidgets& widgets = pages_[static_cast<size_t>(page)];
  auto* sheet = new QWidget;
  sheet->setObjectName(QStringLiteral("pg") + prefix);
  widgets.sheet = sheet;
  auto* column = new QVBoxLayout(sheet);
  widgets.resources = new QTabWidget(sheet);
  widgets.resources->setObjectName(QStringLiteral("pc") + prefix + QStringLiteral("Attributes"));
  widgets.resources->setUsesScrollButtons(true);
  const auto& tabs = model_.Page(page).tabs;
  // Sized first so each CreateResourceTab call can fill its slot by index.
  widgets.tabs.resize(tabs.size());
  for (size_t i = 0; i < tabs.size(); ++i)
    widgets.resources->addTab(CreateResourceTab(page, static_cast<int>(i)), FromCp1252(tabs[i].caption));
  column->addWidget(widgets.resources, 1);
  // Also connected after the tabs exist, so the first addTab's currentChanged is not sent as a tab
  // selection.
  connect(widgets.resources, &QTabWidget::currentChanged, this,
          [this, page](int index) { Apply([&] { model_.SetActiveTab(page, index); }); });

  auto* buttons = new QHBoxLayout;
  auto add = [&](const QString& name, const QString& caption, void (TfrmTarvexTestMain::*handler)()) {
    buttons->addWidget(AddButton(sheet, name, caption, handler));
  };
  switch (page) {
    case MethodPage::POST:
      add(QStringLiteral("btnPOSTNone"), QStringLiteral("None"), &TfrmTarvexTestMain::btnPOSTNoneClick);
      add(QStringLiteral("btnPOSTSome"), QStringLiteral("Some"), &TfrmTarvexTestMain::btnPOSTSomeClick);
      add(QStringLiteral("btnPOSTAll"), QStringLiteral("All"), &TfrmTarvexTestMain::btnPOSTAllClick);
      add(QStringLiteral("btnPOSTGo"), QStringLiteral("Go"), &TfrmTarvexTestMain::btnPOSTGoClick);
      // Each Run Multiple URLs button shares one handler, which takes no page argument.
      add(QStringLiteral("btnPOSTMultipleURLs"), QStringLiteral("Run Multiple URLs"),
          &TfrmTarvexTestMain::btnMultipleURLsClick);
      break;
    case MethodPage::GET:
      add(QStringLiteral("btnNone"), QStringLiteral("None"), &TfrmTarvexTestMain::btnNoneClick);
      add(QStringLiteral("btnSome"), QStringLiteral("Some"), &TfrmTarvexTestMain::btnSomeClick);
      add(QStringLiteral("btnAll"), QStringLiteral("All"), &TfrmTarvexTestMain::btnAllClick);
      add(QStringLiteral("btnGo"), QStringLiteral("Go"), &TfrmTarvexTestMain::btnGoClick);
      add(QStringLiteral("btnMultipleURLs"), QStringLiteral("Run Multiple URLs"),
          &TfrmTarvexTestMain::btnMultipleURLsClick);
      add(QStringLiteral("btnAdd"), QStringLiteral("Add"), &TfrmTarvexTestMain::btnAddClick);
      add(QStringLiteral("btnClear"), QStringLiteral("Clear"), &TfrmTarvexTestMain::btnClearClick);
      break;
    case MethodPage::PUT:
      add(QStringLiteral("btnPUTNone"), QStringLiteral("None"), &TfrmTarvexTestMain::btnPUTNoneClick);
      add(QStringLiteral("btnPUTSome"), QStringLiteral("Some"), &TfrmTarvexTestMain::btnPUTSomeClick);
      add(QStringLiteral("btnPUTAll"), QStringLiteral("All"), &TfrmTarvexTestMain::btnPUTAllClick);
      add(QStringLiteral("btnPUTGo"), QStringLiteral("Go"), &TfrmTarvexTestMain::btnPUTGoClick);
      add(QStringLiteral("btnPUTMultipleURLs"), QStringLiteral("Run Multiple URLs"),
          &TfrmTarvexTestMain::btnMultipleURLsClick);
      break;
    case MethodPage::Delete:
      // The Delete page has no None/Some/All buttons, because its tabs have no check boxes.
      add(QStringLiteral("btnDELETEGo"), QStringLiteral("Go"), &TfrmTarvexTestMain::btnDELETEGoClick);
      break;
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  return sheet;
}

QWidget* TfrmTarvexTestMain::CreateResourceTab(MethodPage page, int tabIndex) {
  const ResourceTab& tab = model_.Page(page).tabs[static_cast<size_t>(tabIndex)];
  TabWidgets& widgets = pages_[static_cast<size_t>(page)].tabs[static_cast<size_t>(tabIndex)];
  // For example, the GET tab captioned "SO" gets the name "GETSO", giving "tsGETSO", "sbGETSO" and
  // "sbcGETSO" below.
  const QString name = PagePrefix(page) + FromCp1252(tab.caption);

  auto* sheet = new QWidget;
  sheet->setObjectName(QStringLiteral("ts") + name);
  widgets.sheet = sheet;
  auto* column = new QVBoxLayout(sheet);
  widgets.scrollBox = new QScrollArea(sheet);
  widgets.scrollBox->setObjectName(QStringLiteral("sb") + name);
  widgets.scrollBox->setWidgetResizable(true);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("sbc") + name);
  auto* grid = new QGridLayout(content);
  grid->setVerticalSpacing(2);
  column->addWidget(widgets.scrollBox, 1);

  // Delete tabs show one label and edit per key instead of boxes and return early without a filter
  // memo, so their filters stays null, which ShowModel checks.
  if (page == MethodPage::Delete) {
    for (size_t i = 0; i < tab.keys.size(); ++i) {
      const QString index = QString::number(i);
      auto* label = NewLabel(content, QStringLiteral("lbl") + name + QStringLiteral("Key") + index,
                             FromCp1252(tab.keys[i].label));
      auto* edit = NewEdit(content, QStringLiteral("edt") + name + QStringLiteral("Key") + index);
      grid->addWidget(label, static_cast<int>(i), 0);
      grid->addWidget(edit, static_cast<int>(i), 1);
      widgets.keyLabels.push_back(label);
      widgets.keyEdits.push_back(edit);
      // tabIndex and i are captured by value, so each edit writes only its own key before
      // PageEdited runs.
      connect(edit, &QLineEdit::textEdited, this, [this, tabIndex, i](const QString& text) {
        model_.Page(MethodPage::Delete).tabs[static_cast<size_t>(tabIndex)].keys[i].value = ToCp1252(text);
        Apply([this] { model_.PageEdited(MethodPage::Delete); });
      });
    }
    grid->setColumnStretch(1, 1);
    // The stretch row under the last key keeps the keys packed at the top.
    grid->setRowStretch(static_cast<int>(tab.keys.size()), 1);
    widgets.scrollBox->setWidget(content);
    return sheet;
  }

  // Read tabs show three boxes a row; Create and Update tabs two boxes, each with its value edit.
  const bool edits = page != MethodPage::GET;
  // On Create and Update pages each box takes two grid columns, one for the box and one for its
  // value edit.
  const int perRow = edits ? 2 : 3;
  for (size_t i = 0; i < tab.boxes.size(); ++i) {
    const AttributeBox& attribute = tab.boxes[i];
    const QString index = QString::number(i);
    auto* box = new QCheckBox(FromCp1252(attribute.caption), content);
    box->setObjectName(QStringLiteral("cb") + name + QStringLiteral("_") + index);
    const int row = static_cast<int>(i) / perRow;
    // With edits, box 3 lands at row 3 / 2 = 1, column (3 % 2) * 2 = 2, with its edit at column 3;
    // on GET, box 4 lands at row 1, column 1.
    const int col = (static_cast<int>(i) % perRow) * (edits ? 2 : 1);
    grid->addWidget(box, row, col);
    widgets.boxes.push_back(box);
    connect(box, &QCheckBox::clicked, this, [this, page, i](bool checked) {
      Apply([&] { model_.SetAttributeChecked(page, static_cast<int>(i), checked); });
    });
    QLineEdit* edit = nullptr;
    if (attribute.hasValueEdit) {
      edit = NewEdit(content, QStringLiteral("edt") + name + QStringLiteral("_") + index);
      grid->addWidget(edit, row, col + 1);
      connect(edit, &QLineEdit::textEdited, this, [this, page, tabIndex, i](const QString& text) {
        model_.Page(page).tabs[static_cast<size_t>(tabIndex)].boxes[i].value = ToCp1252(text);
        Apply([&] { model_.PageEdited(page); });
      });
    }
    // A null is pushed when there is no edit, so valueEdits stays index-aligned with boxes.
    widgets.valueEdits.push_back(edit);
  }
  // The stretch goes on the first empty row, ceil(count / perRow): 5 boxes at 2 a row give (5 + 1)
  // / 2 = 3.
  grid->setRowStretch(static_cast<int>((tab.boxes.size() + perRow - 1) / perRow), 1);
  widgets.scrollBox->setWidget(content);

  // The warning label appears only on the GET page's tab captioned "SO".
  if (page == MethodPage::GET && tab.caption == "SO") {
    auto* note = NewLabel(
        sheet, QStringLiteral("lblGETSONote"),
        QStringLiteral("Due to a bug in the Retail Pro 9 Sales Order BO, you should not include any UDF "
                       "fields the first time you access the SO resource.  Doing so breaks something "
                       "inside Retail Pro, and the only fix is restarting the application."));
    note->setWordWrap(true);
    column->addWidget(note);
  }
  column->addWidget(
      NewLabel(sheet, QStringLiteral("lbl") + name + QStringLiteral("Filters"), QStringLiteral("Filters")));
  widgets.filters = NewMemo(sheet, QStringLiteral("mmo") + name + QStringLiteral("Filters"));
  widgets.filters->setFixedHeight(84);
  column->addWidget(widgets.filters);
  QPlainTextEdit* memo = widgets.filters;
  // The memo pointer is captured by value, and the showing_ test drops the textChanged that
  // setPlainText raises.
  connect(memo, &QPlainTextEdit::textChanged, this, [this, page, tabIndex, memo] {
    if (showing_) return;
    model_.Page(page).tabs[static_cast<size_t>(tabIndex)].filters = ToCp1252(memo->toPlainText());
    Apply([&] { model_.PageEdited(page); });
  });
  return sheet;
}

QWidget* TfrmTarvexTestMain::CreateData() {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("pnlData"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  auto* memos = new QSplitter(Qt::Vertical, panel);
  memos->setObjectName(QStringLiteral("splMemos"));

  // Each section adds a labelled memo pane to the vertical splitter and returns its layout so a
  // caller can add more beneath.
  auto section = [&](const QString& labelName, const QString& caption, QPlainTextEdit*& memo,
                     const QString& memoName) {
    auto* box = new QWidget(memos);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(NewLabel(box, labelName, caption));
    memo = NewMemo(box, memoName);
    layout->addWidget(memo, 1);
    memos->addWidget(box);
    return layout;
  };
  section(QStringLiteral("lblPostBody"), QStringLiteral("Request payload"), mmoPostBody,
          QStringLiteral("mmoPostBody"));
  section(QStringLiteral("lblURL"), QStringLiteral("Current URL"), mmoURL, QStringLiteral("mmoURL"));
  // The current URL is only shown from the model and cannot be typed into.
  mmoURL->setReadOnly(true);
  QVBoxLayout* answer = section(QStringLiteral("lblResponse"), QStringLiteral("Response payload"),
                                mmoResponse, QStringLiteral("mmoResponse"));
  auto* status = new QHBoxLayout;
  status->addWidget(NewLabel(panel, QStringLiteral("lblHTTPStatus"), QStringLiteral("HTTP Status:")));
  lblHTTPResponseNo = NewLabel(panel, QStringLiteral("lblHTTPResponseNo"), QString());
  status->addWidget(lblHTTPResponseNo, 1);
  answer->addLayout(status);
  // Starting pane heights in section order: payload, URL, response.
  memos->setSizes({220, 120, 560});
  column->addWidget(memos);

  // Payload and response edits are stored without going through Apply, so typing does not trigger
  // a redisplay.
  connect(mmoPostBody, &QPlainTextEdit::textChanged, this, [this] {
    if (!showing_) model_.postBody = ToCp1252(mmoPostBody->toPlainText());
  });
  connect(mmoResponse, &QPlainTextEdit::textChanged, this, [this] {
    if (!showing_) model_.response = ToCp1252(mmoResponse->toPlainText());
  });
  return panel;
}

// --- showing the model ------------------------------------------------------------

void TfrmTarvexTestMain::ShowModel() {
  // Every control written below may emit change signals; showing_ stays set until the end so the
  // guards ignore them.
  showing_ = true;
  ShowText(edtHost, model_.host);
  ShowText(edtPort, model_.port);
  // Radio buttons in a group are exclusive by default, so checking the model's item unchecks the
  // others; the enum value must be a valid index.
  protocolItems[static_cast<size_t>(model_.protocol)]->setChecked(true);
  acceptItems[static_cast<size_t>(model_.accept)]->setChecked(true);
  ShowText(edtUsername, model_.username);
  ShowText(edtPassword, model_.password);
  ShowText(edtWorkstation, model_.workstation);
  ShowText(edtAuthToken, model_.authToken);
  ShowText(edtPoweredBy, model_.poweredBy);
  SetBaseColor(edtAuthToken, model_.authTokenColor);
  SetBaseColor(edtPoweredBy, model_.poweredByColor);
  ShowText(mmoURLCache, model_.urlCache);

  // Pages are matched by index, so the model's tab and box counts must stay as they were when the
  // widgets were built.
  for (size_t p = 0; p < pages_.size(); ++p) {
    PageWidgets& widgets = pages_[p];
    MethodPageControls& page = model_.Page(static_cast<MethodPage>(p));
    for (size_t t = 0; t < page.tabs.size(); ++t) {
      const ResourceTab& tab = page.tabs[t];
      TabWidgets& tabWidgets = widgets.tabs[t];
      if (widgets.resources->isTabVisible(static_cast<int>(t)) != tab.visible)
        widgets.resources->setTabVisible(static_cast<int>(t), tab.visible);
      for (size_t b = 0; b < tab.boxes.size(); ++b) {
        if (tabWidgets.boxes[b]->isChecked() != tab.boxes[b].checked)
          tabWidgets.boxes[b]->setChecked(tab.boxes[b].checked);
        // Boxes without a value edit have a null entry and are skipped.
        if (tabWidgets.valueEdits[b]) ShowText(tabWidgets.valueEdits[b], tab.boxes[b].value);
      }
      // Delete tabs have no filter memo; only their key edits are written.
      if (tabWidgets.filters) ShowText(tabWidgets.filters, tab.filters);
      for (size_t k = 0; k < tab.keys.size(); ++k) ShowText(tabWidgets.keyEdits[k], tab.keys[k].value);
    }
    if (widgets.resources->currentIndex() != page.activeTab)
      widgets.resources->setCurrentIndex(page.activeTab);
  }
  if (pcMethod->currentIndex() != static_cast<int>(model_.CurrentPage()))
    pcMethod->setCurrentIndex(static_cast<int>(model_.CurrentPage()));

  ShowText(mmoPostBody, model_.postBody);
  ShowText(mmoURL, model_.url);
  ShowText(mmoResponse, model_.response);
  // The status label is set every time, without comparing.
  lblHTTPResponseNo->setText(FromCp1252(model_.httpResponseNo));
  showing_ = false;
}

// --- handlers -----------------------------------------------------------------------

void TfrmTarvexTestMain::pcMethodChange() {
  // The tab index is cast to MethodPage, which depends on the tabs being in enum order.
  Apply([this] { model_.SetCurrentPage(static_cast<MethodPage>(pcMethod->currentIndex())); });
}

// Called after any connection-field edit, not only from the GET page.
void TfrmTarvexTestMain::edtGETURLKeyUp() {
  Apply([this] { model_.ConnectionEdited(); });
}

void TfrmTarvexTestMain::rgAcceptClick() {
  // The loop finds the checked item, whose index is the AcceptItem value; exclusivity means only
  // one Apply runs.
  for (size_t i = 0; i < acceptItems.size(); ++i)
    if (acceptItems[i]->isChecked()) Apply([&] { model_.SetAccept(static_cast<AcceptItem>(i)); });
}

void TfrmTarvexTestMain::rgProtocolClick() {
  for (size_t i = 0; i < protocolItems.size(); ++i)
    if (protocolItems[i]->isChecked()) Apply([&] { model_.SetProtocol(static_cast<Protocol>(i)); });
}

void TfrmTarvexTestMain::btnLoginClick() {
  // A login failure ends in an error box; the window stays as the model left it.
  Apply([this] {
    try {
      model_.Login();
    } catch (const EHTTPProtocolException& e) {
      // A server body is appended after a carriage return: message "Unauthorized" with body "bad
      // user" is shown as "Unauthorized\rbad user".
      messages_.ShowMessage(e.Body().empty() ? e.Message() : e.Message() + "\r" + e.Body());
    } catch (const std::exception& e) {
      messages_.ShowMessage(e.what());
    }
  });
}

// The four Go handlers run the same model step and pass no page.
void TfrmTarvexTestMain::btnPOSTGoClick() {
  Apply([this] { model_.Go(); });
}
void TfrmTarvexTestMain::btnGoClick() {
  Apply([this] { model_.Go(); });
}
void TfrmTarvexTestMain::btnPUTGoClick() {
  Apply([this] { model_.Go(); });
}
void TfrmTarvexTestMain::btnDELETEGoClick() {
  Apply([this] { model_.Go(); });
}
// None, Some and All each act only on the page named in the call.
void TfrmTarvexTestMain::btnAllClick() {
  Apply([this] { model_.CheckAllAttributes(MethodPage::GET); });
}
void TfrmTarvexTestMain::btnNoneClick() {
  Apply([this] { model_.ClearAllAttributes(MethodPage::GET); });
}
void TfrmTarvexTestMain::btnSomeClick() {
  Apply([this] { model_.CheckCommonAttributes(MethodPage::GET); });
}
void TfrmTarvexTestMain::btnPOSTAllClick() {
  Apply([this] { model_.CheckAllAttributes(MethodPage::POST); });
}
void TfrmTarvexTestMain::btnPOSTNoneClick() {
  Apply([this] { model_.ClearAllAttributes(MethodPage::POST); });
}
void TfrmTarvexTestMain::btnPOSTSomeClick() {
  Apply([this] { model_.CheckCommonAttributes(MethodPage::POST); });
}
void TfrmTarvexTestMain::btnPUTAllClick() {
  Apply([this] { model_.CheckAllAttributes(MethodPage::PUT); });
}
void TfrmTarvexTestMain::btnPUTNoneClick() {
  Apply([this] { model_.ClearAllAttributes(MethodPage::PUT); });
}
void TfrmTarvexTestMain::btnPUTSomeClick() {
  Apply([this] { model_.CheckCommonAttributes(MethodPage::PUT); });
}
// Add and Clear buttons exist only on the GET page.
void TfrmTarvexTestMain::btnAddClick() {
  Apply([this] { model_.AddURL(); });
}
void TfrmTarvexTestMain::btnClearClick() {
  Apply([this] { model_.ClearURLs(); });
}
// Shared by the Multiple URLs buttons on the POST, GET and PUT pages.
void TfrmTarvexTestMain::btnMultipleURLsClick() {
  Apply([this] { model_.RunMultipleURLs(); });
}
// Beautify and Help also go through Apply, so any change they make to the model is shown at once.
void TfrmTarvexTestMain::btnBeautifyClick() {
  Apply([this] { model_.Beautify(); });
}
void TfrmTarvexTestMain::btnHelpClick() {
  Apply([this] { model_.Help(); });
}

}  // namespace tarvex::testclient
