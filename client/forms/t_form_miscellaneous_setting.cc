/*
 * Shows a menu of four pages with a message area above them and a button bar below, and serves as
 * both view and dialog provider for a separate pages object. BuildPages makes every control and
 * files it in controls_ under its enumerator; only then are the pages created, and the signals are
 * connected last. The pages read and write controls through the small view methods, which look the
 * widget up and act according to its Qt type. After texts or fonts change, FitPages widens the
 * window to what the longest content needs. Operator input that reaches the pages runs through
 * Slot.
 */
#include "client/forms/t_form_miscellaneous_setting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "adapters/ui/message_box.h"
#include "client/core/widgets/form_services.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/core/window_helpers.h"
#include "client/forms/dialogs/click_feedback.h"
#include "client/forms/form_texts.h"
#include "client/liveview/controls/tnt_m_panel.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

using Control = GeneralSettingsPages::Control;
using Page = GeneralSettingsPages::Page;

constexpr int kMiscClientWidth = 432;
constexpr int kMiscClientHeight = 423;
// The menu's share of the width; the pages get the remaining 432 - 169 = 263 pixels.
constexpr int kMenuWidth = 169;
// The leftmost place of that label; FitPageControls moves it right when the label before it grows.
constexpr int kStorageLeft = 104;  // "Video Storage"
constexpr int kMessagesHeight = 95;
constexpr int kUserBarHeight = 40;
constexpr int kActionBarHeight = 20;
constexpr int kInputColour = 5329233;  // RGB (81, 81, 81)
// The low byte is red, so this is red 128 with no green or blue; the next one is green and blue at
// 128 each.
constexpr int kMaroon = 0x000080;      // TColor: blue, green, red
constexpr int kTeal = 0x808000;

QWidget* MakePanel(QWidget* parent, const char* name) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  return panel;
}

}  // namespace

// Points to the first window made by the public form of the constructor that takes no name, and is
// null while there is none.
TFormMiscellaneousSetting* FormMiscellaneousSetting = nullptr;

// Delegates to the constructor below with a fixed object name and a maker for the plain pages
// class. Another caller of that constructor can pass its own name and maker and get the same
// window around a different pages object.
TFormMiscellaneousSetting::TFormMiscellaneousSetting(QWidget* owner, ServerTable& servers, KDUsers* users,
                                                     KdLanguage* language, KDSetup* settings, Places places)
    : TFormMiscellaneousSetting(
          owner, servers, users, language, settings, std::move(places), "FormMiscellaneousSetting",
          [](ServerTable& s, KDUsers& u, KdLanguage& l, KDSetup& k, GeneralSettingsPages::Parts parts) {
            return std::make_unique<GeneralSettingsPages>(s, u, l, k, std::move(parts));
          }) {
  // Runs once the delegated constructor has finished, so the pointer leads to a complete window. A
  // second instance leaves the first one in place.
  if (FormMiscellaneousSetting == nullptr) FormMiscellaneousSetting = this;
}

// users, language and settings are dereferenced when the pages are made, so they must not be null.
TFormMiscellaneousSetting::TFormMiscellaneousSetting(QWidget* /*owner: the start-up owns every window*/,
                                                     ServerTable& servers, KDUsers* users, KdLanguage* language,
                                                     KDSetup* settings, Places places, std::string name,
                                                     const PagesMaker& make_pages)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      name_(std::move(name)),
      direct_draw_(std::move(places.directDraw)) {
  setObjectName(QString::fromStdString(name_));
  setWindowTitle("Miscellaneous");
  setFixedSize(kMiscClientWidth, kMiscClientHeight);
  setFont(QFont("MS Sans Serif"));
  // The pages get this window as their view, and the view methods look controls up with at(),
  // which throws for one that isn't registered. All controls therefore have to exist before the
  // pages do.
  BuildPages();
  // The window keeps ownership of the DirectDraw object and hands the pages a plain pointer,
  // whereas the language items and the administrator check are moved over to them.
  pages_ = make_pages(servers, *users, *language, *settings,
                      GeneralSettingsPages::Parts{static_cast<GeneralSettingsPages::View*>(this),
                                                  static_cast<GeneralSettingsPages::Dialogs*>(this), places.drives,
                                                  places.registry, direct_draw_.get(), std::move(places.languageItems),
                                                  std::move(places.isAdministrator)});
  // Connected after the controls are filled: Qt reports only the operator's changes, so filling them
  // stores and posts nothing.
  Connect();
}

TFormMiscellaneousSetting::~TFormMiscellaneousSetting() {
  // Only the window that holds the global pointer clears it, so destroying another instance
  // doesn't hide the first.
  if (FormMiscellaneousSetting == this) FormMiscellaneousSetting = nullptr;
}

template <class Child>
Child* TFormMiscellaneousSetting::Add(Control control, Child* widget, const char* name, const QRect& bounds) {
  widget->setObjectName(name);
  // A default QRect is invalid, so passing {} keeps the position the widget already has, or leaves
  // it to a layout.
  if (bounds.isValid()) widget->setGeometry(bounds);
  // This entry is what the view methods work on; a widget left out of it can't be reached by the
  // pages.
  controls_[control] = widget;
  return widget;
}

// The panel looks flat until the mouse enters it; the raised frame then appears and goes again on
// leaving.
TTntMPanel* TFormMiscellaneousSetting::MakeButton(QWidget* parent, const char* name, const char* caption,
                                                  const std::function<void()>& action) {
  auto* button = new TTntMPanel(parent);
  button->setObjectName(name);
  button->setText(caption);
  button->setAlignment(Qt::AlignCenter);
  button->setFrameShape(QFrame::Panel);
  button->setFrameShadow(QFrame::Plain);
  button->setLineWidth(0);
  button->SetOnMouseEnter([](TTntMPanel& panel) {
    panel.setFrameShadow(QFrame::Raised);
    panel.setLineWidth(1);
  });
  button->SetOnMouseLeave([](TTntMPanel& panel) {
    panel.setFrameShadow(QFrame::Plain);
    panel.setLineWidth(0);
  });
  // The handler keeps its own copy of the action, since the click comes long after this call. The
  // flash runs before the action, so feedback shows even if the action takes time or opens a
  // dialog.
  button->SetOnClick([this, action](TTntMPanel& panel) {
    Slot([&panel, &action] {
      FlashPanel(panel);
      action();
    });
  });
  return button;
}

// Creates all pages at once and hides them; switching pages later only changes visibility. From
// the top down, the right-hand column holds the messages, the four page panels, a stretch and the
// two bars.
void TFormMiscellaneousSetting::BuildPages() {
  menu_ = new QTreeWidget(this);
  menu_->setObjectName("menu");
  menu_->setGeometry(0, 0, kMenuWidth, kMiscClientHeight);
  menu_->setHeaderHidden(true);
  menu_->setIndentation(19);
  menu_->setRootIsDecorated(false);
  menu_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A node's position here is the number SelectedNode returns and SetItemText takes, so a change
  // of order changes what those numbers mean.
  for (const char* node : {"Access control", "Remote Viewing", "Save to", "Advanced"}) {
    menu_->addTopLevelItem(new QTreeWidgetItem(QStringList{node}));
  }
  controls_[Control::kMenu] = menu_;

  panel1_ = MakePanel(this, "Panel1");
  panel1_->setGeometry(kMenuWidth, 0, kMiscClientWidth - kMenuWidth, kMiscClientHeight);
  auto* column = new QVBoxLayout(panel1_);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(0);

  box_messages_ = Add(Control::kBoxMessages, new QGroupBox("Messages", panel1_), "BoxMessages", {});
  // The height is fixed so that the column gives all spare room to the page shown and the page's
  // controls keep their place.
  box_messages_->setFixedHeight(kMessagesHeight);
  auto* messages = new QVBoxLayout(box_messages_);
  messages->setContentsMargins(4, 4, 4, 4);
  memo_ = new QTextEdit(box_messages_);
  memo_->setObjectName("Memo1");
  memo_->setReadOnly(true);
  memo_->setFrameShape(QFrame::NoFrame);
  memo_->setFocusPolicy(Qt::NoFocus);
  // The window's font would otherwise reach this area too. SetFontFamily sets the same font again,
  // so the two places have to agree.
  QFont memo_font("Times New Roman");
  memo_font.setPixelSize(16);
  memo_->setFont(memo_font);
  messages->addWidget(memo_);
  column->addWidget(box_messages_);

  const std::pair<Page, const char*> pages[] = {{Page::kAuth, "PanelAuth"},
                                                {Page::kServer, "PanelServer"},
                                                {Page::kSaveTo, "PanelSaveTo"},
                                                {Page::kAdvanced, "PanelVideo"}};
  for (const auto& [page, name] : pages) {
    QWidget* panel = MakePanel(panel1_, name);
    // An explicit hide keeps the panel from appearing together with its parent; it shows only when
    // ShowPanel asks for it.
    panel->hide();
    panels_[page] = panel;
    column->addWidget(panel, 1);
  }
  // Takes the room while no page is shown.
  column->addStretch(0);

  // Access control.
  QWidget* auth = panels_[Page::kAuth];
  // The last two arguments already place the label, so Add gets an empty rectangle and only
  // registers it.
  Add(Control::kLabel1, MakeLabel(auth, "Label1", "Name", 16, 16), "Label1", {});
  auto* names = Add(Control::kBoxNames, new QComboBox(auth), "BoxNames", QRect(16, 32, 121, 21));
  names->setEditable(true);
  // Names can be typed as well as chosen; with NoInsert, pressing Enter doesn't add the typed text
  // to the list.
  names->setInsertPolicy(QComboBox::NoInsert);
  Add(Control::kLabel2, MakeLabel(auth, "Label2", "Password", 16, 80), "Label2", {});
  Add(Control::kEdit2, new QLineEdit(auth), "Edit2", QRect(16, 96, 121, 21))->setEchoMode(QLineEdit::Password);
  Add(Control::kLabel3, MakeLabel(auth, "Label3", "Confirm", 16, 128), "Label3", {});
  Add(Control::kEdit3, new QLineEdit(auth), "Edit3", QRect(16, 144, 121, 21))->setEchoMode(QLineEdit::Password);
  Add(Control::kLabel9, MakeLabel(auth, "Label9", "Authentication", 152, 16), "Label9", {});
  auto* permission = Add(Control::kBoxPermission, new QComboBox(auth), "BoxPermission", QRect(152, 32, 97, 21));
  // ItemIndex and SetItemIndex pass positions, so Administrator is 0, Viewer 1 and Only Live 2.
  // Translated texts replace the items one by one and must keep this order.
  permission->addItems({"Administrator", "Viewer", "Only Live"});

  // Remote Viewing.
  QWidget* server = panels_[Page::kServer];
  Add(Control::kCheckBox1, new QCheckBox("Allow Remote Viewing", server), "CheckBox1", QRect(8, 16, 257, 17));
  Add(Control::kLabel4, MakeLabel(server, "Label4", "Port", 8, 40), "Label4", {});
  Add(Control::kEdit4, new QLineEdit(server), "Edit4", QRect(8, 56, 49, 21));
  Add(Control::kLabel5, MakeLabel(server, "Label5", "SSL Port", 72, 40), "Label5", {});
  Add(Control::kEdit5, new QLineEdit(server), "Edit5", QRect(72, 56, 57, 21));
  // The box has no text of its own because a check box doesn't wrap its caption; the text field
  // beside it carries the long one.
  Add(Control::kTntCheckBox1, new QCheckBox(server), "TntCheckBox1", QRect(8, 80, 17, 17));
  auto* note = Add(Control::kTntListBox1, new QTextEdit(server), "TntListBox1", QRect(24, 80, 209, 49));
  note->setReadOnly(true);
  note->setFrameShape(QFrame::NoFrame);
  note->setFocusPolicy(Qt::NoFocus);
  // Without scroll bars a longer text would be cut off, so FitPageControls makes the field higher
  // when it needs more lines.
  note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  note->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  note->setAutoFillBackground(false);
  // The viewport is a widget of its own that paints the text area, so it has to be switched off
  // separately for the page's background to show through.
  note->viewport()->setAutoFillBackground(false);
  note->setPlainText("Send full resolution images to remote client if archival rate is 10 fps or more");

  // Save to.
  QWidget* save_to = panels_[Page::kSaveTo];
  Add(Control::kLabel8, MakeLabel(save_to, "Label8", "Photo folder", 8, 32), "Label8", {});
  auto* folder = Add(Control::kDirectoryEdit1, new QLineEdit(save_to), "DirectoryEdit1", QRect(8, 48, 177, 21));
  // The folder can't be typed; the operator changes it with the button beside it, which calls the
  // pages.
  folder->setReadOnly(true);
  auto* browse = new QPushButton("...", save_to);
  browse->setObjectName("DirectoryEdit1Button");
  browse->setGeometry(187, 48, 22, 21);
  // The design's narrow button: the application's wide padding would leave no room for its dots.
  browse->setStyleSheet("QPushButton { padding: 0px; }");
  connect(browse, &QPushButton::clicked, this, [this] { Slot([this] { pages_->DirectoryEdit1Click(); }); });
  Add(Control::kLabel10, MakeLabel(save_to, "Label10", "Archive folder", 8, 104), "Label10", {});
  // Not registered in controls_, so FitPageControls finds this label by its object name. Renaming
  // it here would stop it from moving aside.
  MakeLabel(save_to, "Label11", "Video Storage", kStorageLeft, 104);
  Add(Control::kLabel6, MakeLabel(save_to, "Label6", "Camera", 8, 144), "Label6", {});
  Add(Control::kComboBox1, new QComboBox(save_to), "ComboBox1", QRect(8, 164, 89, 21));
  Add(Control::kLabel7, MakeLabel(save_to, "Label7", "Hard Drive", 120, 144), "Label7", {});
  auto* drives = Add(Control::kComboBox2, new QComboBox(save_to), "ComboBox2", QRect(120, 164, 89, 21));
  drives->setEditable(true);
  drives->setInsertPolicy(QComboBox::NoInsert);
  Add(Control::kTntCheckBox6, new QCheckBox("Show all drives", save_to), "TntCheckBox6", QRect(8, 200, 201, 17));

  // Advanced.
  QWidget* video = panels_[Page::kAdvanced];
  const std::tuple<Control, const char*, const char*, QRect> boxes[] = {
      {Control::kCheckBoxDdraw, "CheckBoxDdraw", "Use DirectX if possible", QRect(8, 8, 241, 17)},
      {Control::kCheckBoxAutoStartup, "CheckBoxAutoStartup", "Auto - Startup", QRect(8, 64, 177, 17)},
      {Control::kCheckBox2, "CheckBox2", "Real-time if folded", QRect(8, 80, 161, 17)},
      {Control::kCheckBoxShowMotion, "CheckBoxShowMotion", "Show motion", QRect(8, 96, 153, 17)},
      {Control::kTntCheckBox2, "TntCheckBox2", "Use double packets", QRect(8, 112, 169, 17)},
      {Control::kTntCheckBox3, "TntCheckBox3", "Warning on disconnect", QRect(8, 128, 185, 17)},
      {Control::kTntCheckBox4, "TntCheckBox4", "Static ARP", QRect(8, 144, 137, 17)},
      {Control::kTntCheckBox5, "TntCheckBox5", "Don't update sensor window", QRect(8, 160, 217, 17)},
      {Control::kTntCheckBox7, "TntCheckBox7", "Show Mode", QRect(8, 176, 105, 17)},
  };
  for (const auto& [control, name, caption, bounds] : boxes) Add(control, new QCheckBox(caption, video), name, bounds);
  // Starts greyed out and stays so unless the pages enable it through SetEnabled.
  controls_[Control::kCheckBox2]->setEnabled(false);
  Add(Control::kTntLabel2, MakeLabel(video, "TntLabel2", "DirectX size", 8, 24), "TntLabel2", {});
  Add(Control::kComboBoxDirectXSize, new QComboBox(video), "ComboBoxDirectXSize", QRect(8, 40, 105, 21));
  // This label and the edit box below are hidden but still registered, so the pages can read and
  // write them, and FitPageControls leaves them out of the width.
  Add(Control::kTntLabel3, MakeLabel(video, "TntLabel3", "Timeout, ms", 184, 176), "TntLabel3", {})->hide();
  Add(Control::kEditTimeout, new QLineEdit(video), "EditTimeout", QRect(136, 192, 105, 21))->hide();
  Add(Control::kTntLabel1, MakeLabel(video, "TntLabel1", "Language", 8, 216), "TntLabel1", {});
  Add(Control::kBoxLang, new QComboBox(video), "BoxLang", QRect(8, 232, 113, 21));

  // The bars.
  user_bar_ = MakePanel(panel1_, "TntPanel1");
  user_bar_->setFixedHeight(kUserBarHeight);
  auto* users = new QHBoxLayout(user_bar_);
  users->setContentsMargins(0, 0, 0, 0);
  users->setSpacing(0);
  // The 4 stands for the column's margins of 2 on either side. (432 - 169 - 4) / 3 is 86, so Add
  // and Remove take 86 each and Change stretches over the remaining 87.
  const int third = (kMiscClientWidth - kMenuWidth - 4) / 3;
  TTntMPanel* add = MakeButton(user_bar_, "BitBtn1", "Add", [this] { pages_->BitBtn1Click(); });
  add->setFixedWidth(third);
  users->addWidget(add);
  users->addWidget(MakeButton(user_bar_, "BitBtn2", "Change", [this] { pages_->BitBtn2Click(); }), 1);
  TTntMPanel* remove = MakeButton(user_bar_, "BitBtn3", "Remove", [this] { pages_->BitBtn3Click(); });
  remove->setFixedWidth(third);
  users->addWidget(remove);
  controls_[Control::kBitBtn1] = add;
  // Item 1 is the Change button, the second one added; putting a widget before it would register
  // the wrong one.
  controls_[Control::kBitBtn2] = users->itemAt(1)->widget();
  controls_[Control::kBitBtn3] = remove;
  // Both bars start hidden, and ShowActionBar later shows one of them.
  user_bar_->hide();
  column->addWidget(user_bar_);

  action_bar_ = MakePanel(panel1_, "PanelAction");
  action_bar_->setFixedHeight(kActionBarHeight);
  auto* actions = new QHBoxLayout(action_bar_);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(0);
  TTntMPanel* ok = MakeButton(action_bar_, "ButtonOk", "Ok", [this] { pages_->ButtonOkClick(); });
  // Apply stretches over what is left, 259 - 137 = 122 pixels at the design's width.
  ok->setFixedWidth(137);
  actions->addWidget(ok);
  TTntMPanel* apply = MakeButton(action_bar_, "ButtonApply", "Apply", [this] { pages_->ButtonApplyClick(); });
  actions->addWidget(apply, 1);
  controls_[Control::kButtonOk] = ok;
  controls_[Control::kButtonApply] = apply;
  action_bar_->hide();
  column->addWidget(action_bar_);

  // Input controls have the design's grey.
  for (const auto& [control, widget] : controls_) {
    // The loop runs after every control is registered, so an edit or combo box added further up
    // gets these colours without code of its own.
    if (qobject_cast<QLineEdit*>(widget) == nullptr && qobject_cast<QComboBox*>(widget) == nullptr) continue;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, ColorFromTColor(kInputColour));
    palette.setColor(QPalette::Button, ColorFromTColor(kInputColour));
    // Text colours are set for each group because a single setting would cover the disabled state
    // too, and a disabled field has to look different.
    palette.setColor(QPalette::Active, QPalette::Text, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::Text, Qt::white);
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Text, Qt::lightGray);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::lightGray);
    widget->setPalette(palette);
  }
}

// Connects only the controls that act at once. The values of the others are read through Text,
// IsChecked and ItemIndex when the pages ask for them.
void TFormMiscellaneousSetting::Connect() {
  connect(menu_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) { menuClick(); });
  auto* names = qobject_cast<QComboBox*>(controls_[Control::kBoxNames]);
  connect(names, &QComboBox::activated, this, [this, names](int index) {
    // Passes the chosen item's text instead of its index, so the pages get the name itself.
    Slot([this, names, index] { pages_->BoxNamesSelect(names->itemText(index).toStdU16String()); });
  });
  connect(qobject_cast<QComboBox*>(controls_[Control::kComboBox1]), &QComboBox::activated, this,
          [this](int) { Slot([this] { pages_->ComboBox1Select(); }); });
  connect(qobject_cast<QCheckBox*>(controls_[Control::kTntCheckBox6]), &QCheckBox::clicked, this,
          [this](bool) { Slot([this] { pages_->TntCheckBox6Click(); }); });
  connect(qobject_cast<QComboBox*>(controls_[Control::kBoxLang]), &QComboBox::activated, this,
          [this](int index) { Slot([this, index] { pages_->BoxLangSelect(index); }); });
}

void TFormMiscellaneousSetting::Slot(const std::function<void()>& body) { Guarded(this, body); }

void TFormMiscellaneousSetting::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each showing by the program calls FormShow, while restoring a minimised window is spontaneous
  // and doesn't.
  if (event->spontaneous()) return;
  Slot([this] { pages_->FormShow(); });
}

void TFormMiscellaneousSetting::ShowFormAt(int left, int top) { kd::ShowFormAt(this, left, top); }

// show does nothing for a window that is already visible, so raising and activating bring it to
// the front in that case.
void TFormMiscellaneousSetting::ShowForm() {
  show();
  raise();
  activateWindow();
}

TRect TFormMiscellaneousSetting::FormBounds() { return FrameBounds(*this); }

// ---- GeneralSettingsPages::View ----------------------------------------------------------------------------

void TFormMiscellaneousSetting::SetCaption(Control control, const std::u16string& text) {
  const QString caption = ToQString(text);
  // The form has no entry in controls_, so it has to be handled before the lookup, which would
  // throw.
  if (control == Control::kForm) {
    setWindowTitle(caption);
    return;
  }
  QWidget* widget = controls_.at(control);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(caption);
    // The bar buttons are labels too, but their row's layout sizes them. A plain label stands at a
    // fixed position and would cut a longer text if it weren't resized.
    if (dynamic_cast<TTntMPanel*>(widget) == nullptr) label->adjustSize();
  } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    box->setText(caption);
    // A longer translation widens the box up to the page's edge rather than lose its end.
    const int room = std::max(box->width(), kMiscClientWidth - kMenuWidth - box->x());
    // A box at x 8 with width 177 has room for 263 - 8 = 255: a hint of 210 gives 210, one of 300
    // gives 255, one of 120 keeps 177. Taking room as at least the current width keeps the clamp's
    // limits in order, as for the box 257 wide at the same x.
    box->resize(std::clamp(box->sizeHint().width(), box->width(), room), box->height());
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(caption);
  } else if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
    edit->setPlainText(caption);
  }
}

// Returns the width that the widest page needs, including pages not shown at the moment, so the
// window doesn't change size when the operator switches pages. Also resizes controls on the way,
// so the captions, items and font have to be in place before the call.
int TFormMiscellaneousSetting::FitPageControls() {
  constexpr int kMargin = 8;
  const QWidget& folder = *controls_.at(Control::kLabel10);
  if (auto* storage = folder.parentWidget()->findChild<QLabel*>("Label11", Qt::FindDirectChildrenOnly)) {
    // If the folder label ends at 130 this one moves to 138; if it ends at 80 it stays at 104.
    storage->move(std::max(kStorageLeft, folder.geometry().right() + kMargin), storage->y());
    // Not translated, but the language's font reaches it.
    storage->adjustSize();
  }
  int width = 0;
  for (const auto& [page, panel] : panels_) {
    for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // isHidden is about the control itself and not its page, so controls on a page that isn't
      // showing are still measured.
      if (child->isHidden()) continue;
      // Captions need their text's width, input controls the design's; notes wrap their lines.
      int need = 0;
      if (auto* box = qobject_cast<QCheckBox*>(child)) {
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
        // Counts the text and not the box: the box 257 wide at x 8 would ask for 8 + 257 + 8 = 273
        // and widen the window even with a short caption.
        need = box->sizeHint().width();
      } else if (qobject_cast<QLabel*>(child) != nullptr && dynamic_cast<TTntMPanel*>(child) == nullptr) {
        need = child->sizeHint().width();
      } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
        // Wide enough for its longest item ("Administrator", a language's own name).
        combo->resize(std::max(combo->width(), WidthForItems(*combo)), combo->height());
        need = combo->width();
      } else if (qobject_cast<QLineEdit*>(child) != nullptr || qobject_cast<QPushButton*>(child) != nullptr) {
        need = child->width();
      } else if (auto* note = qobject_cast<QTextEdit*>(child)) {
        // A note shows all its lines: it has no scroll bar.
        note->document()->setTextWidth(note->viewport()->width());
        // The difference between the field and its viewport is added to the text's height,
        // otherwise the last line would lose that much.
        const int frame = note->height() - note->viewport()->height();
        note->resize(note->width(),
                     std::max(note->height(), static_cast<int>(std::ceil(note->document()->size().height())) + frame));
      }
      // need stays 0 for notes and other kinds of widget, which therefore don't affect the width.
      // A combo box at x 152 that needs 130 asks for 152 + 130 + 8 = 290.
      if (need > 0) width = std::max(width, child->x() + need + kMargin);
    }
  }
  return width;
}

void TFormMiscellaneousSetting::FitPages() {
  const QMargins margins = panel1_->layout()->contentsMargins();
  // A page width of 290 gives 169 + 2 + 290 + 2 = 463; a result below 432 is raised to the
  // design's width.
  const int width = std::max(kMiscClientWidth, kMenuWidth + margins.left() + FitPageControls() + margins.right());
  if (width == this->width()) return;
  setFixedWidth(width);
  // No layout manages this panel within the window, so it has to be resized by hand; its own
  // column then spreads the new width.
  panel1_->setGeometry(kMenuWidth, 0, width - kMenuWidth, kMiscClientHeight);
}

void TFormMiscellaneousSetting::SetFontFamily(const std::string& family) {
  // Changes only the family and keeps the size. Child widgets without a font of their own take it
  // over from the window.
  QFont font = this->font();
  font.setFamily(QString::fromStdString(family));
  setFont(font);
  // The message area keeps its own.
  QFont memo_font("Times New Roman");
  memo_font.setPixelSize(16);
  memo_->setFont(memo_font);
}

void TFormMiscellaneousSetting::SetChecked(Control control, bool checked) {
  // Setting the state from code doesn't emit clicked, so this never calls back into the pages.
  if (auto* box = qobject_cast<QCheckBox*>(controls_.at(control))) box->setChecked(checked);
}

bool TFormMiscellaneousSetting::IsChecked(Control control) {
  auto* box = qobject_cast<QCheckBox*>(controls_.at(control));
  return box != nullptr && box->isChecked();
}

void TFormMiscellaneousSetting::SetEnabled(Control control, bool enabled) {
  controls_.at(control)->setEnabled(enabled);
}

std::u16string TFormMiscellaneousSetting::Text(Control control) {
  QWidget* widget = controls_.at(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdU16String();
  // For an editable box this is what was typed, even if it isn't in the list. For one without an
  // edit field and with nothing selected it is empty, and a placeholder put there by SetText isn't
  // read back.
  if (auto* box = qobject_cast<QComboBox*>(widget)) return box->currentText().toStdU16String();
  return {};
}

void TFormMiscellaneousSetting::SetText(Control control, const std::u16string& text) {
  QWidget* widget = controls_.at(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(ToQString(text));
  } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
    // A list without an edit field shows a text outside its items as its placeholder.
    if (box->isEditable()) {
      box->setEditText(ToQString(text));
    } else {
      box->setPlaceholderText(ToQString(text));
    }
  }
}

void TFormMiscellaneousSetting::SetItems(Control control, const std::vector<std::u16string>& items) {
  auto* box = qobject_cast<QComboBox*>(controls_.at(control));
  if (box == nullptr) return;
  box->clear();
  for (const std::u16string& item : items) box->addItem(ToQString(item));
  // Qt selects the first item added to an empty box by itself; this takes that back, so nothing is
  // selected until SetItemIndex or the operator chooses.
  box->setCurrentIndex(-1);
}

void TFormMiscellaneousSetting::SetItemText(Control control, int index, const std::u16string& text) {
  QWidget* widget = controls_.at(control);
  if (auto* box = qobject_cast<QComboBox*>(widget)) {
    if (index >= 0 && index < box->count()) box->setItemText(index, ToQString(text));
  } else if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
    // The tree gives null for an index it doesn't have, so a wrong index changes nothing, as with
    // the combo box above.
    if (QTreeWidgetItem* item = tree->topLevelItem(index)) item->setText(0, ToQString(text));
  }
}

int TFormMiscellaneousSetting::ItemIndex(Control control) {
  auto* box = qobject_cast<QComboBox*>(controls_.at(control));
  // -1 means either that nothing is selected or that the control isn't a combo box.
  return box != nullptr ? box->currentIndex() : -1;
}

void TFormMiscellaneousSetting::SetItemIndex(Control control, int index) {
  if (auto* box = qobject_cast<QComboBox*>(controls_.at(control))) box->setCurrentIndex(index);
}

int TFormMiscellaneousSetting::SelectedNode() {
  const QList<QTreeWidgetItem*> selected = menu_->selectedItems();
  // -1 if no node is selected; otherwise the position from the list in BuildPages.
  return selected.isEmpty() ? -1 : menu_->indexOfTopLevelItem(selected.front());
}

void TFormMiscellaneousSetting::ShowPanel(Page page, bool visible) {
  QWidget* panel = panels_.at(page);
  panel->setVisible(visible);
  if (visible) panel->update();
}

void TFormMiscellaneousSetting::ShowActionBar(bool action) {
  action_bar_->setVisible(action);
  // The two bars exclude each other: a call shows one and hides the other.
  user_bar_->setVisible(!action);
  QWidget* shown = action ? action_bar_ : user_bar_;
  // Placed at the bottom of its parent where no layout does so.
  if (shown->parentWidget() != nullptr && shown->parentWidget()->layout() == nullptr) {
    QWidget* parent = shown->parentWidget();
    shown->setGeometry(0, parent->height() - shown->height(), parent->width(), shown->height());
  }
}

void TFormMiscellaneousSetting::ClearMessages() { memo_->clear(); }

void TFormMiscellaneousSetting::AppendMessage(const std::u16string& text, GeneralSettingsPages::MessageKind kind) {
  // The colour applies to text added after it, so lines already shown keep theirs.
  memo_->setTextColor(ColorFromTColor(kind == GeneralSettingsPages::MessageKind::kError ? kMaroon : kTeal));
  memo_->append(ToQString(text));
  // Paints at once, so a message is visible even if the caller keeps the GUI thread busy
  // afterwards.
  memo_->repaint();
}

void TFormMiscellaneousSetting::Later(int milliseconds, std::function<void()> step) {
  // The window is the timer's context object, so a step still waiting when the window is destroyed
  // is dropped and doesn't run on a dead object.
  QTimer::singleShot(milliseconds, this, [this, step = std::move(step)] { Slot(step); });
}

// ---- GeneralSettingsPages::Dialogs -------------------------------------------------------------------------

void TFormMiscellaneousSetting::Warning(const std::u16string& text, const std::u16string& caption) {
  MessageBox(this, ToUtf8(text), ToUtf8(caption), {BoxButtons::kOk, BoxIcon::kWarning});
}

std::optional<std::string> TFormMiscellaneousSetting::ChooseFolder(const std::string& start) {
  const QString chosen = QFileDialog::getExistingDirectory(this, QString(), QString::fromStdString(start));
  // Qt returns an empty string when the dialog is cancelled; the caller gets nullopt and can tell
  // that from a chosen folder.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace kd
