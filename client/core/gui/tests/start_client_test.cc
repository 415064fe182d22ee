// The client's run in this process: the single-instance lock, the stages and their one error record, the
// shut-down, over a temporary system root with the real engine and stand-in windows.
#include "client/core/gui/start_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "client/core/gui/tests/gui_fixture.h"
#include "foundation/class_library.h"
#include "foundation/fatal_exit.h"
#include "foundation/start_failure.h"
#include "platform/namedmutex/named_mutex.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::ClientFixture;

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asks for the end once the event loop runs.
void EndSoon(int code) {
  QTimer::singleShot(50, [code] { FatalExit(code); });
}

// Ends the run once the start's last default keys (one from the base form, one from a dispatcher worker) are on
// disk, keeping the file as it then stood: a copy taken at the end must match it, which an end at a fixed moment
// cannot promise on a loaded machine. Past the deadline it ends anyway and the comparison tells.
void EndOnceTheDefaultsAreWritten(QTimer& poll, const std::filesystem::path& ini, std::string& at_end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QObject::connect(&poll, &QTimer::timeout, [&poll, ini, deadline, &at_end] {
    at_end = ReadFile(ini);
    const bool written = at_end.find("\r\ndisable_ddraw_on_click=") != std::string::npos &&
                         at_end.find("\r\nalloc_threads=") != std::string::npos;
    if (!written && std::chrono::steady_clock::now() < deadline) return;
    poll.stop();
    FatalExit(0);
  });
  poll.start(10);
}

TEST(StartClientTest, ASecondCopyIsRefusedWithASelfClosingBoxAndNoLog) {
  ClientFixture client;
  auto held = NamedMutex::TryCreate(client.root.Root(), "Global\\Kaleidan_vorn");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartFailed);
  EXPECT_EQ(client.notifier.boxes, std::vector<std::string>{"warning||Application already started"});
  EXPECT_FALSE(std::filesystem::exists(client.root.DataFolder() / "kdlog.dat"));
  EXPECT_TRUE(client.factory.journal.empty());
}

// A guard that cannot be taken for another reason than a running client is not called one: the box says which
// folder and why.
TEST(StartClientTest, AGuardThatCannotBeTakenIsRefusedWithItsReason) {
  ClientFixture client;
  const std::filesystem::path folder = client.root.Root().Folder();
  const std::filesystem::path moved = client.root.Folder() / "moved-root";
  std::filesystem::rename(folder, moved);
  WriteBytes(folder, "a file where the root was");
  const int status = StartClient(client.root.Root(), client.Environment(), client.notifier, 1);
  std::filesystem::remove(folder);
  std::filesystem::rename(moved, folder);
  EXPECT_EQ(status, kStartFailed);
  EXPECT_EQ(client.notifier.boxes,
            std::vector<std::string>{"warning||named mutex Global\\Kaleidan_vorn: cannot open the system root " +
                                     folder.string() + ": Not a directory"});
  EXPECT_TRUE(client.factory.journal.empty());
}

TEST(StartClientTest, NoSettingsFileStopsAtCreateWithoutShutDown) {
  ClientFixture client;
  std::filesystem::remove(client.root.IniFile());
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartFailed);
  ASSERT_EQ(client.notifier.boxes.size(), 1u);
  EXPECT_EQ(client.notifier.boxes[0].rfind("warning|CREATE|", 0), 0u) << client.notifier.boxes[0];
  EXPECT_TRUE(client.factory.journal.empty());
  EXPECT_FALSE(std::filesystem::exists(client.root.DataFolder() / "Kaleidan.old"));
  EXPECT_TRUE(Has(client.ClientLogLines(), "CREATE"));
}

struct FormFailure {
  const char* name;
  FormId at;
  std::function<void()> fail;
  const char* box;
  const char* type;  // in the record's log line
};

class FormFailureTest : public ::testing::TestWithParam<FormFailure> {};

TEST_P(FormFailureTest, StopsTheStartWithTheRecordAndShutsDownWhatWasBuilt) {
  const FormFailure& c = GetParam();
  ClientFixture client;
  client.factory.on_make = [&](FormId id) {
    if (id == c.at) c.fail();
  };
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartFailed);
  EXPECT_EQ(client.notifier.boxes, std::vector<std::string>{c.box});
  const auto lines = client.ClientLogLines();
  EXPECT_TRUE(Has(lines, c.type)) << client.ClientLog();
  EXPECT_TRUE(Has(lines, " - closed"));
  EXPECT_FALSE(GetRestart());
  EXPECT_EQ(client.process_ends, 0);
  // What was made is destroyed; nothing after the failure was made.
  for (const auto& [id, name] : client.factory.names) {
    EXPECT_LE(static_cast<int>(id), static_cast<int>(c.at));
    EXPECT_NE(std::find(client.factory.journal.begin(), client.factory.journal.end(), name + ":destroyed"),
              client.factory.journal.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FormFailureTest,
    ::testing::Values(
        FormFailure{"ClassLibraryExceptionInForm6", FormId::kFormVersion, [] { throw Exception("form six failed"); },
                    "error|FATAL ERROR: INITIALIZATION|form six failed", "NAME: \"Exception\""},
        FormFailure{"HandlerExceptionInForm1", FormId::kFormNullWarning,
                    [] { FormBase->OnApplicationException(nullptr, Exception("creation handler failed")); },
                    "error|FATAL ERROR: INITIALIZATION|creation handler failed", "FATAL ERROR"},
        FormFailure{"HandlerExceptionInForm15", FormId::kFormArchive,
                    [] { FormBase->OnApplicationException(nullptr, Exception("last form failed")); },
                    "error|FATAL ERROR: INITIALIZATION|last form failed", "FATAL ERROR"},
        FormFailure{"ThrownInt", FormId::kMForm, [] { throw 7; }, "error|FATAL ERROR: INITIALIZATION|", "unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartClientTest, ANormalEndKeepsTheSettingsCopyAndLogsClosedLast) {
  ClientFixture client;
  std::string at_end;
  QTimer poll;
  EndOnceTheDefaultsAreWritten(poll, client.root.IniFile(), at_end);
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), 0);
  EXPECT_TRUE(client.notifier.boxes.empty());
  const auto lines = client.ClientLogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(Has(lines, "Kaleidan - started=success&ver="));
  EXPECT_EQ(lines[lines.size() - 2], (client.root.Folder() / "app" / "Kaleidan").string() + " - closed");
  EXPECT_EQ(lines.back(), "Log closed");
  EXPECT_NE(at_end.find("cameras=2"), std::string::npos);
  EXPECT_EQ(ReadFile(client.root.DataFolder() / "Kaleidan.old"), at_end);
  // Every window was made in order and destroyed.
  EXPECT_EQ(client.factory.made.size(), static_cast<std::size_t>(kFormCount));
  EXPECT_TRUE(std::find(client.factory.journal.begin(), client.factory.journal.end(), "FPreview:init show") !=
              client.factory.journal.end());
  EXPECT_FALSE(GetRestart());
}

// The copy holds the TLS key's password and the developer digest: it is its owner's alone, whatever the
// settings file's own mode, and a link planted in its place leads nowhere.
TEST(StartClientTest, TheSettingsCopyIsPrivateAndReplacesAPlantedLink) {
  ClientFixture client;
  const std::filesystem::path old = client.root.DataFolder() / "Kaleidan.old";
  const std::filesystem::path victim = client.root.Folder() / "victim";
  { std::ofstream(victim) << "not to be overwritten"; }
  std::filesystem::create_symlink(victim, old);
  std::filesystem::permissions(client.root.IniFile(), std::filesystem::perms(0644));
  std::string at_end;
  QTimer poll;
  EndOnceTheDefaultsAreWritten(poll, client.root.IniFile(), at_end);
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), 0);

  struct stat copy {};
  ASSERT_EQ(::lstat(old.c_str(), &copy), 0);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_mode & 07777, 0600u);
  EXPECT_EQ(copy.st_uid, ::geteuid());
  EXPECT_EQ(ReadFile(old), at_end);
  EXPECT_EQ(ReadFile(victim), "not to be overwritten");
}

TEST(StartClientTest, AFatalExitWithRestartIsStoppedByNoCrazy) {
  ClientFixture client;
  TempFolder here;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  std::ofstream(here.path() / "NoCrazy.txt") << "";
  EndSoon(1);
  StartClient(client.root.Root(), client.Environment(), client.notifier, 1);
  std::filesystem::current_path(old);
  const auto lines = client.ClientLogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], (client.root.Folder() / "app" / "Kaleidan").string() + " - closed");
  EXPECT_EQ(lines[lines.size() - 2], "NoCrazy.txt detected, restart stopped");
  EXPECT_EQ(lines.back(), "Log closed");
}

}  // namespace
}  // namespace kd
