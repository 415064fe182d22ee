// What both image operations read of a request alike, over a real server with three cameras: a camera
// number outside the settings is refused before any loop over cameras runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "client/server/tests/modes_fixture.h"

namespace kd {
namespace {

using testing::Eventually;

class CameraNumberTest : public testing::ModesFixture {
 protected:
  CameraNumberTest() { StartServer(0); }

  bool PrintedCameraNotFound() {
    TakeEvents();
    return std::find(prints_.begin(), prints_.end(), "camera not found") != prints_.end();
  }
  static void ExpectEnd(TestClient& client) {
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_TRUE(client.SawEnd());
  }
};

// Both modes for the lowest level that may use each; before the bound, INT_MAX ran its loop 4·10⁹ times.
TEST_F(CameraNumberTest, OutsideZeroToTheCountIsRefusedByBothModes) {
  struct Mode {
    const char* name;
    const char* user;
  };
  const std::vector<Mode> modes = {{"stream", "l"}, {"newstorage", "v"}};
  // The count is 3.
  const std::vector<std::string> cameras = {std::to_string(INT_MAX), std::to_string(INT_MIN), "4", "-1"};
  for (const Mode& mode : modes) {
    for (const std::string& cam : cameras) {
      SCOPED_TRACE(std::string(mode.name) + " cam=" + cam);
      prints_.clear();
      auto client = LoggedIn(std::string("mode=") + mode.name + "&cam=" + cam + "&wait=50", mode.user);
      ExpectEnd(*client);
      EXPECT_TRUE(Eventually([&] { return PrintedCameraNotFound(); }));
    }
  }
}

TEST_F(CameraNumberTest, ALaterLineIsCheckedAgainAndTheBoundsThemselvesAreServed) {
  // Camera 3 is a model-1 camera: always the full store.
  StorePicture(0, 3, DateTime::Encode(2024, 3, 5, 10, 0, 0, 0), Jpeg(64, 48));
  auto client = LoggedIn("mode=stream&cam=0&wait=50", "l");
  std::optional<testing::ReadFrame> frame = testing::ReadOneFrame(*client);
  ASSERT_TRUE(frame);
  EXPECT_EQ(testing::HeaderValue(frame->header, "cam"), "3");
  // Camera 3 is the count; the next picture of it goes out.
  client->Send("TCP ?mode=stream&cam=3&wait=50\r\n");
  ASSERT_TRUE(Eventually([&] {
    TakeEvents();
    return std::any_of(prints_.begin(), prints_.end(), [](const std::string& p) { return p.find("cam=3") != p.npos; });
  }));
  StorePicture(0, 3, DateTime::Encode(2024, 3, 5, 10, 0, 1, 0), Jpeg(64, 48));
  frame = testing::ReadOneFrame(*client);
  ASSERT_TRUE(frame);
  EXPECT_EQ(testing::HeaderValue(frame->header, "cam"), "3");
  client->Send("TCP ?mode=stream&cam=" + std::to_string(INT_MAX) + "\r\n");
  ExpectEnd(*client);
  EXPECT_TRUE(Eventually([&] { return PrintedCameraNotFound(); }));
}

}  // namespace
}  // namespace kd
