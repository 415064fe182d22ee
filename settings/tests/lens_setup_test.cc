#include "settings/lens_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"
#include "testing/held_lock.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

const std::string kLensZero = "[0]\r\nfstops=5\r\nfstopsmin=3\r\nproducer=default\r\nspeed=64\r\n\r\n";

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LensSetupTest : public ::testing::Test {
 protected:
  fs::path File() const { return folder_ / "lens.ini"; }
  std::string LogText() const { return fs::exists(folder_ / "log.dat") ? ReadBytes(folder_ / "log.dat") : ""; }
  // The file as a fresh store reads it.
  std::string OnDisk(const std::string& section, const std::string& key) {
    Setup2 store(File());
    try {
      return store.Get(section, key);
    } catch (const ESETException&) {
      return "<none>";
    }
  }

  TempFolder folder_;
  GLog log_{folder_ / "log.dat"};
};

// Lenses 1..5 with producers and their own parameters; 5 removed (empty producer, no model).
const char* const kFiveLenses =
    "[1]\r\nproducer=A\r\nspeed=11\r\nfstops=1\r\nfstopsmin=1\r\n"
    "[2]\r\nproducer=B\r\nspeed=12\r\nfstops=2\r\nfstopsmin=2\r\n"
    "[3]\r\nproducer=C\r\nmodel=c3\r\nspeed=13\r\nfstops=3\r\nfstopsmin=3\r\n"
    "[4]\r\nmodel=only-model\r\nproducer=\r\n"
    "[5]\r\nspeed=15\r\nfstops=7\r\nfstopsmin=4\r\n";

TEST_F(LensSetupTest, NewCatalogueHoldsLensZeroAndWritesItAtOnce) {
  LensSetup lenses(File(), &log_);
  EXPECT_EQ(lenses.GetLenses(), (std::set<std::int32_t>{0}));
  EXPECT_EQ(ReadBytes(File()), kLensZero);
  EXPECT_EQ(lenses.GetProducer(0), "default");
  EXPECT_EQ(lenses.GetModel(0), "");
}

TEST_F(LensSetupTest, LensZeroIsRewrittenAndForeignSectionsErasedWithALogLine) {
  WriteBytes(File(), "[0]\r\nproducer=Other\r\nmodel=M\r\nspeed=9\r\n[abc]\r\nproducer=x\r\n[2]\r\nproducer=P\r\n");
  LensSetup lenses(File(), &log_);
  EXPECT_EQ(lenses.GetLenses(), (std::set<std::int32_t>{0, 2}));
  EXPECT_EQ(OnDisk("0", "producer"), "default");
  EXPECT_EQ(OnDisk("0", "model"), "<none>");
  EXPECT_EQ(OnDisk("0", "speed"), "9");
  EXPECT_EQ(OnDisk("2", "fstopsmin"), "3");
  EXPECT_EQ(ReadBytes(File()).find("[abc]"), std::string::npos);
  EXPECT_NE(LogText().find("erased section [abc]"), std::string::npos);
}

TEST_F(LensSetupTest, NumbersAreReusedSmallestFirstThenCountUp) {
  WriteBytes(File(), kFiveLenses);
  LensSetup lenses(File(), &log_);
  EXPECT_EQ(lenses.GetLenses(), (std::set<std::int32_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(lenses.IsPresent(4));
  EXPECT_FALSE(lenses.IsPresent(5));

  EXPECT_EQ(lenses.Save(" Acme ", "\tWide 4mm\t"), 5);
  EXPECT_EQ(lenses.GetProducer(5), "Acme");
  EXPECT_EQ(lenses.GetModel(5), "Wide 4mm");
  EXPECT_EQ(lenses.GetProperty(5, cmIRIS_SPEED), "15");  // the reused section's own parameters
  EXPECT_EQ(lenses.Save("N", ""), 6);
  EXPECT_EQ(lenses.GetProperty(6, cmIRIS_REPOSITION_F_STOPS), "5");

  EXPECT_TRUE(lenses.Remove(3));
  EXPECT_FALSE(lenses.IsPresent(3));
  EXPECT_EQ(lenses.Save("D", ""), 3);
  EXPECT_EQ(lenses.GetProperty(3, cmIRIS_SPEED), "13");
  EXPECT_EQ(lenses.GetProperty(3, cmIRIS_REPOSITION_F_STOPS), "3");
  EXPECT_EQ(lenses.Save("E", ""), 7);

  EXPECT_FALSE(lenses.Remove(0));
  EXPECT_FALSE(lenses.Remove(42));
  EXPECT_TRUE(lenses.IsPresent(0));
}

TEST_F(LensSetupTest, PresenceNeedsAProducerOrAModel) {
  WriteBytes(File(), "[7]\r\nproducer=\r\n[8]\r\nproducer=\r\nmodel=m\r\n[9]\r\nmodel=m\r\n");
  LensSetup lenses(File(), &log_);
  EXPECT_FALSE(lenses.IsPresent(7));
  EXPECT_TRUE(lenses.IsPresent(8));
  EXPECT_TRUE(lenses.IsPresent(9));  // a missing producer reads as empty
  EXPECT_FALSE(lenses.IsPresent(10));
}

// The store writes no line for an empty text: lenses saved with an empty model or producer come back
// without that key, and stay lenses.
TEST_F(LensSetupTest, LensesSavedWithAnEmptyNameComeBack) {
  std::int32_t modelless = 0;
  std::int32_t nameless = 0;
  {
    LensSetup lenses(File(), &log_);
    modelless = lenses.Save("Acme", "");
    nameless = lenses.Save("", "Z1");
  }
  WriteBytes(File(), ReadBytes(File()) + "[9]\r\nspeed=1\r\nfstops=2\r\nfstopsmin=3\r\n");
  LensSetup lenses(File(), &log_);
  EXPECT_EQ(lenses.GetLenses(), (std::set<std::int32_t>{0, modelless, nameless}));
  EXPECT_EQ(lenses.GetProducer(modelless), "Acme");
  EXPECT_EQ(lenses.GetModel(modelless), "");
  EXPECT_EQ(lenses.GetProducer(nameless), "");
  EXPECT_EQ(lenses.GetModel(nameless), "Z1");
  EXPECT_FALSE(lenses.IsPresent(9));
  EXPECT_THROW(lenses.GetModel(42), ESETException);

  EXPECT_TRUE(lenses.Remove(modelless));
  EXPECT_TRUE(lenses.Remove(nameless));
  EXPECT_FALSE(lenses.IsPresent(modelless));
  EXPECT_FALSE(lenses.IsPresent(nameless));
  // Both numbers are free again, smallest first; then the section that held only parameters.
  EXPECT_EQ(lenses.Save("B", "b"), modelless);
  EXPECT_EQ(lenses.Save("C", "c"), nameless);
  EXPECT_EQ(lenses.Save("D", "d"), 9);
}

TEST_F(LensSetupTest, PropertyChecksComeBeforeThePresenceCheck) {
  WriteBytes(File(), kFiveLenses);
  LensSetup lenses(File(), &log_);
  auto message = [&](std::int32_t number, CAMERA_PROPERTY property) -> std::string {
    try {
      lenses.GetProperty(number, property);
    } catch (const ESETException& e) {
      return e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(message(5, cmIRIS_SPEED), "lens was removed");
  EXPECT_EQ(message(5, cmIRIS_GAIN), "LensSetup: property not defined");
  EXPECT_EQ(message(1, cmIRIS_GAIN), "LensSetup: property not defined");
  EXPECT_EQ(message(1, cmIRIS_REPOSITION_F_STOPS_MIN), "no exception");
  EXPECT_THROW(lenses.SetProperty(5, cmIRIS_SPEED, "1"), ESETException);
  EXPECT_THROW(lenses.SetProperty(1, cmIRIS_GAIN, "1"), ESETException);
}

TEST_F(LensSetupTest, EveryChangeIsOnDiskAtOnce) {
  LensSetup lenses(File(), &log_);
  const std::int32_t number = lenses.Save("Acme", "Tele");
  EXPECT_EQ(OnDisk(std::to_string(number), "model"), "Tele");
  lenses.SetProperty(number, cmIRIS_SPEED, "99");
  EXPECT_EQ(OnDisk(std::to_string(number), "speed"), "99");
  ASSERT_TRUE(lenses.Remove(number));
  EXPECT_EQ(OnDisk(std::to_string(number), "producer"), "<none>");
  EXPECT_EQ(OnDisk(std::to_string(number), "speed"), "99");
}

TEST_F(LensSetupTest, AFailedWriteIsLoggedAndMadeWithTheNextChange) {
  const fs::path folder = folder_ / "data";
  fs::create_directories(folder);
  LensSetup lenses(folder / "lens.ini", &log_);
  fs::remove_all(folder);
  EXPECT_EQ(lenses.Save("Lost", ""), 1);  // the operation keeps its result
  EXPECT_NE(LogText().find("[LensSetup] could not save"), std::string::npos);

  fs::create_directories(folder);
  lenses.SetProperty(0, cmIRIS_SPEED, "70");
  Setup2 store(folder / "lens.ini");
  EXPECT_EQ(store.Get("1", "producer"), "Lost");
  EXPECT_EQ(store.Get("0", "speed"), "70");
}

TEST_F(LensSetupTest, UnwritableFileAtTheEndIsTriedThreeTimes) {
  const fs::path folder = folder_ / "data";
  fs::create_directories(folder);
  {
    LensSetup lenses(folder / "lens.ini", &log_);
    fs::remove_all(folder);
  }
  EXPECT_NE(LogText().find("[LensSetup] gave up saving"), std::string::npos);
}

// A camera loader reads lens parameters while the GUI thread edits the catalogue.
TEST_F(LensSetupTest, LoaderReadsWhileTheGuiEdits) {
  WriteBytes(File(), kFiveLenses);
  LensSetup lenses(File(), &log_);
  std::atomic<bool> stop{false};
  std::thread loader([&] {
    while (!stop) {
      for (std::int32_t number = 0; number < 8; ++number) {
        if (!lenses.IsPresent(number)) continue;
        try {
          EXPECT_FALSE(lenses.GetProperty(number, cmIRIS_SPEED).empty());
        } catch (const ESETException&) {
          // removed between the two calls
        }
      }
    }
  });
  for (int round = 0; round < 8; ++round) {
    lenses.SetProperty(1, cmIRIS_SPEED, std::to_string(round + 1));
    const std::int32_t number = lenses.Save("R", std::to_string(round));
    EXPECT_TRUE(lenses.Remove(number));
  }
  stop = true;
  loader.join();
  EXPECT_EQ(lenses.GetProperty(1, cmIRIS_SPEED), "8");
}

// The settings take the lens numbers once, when they are built.
TEST(LensNumbersTest, CameraLensMustBeAPresentLensOfTheStart) {
  testing::SettingsTestRoot root;
  root.WriteIni("[common]\r\ncameras=1\r\n");
  WriteBytes(root.LensFile(), "[4]\r\nproducer=Acme\r\n");
  std::vector<std::string> warnings;
  const KDSetup::Camera kind(CAMERA_MODEL{2}, false, 50217, 1);
  std::int32_t added = 0;
  {
    LensSetup lenses(root.LensFile(), &root.Log());
    KDSetup settings(&root.Log(), root.AppFolder().string() + "/", root.IniFile(), lenses, warnings, root.Places());
    settings.SetCamera(1, kind);
    EXPECT_EQ(settings.SetCameraProperty(1, cmLENS, "4"), "4");
    added = lenses.Save("New", "");
    EXPECT_THROW(settings.SetCameraProperty(1, cmLENS, std::to_string(added)), EKDSetupException);
  }
  LensSetup lenses(root.LensFile(), &root.Log());
  KDSetup settings(&root.Log(), root.AppFolder().string() + "/", root.IniFile(), lenses, warnings, root.Places());
  settings.SetCamera(1, kind);
  EXPECT_EQ(settings.SetCameraProperty(1, cmLENS, std::to_string(added)), std::to_string(added));
}

// lens.ini is reached from the system root through the store's door. Where the root's group may write (02770),
// each name the door refuses there (a link to a private file or to nothing, a second link of a file outside,
// a FIFO, which is never waited on) starts the catalogue with lens 0 alone and one line naming the file and
// the cause; nothing is written through or over that name all run long, a lens added included, and the
// private file keeps its bytes and mode. In a root of this account's alone the user's own link is followed
// and the catalogue read from it.
TEST_F(LensSetupTest, ARefusedFileGivesLensZeroAloneWithOneLineAndStaysAsItIs) {
  const fs::path root = folder_ / "root";
  const fs::path file = root / "ProgramData" / "Video Application" / "lens.ini";
  const fs::path secret = folder_ / "theirs.ini";
  const std::string secret_text = "[1]\r\nproducer=Theirs\r\n";
  const auto type_of = [](const fs::path& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
  };
  int run = 0;
  for (const bool shared : {true, false}) {
    for (const DoorPlant& plant : kDoorPlants) {
      SCOPED_TRACE(std::string(shared ? "shared root, " : "root of one account, ") + plant.name);
      const fs::path log_file = folder_ / ("log" + std::to_string(++run) + ".dat");
      fs::remove_all(root);
      fs::create_directory(root);
      ASSERT_EQ(::chmod(root.c_str(), shared ? 02770 : 0700), 0);
      MakeFoldersBelow(root, file.parent_path());
      fs::remove(secret);
      WriteBytes(secret, secret_text);
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      PlantName(file, plant.what, secret);
      const mode_t planted = type_of(file);
      {
        GLog log(log_file);
        std::optional<LensSetup> lenses;
        const fs::path fifos[] = {file};
        ASSERT_TRUE(EndsWithoutWaitingOnFifos([&] { lenses.emplace(file, &log, root); }, fifos));
        if (!DoorRefuses(plant.what, !shared)) {
          if (plant.what != Planted::kDanglingLink) {
            EXPECT_EQ(lenses->GetProducer(1), "Theirs");
          }
          continue;
        }
        EXPECT_EQ(lenses->GetLenses(), (std::set<std::int32_t>{0}));
        EXPECT_EQ(lenses->Save("Added", "during the run"), 1);
      }
      if (!DoorRefuses(plant.what, !shared)) continue;
      const std::string log = ReadBytes(log_file);
      EXPECT_EQ(CountOf(log, "[LensSetup] "), 1) << log;
      EXPECT_EQ(CountOf(log, "[LensSetup] " + FileRefusalText(file, plant.refusal) +
                                 "; the client runs without lenses, and saves none this run"),
                1)
          << log;
      EXPECT_EQ(type_of(file), planted);
      EXPECT_FALSE(fs::exists(file.string() + ".lock"));
      EXPECT_EQ(ReadBytes(secret), secret_text);
      EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
    }
  }
}

// A data folder that another account owns in a root shared with a group it is not of: the folder is refused
// at the catalogue's load with one line, and the client runs without lenses.
TEST_F(LensSetupTest, ARefusedFolderGivesLensZeroAloneWithOneLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the data folder to another account";
  const fs::path root = folder_ / "root";
  const fs::path file = root / "ProgramData" / "Video Application" / "lens.ini";
  fs::create_directory(root);
  ASSERT_EQ(::chmod(root.c_str(), 02770), 0);
  MakeFoldersBelow(root, file.parent_path());
  ASSERT_EQ(::chown(file.parent_path().c_str(), 4242, 4242), 0);
  {
    LensSetup lenses(file, &log_, root);
    EXPECT_EQ(lenses.GetLenses(), (std::set<std::int32_t>{0}));
    lenses.Save("Added", "during the run");
  }
  const std::string log = LogText();
  EXPECT_EQ(CountOf(log, "[LensSetup] "), 1) << log;
  EXPECT_NE(log.find("[LensSetup] the file " + file.string() + " is refused: its folder"), std::string::npos) << log;
  EXPECT_NE(log.find("; the client runs without lenses, and saves none this run"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(file.parent_path()));
}

// The real wait: another account that keeps lens.ini's lock costs the catalogue's first write one wait of
// 10 s, ended with one log line that names the lock and its holder; the catalogue works meanwhile, and its
// last write, once the holder let go, saves it.
TEST_F(LensSetupTest, ALockHeldByAnotherAccountCostsOneWaitAndALineNamingTheHolder) {
  const fs::path lock_file = folder_ / "lens.ini.lock";
  WriteBytes(lock_file, "");
  std::optional<HeldLock::Account> account;
  if (::geteuid() == 0) {
    account = HeldLock::Account{4301, 4300};
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(lock_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  }
  HeldLock held(lock_file, HeldLock::Kind::kFlockExclusive, 0, account);
  ASSERT_EQ(held.Failure(), "");
  {
    const auto start = std::chrono::steady_clock::now();
    LensSetup lenses(File(), &log_);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kLockWait);
    EXPECT_LT(waited, kLockWait + std::chrono::seconds(20)) << "one wait, not one per try";
    EXPECT_EQ(lenses.GetProducer(0), "default");
    EXPECT_FALSE(fs::exists(File()));
    const std::string line = "cannot write " + File().string() + ": " + lock_file.string() +
                             " has been locked for 10 s by pid " + std::to_string(held.Pid()) + " (" +
                             OwnerText(account ? account->uid : ::geteuid()) + ", " +
                             fs::canonical("/bin/sleep").string() + ")";
    EXPECT_NE(LogText().find(line), std::string::npos) << LogText();
    held.Release();
  }
  EXPECT_EQ(ReadBytes(File()), kLensZero);
}

}  // namespace
}  // namespace kd
