/*
 * Builds one simulated machine for the settings pages and a recording view through which tests
 * read what the pages did. The constructor lays drives, user store and language over a temporary
 * root. Make has to follow it, because the settings and the pages logic do not exist before.
 * Select then acts as a click in the tree, and TakeEvents drains what the pages posted. Steps the
 * pages put off wait in the view until RunLater or Lines runs them.
 */
#include "client/forms/general/tests/pages_fixture.h"

#include "client/core/program_registry_key.h"
#include "client/users/password_text.h"
#include "foundation/registry.h"
#include "localisation/tests/test_files.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// The kind for a drive without an entry in kinds_, so D, E and F need no entry.
constexpr std::uint64_t kExt4 = 0xEF53;

}  // namespace

void RecordingView::SetItemText(Control control, int item, const std::u16string& value) {
  auto& list = items[control];
  // An index outside the list is ignored. A control that was not filled yet gets an empty list
  // here, so nothing is written for it either.
  if (item >= 0 && static_cast<std::size_t>(item) < list.size()) list[static_cast<std::size_t>(item)] = value;
}

void RecordingView::RunLater() {
  while (!later.empty()) {
    // Moved out and erased before it runs, because a step may append to later, and a growing
    // vector would move the function being executed.
    std::function<void()> step = std::move(later.front());
    later.erase(later.begin());
    step();
  }
}

std::vector<std::u16string> RecordingView::Lines() {
  // Runs the put-off steps first, so reading the lines also changes the view's state.
  RunLater();
  std::vector<std::u16string> texts;
  for (const auto& [line, kind] : lines) texts.push_back(line);
  return texts;
}

void PagesFixture::SetUpTestSuite() { SetScryptCostForTesting(1024, 1, 1); }

PagesFixture::PagesFixture()
    : drives_(
          root_.Root().Registry(),
          [this](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
            // The table asks by folder, while tests think in letters, so the folder is matched
            // against each letter's root: the root of N gives 0x6969.
            for (const auto& [letter, kind] : kinds_) {
              if (drives_.RootOf(letter) == folder) return kind;
            }
            return kExt4;
          },
          [this](const std::filesystem::path& folder) {
            for (char letter : removable_) {
              if (drives_.RootOf(letter) == folder) return true;
            }
            return false;
          }),
      users_(root_.Root().Registry(), GetProgramRegistryKey() + "Kaleidan"),
      language_([this] { return root_.Folder() / "data"; }) {
  for (char letter : {'D', 'E', 'F', 'R', 'N', 'T', 'X'}) root_.MapDrive(letter);
  kinds_ = {{'N', 0x6969}, {'T', 0x01021994}, {'X', 0x9660}};
  removable_ = {'R'};
  root_.SetCdRom('X');
  // Z names a folder that is gone.
  drives_.SetFolder('Z', root_.Folder() / "drive-Z");
  // The byte order mark stands in front of UTF-16LE text. Each section name is an English text and
  // its ger key the German one.
  WriteBytes(root_.Folder() / "lang.ini",
             "\xFF\xFE" + Utf16Le(u"[WARNING]\r\nger=WARNUNG\r\n[Messages]\r\nger=Meldungen\r\n"
                                  u"[Name]\r\nger=Benutzer\r\n[Add]\r\nger=Hinzuf\u00fcgen\r\n"
                                  u"[Administrator]\r\nger=Verwalter\r\n[Advanced]\r\nger=Erweitert\r\n"
                                  u"[Miscellaneous]\r\nger=Verschiedenes\r\n[Language]\r\nger=Sprache\r\n"
                                  u"[Real-time if folded]\r\nger=Echtzeit\r\n"
                                  u"[Permission is not selected.]\r\nger=Keine Berechtigung gew\u00e4hlt.\r\n"
                                  u"[Video Storage]\r\nger=Videospeicher\r\n"));
  language_.Load(root_.Folder() / "lang.ini");
  language_.SetLang(Language::lgENGLISH);
}

PagesFixture::~PagesFixture() {
  // The pages refer to the server table and the settings, so they go before the servers are taken
  // out and stopped.
  pages_.reset();
  for (auto& server : servers_.TakeAll()) server->SetActive(false);
}

void PagesFixture::Make(const std::string& ini) {
  root_.WriteIni(ini);
  settings_ = root_.Build();
  // As the client's start does: the file holds the supplied defaults, so what follows is the pages' own.
  settings_->Save();
  std::vector<std::u16string> names{u"Auto",
                                    u"Arabic",
                                    u"Chinese Simplified",
                                    u"Chinese Traditional",
                                    u"Dutch (Netherlands)",
                                    u"English",
                                    u"Finnish",
                                    u"German",
                                    u"Italian",
                                    u"Japanese",
                                    u"Korean",
                                    u"Polish",
                                    u"\u0420\u0443\u0441\u0441\u043a\u0438\u0439",
                                    u"Spanish"};
  // The parts are plain pointers to fixture members, which have to outlive pages_. admin_ is read
  // through a function, so a test can change it after Make.
  GeneralSettingsPages::Parts parts{
      &view_, &dialogs_, &drives_, &root_.Root().Registry(), &ddraw_, std::move(names), [this] { return admin_; }};
  pages_ = std::make_unique<GeneralSettingsPages>(servers_, users_, language_, *settings_, std::move(parts));
  pages_->SetPausesForTesting(0, 0);
}

void PagesFixture::Select(int node) {
  // The node is set first because the click handler can learn it only by asking the view.
  view_.node = node;
  pages_->menuClick();
}

// Empties the queue, so the next call returns only what was posted in between.
std::vector<Event> PagesFixture::TakeEvents() {
  std::vector<Event> events;
  while (queue_.Size() > 0) events.push_back(queue_.Pop());
  return events;
}

void PagesFixture::AddAccount(const std::string& name, const std::string& password, int level) {
  users_.SaveUser(AuthInfo(name, password, level), false);
}

// The same key that the constructor gives to users_.
std::string PagesFixture::StartupKey() const { return GetProgramRegistryKey() + "Kaleidan"; }

}  // namespace kd
