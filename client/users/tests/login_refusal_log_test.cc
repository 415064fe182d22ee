#include "client/users/login_refusal_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "foundation/glog.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LoginRefusalLogTest : public ::testing::Test {
 protected:
  std::string LogText() const { return ReadBytes(temp_ / "kdlog.dat"); }
  static std::string Line(const std::string& address) { return "login refused: user \"u\" from " + address + ":1"; }

  TempFolder temp_;
  SettableClock clock_;
  std::unique_ptr<GLog> log_ = std::make_unique<GLog>(temp_ / "kdlog.dat", clock_);
  std::unique_ptr<LoginRefusalLog> refusals_ = std::make_unique<LoginRefusalLog>(log_.get(), clock_);
};

// 120,000 refusals in a minute, as a flood brought them, would take some 10 MB written one line each: the log's
// earlier lines stay, the source's first refusal is there at once and the rest in one line after the minute.
TEST_F(LoginRefusalLogTest, AFloodOfOneSourceCostsTwoLinesAMinute) {
  log_->Write("a line from before the flood");
  for (int i = 0; i < 120'000; ++i) refusals_->Refused("10.0.0.2", Line("10.0.0.2"));
  EXPECT_EQ(Count(LogText(), "login refused: "), 1);
  EXPECT_EQ(Count(LogText(), "more refused"), 0) << "summed before its minute ended";
  clock_.Advance(59'999ms);
  refusals_->Refused("10.0.0.2", Line("10.0.0.2"));
  EXPECT_EQ(Count(LogText(), "login refused: "), 1);
  clock_.Advance(1ms);
  refusals_->Refused("10.0.0.2", Line("10.0.0.2"));
  const std::string log = LogText();
  EXPECT_NE(log.find("a line from before the flood"), std::string::npos);
  EXPECT_EQ(Count(log, "logins from 10.0.0.2: 120000 more refused in the minute after the first"), 1) << log;
  EXPECT_EQ(Count(log, "login refused: "), 2) << "the next minute's first refusal is written at once";
  EXPECT_LT(log.size(), 1000u);
}

// A minute's sum is written at the next refusal of any source, and when the log object goes; a source with a
// single refusal in its minute gets no sum.
TEST_F(LoginRefusalLogTest, SumsAreWrittenAtAnyLaterRefusalAndAtTheEnd) {
  refusals_->Refused("10.0.0.2", Line("10.0.0.2"));
  refusals_->Refused("10.0.0.2", Line("10.0.0.2"));
  refusals_->Refused("this PC", Line("127.0.0.1"));
  clock_.Advance(60s);
  refusals_->Refused("10.0.0.3", Line("10.0.0.3"));
  refusals_->Refused("10.0.0.3", Line("10.0.0.3"));
  EXPECT_EQ(Count(LogText(), "logins from 10.0.0.2: 1 more refused"), 1) << LogText();
  EXPECT_EQ(Count(LogText(), "logins from this PC"), 0) << LogText();
  EXPECT_EQ(Count(LogText(), "logins from 10.0.0.3"), 0);
  refusals_.reset();
  EXPECT_EQ(Count(LogText(), "logins from 10.0.0.3: 1 more refused"), 1) << LogText();
}

// A flood from many addresses: past kSources sources in their minute, the further ones share one count.
TEST_F(LoginRefusalLogTest, ManySourcesShareOneCountPastTheBound) {
  const int sources = static_cast<int>(LoginRefusalLog::kSources) + 500;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < sources; ++i) {
      const std::string address = "fd00::" + std::to_string(i);
      refusals_->Refused(address, Line(address));
    }
  }
  EXPECT_EQ(Count(LogText(), "login refused: "), static_cast<int>(LoginRefusalLog::kSources) + 1);
  clock_.Advance(60s);
  refusals_->Refused("fd00::1", Line("fd00::1"));
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "logins from fd00::0: 2 more refused"), 1);
  EXPECT_EQ(Count(log, "logins from further sources: " + std::to_string(3 * 500 - 1) + " more refused"), 1) << log;
  EXPECT_EQ(Count(log, "more refused"), static_cast<int>(LoginRefusalLog::kSources) + 1);
}

}  // namespace
}  // namespace kd
