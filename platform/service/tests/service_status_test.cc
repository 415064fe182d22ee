// The status line over a real NOTIFY_SOCKET, read as the service manager reads it.
#include "platform/service/service_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/notify_socket.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

// Runs ServiceStatus with its default sender: Set changes the line, sd_notify sends it to the
// socket NOTIFY_SOCKET names, and Told reads it back. Reading after each Set ties every message,
// or its absence, to one change.
class ServiceStatusTest : public ::testing::Test {
 protected:
  ServiceStatusTest() : manager_(folder_ / "notify") { ::setenv("NOTIFY_SOCKET", (folder_ / "notify").c_str(), 1); }
  ~ServiceStatusTest() override { ::unsetenv("NOTIFY_SOCKET"); }

  // The next line told, "none" when nothing came.
  std::string Told() {
    // No wait is needed: Set sends before it returns.
    const std::optional<NotifySocket::Message> message = manager_.Receive(0ms);
    if (!message) return "none";
    EXPECT_EQ(message->sender, ::getpid());
    return message->text;
  }

  // Declared before manager_, which is constructed from its path.
  TempFolder folder_;
  NotifySocket manager_;
};

TEST_F(ServiceStatusTest, EachChangeOfTheLineIsToldOnceAndTheLastWordTakenBackClearsIt) {
  ServiceStatus status;
  // The line stays empty and equals told_, so nothing is sent.
  status.Set("drive D camera 2", "");
  EXPECT_EQ(Told(), "none");
  status.Set("drive D camera 2", "camera 2 cannot record");
  EXPECT_EQ(Told(), "STATUS=camera 2 cannot record");
  status.Set("drive D camera 2", "camera 2 cannot record");
  EXPECT_EQ(Told(), "none");
  // The map orders sources by key, so drive D's text leads; 2 texts less the one shown leave 1
  // more.
  status.Set("drive E camera 8", "camera 8 cannot record");
  EXPECT_EQ(Told(), "STATUS=camera 2 cannot record (and 1 more, see the log)");
  EXPECT_EQ(status.Line(), "camera 2 cannot record (and 1 more, see the log)");
  status.Set("drive D camera 2", "");
  EXPECT_EQ(Told(), "STATUS=camera 8 cannot record");
  status.Set("drive E camera 8", "");
  EXPECT_EQ(Told(), "STATUS=");
  EXPECT_EQ(status.Line(), "");
  // Only the text is cut, from 4096 to 480 bytes; the prefix comes on top.
  status.Set("drive E camera 8", std::string(4096, 'x'));
  EXPECT_EQ(Told(), "STATUS=" + std::string(ServiceStatus::kMostBytes, 'x'));
}

// Set stores told_ before sending and ignores the sender's result, so Line holds the text even
// when sending returns false.
TEST(ServiceStatusWithoutManagerTest, NothingIsSentAndTheLineIsKept) {
  ::unsetenv("NOTIFY_SOCKET");
  ServiceStatus status;
  status.Set("drive D", "the drive cannot be written");
  EXPECT_EQ(status.Line(), "the drive cannot be written");
}

}  // namespace
}  // namespace kd
