#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "adapters/media/media_error.h"
#include "adapters/media/media_types.h"
#include "client/core/admin_check.h"
#include "settings/kd_setup.h"
#include "settings/standard_camera.h"

namespace kd {

// The keys of a standard camera's section as the window edits them.
struct StandardCameraFields {
  std::string url;
  std::string substream_url;
  std::string user;
  std::string password;
  bool udp = false;
  bool operator==(const StandardCameraFields&) const = default;
};

// The standard camera part of "Camera Settings" without its widgets: the keys of a camera section read and
// written through the client's settings store (the settings saver and Save write the file, mode 0600), and
// what an address entered is refused for. GUI thread only.
class StandardCameraPage {
 public:
  StandardCameraPage(KDSetup& settings, AdminCheck admin) : settings_(settings), admin_(std::move(admin)) {}

  StandardCameraFields Load(int camera);
  // Empty when `url` may be stored: an empty text where `required` is false, or an address that parses;
  // otherwise ParseRtspAddress's reason.
  static std::string AddressRefusal(std::string_view url, bool required);
  // Stores the keys of camera `camera` (an empty value removes the key's text; no url makes it a maker's
  // camera again) and saves the file; the loaders hear it as kdm_camera_source_changed. Empty on success,
  // else why nothing was stored.
  std::string Save(int camera, const StandardCameraFields& fields);

 private:
  KDSetup& settings_;
  AdminCheck admin_;
};

// What a test connection found.
struct StandardCameraProbeOutcome {
  bool connected = false;
  media::Codec codec = media::Codec::kH264;
  int width = 0;
  int height = 0;
  double frame_rate = 0;  // 0: not measured (too few timed frames)
  media::Failure failure = media::Failure::kOther;
  std::string detail;  // the library's words; never an address
};

// The line the window shows for an outcome: "H.264, 1280×720, 25 frames/s", or why not.
std::string StandardCameraProbeText(const StandardCameraProbeOutcome& outcome);

// One test connection to a standard camera's main stream on a thread of its own: open, the first key frame
// decoded for its size where the description gives none, the frame rate from the stream's times over about a
// second. Everything ends within `deadline` (each call of the session has it, and the whole test too);
// `done` runs once on the probe's thread unless the probe was stopped first. The destructor stops it and
// joins: a stop ends the call in progress at once.
class StandardCameraProbe {
 public:
  using Done = std::function<void(const StandardCameraProbeOutcome&)>;
  StandardCameraProbe(const StandardSource& source, std::chrono::milliseconds deadline, Done done);
  StandardCameraProbe(const StandardCameraProbe&) = delete;
  StandardCameraProbe& operator=(const StandardCameraProbe&) = delete;
  ~StandardCameraProbe();

  // The connection found `outcome` (exposed for the text's tests and the window's use).
  static StandardCameraProbeOutcome Run(const StandardSource& source, std::chrono::milliseconds deadline,
                                        const std::atomic<bool>& stop);

 private:
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

}  // namespace kd
