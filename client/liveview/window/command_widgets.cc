/*
 * Builds the menus, panels and LED bars of the live view and keeps them in step with the core's
 * models. The constructor makes the widgets while there is no core; BindCommands then stores the
 * core and shows its models for the first time. From there data runs in two directions: clicks go
 * through Run to a method of the core and typed text goes straight into the models, while the core
 * calls the "Changed" methods to have a model copied into its widgets. Handlers that reach the
 * core test core_ first, so a click before BindCommands does nothing. Menu items are found again
 * by object name, language items by number.
 */
#include "client/liveview/window/command_widgets.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QUrl>
#include <algorithm>

#include "adapters/print/t_printer.h"
#include "adapters/ui/localize_menu.h"
#include "adapters/ui/readable_colour.h"
#include "client/core/widgets/form_services.h"
#include "client/forms/dialogs/t_form_exit_or_tray.h"
#include "client/forms/dialogs/t_form_video_warning.h"
#include "client/liveview/controls/led_bar.h"
#include "client/liveview/g_img_frm.h"
#include "localisation/kd_language.h"

namespace kd {

namespace {

// The developer panel's grey.
constexpr ColorRef kPanelColour = 5329233;
// The least width of the panel, which PlaceRegisterButtons exceeds when captions need it. Two
// columns of 85, a gap of 4 and a margin of 8 at each side make exactly 190.
constexpr int kRegisterPanelWidth = 190;
constexpr int kRegisterButtonWidth = 85;  // two to a row of the panel

// A ColorRef holds red in its lowest byte, then green, then blue, the reverse of the usual RRGGBB
// order: 255 gives pure red and 16711680 pure blue.
QColor CommandColour(ColorRef colour) { return QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF); }

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// Starts from the label's own palette, so only the text colour changes and the other roles stay as
// they were.
void SetLabel(QLabel* label, const LabelText& text) {
  label->setText(Q(text.text));
  QPalette colours = label->palette();
  // The design's green and red do not read on the panel's grey: the nearest colours that do.
  colours.setColor(QPalette::WindowText, ReadableOn(CommandColour(kPanelColour), CommandColour(text.colour)));
  label->setPalette(colours);
}

// Makes a child at a fixed place, with no layout to move it later. The parent owns the widget, and
// the place is in the parent's coordinates, so children of a group box count from the group box
// and not from the panel.
template <class W>
W* Make(QWidget* parent, const char* name, QRect place) {
  W* widget = new W(parent);
  widget->setObjectName(name);
  widget->setGeometry(place);
  return widget;
}

// One language as it appears in the two language menus. The number identifies it to the core; the
// two names become object names and share the items_ map with the items of Menu1, so a name may
// occur only once among them all.
struct LanguageItemNames {
  int number;
  const char* langMenu;
  const char* languageMenu;
  bool keepsName;  // the "Language" item carries tag 1, so the menu translation leaves it alone
};
// The order of the rows is the order of the items in both menus. Clicks, captions and check marks
// go by the number, so a row can move but its number has to stay the one the core uses.
constexpr LanguageItemNames kLanguageItems[] = {
    {0, "Auto1", "Auto2", true},
    {1, "Arabic1", "Arabic2", true},
    {2, "Chinese1S", "Chinese2S", false},
    {3, "Chinese1T", "Chinese2T", false},
    {4, "DutchNetherlands1", "DutchNetherlands2", false},
    {5, "English1", "English2", true},
    {6, "Suomi1", "Suomi2", true},
    {7, "German1", "German2", false},
    {8, "Italian1", "Italian2", false},
    {9, "Japanese1", "Japanese2", true},
    {10, "Korean1", "Korean2", false},
    {11, "Polish1", "Polish2", false},
    {12, "Russian1", "Russian2", true},
    {13, "Spanish1", "Spanish2", false},
};

}  // namespace

// The clock is kept by reference and the window and language as plain pointers, so all three have
// to outlive this object. A null language is allowed for in ApplyTexts, which then leaves the
// menus untranslated.
CommandWidgets::CommandWidgets(QMainWindow* window, KdLanguage* language, const Clock& clock)
    : window_(window), language_(language), clock_(clock) {
  desktop_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  BuildMenu1();
  BuildLanguageMenus();
  BuildRegisterPanel();
  BuildDeveloperPanel();
  // The panel is a child of the window only until BindCommands puts it on the tool bar.
  networkPanel_ = new QFrame(window_);
  networkPanel_->setObjectName("NetworkPanel");
  // The height stays at 39 and becomes the height of each LED bar; the width is replaced by the
  // model's in TrafficPanelChanged.
  networkPanel_->setFixedSize(275, 39);
  // Without this the parent's background would show through and the Window colour set below would
  // not be seen.
  networkPanel_->setAutoFillBackground(true);
  QPalette colours = networkPanel_->palette();
  colours.setColor(QPalette::Window, CommandColour(14998228));
  networkPanel_->setPalette(colours);
}

// Deletes no widget, as the window owns them. The connections capture this object but end only
// with the sender or the window, so it has to live as long as the widgets can still send signals.
CommandWidgets::~CommandWidgets() = default;

// The common way from a click to the core. The lambda holds the core pointer by value, so it does
// not read this object while the command runs.
void CommandWidgets::Run(void (TGImgFrm::*command)()) {
  TGImgFrm* core = core_;
  if (core == nullptr) return;
  Guarded(window_, [core, command] { (core->*command)(); });
}

// Registers the item under its name for Item() and connects it when a command is given; a null
// command leaves an item that does nothing by itself. A name used twice would replace the earlier
// entry in items_. The action is returned so that the caller can make it checkable.
QAction* CommandWidgets::AddItem(QMenu* menu, const char* name, const char* caption, void (TGImgFrm::*command)()) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(name);
  items_[name] = action;
  if (command != nullptr) QObject::connect(action, &QAction::triggered, window_, [this, command] { Run(command); });
  return action;
}

// The name goes on the menu and on its action, because both are looked up: findChild finds the
// QMenu, while items_ holds the action. Hiding that action hides the whole sub-menu, which is how
// "Developer" is switched on and off.
QMenu* CommandWidgets::AddMenu(QMenu* menu, const char* name, const char* caption) {
  QMenu* sub = menu->addMenu(caption);
  sub->setObjectName(name);
  sub->menuAction()->setObjectName(name);
  items_[name] = sub->menuAction();
  return sub;
}

void CommandWidgets::BuildMenu1() {
  menu1_ = new QMenu(window_);
  menu1_->setObjectName("Menu1");
  // aboutToShow comes before the menu is drawn, so what the core changes in Menu1Popup already
  // shows in this opening.
  QObject::connect(menu1_, &QMenu::aboutToShow, window_, [this] { Run(&TGImgFrm::Menu1Popup); });
  QMenu* photo = AddMenu(menu1_, "Photo1", "Photo");
  AddItem(photo, "PhotoSave", "Save", &TGImgFrm::PhotoSaveClick);
  AddItem(photo, "PhotoSavePrint", "Save/Print", &TGImgFrm::PhotoSavePrintClick);
  AddItem(photo, "PhotoBrowse", "Browse", &TGImgFrm::PhotoBrowseClick);
  QMenu* show = AddMenu(menu1_, "Show1", "Show");
  // Hidden from the start, yet its item Photos1 is made all the same, since SetPhotoItemsEnabled
  // looks it up by name.
  show->menuAction()->setVisible(false);
  AddItem(show, "Photos1", "Photos", &TGImgFrm::Photos1Click);
  QMenu* settings = AddMenu(menu1_, "Settings1", "Settings");
  AddItem(settings, "Camera1", "Camera", &TGImgFrm::Camera1Click);
  AddItem(settings, "Common1", "Miscellaneous", &TGImgFrm::Common1Click);
  AddItem(settings, "Motion", "Motion", &TGImgFrm::MotionClick);
  AddItem(settings, "Printer1", "Printer", &TGImgFrm::Printer1Click);
  AddItem(settings, "Dump1", "Dump", &TGImgFrm::Dump1Click);
  QMenu* video = AddMenu(settings, "Video1", "Video");
  // The core sets the check mark whenever the mode changes, however it changed.
  AddItem(video, "FullScreen1", "Full Screen", &TGImgFrm::ToggleFullScreen)->setCheckable(true);
  AddItem(menu1_, "Archive2", "Archive", &TGImgFrm::ToolButton14Click);
  QMenu* developer = AddMenu(menu1_, "Developer", "Developer");
  QMenu* settings2 = AddMenu(developer, "settings2", "Settings");
  AddItem(settings2, "Register1", "Register", &TGImgFrm::Register1Click);
  AddItem(settings2, "Iris1", "Iris", &TGImgFrm::Iris1Click);
  QMenu* info = AddMenu(developer, "info1", "Info");
  AddItem(info, "statistic1", "Statistic", &TGImgFrm::statistic1Click);
  AddItem(info, "messages1", "Messages", &TGImgFrm::messages1Click);
  AddItem(info, "Viewlog1", "View log", &TGImgFrm::Viewlog1Click);
  AddItem(info, "ViewMotionLog1", "View Motion Log", &TGImgFrm::ViewMotionLog1Click);
  QMenu* tests = AddMenu(developer, "tests1", "Tests");
  QMenu* guix = AddMenu(tests, "GuiX1", "GuiX");
  AddItem(guix, "Run1", "Run", &TGImgFrm::Run1Click);
  AddItem(guix, "Remove1", "Remove", &TGImgFrm::Remove1Click);
  AddItem(guix, "Removeandrun1", "Remove and run", &TGImgFrm::Removeandrun1Click);
  QAction* zoom = AddItem(tests, "Zoom1", "Zoom", &TGImgFrm::Zoom1Click);
  // Qt flips the check mark of a checkable item before it sends triggered, so the mark has already
  // changed when Zoom1Click runs.
  zoom->setCheckable(true);
  AddItem(developer, "DeveloperLogOut", "Log off", &TGImgFrm::DeveloperLogOutClick);
  AddItem(developer, "Restart1", "Restart", &TGImgFrm::Restart1Click);
  // Stays hidden until DeveloperPanelChanged finds menuVisible set in the model.
  developer->menuAction()->setVisible(false);
  AddItem(menu1_, "About1", "About", &TGImgFrm::About1Click);
  menu1_->addSeparator();
  AddItem(menu1_, "Hide", "Hide", &TGImgFrm::HideClick);
  AddItem(menu1_, "LogOff1", "Log off", &TGImgFrm::LogOff1Click);
  AddItem(menu1_, "Exit1", "Exit", &TGImgFrm::Exit1Click);
}

// Makes two items for each language, one in LangMenu and one in Encoding1, which act alike. Their
// texts are empty here and filled by LanguageItemsChanged from the core's captions.
void CommandWidgets::BuildLanguageMenus() {
  langMenu_ = new QMenu(window_);
  langMenu_->setObjectName("LangMenu");
  encoding1_ = new QMenu("Language", window_);
  encoding1_->setObjectName("Encoding1");
  encoding1_->menuAction()->setObjectName("Encoding1");
  for (const LanguageItemNames& names : kLanguageItems) {
    QAction* first = langMenu_->addAction(QString());
    QAction* second = encoding1_->addAction(QString());
    first->setObjectName(names.langMenu);
    second->setObjectName(names.languageMenu);
    second->setProperty("Tag", names.keepsName ? 1 : 0);
    for (QAction* item : {first, second}) {
      // A click flips the mark of the clicked item alone; ApplyTexts later sets the marks in both
      // menus from the language in force.
      item->setCheckable(true);
      items_[item->objectName()] = item;
      // The number is captured by value, as the handler runs long after the loop has ended.
      QObject::connect(item, &QAction::triggered, window_, [this, number = names.number] {
        if (core_ != nullptr) Guarded(window_, [&] { core_->LanguageItemClick(number); });
      });
    }
    languageItems_[names.number] = {first, second};
  }
}

// Lays out the register panel, hidden and without captions; RegisterPanelChanged fills it in. The
// arrays of edits and buttons built here are addressed by index there, so the order of the entries
// must be the same in both methods.
void CommandWidgets::BuildRegisterPanel() {
  panelRegister_ = Make<QFrame>(window_, "PanelRegister", QRect(200, 200, kRegisterPanelWidth, 190));
  panelRegister_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panelRegister_->setAutoFillBackground(true);
  panelRegister_->hide();
  // The captions run up to their fields: "Значение" needs every pixel of that room.
  registerLabels_[0] = Make<QLabel>(panelRegister_, "Label3", QRect(8, 8, 63, 17));
  cameras_ = Make<QComboBox>(panelRegister_, "Cameras", QRect(72, 6, 60, 21));
  registerStatus_ = Make<QLabel>(panelRegister_, "Label5", QRect(8, 30, 174, 17));
  registerGroup_ = Make<QGroupBox>(panelRegister_, "Register", QRect(8, 50, 174, 96));
  // This text is fixed, so the label is kept in no member and RegisterPanelChanged leaves it
  // alone.
  Make<QLabel>(registerGroup_, "Label4", QRect(8, 20, 60, 17))->setText("127");
  registerLabels_[1] = Make<QLabel>(registerGroup_, "Number", QRect(8, 44, 63, 17));
  registerLabels_[2] = Make<QLabel>(registerGroup_, "Value", QRect(8, 68, 63, 17));
  const char* edits[] = {"Edit3", "Edit1", "Edit2"};
  for (int i = 0; i < 3; ++i) {
    // The rows are 24 apart: the fields begin at 18, 42 and 66, each 2 above its label at 20, 44
    // and 68.
    registerEdits_[i] = Make<QLineEdit>(registerGroup_, edits[i], QRect(72, 18 + 24 * i, 90, 21));
  }
  const char* buttons[] = {"Button1", "Button3", "Button2", "Button6"};
  void (TGImgFrm::*commands[])() = {&TGImgFrm::Button1Click, &TGImgFrm::Button3Click, &TGImgFrm::Button2Click,
                                    &TGImgFrm::Button6Click};
  for (int i = 0; i < 4; ++i) {
    // The position is only a placeholder: PlaceRegisterButtons sets the real one once the captions
    // are known.
    registerButtons_[i] = Make<QPushButton>(panelRegister_, buttons[i], QRect(0, 0, kRegisterButtonWidth, 25));
    QObject::connect(registerButtons_[i], &QPushButton::clicked, window_, [this, c = commands[i]] { Run(c); });
  }
  // activated is sent only when the operator picks an entry. The setCurrentIndex call in
  // RegisterPanelChanged does not raise it, so showing the model never writes back into it.
  QObject::connect(cameras_, &QComboBox::activated, window_, [this](int index) {
    if (core_ != nullptr) core_->RegisterPanel().cameraIndex = index;
  });
  // Pointers to members in the order of registerEdits_: page, number, value. textEdited is sent
  // for typing but not for setText, so a refresh from the model does not come back as an edit.
  std::u16string RegisterPanelModel::*fields[] = {&RegisterPanelModel::page, &RegisterPanelModel::number,
                                                  &RegisterPanelModel::value};
  for (int i = 0; i < 3; ++i) {
    QObject::connect(registerEdits_[i], &QLineEdit::textEdited, window_, [this, f = fields[i]](const QString& text) {
      if (core_ != nullptr) core_->RegisterPanel().*f = text.toStdU16String();
    });
  }
}

// Two rows of two under the register group, each column as wide as its wider caption needs: four captions
// in one row of the panel's width leave a button too narrow for "Reset" in any language.
void CommandWidgets::PlaceRegisterButtons() {
  // The register group ends at 50 + 96 = 146, so the first row of buttons starts 8 below it.
  constexpr int kLeft = 8, kTop = 154, kGap = 4, kRowHeight = 25;
  int column_width[2] = {kRegisterButtonWidth, kRegisterButtonWidth};
  for (int i = 0; i < 4; ++i) {
    // Even indexes fall in the left column and odd ones in the right: Set stands above Exit, Get
    // above Reset.
    column_width[i % 2] = std::max(column_width[i % 2], registerButtons_[i]->sizeHint().width());
  }
  for (int i = 0; i < 4; ++i) {
    const int column = i % 2, row = i / 2;
    // The second column starts after the first one's real width: with a left column of 100 it
    // begins at 8 + 100 + 4 = 112.
    registerButtons_[i]->setGeometry(kLeft + column * (column_width[0] + kGap), kTop + row * (kRowHeight + kGap),
                                     column_width[column], kRowHeight);
  }
  // With columns of 100 and 85 the panel becomes 8 + 100 + 4 + 85 + 8 = 205 wide; with both at 85
  // it keeps its 190.
  const int width = std::max(kRegisterPanelWidth, kLeft + column_width[0] + kGap + column_width[1] + kLeft);
  // The height comes to 154 + 50 + 4 + 8 = 216, whatever the captions are.
  panelRegister_->resize(width, kTop + 2 * kRowHeight + kGap + kLeft);
}

// Built like the register panel: hidden, with buttons and commands paired by index, and filled in
// by DeveloperPanelChanged.
void CommandWidgets::BuildDeveloperPanel() {
  developerPanel_ = Make<QFrame>(window_, "DeveloperEnterPanel", QRect(27, 415, 174, 114));
  developerPanel_->setAutoFillBackground(true);
  QPalette colours = developerPanel_->palette();
  colours.setColor(QPalette::Window, CommandColour(kPanelColour));
  colours.setColor(QPalette::WindowText, Qt::white);
  developerPanel_->setPalette(colours);
  // Its buttons are as narrow as their captions: the application's wide padding would cut them.
  developerPanel_->setStyleSheet("QPushButton { padding: 1px 4px; }");
  developerPanel_->hide();
  failures_ = Make<QLabel>(developerPanel_, "Label6", QRect(8, 8, 36, 15));
  result_ = Make<QLabel>(developerPanel_, "Label7", QRect(48, 8, 120, 15));
  developerLabels_[0] = Make<QLabel>(developerPanel_, "TntStaticText1", QRect(8, 24, 60, 17));
  password_ = Make<QLineEdit>(developerPanel_, "DeveloperPwdBox", QRect(8, 41, 60, 21));
  developerLabels_[1] = Make<QLabel>(developerPanel_, "TntStaticText2", QRect(8, 64, 60, 17));
  confirm_ = Make<QLineEdit>(developerPanel_, "ConfirmPwdEdit", QRect(8, 81, 60, 21));
  for (QLineEdit* edit : {password_, confirm_}) edit->setEchoMode(QLineEdit::Password);
  const char* buttons[] = {"Button8", "Button5", "Button7"};
  void (TGImgFrm::*commands[])() = {&TGImgFrm::Button8Click, &TGImgFrm::Button5Click, &TGImgFrm::Button7Click};
  for (int i = 0; i < 3; ++i) {
    // The buttons are 20 high and 24 apart, at 32, 56 and 80, which leaves 4 between them.
    developerButtons_[i] = Make<QPushButton>(developerPanel_, buttons[i], QRect(72, 32 + 24 * i, 95, 20));
    QObject::connect(developerButtons_[i], &QPushButton::clicked, window_, [this, c = commands[i]] { Run(c); });
  }
  // Each edit is copied to the model as UTF-8, so the core reads the current text from there and
  // never from the field. This handler does not react to the setText in DeveloperPanelChanged.
  QObject::connect(password_, &QLineEdit::textEdited, window_, [this](const QString& text) {
    if (core_ != nullptr) core_->DeveloperPanel().password = text.toStdString();
  });
  QObject::connect(confirm_, &QLineEdit::textEdited, window_, [this](const QString& text) {
    if (core_ != nullptr) core_->DeveloperPanel().confirm = text.toStdString();
  });
}

// Call it once, after the window frame has made its tool bars: every further call would connect
// another pop-up handler to the video widget. core_ is set first because the four "Changed" calls
// at the end return at once without it.
void CommandWidgets::BindCommands(TGImgFrm* core, QWidget* video) {
  core_ = core;
  // NetworkPanel stands on the window's tool bar once the window frame has made it, which places it before
  // the clock, out of the buttons' way.
  if (QToolBar* bar = window_->findChild<QToolBar*>("ToolBar4")) {
    // setParent hides a widget, so it has to be shown again on its new parent.
    networkPanel_->setParent(bar);
    networkPanel_->show();
  } else {
    // With no such tool bar in the window one is made here under the same name, and addWidget
    // hands the panel over to it.
    bar = window_->addToolBar("ToolBar4");
    bar->setObjectName("ToolBar4");
    bar->addWidget(networkPanel_);
  }
  // With this policy Qt sends customContextMenuRequested for a right click instead of calling the
  // widget's own context menu event.
  video->setContextMenuPolicy(Qt::CustomContextMenu);
  // The press before it recorded the pointer position the commands act on.
  QObject::connect(video, &QWidget::customContextMenuRequested, window_,
                   [this, video](const QPoint& at) { menu1_->popup(video->mapToGlobal(at)); });
  RegisterPanelChanged();
  DeveloperPanelChanged();
  TrafficPanelChanged();
  LanguageItemsChanged();
}

QAction* CommandWidgets::Item(const QString& name) const {
  const auto found = items_.find(name);
  return found == items_.end() ? nullptr : found->second;
}

// Null until TrafficPanelChanged has met the slot in the model and made its bar.
LedBar* CommandWidgets::Bar(int slot) const {
  const auto found = bars_.find(slot);
  return found == bars_.end() ? nullptr : found->second;
}

// --- CommandView -----------------------------------------------------------------------------------------------

void CommandWidgets::OpenLocalFile(const std::string& path) {
  QString text = QString::fromStdString(path);
  // Only Windows reads a backslash as a separator; elsewhere it would count as part of a file
  // name.
  text.replace('\\', '/');
  desktop_(QUrl::fromLocalFile(text));
}

void CommandWidgets::OpenUrl(const std::string& url) { desktop_(QUrl(QString::fromStdString(url))); }

void CommandWidgets::ShowVideoWarning(const std::string& text, const std::u16string& suffix, int seconds) {
  // The notice is made on first use and then shared through the global pointer, so later warnings
  // change the same window.
  if (FormVideoWarning == nullptr) FormVideoWarning = new TFormVideoWarning(window_, language_, clock_);
  // The window's colours as they are now: its background, and its font colour, which the operator chose to
  // read on it.
  QPalette colours = FormVideoWarning->palette();
  colours.setColor(QPalette::Window, window_->palette().color(QPalette::Window));
  FormVideoWarning->setPalette(colours);
  FormVideoWarning->SetTextColour(window_->palette().color(QPalette::WindowText));
  // The message sizes the window, so it is centred after.
  FormVideoWarning->SetMessage(text, static_cast<std::uint32_t>(std::max(0, seconds)), suffix);
  // A main window 1000 wide at x 100 and a notice 400 wide give 100 + (1000 - 400) / 2 = 400.
  const QRect main = window_->frameGeometry();
  FormVideoWarning->move(main.left() + (main.width() - FormVideoWarning->width()) / 2,
                         main.top() + (main.height() - FormVideoWarning->height()) / 2);
  // Shown beside the live view, never in a loop of its own: the refresh, the dispatcher's events and the
  // attaches go on while it shows, and its own timer closes it. A notice already showing starts afresh.
  FormVideoWarning->hide();
  FormVideoWarning->show();
  FormVideoWarning->raise();
}

void CommandWidgets::CloseVideoWarning() {
  if (FormVideoWarning != nullptr && FormVideoWarning->isVisible()) FormVideoWarning->close();
}

// Copies the whole model into the widgets, so it can be called after any change and calling it
// twice gives the same picture. The one thing it changes in the model is focusValue.
void CommandWidgets::RegisterPanelChanged() {
  if (core_ == nullptr) return;
  RegisterPanelModel& model = core_->RegisterPanel();
  if (cameras_->count() != static_cast<int>(model.cameras.size())) {
    cameras_->clear();
    for (const std::u16string& camera : model.cameras) cameras_->addItem(Q(camera));
  }
  // Has to follow the refill, since clearing the box and adding its first entry both change the
  // current index.
  cameras_->setCurrentIndex(model.cameraIndex);
  SetLabel(registerStatus_, model.status);
  const std::u16string* texts[] = {&model.page, &model.number, &model.value};
  for (int i = 0; i < 3; ++i) {
    // setText moves the cursor to the end and drops the selection, so a field that already matches
    // is left alone while the operator types in it.
    if (registerEdits_[i]->text().toStdU16String() != *texts[i]) registerEdits_[i]->setText(Q(*texts[i]));
  }
  registerLabels_[0]->setText(Q(model.cameraCaption));
  registerLabels_[1]->setText(Q(model.numberCaption));
  registerLabels_[2]->setText(Q(model.valueCaption));
  registerGroup_->setTitle(Q(model.registerCaption));
  // In the order of registerButtons_: Set, Get, Exit, Reset.
  const std::u16string* captions[] = {&model.setCaption, &model.getCaption, &model.exitCaption, &model.resetCaption};
  for (int i = 0; i < 4; ++i) registerButtons_[i]->setText(Q(*captions[i]));
  // Comes after the captions, because the size hints of the buttons depend on them.
  PlaceRegisterButtons();
  // Exit, at index 2, is left out, so the panel can be closed whatever the model says about the
  // others.
  registerButtons_[0]->setEnabled(model.setGetEnabled);
  registerButtons_[1]->setEnabled(model.setGetEnabled);
  registerButtons_[3]->setEnabled(model.resetEnabled);
  // isHidden tells whether the panel itself was hidden, even while the main window is not yet on
  // screen; isVisible would be false then. The panel is placed only as it appears, so later
  // refreshes do not move it.
  if (model.visible && panelRegister_->isHidden()) {
    panelRegister_->move(model.left, model.top);
    panelRegister_->show();
    panelRegister_->raise();
  }
  if (!model.visible) panelRegister_->hide();
  // A request for one time: it is cleared so that the next refresh does not take the focus again.
  // It comes after the panel is shown, as a hidden field cannot take the focus.
  if (model.focusValue) {
    model.focusValue = false;
    registerEdits_[2]->setFocus();
  }
}

// Follows the same pattern as RegisterPanelChanged, with the "Developer" sub-menu in addition.
void CommandWidgets::DeveloperPanelChanged() {
  if (core_ == nullptr) return;
  DeveloperPanelModel& model = core_->DeveloperPanel();
  failures_->setText(Q(model.failures));
  SetLabel(result_, model.result);
  // Fields are written only when they differ, which keeps the cursor in place during typing and
  // still empties them when the core clears the model.
  if (password_->text().toStdString() != model.password) password_->setText(QString::fromStdString(model.password));
  if (confirm_->text().toStdString() != model.confirm) confirm_->setText(QString::fromStdString(model.confirm));
  developerLabels_[0]->setText(Q(model.passwordCaption));
  developerLabels_[1]->setText(Q(model.confirmCaption));
  developerButtons_[0]->setText(Q(model.changeCaption));
  developerButtons_[1]->setText(Q(model.logInCaption));
  developerButtons_[2]->setText(Q(model.exitCaption));
  developerButtons_[0]->setEnabled(model.changeEnabled);
  developerButtons_[1]->setEnabled(model.logInEnabled);
  // The sub-menu follows a flag of its own, so it can stay available after the panel has closed.
  if (QAction* developer = Item("Developer")) developer->setVisible(model.menuVisible);
  if (model.visible && developerPanel_->isHidden()) {
    developerPanel_->move(model.left, model.top);
    developerPanel_->show();
    developerPanel_->raise();
  }
  if (!model.visible) developerPanel_->hide();
  if (model.focusPassword) {
    model.focusPassword = false;
    password_->setFocus();
  }
}

void CommandWidgets::TrafficPanelChanged() {
  if (core_ == nullptr) return;
  const TrafficPanelModel& model = core_->TrafficPanel();
  networkPanel_->setFixedWidth(model.width);
  for (const auto& [slot, look] : model.bars) {
    // operator[] adds a null entry for a new slot, and through the reference the new bar is stored
    // in the map.
    LedBar*& bar = bars_[slot];
    if (bar == nullptr) {
      bar = new LedBar(networkPanel_);
      bar->setObjectName(QString("LedBar%1").arg(slot));
      // Place and height are set only when the bar is made; the values and the hint below are
      // renewed on each call.
      bar->setGeometry(look.left, 0, TrafficPanelModel::kBarWidth, networkPanel_->height());
      // A child added to a parent that is already on screen stays hidden until it is shown.
      bar->show();
    }
    bar->SetMaxValue(look.maxValue);
    bar->SetBreakPos(look.breakPos);
    bar->SetBarSize(look.barSize);
    bar->SetPosition(look.position);
    bar->setToolTip(Q(look.hint));
  }
}

void CommandWidgets::LanguageItemsChanged() {
  if (core_ == nullptr) return;
  for (const auto& [number, captions] : core_->LanguageItems()) {
    const auto items = languageItems_.find(number);
    // A number from the core that has no row in kLanguageItems is passed over.
    if (items == languageItems_.end()) continue;
    items->second.first->setText(Q(captions.langMenu));
    items->second.second->setText(Q(captions.languageMenu));
  }
}

void CommandWidgets::SetWindowHint(const std::u16string& hint) { window_->setToolTip(Q(hint)); }

void CommandWidgets::SetPhotoItemsEnabled(bool enabled) {
  // Item returns null for an unknown name and the result is used directly, so a name listed here
  // must also be made in BuildMenu1.
  for (const char* name : {"PhotoBrowse", "Photos1"}) Item(name)->setEnabled(enabled);
}

void CommandWidgets::ShowPrinterSetup() {
  if (printer_ == nullptr) return;
  // The dialog works on a temporary QPrinter. Only acceptance copies the result back, so Cancel
  // leaves the settings as they were.
  const std::unique_ptr<QPrinter> printer = MakeQPrinter(printer_->Settings());
  QPrintDialog dialog(printer.get(), window_);
  if (dialog.exec() == QDialog::Accepted) printer_->SetSettings(ReadQPrinter(*printer, printer_->Settings()));
}

// The right and bottom edges are the first pixels outside. QRect::right() would give 1919 for a
// screen 1920 wide at 0, and this gives 1920. Without a screen the rectangle is a default one.
TRect CommandWidgets::FirstMonitor() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return {};
  const QRect r = screens.front()->geometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// geometry() leaves out the title bar and borders, unlike the frameGeometry used to centre the
// warning.
TRect CommandWidgets::WindowBounds() {
  const QRect r = window_->geometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// QCursor::pos reports no failure, so the answer is true on every call.
bool CommandWidgets::CursorPos(int& x, int& y) {
  const QPoint at = QCursor::pos();
  x = at.x();
  y = at.y();
  return true;
}

void CommandWidgets::SetCursorPos(int x, int y) { QCursor::setPos(x, y); }

// Takes screen coordinates and returns at once, without waiting for a choice.
void CommandWidgets::PopupLangMenu(int x, int y) { langMenu_->popup(QPoint(x, y)); }

void CommandWidgets::ApplyTexts(const MainWindowTexts& texts) {
  // Changing a copy of the current font keeps its size and weight and replaces only the family.
  QFont font = window_->font();
  font.setFamily(QString::fromStdString(texts.fontFamily));
  window_->setFont(font);
  for (int i = 0; i < 3; ++i) {
    // The tool windows are named TBToolWindow1 to TBToolWindow3 while the titles count from 0; one
    // that the window does not have is skipped.
    if (auto* dock = window_->findChild<QDockWidget*>(QString("TBToolWindow%1").arg(i + 1))) {
      dock->setWindowTitle(Q(texts.toolWindowTitles[i]));
    }
  }
  if (language_ != nullptr) {
    // The window's own menus; the "Language" sub-menu goes with ViewMenu once it is in one.
    for (const char* name : {"Menu1", "ToolsMenu", "ViewMenu", "HelpMenu", "FileMenu"}) {
      // Menus are looked up by object name, and those that the window does not have are passed
      // over.
      if (auto* menu = window_->findChild<QMenu*>(name)) LocalizeMenu(*menu, *language_);
    }
    if (encoding1_->menuAction()->associatedObjects().isEmpty()) LocalizeMenu(*encoding1_, *language_);
  }
  // Both forms are made on demand, so either pointer may still be null.
  if (FormExitOrTray != nullptr) FormExitOrTray->Localize();
  if (FormVideoWarning != nullptr) FormVideoWarning->Localize();
  for (const auto& [name, hint] : texts.hints) {
    // The commands are the tool bar's actions; their captions show where the bar has no pictures.
    if (auto* action = window_->findChild<QAction*>(QString::fromStdString(name))) {
      action->setToolTip(Q(hint));
      if (language_ != nullptr) {
        action->setText(Q(language_->Translate(KdLanguage::KeyOf(action), action->text().toStdU16String())));
      }
    }
  }
  // Leaves one marked item in each menu, or none if the number is unknown. setChecked does not
  // send triggered, so no language command runs from here.
  for (const auto& [number, items] : languageItems_) {
    items.first->setChecked(number == texts.checkedLanguage);
    items.second->setChecked(number == texts.checkedLanguage);
  }
}

}  // namespace kd
