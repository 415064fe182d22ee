// The set-up tool's end of the network helper, against stand-in programs that answer well, badly or never:
// every answer has a deadline, and a helper that fails once is ended and not asked again.
#include "setuptool/helper_host_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using nethelper::Request;
using nethelper::Verb;
using ::testing::HasSubstr;

class NetHelperTest : public ::testing::Test {
 protected:
  // A stand-in helper: a shell script, run with no arguments and no environment.
  std::filesystem::path Script(const std::string& body) {
    const std::filesystem::path path = folder_ / ("helper" + std::to_string(++scripts_));
    WriteBytes(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
  }

  TempFolder folder_;
  int scripts_ = 0;
};

TEST_F(NetHelperTest, AHelperInGoodOrderAnswersEachRequestAndEndsWithItsInput) {
  {
    NetHelper helper(Script("while read request; do echo \"yes\"; done\necho ended > \"${0%/*}/ended\"\n"), 20s);
    EXPECT_FALSE(helper.Running());
    EXPECT_EQ(helper.Ask({.verb = Verb::kRights}), "yes");
    EXPECT_EQ(helper.Ask({.verb = Verb::kAdd, .index = 3, .address = 0x040012C6, .prefix_length = 24}), "yes");
    EXPECT_TRUE(helper.Running());
  }
  // The end waited for the helper, which saw its input close.
  EXPECT_EQ(ReadBytes(folder_ / "ended"), "ended\n");
}

TEST_F(NetHelperTest, AHelperThatFailsOnceIsEndedSaidOnceAndNotAskedAgain) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"missing", ""},
      {"silent", "read request\nexec /bin/sleep 60\n"},
      {"ends at once", "exit 0\n"},
      {"two lines", "read request\nprintf 'yes\\nyes\\n'\nexec /bin/sleep 60\n"},
      {"too long", "read request\necho yesyesyesyesyesyesyesyesyesyesyesyesyes\nexec /bin/sleep 60\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path program = c.body.empty() ? folder_ / "missing" : Script(c.body);
    ::testing::internal::CaptureStderr();
    {
      NetHelper helper(program, 300ms);
      EXPECT_EQ(helper.Ask({.verb = Verb::kRights}), std::nullopt);
      EXPECT_FALSE(helper.Running());
      EXPECT_EQ(helper.Ask({.verb = Verb::kRights}), std::nullopt);
      EXPECT_FALSE(helper.Running());
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr(program.filename().string()));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

TEST_F(NetHelperTest, WordsTheHelperWasNotAskedForEndIt) {
  // After its answer the stand-in waits for the test's word, then says a line nobody asked for: it would pass
  // for the next answer.
  NetHelper helper(Script("read request\necho yes\n"
                          "while [ ! -e \"${0%/*}/go\" ]; do /bin/sleep 0.01; done\n"
                          "echo yes\necho > \"${0%/*}/said\"\nexec /bin/sleep 60\n"),
                   20s);
  EXPECT_EQ(helper.Ask({.verb = Verb::kRights}), "yes");
  WriteBytes(folder_ / "go", "");
  for (int i = 0; i < 20'000 && !std::filesystem::exists(folder_ / "said"); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(helper.Ask({.verb = Verb::kRights}), std::nullopt);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("unasked"));
  EXPECT_FALSE(helper.Running());
}

TEST_F(NetHelperTest, AHelperThatOutstaysItsInputIsEnded) {
  // The patience covers the shell's start, which takes far more than 300 ms on two loaded cores.
  NetHelper helper(Script("read request\necho yes\nexec /bin/sleep 60\n"), NetHelper::kPatience);
  EXPECT_EQ(helper.Ask({.verb = Verb::kRights}), "yes");
  // The destructor closes the input, waits its patience and kills what is left: the test ends.
}

TEST_F(NetHelperTest, ThePingersAnswersMeanWhatTheySay) {
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"answered", true},
      {"silent", false},
      {"refused", false},
      {"unavailable 1", std::nullopt},
  };
  for (const auto& [answer, reply] : cases) {
    SCOPED_TRACE(answer);
    NetHelper helper(Script("while read request; do echo '" + answer + "'; done\n"), 20s);
    HelperPinger pinger(helper);
    if (reply) {
      EXPECT_EQ(pinger.Ping(IP("10.77.0.11"), 100ms), *reply);
    } else {
      try {
        pinger.Ping(IP("10.77.0.11"), 100ms);
        ADD_FAILURE() << "no PingUnavailable";
      } catch (const PingUnavailable& e) {
        EXPECT_EQ(e.GetCode(), 1);
      }
    }
  }
}

TEST(NetHelperPathTest, TheHelperLivesBesideTheProgram) {
  EXPECT_EQ(NetHelperPath(), std::filesystem::read_symlink("/proc/self/exe").parent_path() / "camseeder-net");
}

}  // namespace
}  // namespace kd
