// The central object built from a temporary system root with a real Kaleidan.ini, the real camera library
// binding, settings, lens catalogue, language and codec; only what ClientParts supplies is a stand-in.
#include "client/core/current.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/ekd_create.h"
#include "client/core/tests/stand_in_parts.h"
#include "foundation/imcodec_import.h"
#include "foundation/kdexception.h"
#include "foundation/mop.h"
#include "foundation/stream_adaptors.h"
#include "foundation/win_bitmap.h"
#include "localisation/kd_language.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/settings_file_bound.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/tests/settings_test_root.h"
#include "testing/child_process.h"

namespace kd {
namespace {

using testing::SettingsTestRoot;
using testing::StandInParts;

constexpr const char* kTwoCameras = "[common]\r\ncameras=2\r\n";

// Every message-list event, in the order the Dispatcher would take them.
std::vector<Event> Drain(SndMessage& messages) {
  std::vector<Event> events;
  while (!messages.Empty()) events.push_back(messages.Receive());
  return events;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CurrentTest : public GuiTest {
 protected:
  std::unique_ptr<Current> Build(const QV0400F::Resolver& resolver = CamlibResolve) {
    return std::make_unique<Current>(&root_.Log(), root_.Places(), parts_, resolver);
  }

  SettingsTestRoot root_;
  StandInParts parts_;
};

struct LibraryCase {
  const char* name;
  const char* missing;  // the export the resolver lacks; null: the library is not there at all
  const char* line;
};

void PrintTo(const LibraryCase& c, std::ostream* out) { *out << c.name; }

class CurrentLibraryTest : public CurrentTest, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(CurrentLibraryTest, AFailedBindingIsLoggedAndRaisedAsTheClassLibrarysException) {
  const LibraryCase& c = GetParam();
  root_.WriteIni(kTwoCameras);
  QV0400F::Resolver resolver;
  if (c.missing != nullptr) {
    resolver = [missing = std::string(c.missing)](std::string_view name) {
      return name == missing ? nullptr : CamlibResolve(name);
    };
  }
  try {
    Build(resolver);
    FAIL() << "no exception";
  } catch (const EKDException&) {
    FAIL() << "a client exception in place of the class library's";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "[Current] Error loading QV0400SDK.DLL");
    EXPECT_EQ(typeid(e), typeid(Exception));
  }
  const std::string log = root_.LogText();
  EXPECT_TRUE(Contains(log, std::string(c.line) + "   ")) << log;
  EXPECT_FALSE(Contains(log, "QV0400SDK.DLL loaded.")) << log;
}

INSTANTIATE_TEST_SUITE_P(Bindings, CurrentLibraryTest,
                         ::testing::Values(LibraryCase{"NoLibrary", nullptr, "\"QV0400SDK.dll\" library not found"},
                                           LibraryCase{"NoGetMac", "_GetMac", "function \"GetMac\" not found"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Missing settings, and settings that are there but refused, end the start as unconfigured (EX_CONFIG), which no
// restart mends; the camera library was loaded first.
struct UnusableCase {
  const char* name;
  enum class Kind { kMissing, kFifo, kTooLarge } kind;
};

void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class CurrentUnusableSettingsTest : public CurrentTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(CurrentUnusableSettingsTest, EndTheStartAsUnconfiguredAfterTheLibraryWasLoaded) {
  const std::filesystem::path ini = root_.IniFile();
  std::string why;
  switch (GetParam().kind) {
    case UnusableCase::Kind::kMissing:
      why = "File: \"" + ini.string() + "\"  is not present, please run \"Camseeder\" to create it and try again" +
            " (system root " + root_.Root().Folder().string() + "; KALEIDAN_ROOT names another)";
      break;
    case UnusableCase::Kind::kFifo:
      ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
      why = FileRefusalText(ini, EINVAL);
      break;
    case UnusableCase::Kind::kTooLarge:
      // Opens as any file does: the store's own bound refuses it.
      root_.WriteIni(kTwoCameras);
      std::filesystem::resize_file(ini, kLargestSettingsFile + 1);
      why = "the file " + ini.string() + " is refused: it is larger than " + std::string(kLargestSettingsFileText);
      break;
  }
  if (GetParam().kind != UnusableCase::Kind::kTooLarge) {
    EXPECT_EQ(UnusableSettingsFile(root_.Root()), why);
  }
  try {
    Build();
    FAIL() << "no exception";
  } catch (const EKDCreate& e) {
    EXPECT_EQ(std::string(e.what()), why);
    EXPECT_EQ(e.Status(), kStartUnconfigured);
  }
  EXPECT_TRUE(Contains(root_.LogText(), "[Current] QV0400SDK.DLL loaded."));
  EXPECT_TRUE(parts_.user_keys.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, CurrentUnusableSettingsTest,
                         ::testing::Values(UnusableCase{"Missing", UnusableCase::Kind::kMissing},
                                           UnusableCase{"Fifo", UnusableCase::Kind::kFifo},
                                           UnusableCase{"TooLarge", UnusableCase::Kind::kTooLarge}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a start cannot know for sure is left to the load to say, with a status that lets a service manager try
// again: a data folder it cannot look into may be a passing fault. A data folder not made yet is surely without
// settings, and a file that opens is usable as far as this look goes.
TEST_F(CurrentTest, OnlySurelyMissingOrRefusedSettingsAreUnusable) {
  root_.WriteIni(kTwoCameras);
  EXPECT_EQ(UnusableSettingsFile(root_.Root()), std::nullopt);
  const std::filesystem::path data = root_.DataFolder();
  // Without the right to look into it, which root has whatever the mode.
  const int unknown = RunInChildProcess([&] {
    if (!ClearCapabilities() || ::chmod(data.c_str(), 0) != 0) return 10;
    const bool told = UnusableSettingsFile(root_.Root()).has_value();
    ::chmod(data.c_str(), 0755);
    return told ? 11 : 0;
  });
  EXPECT_EQ(unknown, 0) << "10: cannot take the rights away, 11: a folder that cannot be looked into was told";
  std::filesystem::remove_all(data);
  EXPECT_NE(UnusableSettingsFile(root_.Root()).value_or("").find("is not present"), std::string::npos);
}

TEST_F(CurrentTest, NoCameraEndsTheStartAfterTheFileWasWrittenBackAndTheUsersMade) {
  root_.WriteIni("[common]\r\ncameras=0\r\n");
  try {
    Build();
    FAIL() << "no exception";
  } catch (const EKDException& e) {
    EXPECT_STREQ(e.what(), "number of cameras must be more than zero");
  }
  // The write-back holds the supplied defaults of every section.
  const std::string ini = root_.ReadIni();
  EXPECT_TRUE(Contains(ini, "[httpserver]")) << ini;
  EXPECT_TRUE(Contains(ini, "[menu]")) << ini;
  EXPECT_EQ(parts_.user_keys, std::vector<std::string>{"SOFTWARE\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan"});
}

TEST_F(CurrentTest, AWriteBackThatCannotBeMadeIsIgnored) {
  root_.WriteIni(kTwoCameras);
  SetReplaceFileFailureForTesting([&](const std::filesystem::path& path) { return path == root_.IniFile(); });
  auto current = Build();
  EXPECT_EQ(current->cameraCount, 2);
  EXPECT_EQ(root_.ReadIni(), kTwoCameras);  // nothing was written
  current.reset();
  SetReplaceFileFailureForTesting(nullptr);
}

TEST_F(CurrentTest, BuildsEveryMemberFromTheDataFolder) {
  root_.WriteIni(kTwoCameras);
  const auto current = Build();
  EXPECT_TRUE(Contains(root_.LogText(), "[Current] QV0400SDK.DLL loaded."));
  EXPECT_EQ(current->cameraCount, 2);
  EXPECT_EQ(current->settings->GetCameraCount(), 2);
  EXPECT_EQ(current->GetSettingsFile(), root_.IniFile());
  EXPECT_EQ(parts_.user_keys, std::vector<std::string>{"SOFTWARE\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan"});
  EXPECT_NE(current->ddraw, nullptr);
  EXPECT_NE(current->statistic, nullptr);
  EXPECT_EQ(current->latestFrames.size(), 3u);
  EXPECT_EQ(current->spool.GetSize(), 10);
  EXPECT_FALSE(current->externalShutdown.load());
  EXPECT_NE(current->printQueue, nullptr);
  EXPECT_TRUE(Drain(current->messages).empty());
  // No lang.ini: translation stays off, which the log says (and nothing more). No lens.ini: only the default
  // lens.
  EXPECT_EQ(current->language->Translate(u"Exit"), u"Exit");
  EXPECT_TRUE(Contains(root_.LogText(), "[Language] Language file \"" + (root_.DataFolder() / "lang.ini").string() +
                                            "\" not used: No such file or directory."));
  EXPECT_EQ(current->lenses->GetLenses(), std::set<std::int32_t>{0});
  // The library is bound and calls back into this object.
  ASSERT_NE(current->library.CreateClient, nullptr);
}

// A language file that is there but unusable (here a FIFO, which must not hold the start): English, one log
// line naming the file and the reason, and that line once for the warning window.
TEST_F(CurrentTest, AnUnusableLanguageFileIsLoggedAndShownOnce) {
  root_.WriteIni(kTwoCameras);
  const std::filesystem::path lang = root_.DataFolder() / "lang.ini";
  ASSERT_EQ(::mkfifo(lang.c_str(), 0600), 0);
  const auto current = Build();
  const std::string line =
      "Language file \"" + lang.string() + "\" not used: it is not a regular file. The texts stay in English.";
  const std::string log = root_.LogText();
  EXPECT_EQ(log.find("[Language] " + line), log.rfind("[Language] " + line));
  EXPECT_TRUE(Contains(log, "[Language] " + line)) << log;
  const std::vector<Event> events = Drain(current->messages);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].GetName(), "kdm_user_warning");
  EXPECT_EQ(events[0].Get("msg"), line);
  current->language->SetLang(Language::lgGERMAN);
  EXPECT_EQ(current->language->Translate(u"Exit"), u"Exit");
}

TEST_F(CurrentTest, EightCameraNumbersGiveEightFrameAndDisplayQueuesAndOneMotionQueue) {
  root_.WriteIni("[common]\r\ncameras=8\r\n[camera1]\r\nmodel=8\r\n");
  const auto current = Build();
  EXPECT_EQ(current->frameQueues.size(), 8u);
  EXPECT_EQ(current->displayQueues.size(), 8u);
  EXPECT_EQ(current->motionQueues.size(), 1u);
}

struct DriveCase {
  const char* name;
  std::string mapped;
  std::string disks;  // camera 1's letters, empty for none
  std::string queues;
};

void PrintTo(const DriveCase& c, std::ostream* out) { *out << c.name; }

class CurrentDrivesTest : public CurrentTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(CurrentDrivesTest, OneRecordingQueuePerArchiveDrive) {
  const DriveCase& c = GetParam();
  for (const char letter : c.mapped) root_.MapDrive(letter);
  root_.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\ndisk=" + c.disks + "\r\n");
  const auto current = Build();
  std::string queues;
  for (const auto& [letter, queue] : current->recordingQueues) queues += letter;
  EXPECT_EQ(queues, c.queues);
}

INSTANTIATE_TEST_SUITE_P(Drives, CurrentDrivesTest,
                         ::testing::Values(DriveCase{"DAndE", "DE", "D,E", "DE"}, DriveCase{"None", "", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurrentTest, TheSettingsWarningsWaitInTheMessageListInOrder) {
  root_.MapDrive('D');
  root_.MapDrive('E');
  root_.WriteIni("[common]\r\ncameras=3\r\n[camera1]\r\ndisk=D,X\r\n[camera2]\r\ndisk=D\r\n[camera3]\r\ndisk=D,E\r\n");
  const auto current = Build();
  const std::vector<Event> events = Drain(current->messages);
  ASSERT_EQ(events.size(), 2u);
  const std::vector<std::string> texts = {"Disk(s): X is not present and disabled for archive operations",
                                          "Disks of archive were changed for cameras: 3"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    Event event = events[i];
    EXPECT_EQ(event.GetName(), "kdm_user_warning");
    EXPECT_EQ(event.GetPriority(), 5);
    EXPECT_EQ(event.Get("msg"), texts[i]);
  }
}

struct PrinterCase {
  const char* name;
  StandInParts::Printer printer;
  bool has_object;
  bool has_queue;
};

void PrintTo(const PrinterCase& c, std::ostream* out) { *out << c.name; }

class CurrentPrinterTest : public CurrentTest, public ::testing::WithParamInterface<PrinterCase> {};

TEST_P(CurrentPrinterTest, ThePrintQueueExistsOnlyWithAUsablePrinter) {
  const PrinterCase& c = GetParam();
  parts_.printer = c.printer;
  root_.WriteIni(kTwoCameras);
  const auto current = Build();
  EXPECT_EQ(current->printer != nullptr, c.has_object);
  EXPECT_EQ(current->printQueue != nullptr, c.has_queue);
}

INSTANTIATE_TEST_SUITE_P(Printers, CurrentPrinterTest,
                         ::testing::Values(PrinterCase{"Usable", StandInParts::Printer::kUsable, true, true},
                                           PrinterCase{"NoDefaultPrinter", StandInParts::Printer::kNoHandle, true,
                                                       false},
                                           PrinterCase{"NoPrinterObject", StandInParts::Printer::kNone, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurrentTest, ThePlaceholderIsABlackJpegWithGreenText) {
  root_.WriteIni(kTwoCameras);
  const auto current = Build();
  GMemoryStream& jpeg = *current->placeholder->GetStream();
  ASSERT_GT(jpeg.GetSize(), 0u);
  jpeg.SetPosition(0);
  ImcodecImport codec;
  WinBitmap picture;
  codec.Decompress(jpeg, &picture, 1, 0, 0, 0);
  ASSERT_EQ(picture.Width(), 400);
  ASSERT_EQ(picture.Height(), 300);
  ASSERT_EQ(picture.BitsPerPixel(), 24);
  const auto pixel = [&](int x, int y) { return picture.ScanLine(y) + 3 * x; };  // blue, green, red
  int green = 0;
  for (int y = 100; y < 125; ++y) {
    for (int x = 100; x < 300; ++x) {
      const std::uint8_t* p = pixel(x, y);
      if (p[1] > 160 && p[0] < 100 && p[2] < 100) ++green;
    }
  }
  EXPECT_GT(green, 50);
  // Above, left of and below the text the picture is black.
  for (const auto& [x, y] : {std::pair{10, 10}, std::pair{50, 110}, std::pair{200, 60}, std::pair{390, 290}}) {
    const std::uint8_t* p = pixel(x, y);
    EXPECT_LT(p[0] + p[1] + p[2], 30) << x << "," << y;
  }
  // Nothing green above the line the text starts on.
  for (int x = 0; x < 400; ++x) EXPECT_LT(pixel(x, 95)[1], 60) << x;
}

TEST_F(CurrentTest, ReinitedNoticesReachTheMessageListWhileTheObjectLives) {
  root_.WriteIni(kTwoCameras);
  auto current = Build();
  LibraryReinited(3);
  std::vector<Event> events = Drain(current->messages);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].GetName(), "kdm_camera_restarted");
  EXPECT_EQ(events[0].Get("cam"), "3");
  EXPECT_EQ(events[0].GetPriority(), 5);
  current.reset();
  LibraryReinited(4);  // reaches nothing once the object is gone
}

TEST_F(CurrentTest, PostedEventsReachTheInputQueueWhileTheObjectLives) {
  root_.WriteIni(kTwoCameras);
  auto current = Build();
  PostEvent(Event("kdm_posted", 5));
  EXPECT_EQ(current->inputQueue.Size(), 1);
  current.reset();
  PostEvent(Event("kdm_posted", 5));  // reaches nothing once the object is gone
}

TEST(LibraryAllocateTest, DoublesTheSizeOrGivesNothing) {
  std::uint8_t* buffer = nullptr;
  std::uint32_t size = 600;
  LibraryAllocate(&buffer, &size);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 1200u);
  buffer[1199] = 7;  // the whole doubled size is usable (the address sanitizer checks it)
  LibraryDeallocate(buffer);

  size = std::uint32_t{1} << 31;
  LibraryAllocate(&buffer, &size);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
}

// A mailbox of an owner that outlives the object: it records being switched off and frees nothing.
class OwnersMailbox : public QueueOperations {
 public:
  void ProcessEvents() override {}
  void Send(Event&) override {}
  void SendAndWait(Event&) override {}
  void Print(const std::string&) override {}
  bool Put(const Event&) override { return enabled; }
  void SetEnabled(bool value) override { enabled = value; }
  int Count() override { return 0; }

  bool enabled = true;
};

TEST_F(CurrentTest, AMailboxStillRegisteredAtTheEndIsSwitchedOffAndLoggedNotFreed) {
  root_.WriteIni(kTwoCameras);
  auto current = Build();
  OwnersMailbox mailbox;
  current->mailboxes.Enter(7, mailbox);
  current.reset();
  EXPECT_FALSE(mailbox.enabled);
  EXPECT_TRUE(Contains(root_.LogText(), "[Current] mailbox 7 still registered at the end: switched off"));
}

}  // namespace
}  // namespace kd
