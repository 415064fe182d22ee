#pragma once

#include <filesystem>

#include "client/core/frame_queues.h"
#include "client/server/server_limits.h"
#include "foundation/clock.h"

namespace kd {

class GHSTMemoryStream;
class GLog;
class KDSetup;
class KDStatistic;
class KDUsers;
class SndMessage;

// What a server and each of its processors use of the client; all outlive the server.
struct ServerServices {
  GLog* log = nullptr;  // may be null
  KDSetup* setup = nullptr;
  KDStatistic* statistic = nullptr;
  KDUsers* users = nullptr;
  SndMessage* messages = nullptr;
  LatestFrameStores* videoVector = nullptr;  // for the live modes
  ZoomVector* zoom = nullptr;
  GHSTMemoryStream* placeholder = nullptr;
  std::filesystem::path app_folder;             // holds "web" and "cert"
  const Clock* clock = &RealClock::Instance();  // lastActivity, the idle limit, password guessing
  ServerLimits limits;
};

}  // namespace kd
