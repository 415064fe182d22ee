#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/server/tests/server_fixture.h"
#include "foundation/event.h"
#include "settings/tests/settings_test_root.h"

namespace kd::testing {

// A running server over real settings of three cameras (camera 3 a model-1 camera) with an administrator
// "u", a viewer "v" and a live-only user "l"; the test stands in for the dispatcher on the message list.
class ModesFixture : public ServerFixture {
 public:
  static constexpr const char* kPassword = "Secr3t-pw";

  // `drives_for`: the account whose rules the drive table keeps (SettingsTestRoot); `cameras` the settings' count
  // (camera 3 a model-1 camera only where it is the last of three).
  explicit ModesFixture(const std::string& extra_ini = "", uid_t drives_for = ::geteuid(), int cameras = 3);
  // The server and the settings go before the root whose log the settings write to.
  ~ModesFixture() override;

  // A client logged in with the first request `query` (without credentials); the login answer read.
  std::unique_ptr<TestClient> LoggedIn(const std::string& query, const std::string& user = "u");
  // Events of the message list so far; print lines go to prints_, connection notices are dropped.
  std::vector<Event> TakeEvents();
  // Takes events until one of the name comes (generous bound); the others go to skipped_.
  std::optional<Event> AwaitEvent(const std::string& name);
  // Answers a request taken from the message list, as the dispatcher carries an answer back.
  bool Answer(Event request, const std::vector<std::pair<std::string, std::string>>& values);
  // Stores a picture in the store of the regime (0 full, 1 half, 2 quarter).
  void StorePicture(int store, int camera, const DateTime& time, const std::string& bytes);
  // A camsim picture of the size, with its time burned in.
  static std::string Jpeg(int width, int height, std::int64_t time_ms = 0, int camera = 1);
  // Offers a property update of camera 1's brightness to every processor's mailbox.
  int OfferPropertyUpdate();
  std::string PropertyLine();

  SettingsTestRoot root_;
  std::vector<std::string> prints_;
  std::vector<Event> skipped_;
};

// Waits within a generous bound until `done` holds.
template <class Done>
bool Eventually(const Done& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// One frame as a client reads it: header line, length (when present) and picture.
struct ReadFrame {
  std::string header;
  std::optional<std::uint32_t> length;
  std::string picture;
};
// Reads the header line and, by its "size", the picture; with `prefixed` the 4-byte length first.
std::optional<ReadFrame> ReadOneFrame(TestClient& client, bool prefixed = true);
// The value of a key of a header line, "" when missing.
std::string HeaderValue(const std::string& header, const std::string& key);
// Width and height of a JPEG, decoded.
std::pair<int, int> JpegSize(const std::string& jpeg);

}  // namespace kd::testing
