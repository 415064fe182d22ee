#include "client/core/gui/tests/gui_fixture.h"

#include <fstream>
#include <sstream>

#include "adapters/ui/tests/widget_application.h"
#include "foundation/class_library.h"
#include "foundation/fatal_exit.h"
#include "foundation/kd_system.h"

namespace kd::testing {
namespace {

// Make() indexes this table with the FormId's number, so the order must follow that enumeration.
constexpr const char* kFormNames[kFormCount] = {"FormNullWarning",
                                                "FPreview",
                                                "MForm",
                                                "KDMessage",
                                                "MotionForm",
                                                "FormVersion",
                                                "GImgFrm",
                                                "FormIris",
                                                "FCameraSetting",
                                                "FCameraSetting2",
                                                "FormMiscellaneousSetting2",
                                                "FormMiscellaneousSetting",
                                                "FormSelectSettings",
                                                "FormStructure",
                                                "FormArchive"};

}  // namespace

QApplication& GuiApp() {
  // Made once and never destroyed (a test on a real X display has made its own): input devices that Qt makes
  // on the first key or pointer event would otherwise outlive their registry at exit.
  EnsureWidgetApplication();
  return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Writes through a reference to the factory's journal, so the journal must outlive each window
// made with it.
StandInForm::~StandInForm() { Note("destroyed"); }

void StandInForm::ProcessEvent(Event& event) {
  // Noted before the throw, so the journal shows the event even when its handling fails.
  Note("event " + event.GetName());
  if (event.GetName() == throw_on) throw Exception("handler of " + Name() + " failed");
}

void StandInForm::SetCameraName(int camera, const std::u16string& name) {
  // Each UTF-16 unit is narrowed to one char, so only ASCII names appear unchanged in the journal.
  Note("camera " + std::to_string(camera) + " " + std::string(name.begin(), name.end()));
}

std::unique_ptr<ClientForm> StandInFactory::Make(FormId id, const FormArgs& args) {
  // Runs before the other checks, so it can still change `absent` or `make_real` for this very
  // window.
  if (on_make) on_make(id);
  if (absent.count(id) != 0) return nullptr;
  if (make_real) {
    // A real window returns here and is entered in neither `made` nor `names`.
    if (auto form = make_real(id, args)) return form;
  }
  auto form = std::make_unique<StandInForm>(kFormNames[static_cast<int>(id)], journal);
  // Ownership goes to the caller and only a plain pointer stays here; the name is copied, so it
  // can be read after the window is gone.
  made[id] = form.get();
  names[id] = form->Name();
  return form;
}

ClientFixture::ClientFixture() {
  GuiApp();
  ResetFatalExitForTesting();
  // Counts process ends in place of ending the test program; the lambda holds this fixture's
  // address.
  SetProcessEndForTesting([this] { ++process_ends; });
  EnableRestartSystem(false);
  root.WriteIni("[common]\r\ncameras=2\r\n[menu]\r\ncolor=255\r\n");
}

ClientFixture::~ClientFixture() {
  ResetFatalExitForTesting();
  EnableRestartSystem(false);
}

StartEnvironment ClientFixture::Environment() {
  StartEnvironment environment;
  // The environment only points into the fixture, which must therefore outlive its use.
  environment.places = &root.Places();
  environment.parts = &parts;
  environment.factory = &factory;
  environment.program = root.Folder() / "app" / "Kaleidan";
  return environment;
}

std::string ClientFixture::ClientLog() const {
  std::ifstream in(root.DataFolder() / "kdlog.dat");
  std::stringstream text;
  // A log that does not exist yet gives an empty string, not a failure.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ClientFixture::ClientLogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ClientLog());
  for (std::string line; std::getline(in, line);) {
    // "N. text   stamp": keep the text.
    const auto dot = line.find(". ");
    // The first ". " and the last three spaces bound the text, so it may contain either itself.
    // For "3. ready   10:00", dot is 1 and stamp is 8, and substr(3, 5) gives "ready".
    const auto stamp = line.rfind("   ");
    // Lines without both marks are left out, so the result can be shorter than the log.
    if (dot == std::string::npos || stamp == std::string::npos || stamp < dot) continue;
    lines.push_back(line.substr(dot + 2, stamp - dot - 2));
  }
  return lines;
}

}  // namespace kd::testing
