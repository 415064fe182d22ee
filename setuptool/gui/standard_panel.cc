/*
 * Searches for ONVIF cameras, lists them and writes the chosen one to Kaleidan.ini without holding
 * up the window. A click reads the edits on the GUI thread, copies them into a closure and gives
 * it to RunOnWorker, which lets one job run at a time. The worker touches no control: what it has
 * to show goes back through calls_ as a closure for the GUI thread, and cameras_ is changed there
 * alone. Stop has to run while the translator still lives, because queued results call it.
 */
#include "setuptool/gui/standard_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <exception>

#include "foundation/data_folder.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/root/system_root.h"

namespace kd {

namespace {

QString PanelText(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string PanelUtf16(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

// A camera's own text shown in one line: no control character, at most `width` characters.
std::string PanelCameraText(const std::string& text, std::size_t width) {
  std::string shown = text.substr(0, width);
  // Where char is signed, a byte of 0x80 or more, as in UTF-8 text, is negative: without the cast
  // it would count as below 0x20 and be blanked.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return shown;
}

// The text padded to `width` with blanks, for the list's columns.
std::string PanelColumn(std::string text, std::size_t width) {
  text = PanelCameraText(text, width);
  text.resize(width, ' ');
  return text + "  ";
}

}  // namespace

StandardCameraPanel::StandardCameraPanel(const SystemRoot& root,
                                         std::function<std::u16string(const void*, const char16_t*)> translate,
                                         bool loopback_cameras, Timing timing)
    : root_(root), translate_(std::move(translate)), loopback_cameras_(loopback_cameras), timing_(timing) {
  setObjectName("GroupStandardCameras");
  setTitle("Standard cameras (ONVIF)");
  setStyleSheet("QGroupBox#GroupStandardCameras { font-weight: bold; }");
  auto* grid = new QGridLayout(this);
  List = new QListWidget;
  List->setObjectName("StandardList");
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The list's columns are lined up with blanks, which works only where all characters are equally
  // wide; the hint asks for another such font if this one is not installed.
  QFont mono("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  List->setFont(mono);
  List->setMinimumHeight(90);
  ProbeLabel = new QLabel("Probe addresses");
  ProbeLabel->setObjectName("StandardProbeLabel");
  ProbeEdit = new QLineEdit;
  ProbeEdit->setObjectName("StandardProbeEdit");
  ProbeEdit->setPlaceholderText("192.168.1.0/24");
  FindButton = new QPushButton("Find Standard Cameras");
  FindButton->setObjectName("ButtonFindStandard");
  UserLabel = new QLabel("User");
  UserLabel->setObjectName("StandardUserLabel");
  UserEdit = new QLineEdit;
  UserEdit->setObjectName("StandardUserEdit");
  UserEdit->setMaxLength(256);
  PasswordLabel = new QLabel("Password");
  PasswordLabel->setObjectName("StandardPasswordLabel");
  PasswordEdit = new QLineEdit;
  PasswordEdit->setObjectName("StandardPasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  PasswordEdit->setMaxLength(1024);
  AddButton = new QPushButton("Add Standard Camera");
  AddButton->setObjectName("ButtonAddStandard");
  Status = new QLabel;
  Status->setObjectName("StandardStatus");
  grid->addWidget(List, 0, 0, 1, 6);
  grid->addWidget(ProbeLabel, 1, 0);
  grid->addWidget(ProbeEdit, 1, 1, 1, 4);
  grid->addWidget(FindButton, 1, 5);
  grid->addWidget(UserLabel, 2, 0);
  grid->addWidget(UserEdit, 2, 1);
  grid->addWidget(PasswordLabel, 2, 2);
  grid->addWidget(PasswordEdit, 2, 3, 1, 2);
  grid->addWidget(AddButton, 2, 5);
  grid->addWidget(Status, 3, 0, 1, 6);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  connect(FindButton, &QPushButton::clicked, this, [this] { FindClick(); });
  connect(AddButton, &QPushButton::clicked, this, [this] { AddClick(); });
  calls_.Start();
}

StandardCameraPanel::~StandardCameraPanel() { Stop(); }

// Meant as the end of the panel's work: nothing sets stop_ back, so a search begun afterwards
// would find it set.
void StandardCameraPanel::Stop() {
  // The worker takes no further camera and its calls end within their bounds; what it would show is dropped.
  stop_ = true;
  calls_.Close();
  if (worker_.joinable()) worker_.join();
}

// Works from the English originals, so it can run again at each change of language. The list is
// built anew because its lines hold translated words; the status line keeps its text until the
// next Say.
void StandardCameraPanel::Localize() {
  setTitle(PanelText(translate_(this, u"Standard cameras (ONVIF)")));
  ProbeLabel->setText(PanelText(translate_(ProbeLabel, u"Probe addresses")));
  FindButton->setText(PanelText(translate_(FindButton, u"Find Standard Cameras")));
  UserLabel->setText(PanelText(translate_(UserLabel, u"User")));
  PasswordLabel->setText(PanelText(translate_(PasswordLabel, u"Password")));
  AddButton->setText(PanelText(translate_(AddButton, u"Add Standard Camera")));
  ShowCameras();
}

// working_ covers a job until the GUI thread has run its closing call; Pending covers results that
// still wait in the queue.
bool StandardCameraPanel::Idle() { return !working_ && !calls_.Pending(); }

// working_ is set before the thread starts and cleared by a call queued after the work's own
// results, so a click in between gets false and starts nothing. The caller translates `failure`
// beforehand, which keeps the translator off the worker.
bool StandardCameraPanel::RunOnWorker(std::function<void()> work, std::u16string failure) {
  if (working_) return false;
  if (worker_.joinable()) worker_.join();  // the last one has ended: working_ is cleared as its last step
  SetWorking(true);
  worker_ = std::jthread([this, work = std::move(work), failure = std::move(failure)] {
    try {
      work();
    } catch (const std::exception& error) {
      const std::u16string text = failure + u" " + PanelUtf16(PanelCameraText(error.what(), 200));
      calls_.OnGui([this, text] { Say(text); });
    }
    // Queued after a failure too, or the buttons would stay disabled.
    calls_.OnGui([this] { SetWorking(false); });
  });
  return true;
}

void StandardCameraPanel::SetWorking(bool working) {
  working_ = working;
  // The list is locked as well, so the row being added stays the chosen one.
  for (QWidget* control : std::initializer_list<QWidget*>{FindButton, AddButton, List}) control->setEnabled(!working);
  if (working) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

void StandardCameraPanel::Say(const std::u16string& text) { Status->setText(PanelText(text)); }

void StandardCameraPanel::FindClick() {
  std::string bad;
  const auto ranges = ParseProbeRanges(ProbeEdit->text().toStdString(), bad);
  if (!ranges) {
    Say(Tr(u"Not an address or range:") + u" " + PanelUtf16(bad));
    return;
  }
  onvif::DiscoveryOptions options;
  options.listen = timing_.listen;
  // In the emulator mode the cameras live on loopback: the PC's own networks are never probed.
  options.multicast = !loopback_cameras_;
  options.unicast = *ranges;
  options.port = static_cast<std::uint16_t>(onvif::kDiscoveryPort + camproto::CameraPortOffset());
  std::optional<std::string> user;
  if (!UserEdit->text().isEmpty()) user = UserEdit->text().toStdString();
  const std::string password = PasswordEdit->text().toStdString();
  const auto call_timeout = timing_.call_timeout;
  if (!RunOnWorker(
          [this, options, user, password, call_timeout] {
            std::vector<StandardCameraFound> found =
                FindStandardCameras(options, user, password, call_timeout, nullptr, &stop_);
            // Which of them the settings file names already; a file that cannot be read is said when adding.
            try {
              Setup2 store(std::filesystem::path(ForceDataFolder(root_)) / "Kaleidan.ini", root_.Folder());
              store.View([&](const Setup2::Sections& all) { MarkStandardCamerasInFile(all, found); });
            } catch (const std::exception&) {
            }
            calls_.OnGui([this, found = std::move(found)]() mutable {
              cameras_ = std::move(found);
              ShowCameras();
              Say(Tr(u"Standard cameras found:") + u" " + PanelUtf16(std::to_string(cameras_.size())));
            });
          },
          Tr(u"The search failed:"))) {
    return;
  }
  // Cannot overwrite the result: showing that needs the GUI thread, which is still busy here.
  Say(Tr(u"Searching for standard cameras..."));
}

void StandardCameraPanel::AddClick() {
  const int row = List->currentRow();
  // Qt can keep a current row with nothing selected, so the selection is asked too; a row of -1
  // means none is current.
  if (row < 0 || static_cast<std::size_t>(row) >= cameras_.size() || List->selectedItems().isEmpty()) {
    Say(Tr(u"Choose a standard camera first."));
    return;
  }
  // A copy, which the worker fills while cameras_ stays with the GUI thread.
  StandardCameraFound camera = cameras_[static_cast<std::size_t>(row)];
  const std::string user = UserEdit->text().toStdString();
  const std::string password = PasswordEdit->text().toStdString();
  const auto call_timeout = timing_.call_timeout;
  if (!RunOnWorker(
          [this, row, camera, user, password, call_timeout]() mutable {
            // Its streams as the camera gives them to this user now, whatever an earlier search read.
            ReadStandardCamera(camera, user, password, call_timeout);
            std::optional<StandardAdd> added;
            if (camera.problem.empty())
              added = AddStandardCamera(ForceDataFolder(root_), root_.Folder(), camera, user, password);
            calls_.OnGui([this, row, camera, added] {
              if (static_cast<std::size_t>(row) < cameras_.size() && cameras_[row].address == camera.address) {
                cameras_[row] = camera;
                // kAlreadyThere is a value too, so both outcomes of an add mark the camera as in
                // the file, and an earlier mark is kept when nothing was added.
                cameras_[row].in_file = camera.in_file || added.has_value();
                ShowCameras();
                List->setCurrentRow(row);
              }
              if (camera.refused) {
                Say(Tr(u"The camera refused the user or the password."));
              } else if (!added) {
                Say(Tr(u"The camera could not be read:") + u" " + PanelUtf16(PanelCameraText(camera.problem, 200)));
              } else if (*added == StandardAdd::kAlreadyThere) {
                Say(Tr(u"Already in Kaleidan.ini"));
              } else {
                Say(Tr(u"Added to Kaleidan.ini:") + u" " +
                    PanelUtf16(PanelCameraText(camera.maker + " " + camera.model, 80)));
              }
            });
          },
          Tr(u"The camera could not be added:"))) {
    return;
  }
  Say(Tr(u"Reading the camera's streams..."));
}

// The fixed part is 49 characters: 15 + 12 + 16 and two blanks after each, so the last column
// starts at the same place in each line. 15 is the length of the longest dotted IPv4 address,
// 255.255.255.255. A refusal goes before streams, and streams before a problem.
std::u16string StandardCameraPanel::LineText(const StandardCameraFound& camera) {
  std::u16string line =
      PanelUtf16(PanelColumn(camera.address, 15) + PanelColumn(camera.maker, 12) + PanelColumn(camera.model, 16));
  if (camera.refused) {
    line += Tr(u"The camera refused the user or the password.");
  } else if (!camera.streams.empty()) {
    line += PanelUtf16(PanelCameraText(camera.streams, 120));
  } else if (!camera.problem.empty()) {
    line += PanelUtf16(PanelCameraText(camera.problem, 120));
  } else {
    line += Tr(u"Streams need the user and password");
  }
  if (camera.in_file) line += u"  [" + Tr(u"In Kaleidan.ini") + u"]";
  return line;
}

void StandardCameraPanel::ShowCameras() {
  // clear() deletes the items and loses the current row, so the row is kept by number; if the new
  // list is too short for it, none is chosen.
  const int row = List->currentRow();
  List->clear();
  for (const StandardCameraFound& camera : cameras_) new QListWidgetItem(PanelText(LineText(camera)), List);
  if (row >= 0 && row < List->count()) List->setCurrentRow(row);
}

}  // namespace kd
