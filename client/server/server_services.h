#pragma once

#include <filesystem>
#include <memory>

#include "client/core/coded_live.h"
#include "client/core/frame_queues.h"
#include "client/server/server_limits.h"
#include "foundation/clock.h"

namespace kd {

class GHSTMemoryStream;
class GLog;
class HandedSockets;
class KDSetup;
class KDStatistic;
class KDUsers;
class LoginGuard;
class LoginRefusalLog;
class PictureRequestTable;
class SndMessage;
class WebClipSlots;
class WebSessions;
class WebTexts;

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
  // Shared by both servers, so a picture kind is asked for once per 16 ms in all; a server without one
  // makes its own.
  std::shared_ptr<PictureRequestTable> pictureRequests;
  // Shared by both servers, so one address has one count of refused logins over both ports; a server
  // without one makes its own on `clock`.
  std::shared_ptr<LoginGuard> loginGuard;
  // The web interface's sessions and translations, shared by both servers; a server without them makes its own.
  std::shared_ptr<WebSessions> webSessions;
  std::shared_ptr<WebTexts> webTexts;
  // The clips being written, bounded over both servers; a server without them makes its own.
  std::shared_ptr<WebClipSlots> clipSlots;
  // Standard cameras' newest frames as their cameras sent them; null: the servers see none.
  std::shared_ptr<CodedLiveFeeds> codedLive;
  std::filesystem::path language_file;  // lang.ini for the web interface's texts; empty: English only
  // Refused logins in `log` at a bounded rate, so a login flood costs the log a few lines a minute; a server
  // without one makes its own on `log` and `clock`.
  std::shared_ptr<LoginRefusalLog> refusalLog;
  // The listening sockets a service manager handed over: a server serves on the one bound to its port instead
  // of binding its own. Null: every server binds its own.
  HandedSockets* handed = nullptr;
  std::filesystem::path app_folder;       // holds "web" and "cert"
  Clock* clock = &RealClock::Instance();  // lastActivity, the idle limit, password guessing, live's polling
  ServerLimits limits;
};

}  // namespace kd
