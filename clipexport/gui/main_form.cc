/*
 * Shows the window in which an operator picks a camera, a time range and a video compressor and
 * has the recorded frames written to a clip. RunReelsmith checks the settings file, builds the
 * form and runs the event loop; the form gathers its controls into a ClipChoices for the exporter,
 * which reports back through the ClipWindow methods. Those reports can come from a worker thread,
 * so they pass through calls_ and touch the controls on the GUI thread. closing_ is shared by both
 * threads: once it is set, questions come back empty. A run starts in MakeAVIClick and is over
 * when RunFinished has joined the worker.
 */
#include "clipexport/gui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <iostream>

#include "adapters/ui/message_box.h"
#include "adapters/ui/termination_bridge.h"
#include "foundation/data_folder.h"
#include "foundation/desktop_folder.h"
#include "foundation/fatal_exit.h"
#include "foundation/start_failure.h"
#include "localisation/shipped_language.h"
#include "platform/drives/drive_table.h"
#include "platform/process/process.h"
#include "platform/root/system_root.h"
#include "settings/setup2.h"

namespace kd {
namespace {

constexpr const char* kProgram = "Reelsmith";
constexpr int kWidth = 808;
constexpr int kHeight = 353;
const QColor kPanelColour(39, 52, 89);
// No installer exists here: the label names the package that carries the encoders.
constexpr const char* kCodecPackage = "libavcodec59";
constexpr const char* kCodecHint =
    "The video compressors come from the package libavcodec59; install it with the system's package manager.";

QString Q(const std::string& text) { return QString::fromStdString(text); }
// Language lookups work on UTF-16 while the rest of the program passes UTF-8, so texts cross over
// through U16 and Utf8.
std::u16string U16(const std::string& text) { return Q(text).toStdU16String(); }
std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// The codec label: olive, white under the pointer, a hand cursor; a click shows the hint.
class CodecLabel : public QLabel {
 public:
  explicit CodecLabel(QWidget* parent) : QLabel(kCodecPackage, parent) { Colour(Qt::darkYellow); }
  // Replaces the whole style sheet, so the underline has to be given again with each colour.
  void Colour(const QColor& colour) {
    setStyleSheet(QString("color: %1; text-decoration: underline;").arg(colour.name()));
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    Colour(Qt::white);
    setCursor(Qt::PointingHandCursor);
  }
  void leaveEvent(QEvent*) override {
    Colour(Qt::darkYellow);
    unsetCursor();
  }
  // window() hands over the top-level window, not this small label, as the box's parent.
  void mousePressEvent(QMouseEvent*) override { ShowInformation(kCodecHint, "Reelsmith", window()); }
};

// One entry of the language menu. The name becomes the action's object name, and the caption is
// the English text given to Translate.
struct LanguageRow {
  Language::LANG lang;
  const char* name;
  const char16_t* caption;
};
// The order here is the order in the menu. The lgNONE row must stay: BuildLanguageMenu looks its
// action up and uses it without a null check.
const LanguageRow kLanguages[] = {
    {Language::lgNONE, "Auto1", u"Auto"},
    {Language::lgARABIC, "Arabic1", u"Arabic"},
    {Language::lgCHINESE_SIMPLIFIED, "ChineseSimplified1", u"Chinese Simplified"},
    {Language::lgCHINESE_TRADITIONAL, "ChineseTraditional1", u"Chinese Traditional"},
    {Language::lgDUTCH, "DutchNetherlands1", u"Dutch (Netherlands)"},
    {Language::lgENGLISH, "English1", u"English"},
    {Language::lgFINNISH, "Finnish1", u"Finnish"},
    {Language::lgGERMAN, "German1", u"German"},
    {Language::lgITALIAN, "Italian1", u"Italian"},
    {Language::lgJAPANESE, "Japan1", u"Japanese"},
    {Language::lgKOREAN, "Korean1", u"Korean"},
    {Language::lgPOLISH, "Polish1", u"Polish"},
    {Language::lgRUSSIAN, "Russian1", u"Russian"},
    {Language::lgSPANISH, "Spanish1", u"Spanish"},
};

// Returns the same pointer with its type kept, so a control is made, named and stored in one
// expression. The tests find the controls by these names.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

}  // namespace

// The exact words matter, the two spaces before "not found" included: a test compares the whole
// text.
std::string MissingSettingsText(const std::filesystem::path& settings_file) {
  return "[Reelsmith] File \"" + settings_file.string() + "\"  not found, please run Camseeder to create the file.";
}

// Keeps a reference to root, which must therefore outlive the form. The order of the steps counts:
// the exporter is made before the controls whose handlers use it, and the language file is loaded
// before the menu that shows its texts.
TMainForm::TMainForm(const SystemRoot& root, const std::vector<std::string>& args, const Clock& clock, QLocale locale)
    : root_(root), locale_(std::move(locale)) {
  const std::filesystem::path data_folder = GetDataFolder(root_);
  settings_file_ = data_folder / "Kaleidan.ini";
  drives_ = std::make_unique<DriveTable>(root_.Registry());
  exporter_ = std::make_unique<ClipExporter>(*this, *drives_, settings_file_, clock, locale_, root_.Folder());
  BuildControls();

  Setup2 settings(settings_file_, root_.Folder());
  // The same list fills CamBox and goes to ReadCommandLine, so camera_item is an index into the
  // box. With the sections camera2, camera10 and camera1 the box reads 2, 10, 1, and the argument
  // "10" selects index 1.
  const std::vector<std::string> items = CameraItems(settings);
  for (const auto& item : items) CamBox->addItem(Q(item));
  const CommandLineRange range = ReadCommandLine(args, items, locale_, clock);
  CamBox->setCurrentIndex(range.camera_item);
  BeginDateTime->setDateTime(range.begin);
  EndDateTime->setDateTime(range.end);
  // Without the encoder the button is greyed out, so the user cannot pick a compressor that is not
  // there.
  XviD->setEnabled(IsXvidInstalled());

  language_ = std::make_unique<KdLanguage>([this] { return GetDataFolder(root_); }, root_.Folder(),
                                           [](const std::string& line) { SayOnStandardError("Reelsmith", "", line); });
  // Comes before Load, which reads lang.ini from the data folder. A problem in either step is only
  // printed, and start-up goes on.
  if (const auto said = ProvideLanguageFile(ProgramFolder() / "lang.ini", data_folder, root_.Folder())) {
    std::cerr << "Reelsmith: " << *said << '\n';
  }
  if (const auto problem = language_->Load(data_folder / "lang.ini"))
    std::cerr << "Reelsmith: " << problem->line << '\n';
  BuildLanguageMenu();
  // Must follow BuildLanguageMenu, which leaves the last language of the table set and creates the
  // Language1 menu that Localize retitles.
  Localize(Language::lgNONE);
}

TMainForm::~TMainForm() {
  // Set first, so that a worker about to ask a question gets an empty answer instead of waiting
  // for a GUI thread that is busy here.
  closing_ = true;
  exporter_->Stop();
  // A run still going finishes its frame and closes its clip before the window's parts go; a question it
  // waits for is answered at once.
  calls_.Close();
  // Members are destroyed in reverse order of declaration, so calls_ would go before exporter_.
  // The explicit reset makes the exporter go first, while the queue it reports through still
  // exists.
  exporter_.reset();
}

// Creates the controls with English captions, which Localize replaces later. Most are made without
// a parent; they get one, and with it an owner, when their layout is attached to a group box or to
// the central widget.
void TMainForm::BuildControls() {
  setWindowTitle("Reelsmith");
  auto* central = new QWidget(this);
  QPalette palette = central->palette();
  palette.setColor(QPalette::Window, kPanelColour);
  palette.setColor(QPalette::WindowText, Qt::white);
  central->setPalette(palette);
  // A child widget does not paint its palette's Window colour by itself; without this the panel
  // colour would not show.
  central->setAutoFillBackground(true);
  setCentralWidget(central);

  TntGroupBox1 = Named(new QGroupBox("Camera"), "TntGroupBox1");
  CamBox = Named(new QComboBox, "CamBox");
  (new QVBoxLayout(TntGroupBox1))->addWidget(CamBox);

  TntGroupBox2 = Named(new QGroupBox("Date/Time"), "TntGroupBox2");
  TntRadioButton1 = Named(new QRadioButton("Time"), "TntRadioButton1");
  TntRadioButton2 = Named(new QRadioButton("Date"), "TntRadioButton2");
  // Has to agree with the SetPickerKind(0) below, which gives both pickers the date format.
  TntRadioButton2->setChecked(true);
  BeginDateTime = Named(new QDateTimeEdit, "BeginDateTime");
  EndDateTime = Named(new QDateTimeEdit, "EndDateTime");
  for (auto* picker : {BeginDateTime, EndDateTime}) picker->setCalendarPopup(true);
  TntLabel3 = Named(new QLabel("Begin Date/Time"), "TntLabel3");
  TntLabel4 = Named(new QLabel("End Date/Time"), "TntLabel4");
  // The hidden pair only supplies the keys under which Localize looks up the two visible labels.
  // They are in no layout, so they need the group box as parent for ownership and must be hidden,
  // or they would appear with it.
  TntLabel3bad = Named(new QLabel("Begin Date/Time", TntGroupBox2), "TntLabel3bad");
  TntLabel4bad = Named(new QLabel("End Date/Time", TntGroupBox2), "TntLabel4bad");
  TntLabel3bad->hide();
  TntLabel4bad->hide();
  auto* range = new QGridLayout(TntGroupBox2);
  range->addWidget(TntRadioButton2, 0, 0);
  range->addWidget(TntRadioButton1, 0, 1);
  range->addWidget(TntLabel3, 1, 0);
  range->addWidget(TntLabel4, 1, 1);
  range->addWidget(BeginDateTime, 2, 0);
  range->addWidget(EndDateTime, 2, 1);
  SetPickerKind(0);
  connect(TntRadioButton1, &QRadioButton::clicked, this, [this] { SetPickerKind(1); });
  connect(TntRadioButton2, &QRadioButton::clicked, this, [this] { SetPickerKind(0); });

  TntGroupBox3 = Named(new QGroupBox("Video Settings"), "TntGroupBox3");
  DateTimeCheckBox = Named(new QCheckBox("Add datetime on frames"), "DateTimeCheckBox");
  // Checked before the signal is connected, so this does not reach the exporter. SetStamp is first
  // called when the box is toggled, and the exporter's own starting value has to match a checked
  // box.
  DateTimeCheckBox->setChecked(true);
  connect(DateTimeCheckBox, &QCheckBox::toggled, this, [this](bool on) { exporter_->SetStamp(on); });

  TntGroupBox4 = Named(new QGroupBox("Video compressor"), "TntGroupBox4");
  // Radio buttons exclude each other among the children of one parent. The three compressors share
  // TntGroupBox4 and so do not disturb the Time and Date pair in TntGroupBox2.
  MSVC = Named(new QRadioButton("MSVC - standard"), "MSVC");
  MSVC->setChecked(true);
  XviD = Named(new QRadioButton("XviD -"), "XviD");
  CodecsList = Named(new QRadioButton("Codecs List"), "CodecsList");
  URL = Named(new CodecLabel(nullptr), "URL");
  auto* codecs = new QGridLayout(TntGroupBox4);
  codecs->addWidget(MSVC, 0, 0, 1, 2);
  codecs->addWidget(XviD, 1, 0);
  codecs->addWidget(URL, 1, 1);
  codecs->addWidget(CodecsList, 2, 0, 1, 2);

  TntGroupBox5 = Named(new QGroupBox("Size of frame"), "TntGroupBox5");
  QualityBox = Named(new QComboBox, "QualityBox");
  // The position of an item is its meaning: QualityBoxChange turns the index into a power of two,
  // so items cannot be reordered or inserted freely. Filling the box selects index 0 before the
  // signal is connected, which fits frame_scale_'s initial 1.
  QualityBox->addItems({"100%", "50%", "25%", "12,5%"});
  (new QVBoxLayout(TntGroupBox5))->addWidget(QualityBox);
  connect(QualityBox, &QComboBox::currentIndexChanged, this, [this](int index) { QualityBoxChange(index); });

  TntGroupBox6 = Named(new QGroupBox("Frame period"), "TntGroupBox6");
  // The validator below also accepts an empty field and sets no upper limit. MakeAVIClick passes
  // the text on unparsed, so the exporter has to deal with both.
  Edit1 = Named(new QLineEdit("1000"), "Edit1");
  // Digits only: letters typed or pasted are dropped.
  Edit1->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Edit1));
  TntLabel2 = Named(new QLabel("ms"), "TntLabel2");
  auto* period = new QHBoxLayout(TntGroupBox6);
  period->addWidget(Edit1);
  period->addWidget(TntLabel2);

  auto* settings = new QVBoxLayout(TntGroupBox3);
  settings->addWidget(DateTimeCheckBox);
  auto* settings_row = new QHBoxLayout;
  settings_row->addWidget(TntGroupBox4);
  auto* size_and_period = new QVBoxLayout;
  size_and_period->addWidget(TntGroupBox5);
  size_and_period->addWidget(TntGroupBox6);
  settings_row->addLayout(size_and_period);
  settings->addLayout(settings_row);

  QFont bold;
  bold.setBold(true);
  MakeAVI = Named(new QPushButton("Make AVI"), "MakeAVI");
  Stop = Named(new QPushButton("Stop"), "Stop");
  TntBitBtn1 = Named(new QPushButton("Open Folder..."), "TntBitBtn1");
  for (auto* button : {MakeAVI, Stop, TntBitBtn1}) button->setFont(bold);
  connect(MakeAVI, &QPushButton::clicked, this, [this] { MakeAVIClick(); });
  connect(Stop, &QPushButton::clicked, this, [this] { StopClick(); });
  // When no video folder is found, the click does nothing.
  connect(TntBitBtn1, &QPushButton::clicked, this, [] {
    if (const auto folder = GetMyVideosFolder())
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder->string())));
  });

  TntLabel5 = Named(new QLabel("Ready"), "TntLabel5");
  TntLabel5->setFont(bold);
  TntLabel5->setAlignment(Qt::AlignCenter);
  ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);

  auto* grid = new QGridLayout(central);
  grid->addWidget(TntGroupBox1, 0, 0);
  grid->addWidget(TntGroupBox2, 1, 0);
  grid->addWidget(TntGroupBox3, 0, 1, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(MakeAVI);
  buttons->addWidget(Stop);
  buttons->addWidget(TntBitBtn1);
  grid->addLayout(buttons, 2, 0, 1, 2);
  grid->addWidget(TntLabel5, 3, 0, 1, 2);
  grid->addWidget(ProgressBar1, 4, 0, 1, 2);

  // Comes before the centring below, which needs the final size from rect().
  setFixedSize(kWidth, kHeight);
  // Puts the window's middle on the middle of the usable screen area. For an area of 1920 by 1040
  // at the origin the centres are (959, 519) and (403, 176), so the window moves to (556, 343).
  // Without a primary screen the position is left to the system.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  MakeAVI->setFocus();
}

// Uses language_ as a working tool: it switches to each language in turn to read that language's
// name for itself. The file must be loaded before, and the caller must set the wanted language
// afterwards. Auto and English keep their captions from the table.
void TMainForm::BuildLanguageMenu() {
  Language1 = menuBar()->addMenu("Language");
  Language1->setObjectName("Language1");
  for (const auto& row : kLanguages) {
    QAction* item = Language1->addAction(QString::fromStdU16String(row.caption));
    item->setObjectName(row.name);
    item->setCheckable(true);
    const Language::LANG lang = row.lang;
    connect(item, &QAction::triggered, this, [this, lang] { LanguageClick(lang); });
    language_items_.emplace_back(row.lang, item);
    // Each language is offered under its own name.
    if (row.lang != Language::lgNONE && row.lang != Language::lgENGLISH) {
      language_->SetLang(row.lang);
      item->setText(QString::fromStdU16String(language_->Translate(KdLanguage::KeyOf(item), row.caption)));
    }
  }
  QAction* automatic = LanguageItem(Language::lgNONE);
  automatic->setChecked(true);
  // The default mark stays on Auto whatever is chosen later; the tick is what shows the current
  // choice.
  Language1->setDefaultAction(automatic);
}

// Gives null for a language that has no row in kLanguages.
QAction* TMainForm::LanguageItem(Language::LANG lang) const {
  for (const auto& [item_lang, item] : language_items_)
    if (item_lang == lang) return item;
  return nullptr;
}

// Tag 1 shows the time in the locale's long format; any other tag shows the date in its short
// format. Both pickers change together.
void TMainForm::SetPickerKind(int tag) {
  const QString format = tag == 1 ? locale_.timeFormat(QLocale::LongFormat) : locale_.dateFormat(QLocale::ShortFormat);
  for (auto* picker : {BeginDateTime, EndDateTime}) picker->setDisplayFormat(format);
}

// Looks a text up by its English words, unlike TrControl, which also passes a key taken from the
// control. An empty text skips the lookup.
std::string TMainForm::Tr(const std::string& english) {
  return english.empty() ? std::string() : Utf8(language_->Translate(U16(english)));
}

QString TMainForm::TrControl(QObject* control, const char16_t* english) {
  return QString::fromStdU16String(language_->Translate(KdLanguage::KeyOf(control), english));
}

// Starts from the English captions each time, not from what the controls show, so it can go from
// any language to any other. The XviD button, the codec label and the frame sizes are left as they
// are.
void TMainForm::Localize(Language::LANG lang) {
  language_->SetLang(lang);
  Language1->setTitle(QString::fromStdString(Tr("Language")));
  const std::pair<QGroupBox*, const char16_t*> boxes[] = {
      {TntGroupBox1, u"Camera"},           {TntGroupBox2, u"Date/Time"},     {TntGroupBox3, u"Video Settings"},
      {TntGroupBox4, u"Video compressor"}, {TntGroupBox5, u"Size of frame"}, {TntGroupBox6, u"Frame period"}};
  for (const auto& [box, caption] : boxes) box->setTitle(TrControl(box, caption));
  TntLabel2->setText(TrControl(TntLabel2, u"ms"));
  // The two labels show the translations of the hidden labels' captions.
  TntLabel3->setText(TrControl(TntLabel3bad, u"Begin Date/Time"));
  TntLabel4->setText(TrControl(TntLabel4bad, u"End Date/Time"));
  // A language change sets the status line back to Ready; a finished run's "Processed frames: 2"
  // is not kept.
  status_ = {"Ready", ""};
  Render();
  MakeAVI->setText(TrControl(MakeAVI, u"Make AVI"));
  Stop->setText(TrControl(Stop, u"Stop"));
  TntBitBtn1->setText(TrControl(TntBitBtn1, u"Open Folder..."));
  TntRadioButton1->setText(TrControl(TntRadioButton1, u"Time"));
  TntRadioButton2->setText(TrControl(TntRadioButton2, u"Date"));
  MSVC->setText(TrControl(MSVC, u"MSVC - standard"));
  CodecsList->setText(TrControl(CodecsList, u"Codecs List"));
  DateTimeCheckBox->setText(TrControl(DateTimeCheckBox, u"Add datetime on frames"));
}

void TMainForm::LanguageClick(Language::LANG lang) {
  // The actions are in no exclusive group, and a click on the ticked one has just unticked it.
  // Setting every tick here leaves exactly the chosen one. setChecked does not emit triggered, so
  // this does not call itself again.
  for (const auto& [item_lang, item] : language_items_) item->setChecked(item_lang == lang);
  if (lang == Language::lgNONE) Language1->setDefaultAction(LanguageItem(lang));
  Localize(lang);
}

// Gives the divisor of the frame size: index 0 (100%) gives 1, index 1 gives 2, index 2 gives 4
// and index 3 (12,5%) gives 8. The clamp turns the -1 of a box without a selection into 0, which
// means full size.
void TMainForm::QualityBoxChange(int index) { frame_scale_ = 1 << std::clamp(index, 0, 3); }

void TMainForm::MakeAVIClick() {
  // One run at a time. The flag is read and written on the GUI thread, so it needs no lock.
  if (worker_active_) return;
  ClipChoices choices;
  choices.camera = CamBox->currentText().toStdString();
  choices.begin = BeginDateTime->dateTime();
  choices.end = EndDateTime->dateTime();
  choices.scale = frame_scale_;
  // Codecs List is what remains when neither of the other two is checked.
  choices.codec = MSVC->isChecked()   ? CodecChoice::kMsvc
                  : XviD->isChecked() ? CodecChoice::kXvid
                                      : CodecChoice::kCodecsList;
  MakeAVI->setEnabled(false);
  QualityBox->setEnabled(false);
  // True means that a worker is running, and RunFinished will enable the controls again; false
  // means that no run began, and they are enabled below. RunFinished does its work on the GUI
  // thread, which is busy here, so even a very short run cannot clear the flag before it is set.
  worker_active_ = exporter_->MakeAvi(Edit1->text().toStdString(), choices);
  if (worker_active_) calls_.Start();
  if (!worker_active_) {
    MakeAVI->setEnabled(true);
    QualityBox->setEnabled(true);
  }
}

// Only asks for the end. The controls come back when RunFinished arrives.
void TMainForm::StopClick() { exporter_->Stop(); }

void TMainForm::Render() {
  // Only the English part is translated, and the suffix is added as it stands: "Processed frames"
  // with the suffix ": 2" gives "Processed frames: 2" in English.
  std::string text = status_.translate ? Tr(status_.english) : status_.english;
  TntLabel5->setText(Q(text + status_.suffix));
}

void TMainForm::ShowStatus(const StatusText& text) {
  // The text is captured by value because the call may run after the worker has moved on. status_
  // is changed on the GUI thread, where Render reads it.
  OnGui([this, text] {
    status_ = text;
    Render();
  });
}

void TMainForm::ShowEstimate(const std::string& time) {
  // Writes to the label and leaves status_ alone, so the next Render replaces the estimate with
  // the last status.
  OnGui([this, time] { TntLabel5->setText(Q(Tr("Estimated time") + ": " + time)); });
}

void TMainForm::SetProgress(int percent) {
  OnGui([this, percent] { ProgressBar1->setValue(percent); });
}

// Blocks the calling worker until the GUI thread has an answer; empty means cancelled or closing.
// closing_ is tested before queuing, again when the question's turn comes, and once more after the
// wait, since it can change at each of these points.
std::optional<std::filesystem::path> TMainForm::ChooseOutputFile(const std::filesystem::path& initial_folder,
                                                                 ClipForm form) {
  std::optional<std::filesystem::path> chosen;
  if (closing_) return chosen;
  // Capturing by reference is possible because OnGuiAndWait keeps this frame waiting while the
  // question runs.
  auto ask = [&] {
    if (closing_) return;
    if (file_chooser_) {
      chosen = file_chooser_(initial_folder);
      return;
    }
    const bool mp4 = form == ClipForm::kMp4;
    QFileDialog dialog(this, QString(), Q(initial_folder.string()),
                       mp4 ? "Video files (*.mp4)" : "Video files (*.avi)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets this one: "clip" becomes "clip.mp4" or "clip.avi".
    dialog.setDefaultSuffix(mp4 ? "mp4" : "avi");
    // Keeps the dialog's own question before an existing file is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().front().toStdString();
  };
  OnGuiAndWait(ask);
  // A dialog that a signal ended chose nothing.
  if (closing_) chosen.reset();
  return chosen;
}

// Works like ChooseOutputFile, with the same three tests of closing_.
std::optional<FourCC> TMainForm::ChooseCompressor(const std::vector<EncoderCatalogue::Choice>& choices) {
  std::optional<FourCC> chosen;
  if (closing_) return chosen;
  auto ask = [&] {
    if (closing_) return;
    if (compressor_dialog_) {
      chosen = compressor_dialog_(choices);
      return;
    }
    QStringList names;
    for (const auto& c : choices) names << Q(c.name);
    bool ok = false;
    // The list is not editable, so the result is one of the names. The dialog returns only the
    // text, which is matched back to its handler below; the names therefore have to differ from
    // each other.
    const QString name = QInputDialog::getItem(this, "Reelsmith", "Video compressor", names, 0, false, &ok);
    if (ok)
      for (const auto& c : choices)
        if (Q(c.name) == name) chosen = c.handler;
  };
  OnGuiAndWait(ask);
  if (closing_) chosen.reset();
  return chosen;
}

void TMainForm::ShowError(const std::string& text) {
  OnGui([this, text] {
    // The kd:: is needed: inside the class, the plain name finds this member and not the function
    // that shows the box.
    if (!closing_) kd::ShowError(text, "Reelsmith", this);
  });
}

void TMainForm::Fatal() {
  // The box holds this call until the user dismisses it; then the loop ends and RunReelsmith
  // returns the failure status. While closing, the box is left out but the status is still set.
  OnGui([this] {
    if (!closing_)
      kd::ShowError(Tr("Program has executed wrong operation and will be locked"), windowTitle().toStdString(), this);
    QCoreApplication::exit(kFatalExitStatus);
  });
}

void TMainForm::RunFinished() {
  OnGui([this] {
    // Joining happens in the queued call because a thread cannot join itself.
    exporter_->Join();
    calls_.Stop();
    worker_active_ = false;
    MakeAVI->setEnabled(true);
    QualityBox->setEnabled(true);
    // worker_active_ has to be false by now, since closeEvent accepts the close only then. When a
    // signal is already ending the program, no second close is needed.
    if (close_after_run_ && !closing_) close();
  });
}

void TMainForm::EndOnSignal() {
  // Set before the loops end: code waiting behind an open box looks at closing_ as soon as its box
  // returns, to tell a signal from a real answer.
  closing_ = true;
  exporter_->Stop();
  QCoreApplication::exit(0);
}

// Accepts at once when no run is active. Otherwise this event is refused in every case, and a
// close that goes ahead is made later by RunFinished.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (!worker_active_) {
    event->accept();
    return;
  }
  // A run that has already been asked to stop is no longer Running though its worker may still be
  // active; it is not asked about again.
  if (exporter_->Running() && !closing_) {
    const bool yes =
        close_question_ ? close_question_() : AskYesNo(Tr("Do you want to quit program") + "?", Tr("Reelsmith"), this);
    // A box that a signal ended is no "No": the program ends.
    if (!yes && !closing_) {
      event->ignore();
      return;
    }
  }
  // The run stops after its current frame and closes its clip; the window closes when it has ended.
  exporter_->Stop();
  close_after_run_ = true;
  event->ignore();
}

// The settings file is checked first because the form's constructor reads it. Each failure goes
// both to standard error and to show_error, so it is also seen without a desktop.
int RunReelsmith(const std::vector<std::string>& args, TerminationBridge& bridge,
                 const std::function<void(const std::string&)>& show_error) {
  try {
    const SystemRoot root = OpenRootToRun();
    const std::filesystem::path settings_file = std::filesystem::path(GetDataFolder(root)) / "Kaleidan.ini";
    std::error_code error;
    // This overload does not throw: a path that cannot be examined counts as missing.
    if (!std::filesystem::exists(settings_file, error)) {
      const std::string text = MissingSettingsText(settings_file);
      SayStartFailed(kProgram, text);
      show_error(text);
      return kStartFailed;
    }
    QApplication::setApplicationName("Reelsmith");
    TMainForm form(root, args, RealClock::Instance());
    // Declared after the form and so destroyed before it; a signal can never be passed to a form
    // that is gone.
    const TerminationBridge::Redirection end(bridge, [&form](int) { form.EndOnSignal(); });
    // A signal may arrive while the form is being built. Exit has no effect on a loop that has not
    // started, so the loop must not be entered then.
    if (!bridge.Signalled()) {
      form.show();
      // A run's fatal error ends the loop with a failure's status.
      return QApplication::exec();
    }
  } catch (const std::exception& e) {
    SayOnStandardError(kProgram, "", e.what());
    show_error(e.what());
    return kStartFailed;
  } catch (...) {
    SayOnStandardError(kProgram, "", "unknown error");
    show_error("");
    return kStartFailed;
  }
  // Reached only when a signal came before the loop: nothing was shown, and the program ends
  // normally.
  return 0;
}

}  // namespace kd
