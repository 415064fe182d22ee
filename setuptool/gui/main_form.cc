/*
 * Draws the set-up tool's main window and stands between two threads: the GUI thread owns the
 * widgets, the runner's thread the engine. A click posts a lambda to the engine, either plainly or
 * through RunCommand, which also locks the controls until the command ends. The engine answers
 * through the view methods, called on its own thread, which hand their work to calls_: OnGui for
 * output, OnGuiAndWait where a box must be answered first. Widgets and menus are built before
 * FormCreate loads the languages; the destructor stops the panel, then the runner, and frees the
 * engine last.
 */
#include "setuptool/gui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

#include "adapters/ui/message_box.h"
#include "adapters/ui/readable_colour.h"
#include "foundation/data_folder.h"
#include "foundation/start_failure.h"
#include "localisation/shipped_language.h"
#include "platform/process/process.h"
#include "platform/root/system_root.h"
#include "setuptool/camera_export.h"
#include "setuptool/camera_line.h"
#include "setuptool/gui/standard_panel.h"
#include "setuptool/window_commands.h"

namespace kd {

// A label that reports the pointer entering and leaving it and clicks on it.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
  // Each callback may stay empty; the handlers below test theirs before the call.
  std::function<void()> on_enter, on_leave, on_click;

 protected:
  void enterEvent(QEnterEvent*) override {
    if (on_enter) on_enter();
  }
  void leaveEvent(QEvent*) override {
    if (on_leave) on_leave();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release comes to the label where the press began, even from outside it, so the position
    // decides whether it still counts as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && on_click) on_click();
  }
};

namespace {

// This width is also the smallest the window can take; only the height may shrink, down to
// kMinHeight.
constexpr int kWidth = 1280;
constexpr int kHeight = 925;
constexpr int kMinHeight = 600;
constexpr int kLogoHeight = 115;
constexpr int kTitleHeight = 25;
// A button of 160 placed at x 8 leaves 8 pixels on its right: 8 + 160 + 8 = 176.
constexpr int kButtonsWidth = 176;
constexpr int kButtonWidth = 160;
constexpr int kButtonHeight = 33;
constexpr int kLineHeight = 17;
// The status panels' widths; panel 1 follows the window at 70 %.
constexpr int kPanelWidths[4] = {50, 800, 50, 50};

// TColor 0x00BBGGRR.
QColor FromTColor(int colour) { return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }
// 5329233 is 0x515151, so FromTColor gives 81 for red, green and blue alike, a dark grey.
const QColor kTitleColour = FromTColor(5329233);
const QColor kLinkColour(0, 0, 255);
const QColor kHoverColour(128, 0, 128);
const QColor kCaptionColour(255, 248, 220);

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }
std::string Utf8(const std::u16string& text) { return Q(text).toStdString(); }

template <class T>
T* Named(T* widget, const char* name) {
  // Returns the widget with its own type, so one expression can create, name and assign it. Style
  // sheets can select by this name, as the one for GroupPresentCameras does.
  widget->setObjectName(name);
  return widget;
}

// The colour nearest to `colour` that reads on what the widget stands on (black heads on the grey title).
void Colour(QWidget* widget, const QColor& colour) {
  // The background comes from the widget's own palette, so the parent panel must have its colour
  // before this is called. That is why TitlePanel is coloured before its heads are made.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, ReadableOn(palette.color(QPalette::Window), colour));
  widget->setPalette(palette);
}

// One language in both menus: the number goes to SetLang, the two names are the object names of
// the main menu's item and of the F2 menu's item, and the caption is the English text that is
// looked up for translation.
struct LanguageRow {
  int lang;
  const char* main_name;
  const char* popup_name;
  const char16_t* caption;
};
// Menu order; the hidden "Chinese" item of the main menu comes before Spanish.
const LanguageRow kLanguages[] = {
    {0, "Auto1", "Auto2", u"Auto"},
    {1, "Arabic1", "Arabic2", u"Arabic"},
    {2, "ChineseSimplified1", "ChineseSimplified2", u"Chinese Simplified"},
    {3, "ChineseTraditional1", "ChineseTraditional2", u"Chinese Traditional"},
    {4, "DutchNetherlands1", "DutchNetherlands2", u"Dutch (Netherlands)"},
    {5, "English1", "English2", u"English"},
    {6, "Finnish1", "Finnish2", u"Finnish"},
    {7, "German1", "German2", u"German"},
    {8, "Italian1", "Italian2", u"Italian"},
    {9, "Japanese1", "Japanese2", u"Japanese"},
    {10, "Korean1", "Korean2", u"Korean"},
    {11, "Polish1", "Polish2", u"Polish"},
    {12, "Russian1", "Russian2", u"Russian"},
    {13, "Spanish1", "Spanish2", u"Spanish"},
};

// The command buttons' font by language: families fontconfig has (the CJK ones from fonts-noto-cjk).
QFont ButtonFont(int lang) {
  switch (lang) {
    case Language::lgCHINESE_SIMPLIFIED:
      return QFont("Noto Sans CJK SC", 9);
    case Language::lgCHINESE_TRADITIONAL:
      return QFont("Noto Serif CJK TC", 9);
    case Language::lgENGLISH:
      return QFont("DejaVu Sans", 8);
    default:
      return QFont("DejaVu Serif", 8);
  }
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int top) {
  auto* button = Named(new QPushButton(caption, parent), name);
  // The place is fixed, not laid out. Callers step the top by 38, which leaves 5 pixels between
  // buttons of height 33: 2, 40, 78 and so on.
  button->setGeometry(8, top, kButtonWidth, kButtonHeight);
  return button;
}

}  // namespace

// --- Boxes ------------------------------------------------------------------------------------------------

void BoxQuestions::Warning(QWidget* owner, const std::string& text, const std::string& caption) {
  MessageBox(owner, text, caption, {BoxButtons::kOk, BoxIcon::kWarning});
}

bool BoxQuestions::YesNo(QWidget* owner, const std::string& text, const std::string& caption) {
  return AskYesNo(text, caption, owner);
}

SaveAnswer BoxQuestions::YesNoCancel(QWidget* owner, const std::string& text, const std::string& caption) {
  // Whatever is neither Yes nor No counts as Cancel, so a box that ends in some other way is not
  // taken for a refusal to save.
  switch (MessageBox(owner, text, caption, {BoxButtons::kYesNoCancel, BoxIcon::kQuestion})) {
    case QMessageBox::Yes:
      return SaveAnswer::kYes;
    case QMessageBox::No:
      return SaveAnswer::kNo;
    default:
      return SaveAnswer::kCancel;
  }
}

void BoxQuestions::Information(QWidget* owner, const std::string& text, const std::string& caption) {
  ShowInformation(text, caption, owner);
}

void BoxQuestions::Error(QWidget* owner, const std::string& text) { ShowError(text, "Camseeder", owner); }

bool BoxQuestions::OpenUrl(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

// --- Language ---------------------------------------------------------------------------------------------

LockedLanguage::LockedLanguage(const SystemRoot& root)
    : language_([&root] { return std::filesystem::path(ForceDataFolder(root)); }, root.Folder(),
                [](const std::string& line) { SayOnStandardError("Camseeder", "", line); }) {}

std::u16string LockedLanguage::Translate(const std::u16string& text) {
  // The engine's thread translates while the GUI thread may switch the language, hence the lock in
  // each of these methods. It covers one call only: between a GetLang and a Translate the language
  // can still change.
  std::lock_guard hold(lock_);
  return language_.Translate(text);
}

Language::LANG LockedLanguage::GetLang() const {
  std::lock_guard hold(lock_);
  return language_.GetLang();
}

std::u16string LockedLanguage::Translate(KdLanguage::ComponentKey key, const std::u16string& text) {
  std::lock_guard hold(lock_);
  return language_.Translate(key, text);
}

void LockedLanguage::SetLang(int lang) {
  std::lock_guard hold(lock_);
  // 0 detects the system's language; a number outside the table is no language at all.
  language_.SetLang(static_cast<Language::LANG>(lang >= 0 && lang <= 0xFF ? lang : 0xFF));
}

std::optional<KdLanguage::LoadProblem> LockedLanguage::Load(const std::filesystem::path& file) {
  std::lock_guard hold(lock_);
  return language_.Load(file);
}

void LockedLanguage::Forget(KdLanguage::ComponentKey key) {
  std::lock_guard hold(lock_);
  language_.Forget(key);
}

// --- The window -------------------------------------------------------------------------------------------

TForm1::TForm1(const SystemRoot& root, Questions& questions, EngineSetup setup, AddCamDialogFunction dialog,
               std::string producer_name)
    : root_(root),
      questions_(questions),
      dialog_(std::move(dialog)),
      producer_name_(std::move(producer_name)),
      language_(root) {
  debug_.push_back("Program Started");
  MakeSelectionReadable();
  // Made before FormCreate, which reads the saved language and mode from it.
  installer_ = std::make_unique<InstallerIni>(root_, debug_);
  loopback_cameras_ = setup.loopbackCameras;
  runner_ = std::make_unique<EngineRunner>([this](const std::string& error) {
    // Tested twice: here, so that the engine's thread does not wait for a window that is going
    // away, and again on the GUI thread, because closing can begin while the call is waiting its
    // turn.
    if (!closing_)
      calls_.OnGuiAndWait([this, &error] {
        if (!closing_) questions_.Error(this, error);
      });
  });
  // The engine is built as the first call on the runner's thread, so calls posted later find it
  // ready without further waiting. If its construction throws, engine_ stays null and the later
  // calls do nothing.
  runner_->Post([this, setup = std::move(setup)] {
    engine_ = std::make_unique<SetupEngine>(SetupEngine::Collaborators{
        root_, language_, setup.network, setup.pinger, setup.socket(), setup.clock, *runner_, *this,
        PhantomIps::ProductionRange(), PhantomIps::RecordPath(root_.RunFolder()), setup.timing, setup.loopbackCameras});
    if (setup.prepare) setup.prepare(*engine_);
  });
  BuildControls();
  BuildMenus();
  // The engine's thread is already running and its view calls touch widgets, so calls_ starts only
  // once BuildControls and BuildMenus have made them all.
  calls_.Start();
  FormCreate();
}

TForm1::~TForm1() {
  // Set before anything else: from here on the view's questions return a fixed answer instead of
  // opening a box.
  closing_ = true;
  // The standard cameras' worker shows its last results while the translator still lives.
  StandardPanel->Stop();
  // FormDestroy: the tool's own settings, a failure ignored.
  installer_->Save();
  // Every command still running or queued stops at its first pump point, and a call waiting for this thread
  // (a question) is answered, before the join.
  const auto deadline = std::chrono::steady_clock::now() + EngineRunner::kJoinDeadline;
  // A stop reaches only the call that is running and is cleared with it, so each queued command
  // needs a new one; hence the request is repeated on each turn. Draining in the same loop matters
  // as well: the engine's thread may be waiting in OnGuiAndWait for this very thread, and neither
  // would move on.
  while (!runner_->Idle() && std::chrono::steady_clock::now() < deadline) {
    runner_->RequestStop();
    calls_.DrainCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joins the runner's thread, whose calls use engine_ and the widgets. It must come before the
  // engine is freed.
  runner_.reset();
  // Last: the engine removes its temporary addresses.
  engine_.reset();
  // The child widgets and actions still exist here, since Qt deletes them only after this body.
  // Their keys must be dropped now, while KeyOf still has live objects to work on.
  for (QWidget* widget : findChildren<QWidget*>()) language_.Forget(KdLanguage::KeyOf(widget));
  for (QAction* action : findChildren<QAction*>()) language_.Forget(KdLanguage::KeyOf(action));
}

void TForm1::BuildControls() {
  setObjectName("Form1");
  setWindowTitle("Camseeder");
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Made without a parent, like several widgets below: the layout gives them one when they are
  // added, and Qt then deletes them with the window.
  PanelLogoImage = Named(new QWidget, "PanelLogoImage");
  PanelLogoImage->setFixedHeight(kLogoHeight);
  PanelLogoImage->setAutoFillBackground(true);
  QPalette band = PanelLogoImage->palette();
  band.setColor(QPalette::Window, kTitleColour);
  PanelLogoImage->setPalette(band);
  Image1 = Named(new QLabel(PanelLogoImage), "Image1");
  Label4 = Named(new QLabel(PanelLogoImage), "Label4");
  Label4->setGeometry(8, kLogoHeight - 30, 420, 24);
  Colour(Label4, QColor(255, 0, 0));
  QFont bold = Label4->font();
  bold.setBold(true);
  Label4->setFont(bold);
  // Hidden until ShowConflictWarning brings a caption.
  Label4->hide();
  column->addWidget(PanelLogoImage);

  GroupPresentCameras = Named(new QGroupBox("Present Cameras"), "GroupPresentCameras");
  GroupPresentCameras->setStyleSheet("QGroupBox#GroupPresentCameras { font-weight: bold; }");
  // The stretch of 1 gives this group all the extra height; the logo band above keeps its fixed
  // one.
  column->addWidget(GroupPresentCameras, 1);
  auto* grid = new QGridLayout(GroupPresentCameras);

  TitlePanel = Named(new QWidget, "TitlePanel");
  TitlePanel->setFixedHeight(kTitleHeight);
  TitlePanel->setAutoFillBackground(true);
  QPalette title = TitlePanel->palette();
  title.setColor(QPalette::Window, kTitleColour);
  TitlePanel->setPalette(title);
  LabelIndex = Named(new QLabel("Index", TitlePanel), "LabelIndex");
  SortImage = Named(new QLabel(TitlePanel), "SortImage");
  SortImage->setGeometry(60, 5, 15, 15);
  LabelMAC = Named(new LinkLabel("Ethernet Address", TitlePanel), "LabelMAC");
  LabelIP = Named(new LinkLabel("Current IP", TitlePanel), "LabelIP");
  LabelResult = Named(new LinkLabel("Result", TitlePanel), "LabelResult");
  LabelModel = Named(new LinkLabel("Model/Version", TitlePanel), "LabelModel");
  LabelDescription = Named(new LinkLabel("Description", TitlePanel), "LabelDescription");
  // Left edges in pixels. They matter beyond the title row: ListBox1DblClick compares the pointer
  // with the heads Result (406) and Description (746), so moving either of these also moves the
  // zone that opens the browser.
  const std::pair<QLabel*, int> heads[] = {{LabelIndex, 8},    {LabelMAC, 76},    {LabelIP, 255},
                                           {LabelResult, 406}, {LabelModel, 595}, {LabelDescription, 746}};
  for (const auto& [label, left] : heads) {
    label->move(left, 4);
    label->setFont(bold);
    Colour(label, Qt::black);
  }
  LabelMAC->setToolTip("Click to sort by MAC adress");
  LabelIP->setToolTip("Click to sort by IP adress");
  LabelResult->setToolTip("Double-click on selected camera to open web-browser");
  LabelModel->setToolTip("Double-click on selected camera to open web-browser");
  LabelDescription->setToolTip("Double-click on selected camera to open edit window");
  const std::pair<LinkLabel*, const char16_t*> hovers[] = {
      {LabelMAC, u"Click to sort by MAC address, double-click on selected camera to open edit window"},
      {LabelIP, u"Click to sort by IP address, double-click on selected camera to open edit window"},
      {LabelResult, u"Click \"Install Selected\" to obtain camera model and version information"},
      {LabelModel, u"Click \"Install Selected\" to obtain camera model and version information"},
      {LabelDescription, u"Double-click on selected camera to open edit window"}};
  for (const auto& [label, hover] : hovers) {
    const std::u16string text = hover;
    const bool link = label == LabelMAC || label == LabelIP;
    // The callbacks outlive this loop, so they copy the label, the text and the flag. The text is
    // kept in English and translated on entry, so a hover after a language change shows the new
    // language.
    label->on_enter = [this, label, text, link] {
      HoverStatus(Tr(text), true);
      // Only the two heads that sort on a click get the hand and the link colour.
      if (!link) return;
      label->setCursor(Qt::PointingHandCursor);
      Colour(label, kHoverColour);
    };
    label->on_leave = [this, label] {
      HoverStatus({}, false);
      label->unsetCursor();
      Colour(label, Qt::black);
    };
  }
  LabelMAC->on_click = [this] { LabelMACClick(); };
  LabelIP->on_click = [this] { LabelIPClick(); };

  ListBox1 = Named(new QListWidget, "ListBox1");
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ListBox1->setFrameShadow(QFrame::Sunken);
  QFont mono("DejaVu Sans Mono");
  // 15 pixels must fit into kLineHeight, 17, which is forced on each list item. The style hint
  // below asks for another fixed-width font where this one is not installed.
  mono.setPixelSize(15);
  mono.setBold(true);
  mono.setStyleHint(QFont::Monospace);
  ListBox1->setFont(mono);
  ListBox1->setStyleSheet("QListWidget::item { padding: 0px; }");
  // This signal fires for any change of the selection, also one made by code. The view methods
  // that refill the list therefore block it, or they would send the engine its own selection back.
  connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { ListBox1Click(); });
  // A list receives its mouse events on the viewport, so a filter on ListBox1 itself would not see
  // the double-clicks.
  ListBox1->viewport()->installEventFilter(this);

  ButtonsPanel = Named(new QWidget, "ButtonsPanel");
  ButtonsPanel->setFixedWidth(kButtonsWidth);
  Button1 = MakeButton(ButtonsPanel, "Button1", "Find Cameras", 2);
  ButtonAutomatic = MakeButton(ButtonsPanel, "ButtonAutomatic", "Install Cameras", 40);
  ButtonClearSelections = MakeButton(ButtonsPanel, "ButtonClearSelections", "Unselect All", 78);
  ButtonView = MakeButton(ButtonsPanel, "ButtonView", "View Selected", 116);
  ButtonEdit = MakeButton(ButtonsPanel, "ButtonEdit", "Edit Selected", 154);
  SaveExitButton = MakeButton(ButtonsPanel, "SaveExitButton", "Save / Exit", 192);
  ButtonUnlockSelected = MakeButton(ButtonsPanel, "ButtonUnlockSelected", "Unlock Selected", 230);
  LabelAdvFeatures = Named(new LinkLabel("Show Advanced Features", ButtonsPanel), "LabelAdvFeatures");
  LabelAdvFeatures->setGeometry(8, 276, kButtonsWidth - 8, 20);
  QFont link = LabelAdvFeatures->font();
  link.setBold(true);
  link.setUnderline(true);
  LabelAdvFeatures->setFont(link);
  Colour(LabelAdvFeatures, kLinkColour);
  LabelAdvFeatures->on_enter = [this] {
    // With no text the status line stays as it is and is only saved, so that the matching call on
    // leaving has something to put back.
    HoverStatus({}, true);
    LabelAdvFeatures->setCursor(Qt::PointingHandCursor);
    Colour(LabelAdvFeatures, kHoverColour);
  };
  LabelAdvFeatures->on_leave = [this] {
    HoverStatus({}, false);
    LabelAdvFeatures->unsetCursor();
    Colour(LabelAdvFeatures, kLinkColour);
  };
  LabelAdvFeatures->on_click = [this] { LabelAdvFeaturesClick(); };
  PanelAdvFeatures = Named(new QWidget(ButtonsPanel), "PanelAdvFeatures");
  // Three buttons at steps of 38 and a margin of 4 make 118; the last button ends at 78 + 33 =
  // 111.
  PanelAdvFeatures->setGeometry(0, 300, kButtonsWidth, 3 * 38 + 4);
  ButtonAddCam = MakeButton(PanelAdvFeatures, "ButtonAddCam", "Add Remote Units", 2);
  ButtonConfFirewall = MakeButton(PanelAdvFeatures, "ButtonConfFirewall", "Configure Firewall", 40);
  BtnTurnoffFirewall = MakeButton(PanelAdvFeatures, "BtnTurnoffFirewall", "Turnoff Firewall", 78);
  PanelAdvFeatures->hide();
  // These appear later, when the engine asks for them through ShowButtons or ShowUnlockButton.
  for (QPushButton* hidden : {ButtonView, ButtonEdit, ButtonUnlockSelected, ButtonClearSelections, SaveExitButton})
    hidden->hide();

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(ButtonAutomatic, &QPushButton::clicked, this, [this] { ButtonAutomaticClick(); });
  connect(ButtonClearSelections, &QPushButton::clicked, this, [this] { ButtonClearSelectionsClick(); });
  connect(SaveExitButton, &QPushButton::clicked, this, [this] { SaveExitButtonClick(); });
  connect(ButtonView, &QPushButton::clicked, this, [this] { ButtonViewClick(); });
  connect(ButtonEdit, &QPushButton::clicked, this, [this] { ButtonEditClick(); });
  connect(ButtonUnlockSelected, &QPushButton::clicked, this, [this] { ButtonUnlockSelectedClick(); });
  connect(ButtonAddCam, &QPushButton::clicked, this, [this] { ButtonAddCamClick(); });
  connect(ButtonConfFirewall, &QPushButton::clicked, this, [this] { ButtonConfFirewallClick(); });
  // Both firewall buttons show the same instructions.
  connect(BtnTurnoffFirewall, &QPushButton::clicked, this, [this] { ButtonConfFirewallClick(); });

  // The panel gets a translator rather than the language object: with a control the text is looked
  // up under that control's key, with null as a general text.
  StandardPanel = new StandardCameraPanel(
      root_,
      [this](const void* control, const char16_t* english) {
        return control == nullptr ? language_.Translate(english)
                                  : language_.Translate(KdLanguage::KeyOf(control), english);
      },
      loopback_cameras_);

  // The titles stand above the list in the first column, so that both share a left edge;
  // double-clicks are compared with the heads on that ground. The buttons span these two rows and
  // the standard cameras' panel runs below across both columns.
  grid->addWidget(TitlePanel, 0, 0);
  grid->addWidget(ListBox1, 1, 0);
  grid->addWidget(ButtonsPanel, 0, 1, 2, 1);
  grid->addWidget(StandardPanel, 2, 0, 1, 2);
  grid->setRowStretch(1, 1);

  const char* panels[4] = {" Status:", "", " Sorting:", ""};
  for (int i = 0; i < 4; ++i) {
    StatusPanels[i] = new QLabel(panels[i]);
    StatusPanels[i]->setObjectName(QString("StatusBar1Panel%1").arg(i));
    StatusPanels[i]->setFixedWidth(kPanelWidths[i]);
    statusBar()->addWidget(StatusPanels[i]);
  }
  // setFixedWidth in the loop set both the minimum and the maximum, so both are set again here:
  // the last panel keeps at least 50 pixels and may grow without limit.
  StatusPanels[3]->setMinimumWidth(kPanelWidths[3]);
  StatusPanels[3]->setMaximumWidth(QWIDGETSIZE_MAX);
  statusBar()->setObjectName("StatusBar1");

  resize(kWidth, kHeight);
  setMinimumSize(kWidth, kMinHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TForm1::BuildMenus() {
  MainLangMenu = Named(menuBar()->addMenu("Language"), "MainLangMenu");
  Mode2 = Named(menuBar()->addMenu("Mode"), "Mode2");
  LangMenu = Named(new QMenu(this), "LangMenu");
  for (const LanguageRow& row : kLanguages) {
    if (row.lang == Language::lgSPANISH) {
      QAction* chinese = Named(MainLangMenu->addAction("Chinese"), "Chinese1");
      chinese->setVisible(false);
    }
    // Each language gets one item in either menu; both lists are kept so that Localize can rename
    // and tick the two alike.
    for (const bool popup : {false, true}) {
      QMenu* menu = popup ? LangMenu : MainLangMenu;
      QAction* item = Named(menu->addAction(Q(row.caption)), popup ? row.popup_name : row.main_name);
      item->setCheckable(true);
      const int lang = row.lang;
      connect(item, &QAction::triggered, this, [this, lang] { LanguageClick(lang); });
      (popup ? popup_items_ : main_items_).emplace_back(lang, item);
      if (lang == 0) menu->setDefaultAction(item);
    }
  }
  Basic1 = Named(Mode2->addAction("Basic"), "Basic1");
  Advanced1 = Named(Mode2->addAction("Advanced"), "Advanced1");
  // The items are checkable but in no exclusive group. Basic1Click and Advanced1Click therefore
  // set one tick and clear the other themselves, also when the ticked item is clicked and Qt has
  // just unticked it.
  for (QAction* item : {Basic1, Advanced1}) item->setCheckable(true);
  Mode2->setDefaultAction(Basic1);
  connect(Basic1, &QAction::triggered, this, [this] { Basic1Click(); });
  connect(Advanced1, &QAction::triggered, this, [this] { Advanced1Click(); });
}

void TForm1::FormCreate() {
  // The logo from the program's folder; a missing picture leaves the band empty.
  const QString program_folder = QCoreApplication::applicationDirPath();
  QPixmap logo;
  if (logo.load(program_folder + "/images/installer.bmp")) {
    Image1->setPixmap(logo);
    // The label takes the picture's size because resizeEvent centres it by its own width.
    Image1->resize(logo.size());
  }
  Label4->setText(QString());
  // The language file: the current folder's when that name is taken (by anything: what is no language
  // file is refused, not passed over), else the data folder's.
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error) / "lang.ini";
  std::filesystem::path file = current;
  // symlink_status does not follow a link, so a link that leads nowhere also counts as a taken
  // name and is handed to Load.
  if (!std::filesystem::exists(std::filesystem::symlink_status(current, error))) {
    // The tool may be the first program on a new root: the data folder it writes into gets the installed file.
    const std::filesystem::path data_folder = ForceDataFolder(root_);
    if (const auto said = ProvideLanguageFile(ProgramFolder() / "lang.ini", data_folder, root_.Folder())) {
      std::cerr << "Camseeder: " << *said << std::endl;
    }
    file = data_folder / "lang.ini";
  }
  // A failed load is only reported; the window opens all the same.
  if (const auto problem = language_.Load(file)) {
    std::cerr << "Camseeder: " << problem->line << std::endl;
  }
  // Each language is offered under its own name.
  for (const auto* items : {&main_items_, &popup_items_}) {
    for (const auto& [lang, item] : *items) {
      if (lang == 0 || lang == Language::lgENGLISH) continue;
      // The language is switched for each item, so that its English caption is looked up in the
      // very language it names.
      language_.SetLang(lang);
      item->setText(Q(language_.Translate(KdLanguage::KeyOf(item), item->text().toStdU16String())));
    }
  }
  // The loop above left the last language of the table active, so the saved one must be set before
  // Localize reads it.
  language_.SetLang(installer_->Language());
  Localize();
  // 2 stands for the advanced mode, as Advanced1Click stores it; any other saved number opens the
  // basic one.
  if (installer_->Mode() == 2) {
    Advanced1Click();
  } else {
    Basic1Click();
  }
  LabelMACClick();
  // TntFormShow: the adapters and the group caption.
  PostToEngine([](SetupEngine& engine) { engine.RefreshAdapters(); });
}

// --- Commands ---------------------------------------------------------------------------------------------

void TForm1::PostToEngine(std::function<void(SetupEngine&)> call) {
  runner_->Post([this, call = std::move(call)] {
    // Null when building the engine failed; the call is then dropped without a report of its own.
    if (engine_) call(*engine_);
  });
}

void TForm1::RunCommand(std::function<void(SetupEngine&)> call) {
  // A command asked for while another has not ended is dropped, not queued. The flag is cleared
  // only in CommandEnded, on the GUI thread, so it also covers the time between the command's last
  // line and the window's notice of it.
  if (busy_) return;
  busy_ = true;
  SetControlsEnabled(false);
  runner_->PostCommand([this, call = std::move(call)](std::shared_ptr<TftpCancel> cancel) {
    // The window learns of the end on every way out, a stop and an error included.
    struct Ended {
      TForm1* form;
      ~Ended() {
        // The pointer is copied into the lambda, because this guard is gone by the time the GUI
        // thread runs it.
        form->calls_.OnGui([form = form] { form->CommandEnded(); });
      }
    } ended{this};
    // Must stay below the guard: returning before it existed would leave the controls disabled for
    // good.
    if (!engine_) return;
    // The engine gets this command's own cancel before the call starts, so that a stop request
    // reaches the transfers of this command and not those of an earlier one.
    engine_->SetCancel(std::move(cancel));
    call(*engine_);
  });
}

void TForm1::CommandEnded() {
  // Cleared before the close below: closeEvent would otherwise see a busy window and put the close
  // off again.
  busy_ = false;
  SetControlsEnabled(true);
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

void TForm1::SetControlsEnabled(bool enabled) {
  // Disabling ButtonsPanel and the menu bar covers what lies in them, the advanced buttons
  // included. The standard cameras' panel is not in the list and stays usable during a command.
  for (QWidget* control : std::initializer_list<QWidget*>{ButtonsPanel, ListBox1, LabelMAC, LabelIP, menuBar()})
    control->setEnabled(enabled);
}

// Work can sit in three places: in the runner, among the calls waiting for the GUI thread, or in a
// command whose end the window has not yet taken in.
bool TForm1::Idle() { return runner_->Idle() && !calls_.Pending() && !busy_; }

void TForm1::Button1Click() {
  RunCommand([](SetupEngine& engine) { engine.Button1Click(); });
}

void TForm1::ButtonAutomaticClick() {
  RunCommand([](SetupEngine& engine) { engine.ButtonAutomaticClick(); });
}

void TForm1::ButtonClearSelectionsClick() {
  // If lines were selected, this fires the selection signal, and ListBox1Click posts an empty
  // selection that the engine handles before the command below.
  ListBox1->clearSelection();
  RunCommand([](SetupEngine& engine) { kd::ButtonClearSelectionsClick(engine); });
}

ExitActions TForm1::Exits() {
  // Both functions run on the engine's thread inside a command. RunCommand has then checked that
  // engine_ exists, so it is used here without a test.
  return {[this] { return ExportCameraList(*engine_, root_, language_); },
          [this](const std::string& text) {
            if (!closing_)
              calls_.OnGuiAndWait([this, &text] {
                if (!closing_) questions_.Error(this, text);
              });
          }};
}

void TForm1::SaveExitButtonClick() {
  RunCommand([this](SetupEngine& engine) {
    // The closing touches the window, so it goes back to the GUI thread.
    if (kd::SaveExitButtonClick(engine, Exits())) calls_.OnGui([this] { Approve(); });
  });
}

void TForm1::CloseQuery() {
  // Runs as a command, which keeps the controls locked while the question is open. The question is
  // put from the engine's thread, which waits for the answer.
  RunCommand([this](SetupEngine& engine) {
    const auto ask = [this] { return AskYesNoCancel(Tr(u"Save Results") + u" ?", Tr(u"Installer")); };
    if (FormCloseQuery(engine, Exits(), ask)) calls_.OnGui([this] { Approve(); });
  });
}

void TForm1::EndOnSignal() {
  // Set first, so that an open box which ends now gives no real answer. Leaving the event loop
  // only starts the end; the destructor does the rest.
  closing_ = true;
  runner_->RequestStop();
  QCoreApplication::exit(0);
}

void TForm1::Approve() {
  // Lets the next closeEvent accept at once instead of asking again.
  close_approved_ = true;
  close();
}

void TForm1::ButtonViewClick() {
  // Posted plainly, like the edit, unlock, add and sort clicks: the controls stay enabled, and the
  // call gets no cancel of its own.
  PostToEngine([](SetupEngine& engine) { kd::ButtonViewClick(engine); });
}

void TForm1::ButtonEditClick() {
  PostToEngine([](SetupEngine& engine) { kd::ButtonEditClick(engine); });
}

void TForm1::ButtonUnlockSelectedClick() {
  PostToEngine([](SetupEngine& engine) { kd::ButtonUnlockSelectedClick(engine); });
}

void TForm1::ButtonAddCamClick() {
  PostToEngine([](SetupEngine& engine) { kd::ButtonAddCamClick(engine); });
}

void TForm1::ButtonConfFirewallClick() {
  PostToEngine([this](SetupEngine& engine) {
    // Put together on the engine's thread, where the adapters' addresses can be read without a
    // lock; ShowInformation carries the box over to the GUI thread.
    ShowInformation(FirewallInstructions(language_, engine.adapterAddrs), Tr(u"Installer"));
  });
}

void TForm1::ButtonSnapShotClick() {
  // Taken at the click and not when the queued call runs, by which time the current folder could
  // be another.
  const std::filesystem::path current = std::filesystem::current_path();
  PostToEngine([this, current, program_folder = program_folder_](SetupEngine& engine) {
    std::optional<ProcessHandle> started =
        kd::ButtonSnapShotClick(engine.presentCameras, root_, program_folder, current);
    if (!started) return;
    // The shared pointer keeps the lambda copyable while the handle inside it is still passed on
    // by move.
    auto handle = std::make_shared<ProcessHandle>(std::move(*started));
    calls_.OnGui([this, handle] { snapshots_.Watch(std::move(*handle)); });
  });
}

void TForm1::LabelMACClick() {
  PostToEngine([](SetupEngine& engine) { kd::LabelMACClick(engine); });
}

void TForm1::LabelIPClick() {
  PostToEngine([](SetupEngine& engine) { kd::LabelIPClick(engine); });
}

void TForm1::LabelAdvFeaturesClick() {
  // The caption below is chosen after the switch, from the state the panel has now.
  PanelAdvFeatures->setVisible(!PanelAdvFeatures->isVisible());
  SetAdvancedLink(PanelAdvFeatures->isVisible() ? u"Hide Advanced Features" : u"Show Advanced Features");
}

void TForm1::SetAdvancedLink(const char16_t* text) {
  LabelAdvFeatures->setText(Q(Tr(text)));
  // The bold caption may need more than a button: the panel widens rather than cut it.
  LabelAdvFeatures->adjustSize();
  // The label starts at x 8, so up to 168 pixels fit into the usual 176; a caption of 200 widens
  // the panel to 208. A shorter caption lets it go back.
  ButtonsPanel->setFixedWidth(std::max(kButtonsWidth, LabelAdvFeatures->x() + LabelAdvFeatures->width()));
}

void TForm1::ListBox1Click() {
  std::vector<int> rows;
  // The row numbers are copied now, since the selection may change before the engine's thread gets
  // to the call.
  for (const QModelIndex& index : ListBox1->selectionModel()->selectedRows()) rows.push_back(index.row());
  PostToEngine([rows](SetupEngine& engine) { engine.ListBox1Click(rows); });
}

void TForm1::ListBox1DblClick(int row, int x) {
  // Only a pointer strictly between the two heads counts: with Result at 406 and Description at
  // 746, an x of 500 is in the web zone and an x of 300 is not.
  const bool web_zone = LabelResult->x() < x && x < LabelDescription->x();
  PostToEngine([row, web_zone](SetupEngine& engine) { kd::ListBox1DblClick(engine, row, web_zone); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = ListBox1->indexAt(at);
    // Row -1 stands for a double-click below the last line. The viewport begins inside the list's
    // frame, so the frame's width is added to make x comparable with the heads' positions.
    ListBox1DblClick(index.isValid() ? index.row() : -1, at.x() + ListBox1->frameWidth());
  }
  // The event is passed on, so the list still does its own handling of the double-click.
  return QMainWindow::eventFilter(watched, event);
}

// --- Languages and modes ----------------------------------------------------------------------------------

QAction* TForm1::LanguageItem(int lang, bool popup) const {
  for (const auto& [item_lang, item] : popup ? popup_items_ : main_items_)
    if (item_lang == lang) return item;
  // Null for a number that has no menu item.
  return nullptr;
}

std::u16string TForm1::Tr(const std::u16string& english) { return language_.Translate(english); }

QString TForm1::TrControl(QObject* control, const char16_t* english) {
  return Q(language_.Translate(KdLanguage::KeyOf(control), english));
}

void TForm1::LanguageClick(int lang) {
  installer_->SetLanguage(lang);
  // Read back from the settings, so the window shows what they now hold.
  language_.SetLang(installer_->Language());
  Localize();
  // The sort text in the last status panel comes from the engine, so it has to be sent again in
  // the new language.
  PostToEngine([](SetupEngine& engine) { ShowSortOrder(engine); });
}

void TForm1::Localize() {
  const int lang = language_.GetLang();
  const QFont font = ButtonFont(lang);
  for (QPushButton* button : {Button1, ButtonAutomatic, ButtonClearSelections, SaveExitButton, ButtonAddCam})
    button->setFont(font);
  const std::pair<QLabel*, const char16_t*> labels[] = {
      {LabelIndex, u"Index"},   {LabelMAC, u"Ethernet Address"}, {LabelIP, u"Current IP"},
      {LabelResult, u"Result"}, {LabelModel, u"Model/Version"},  {LabelDescription, u"Description"}};
  for (const auto& [label, caption] : labels) {
    // Looked up from the English caption, not from the text on the screen: after a change from
    // German to Polish the German word would not be found.
    label->setText(TrControl(label, caption));
    // These heads are in no layout, so they must be resized here or a longer translation would be
    // cut off.
    label->adjustSize();
  }
  const std::pair<QPushButton*, const char16_t*> buttons[] = {{Button1, u"Find Cameras"},
                                                              {ButtonAutomatic, u"Install Cameras"},
                                                              {ButtonClearSelections, u"Unselect All"},
                                                              {SaveExitButton, u"Save / Exit"},
                                                              {ButtonAddCam, u"Add Remote Units"},
                                                              {ButtonView, u"View Selected"},
                                                              {ButtonEdit, u"Edit Selected"},
                                                              {BtnTurnoffFirewall, u"Turnoff Firewall"},
                                                              {ButtonConfFirewall, u"Configure Firewall"}};
  for (const auto& [button, caption] : buttons) button->setText(TrControl(button, caption));
  StandardPanel->Localize();
  StatusPanels[0]->setText(Q(u" " + Tr(u"Status") + u":"));
  StatusPanels[2]->setText(Q(u" " + Tr(u"Sorting") + u":"));
  // The two captions keep their designed width where it holds them; longer translations widen them.
  for (int i : {0, 2}) StatusPanels[i]->setFixedWidth(std::max(kPanelWidths[i], StatusPanels[i]->sizeHint().width()));
  setWindowTitle(QString::fromStdString(producer_name_) + " " + Q(Tr(u"Camseeder")));
  MainLangMenu->setTitle(Q(Tr(u"Language")));
  Mode2->setTitle(Q(Tr(u"Mode")));
  Basic1->setText(TrControl(Basic1, u"Basic"));
  Advanced1->setText(TrControl(Advanced1, u"Advanced"));
  for (const auto* items : {&main_items_, &popup_items_}) {
    for (const auto& [item_lang, item] : *items) {
      if (item_lang != 0) item->setChecked(false);
      if (item_lang == lang) item->setChecked(true);
    }
  }
}

void TForm1::Basic1Click() {
  PanelAdvFeatures->hide();
  LabelAdvFeatures->hide();
  installer_->SetMode(1);
  Advanced1->setChecked(false);
  Basic1->setChecked(true);
  advanced_mode_ = 0;
  // Install takes the top place and Save / Exit the second, the places that Find Cameras and
  // Install have in the advanced mode. Only the places change here; the engine decides which
  // buttons are visible.
  ButtonAutomatic->move(ButtonAutomatic->x(), 2);
  SaveExitButton->move(SaveExitButton->x(), 40);
  ButtonAutomatic->setText(Q(Tr(u"Install Cameras")));
  SetAdvancedLink(u"Show Advanced Features");
  // The engine learns of the mode on its own thread, after the calls already posted.
  PostToEngine([](SetupEngine& engine) { SetAdvancedMode(engine, false); });
}

void TForm1::Advanced1Click() {
  LabelAdvFeatures->show();
  installer_->SetMode(2);
  Basic1->setChecked(false);
  Advanced1->setChecked(true);
  advanced_mode_ = 1;
  Button1->move(Button1->x(), 2);
  ButtonAutomatic->move(ButtonAutomatic->x(), 40);
  ButtonClearSelections->move(ButtonClearSelections->x(), 78);
  // 192 leaves the places at 116 and 154 for View Selected and Edit Selected, which keep the
  // positions BuildControls gave them.
  SaveExitButton->move(SaveExitButton->x(), 192);
  ButtonAutomatic->setText(Q(Tr(u"Install Selected")));
  SetAdvancedLink(PanelAdvFeatures->isVisible() ? u"Hide Advanced Features" : u"Show Advanced Features");
  PostToEngine([](SetupEngine& engine) { SetAdvancedMode(engine, true); });
}

// --- The engine's view ------------------------------------------------------------------------------------

void TForm1::ShowStatus(const std::u16string& text) {
  calls_.OnGui([this, text = Q(text)] {
    StatusPanels[1]->setText(text);
    // Draws the new text at once instead of at the next paint event.
    StatusPanels[1]->repaint();
  });
}

void TForm1::HoverStatus(const std::u16string& text, bool enter) {
  if (enter) {
    saved_status_ = StatusPanels[1]->text();
    if (!text.empty()) StatusPanels[1]->setText(Q(text));
  } else {
    StatusPanels[1]->setText(saved_status_);
  }
}

void TForm1::Beep() {
  calls_.OnGui([] { QApplication::beep(); });
}

void TForm1::ShowConflictWarning(std::optional<std::u16string> caption) {
  // The caption is copied, because the engine's thread goes on without waiting and its own string
  // may be gone when this runs.
  calls_.OnGui([this, caption] {
    Label4->setText(caption ? Q(*caption) : QString());
    Label4->adjustSize();
    // No caption means no conflict, and the label disappears.
    Label4->setVisible(caption.has_value());
  });
}

void TForm1::SetBusyCursor(bool busy) {
  calls_.OnGui([this, busy] {
    for (QWidget* control : std::initializer_list<QWidget*>{Button1, ButtonAutomatic, ButtonsPanel, ListBox1}) {
      if (busy) {
        control->setCursor(Qt::WaitCursor);
      } else {
        control->unsetCursor();
      }
    }
  });
}

void TForm1::ShowButtons(const ButtonChanges& changes) {
  calls_.OnGui([this, changes] {
    // Each change has three states: shown, hidden or, when empty, left as it is. The pointers lead
    // into the lambda's own copy of the changes.
    const std::pair<const std::optional<bool>*, QPushButton*> buttons[] = {
        {&changes.find, Button1},
        {&changes.install, ButtonAutomatic},
        {&changes.unselect_all, ButtonClearSelections},
        {&changes.save_exit, SaveExitButton},
        {&changes.view, ButtonView},
        {&changes.edit, ButtonEdit}};
    for (const auto& [change, button] : buttons)
      if (change->has_value()) button->setVisible(**change);
  });
}

void TForm1::BringToFront() {
  calls_.OnGui([this] {
    raise();
    activateWindow();
  });
}

void TForm1::ShowCameraList(const std::vector<CameraLine>& lines) {
  // The texts are made here, on the engine's thread, where the state texts are translated.
  std::vector<std::pair<QString, bool>> rows;
  rows.reserve(lines.size());
  const int lang = language_.GetLang();
  for (const CameraLine& line : lines) {
    // A right-to-left state (Arabic) would draw the model and version after it into its own run, to its left:
    // a left-to-right mark ends the run.
    std::u16string state = engine_->StateText(line.camera.state);
    if (Q(state).isRightToLeft()) state += u'\u200E';
    rows.emplace_back(Q(CameraLineText(line, lang, producer_name_, state)), line.selected);
  }
  calls_.OnGui([this, rows = std::move(rows)] {
    // Without the blocker, clearing the list and selecting lines would each fire ListBox1Click and
    // post half-built selections to the engine that has just sent the true one.
    const QSignalBlocker quiet(ListBox1);
    ListBox1->clear();
    for (const auto& [text, selected] : rows) {
      auto* item = new QListWidgetItem(text, ListBox1);
      // Only the height is forced; the width stays the text's own, which lets the horizontal
      // scroll bar appear for long lines.
      item->setSizeHint(QSize(item->sizeHint().width(), kLineHeight));
      item->setSelected(selected);
    }
  });
}

void TForm1::ClearCameraList() {
  calls_.OnGui([this] {
    // Blocked so that emptying the list is not reported to the engine as the user giving up the
    // selection.
    const QSignalBlocker quiet(ListBox1);
    ListBox1->clear();
  });
}

void TForm1::AddListLine(const std::u16string& text) {
  calls_.OnGui([this, text = Q(text)] {
    const QSignalBlocker quiet(ListBox1);
    auto* item = new QListWidgetItem(text, ListBox1);
    item->setSizeHint(QSize(item->sizeHint().width(), kLineHeight));
  });
}

void TForm1::ShowAdapters(const std::vector<Network::Addr>&, const std::string& host_summary) {
  // The adapter list itself lies on the hidden floating panel; only the summary is shown.
  calls_.OnGui([this, summary = QString::fromStdString(host_summary)] { GroupPresentCameras->setTitle(summary); });
}

void TForm1::ShowUnlockButton(std::optional<std::u16string> caption) {
  calls_.OnGui([this, caption] {
    // Without a caption the old text stays on the button, which is hidden in the next step.
    if (caption) ButtonUnlockSelected->setText(Q(*caption));
    ButtonUnlockSelected->setVisible(caption.has_value());
  });
}

void TForm1::ShowWarning(const std::u16string& text, const std::u16string& caption) {
  if (closing_) return;
  calls_.OnGuiAndWait([&] {
    if (!closing_) questions_.Warning(this, Utf8(text), Utf8(caption));
  });
}

bool TForm1::AskYesNo(const std::u16string& text, const std::u16string& caption) {
  if (closing_) return false;
  // No is the starting value, so it is also the answer when closing began before the box could
  // open.
  bool yes = false;
  calls_.OnGuiAndWait([&] {
    if (!closing_) yes = questions_.YesNo(this, Utf8(text), Utf8(caption));
    // A box that a signal ended gave no answer.
    if (closing_) yes = false;
  });
  return yes;
}

SaveAnswer TForm1::AskYesNoCancel(const std::u16string& text, const std::u16string& caption) {
  if (closing_) return SaveAnswer::kNo;
  SaveAnswer answer = SaveAnswer::kCancel;
  calls_.OnGuiAndWait([&] {
    if (!closing_) answer = questions_.YesNoCancel(nullptr, Utf8(text), Utf8(caption));
    // Replaces whatever the box returned if closing began while it was open; the early return
    // above gives the same No.
    if (closing_) answer = SaveAnswer::kNo;
  });
  return answer;
}

void TForm1::ShowInformation(const std::u16string& text, const std::u16string& caption) {
  if (closing_) return;
  calls_.OnGuiAndWait([&] {
    if (!closing_) questions_.Information(this, Utf8(text), Utf8(caption));
  });
}

bool TForm1::OpenUrl(const std::string& url) {
  // While closing, no browser is started, and true keeps the caller from taking this for a
  // failure.
  if (closing_) return true;
  bool opened = false;
  calls_.OnGuiAndWait([&] { opened = questions_.OpenUrl(url); });
  return opened;
}

void TForm1::ShowAddCamDialog(bool remoteMode, const std::optional<DialogValues>& values) {
  calls_.OnGui([this, remoteMode, values] {
    if (!dialog_) return;
    dialog_(this, language_, values, [this, remoteMode](std::optional<DialogValues> given) {
      // The dialog's answer goes back to the engine's thread, since the steps below change the
      // engine's state.
      PostToEngine([remoteMode, given = std::move(given)](SetupEngine& engine) {
        if (given) {
          // The values must be in the engine before the camera is added or changed, as those two
          // calls get nothing else from the dialog.
          TakeDialogValues(engine, *given);
          if (remoteMode) {
            AddRemoteCamera(engine, engine.Translator());
          } else {
            ApplyEditedCamera(engine);
          }
        }
        // Runs with or without values, so a cancelled dialog ends the edit as well.
        EndEdit(engine);
      });
    });
  });
}

void TForm1::ShowSortState(bool byIp, bool ascending, const std::u16string& panel3) {
  calls_.OnGui([this, byIp, ascending, panel3 = Q(panel3)] {
    QLabel* title = byIp ? static_cast<QLabel*>(LabelIP) : static_cast<QLabel*>(LabelMAC);
    // Puts the arrow 5 pixels to the left of the head in use: with a width of 15 it lands at 76 -
    // 15 - 5 = 56 for the MAC head and at 255 - 15 - 5 = 235 for the IP head.
    SortImage->move(title->x() - SortImage->width() - 5, SortImage->y());
    StatusPanels[3]->setText(panel3);
    // Relative to the current folder, as the tool always looked for them; a missing picture is ignored.
    QPixmap arrow;
    if (arrow.load(ascending ? "images/asc.bmp" : "images/des.bmp")) SortImage->setPixmap(arrow);
  });
}

// --- Window events ----------------------------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* event) {
  if (close_approved_ || closing_) {
    event->accept();
    return;
  }
  // The answer comes later from another thread, so this close is refused for now; Approve closes
  // the window again once the query allows it.
  event->ignore();
  if (busy_) {
    // The running command stops at its next pump point; the close query follows when it has ended.
    close_pending_ = true;
    // The end of the stopped command calls close() again through CommandEnded, and the query
    // starts from there.
    runner_->RequestStop();
    return;
  }
  CloseQuery();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  Image1->move((width() - Image1->width()) / 2, 0);
  // The 800 pixels from BuildControls hold only until the first resize; a window 2000 wide gives
  // this panel 1400.
  StatusPanels[1]->setFixedWidth(static_cast<int>(width() * 0.7));
}

void TForm1::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F2) {
    // Opens the popup language menu at the pointer; the key is used up here and does not reach the
    // base class.
    LangMenu->popup(QCursor::pos());
    return;
  }
  QMainWindow::keyReleaseEvent(event);
}

}  // namespace kd
