/*
 * Drives SettingsSaver with a settable clock to check when changed settings reach the ini file.
 * Tick writes if the store has unsaved changes and the spacing since the last write has passed;
 * after a failed write it waits for the longer retry time. Nothing happens between calls of Tick,
 * so the tests advance the clock and then tick.
 */
#include "client/core/settings_saver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/glog.h"
#include "settings/setup2.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using Ticks = Clock::Ticks;

class SettingsSaverTest : public ::testing::Test {
 protected:
  std::string File() { return ReadBytes(file_); }
  std::string Log() { return ReadBytes(folder_ / "kdlog.dat"); }

  TempFolder folder_;
  // The members depend on those above them: the path needs the folder, the store the path, and the
  // saver the store, log and clock.
  std::filesystem::path file_ = folder_ / "Kaleidan.ini";
  Setup2 store_{file_};
  std::unique_ptr<GLog> log_ = std::make_unique<GLog>((folder_ / "kdlog.dat").string());
  SettableClock clock_;
  // 250 ticks are the spacing between writes, 5000 the wait after a failure.
  SettingsSaver saver_{store_, log_.get(), clock_, Ticks{250}, Ticks{5000}};
};

TEST_F(SettingsSaverTest, AChangeIsWrittenAtTheNextTickAndAFlurryTogetherAfterTheSpacing) {
  saver_.Tick();
  EXPECT_FALSE(std::filesystem::exists(file_)) << "nothing changed, nothing written";
  store_.Put("camera1", "brightness", "40", true);
  saver_.Tick();
  EXPECT_EQ(File(), "[camera1]\r\nbrightness=40\r\n\r\n");
  // The ticks at 50, 100 and 150 fall within the spacing; the one at 250 writes once, with the
  // last value, 43.
  for (const char* value : {"41", "42", "43"}) {
    clock_.Advance(Ticks{50});
    store_.Put("camera1", "brightness", value, true);
    saver_.Tick();
    EXPECT_EQ(File(), "[camera1]\r\nbrightness=40\r\n\r\n") << "within the spacing";
  }
  clock_.Advance(Ticks{100});
  saver_.Tick();
  EXPECT_EQ(File(), "[camera1]\r\nbrightness=43\r\n\r\n");
  EXPECT_FALSE(store_.HasUnsavedChanges());
}

TEST_F(SettingsSaverTest, AFileThatCannotBeWrittenIsLoggedOnceAndTriedAgainUntilItIs) {
  store_.Put("s", "k", "1", true);
  saver_.Tick();
  // A folder in the file's place: the rename over it fails however privileged the test runs.
  std::filesystem::remove(file_);
  std::filesystem::create_directory(file_);
  store_.Put("s", "k", "2", true);
  // Each advance reaches the retry time, so the write fails three times but is logged once.
  for (int tick = 0; tick < 3; ++tick) {
    clock_.Advance(Ticks{5000});
    saver_.Tick();
  }
  EXPECT_TRUE(store_.HasUnsavedChanges());
  const std::string log = Log();
  const std::string line = "[Settings] could not save: ";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once: " << log;
  std::filesystem::remove(file_);
  // Counted from the last failed try: 4999 is one tick short, and the next one reaches 5000.
  clock_.Advance(Ticks{4999});
  saver_.Tick();
  EXPECT_FALSE(std::filesystem::exists(file_)) << "not before the retry";
  clock_.Advance(Ticks{1});
  saver_.Tick();
  EXPECT_EQ(File(), "[s]\r\nk=2\r\n\r\n");
}

}  // namespace
}  // namespace kd
