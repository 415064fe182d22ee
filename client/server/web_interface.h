#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/server/coded_live_pictures.h"
#include "client/server/server_services.h"
#include "client/server/web_live_sender.h"
#include "client/server/web_sessions.h"

namespace kd {

class ArchiveServiceThreadSafety;
class Connection;
class DateTime;

// One request of the web interface as the server read it.
struct WebRequest {
  std::string method;    // "GET", "POST" or "HEAD"
  std::string document;  // the target's path, percent-decoded once
  std::string query;     // after '?', undecoded
  std::string host;
  std::string origin;
  std::string fetch_site;  // Sec-Fetch-Site
  std::string cookie;
  std::string session_secret;  // X-KD-Session-Secret: the secret the login gave the page
  std::string accept_language;
  std::string content_type;
  std::string if_none_match;
  std::string if_modified_since;
  std::string body;        // at most web_input::kMostBody bytes
  bool keep_alive = true;  // the client keeps the connection open for more
};

// The web interface on one connection: the static files of the web folder and the JSON, picture and clip
// answers under /api/, each with the security headers. Runs on the connection's thread only.
class WebInterface {
 public:
  // The server's bounds, asked for every request that uses a session and by a stream as it checks its session:
  // 0 when the connection may act for it (it then counts as logged in), else the status of the refusal (429: the
  // session's or the account's share is full, 503: the share of the accounts below Administrator).
  using ActFor = std::function<int(const WebSessions::Session&)>;
  // The request header in which the page sends its session's secret.
  static constexpr std::string_view kSecretHeader = "X-KD-Session-Secret";
  WebInterface(const ServerServices& services, Connection& connection, bool tls, ActFor act_for);

  // Answers one request; false when the connection ends after it: a stream or a clip, an answer before a login
  // (connections without a session are not kept), or the client did not ask to keep it.
  bool Serve(const WebRequest& request);
  // A request of this connection carried a live session.
  bool LoggedIn() const { return loggedIn_; }
  // Live video streams go to `sender` once their heads are written (with the TLS state on the secure port), instead
  // of holding this connection's thread; `hand_over` moves what the connection holds of the server's bounds to the
  // stream and gives the function that gives it back. Without a sender a live video is refused as busy.
  void SetVideoSender(LiveVideoSender* sender, std::function<std::function<void()>()> hand_over) {
    videoSender_ = sender;
    handOver_ = std::move(hand_over);
  }

  // The headers every answer of the web interface carries.
  static const char* SecurityHeaders();

 private:
  struct Answer {
    int status = 200;
    std::string type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  bool ServeApi(const WebRequest& request);
  bool ServeStatic(const WebRequest& request);
  // The status line and the headers; Content-Length of the body `with_length`.
  void WriteHead(const Answer& answer, bool keep_alive, bool with_length = false);
  void Send(const WebRequest& request, const Answer& answer);
  bool KeepAlive(const WebRequest& request) const { return loggedIn_ && request.keep_alive; }
  void SendError(const WebRequest& request, int status, std::string_view error, std::string_view extra = {});
  // 503 {"error":"busy"} with the text translated, to be asked again in a moment.
  void SendBusy(const WebRequest& request, const std::string& text);
  // A long answer's session, looked at once every kStreamSessionCheck (`checked` the last look): false once it
  // ended, moved, or its account went past its bounds or (`recordings`) below the level that sees recordings.
  bool StreamSessionHolds(const WebRequest& request, const std::optional<std::string>& id, const std::string& place,
                          std::chrono::steady_clock::time_point& checked, bool recordings = false);
  // The session of the request's cookie, made on this scheme and port.
  std::optional<WebSessions::Session> SessionOf(const WebRequest& request);
  // The id of this port's session cookie: nothing when there is none, or more than one (`several` then says so).
  std::optional<std::string> SessionId(const WebRequest& request, bool* several = nullptr) const;
  // The Set-Cookie values that clear every session cookie this request could have carried; the one of the
  // path "/" only with `root`.
  std::vector<std::string> CookieClears(const WebRequest& request, bool root = true) const;
  // The scheme and port the connection reached, which a session made on it belongs to.
  std::string Place() const;
  // Whether the server's bounds let this connection act for the session; refused, the answer says so.
  bool Admitted(const WebRequest& request, const WebSessions::Session& session);
  bool SameOrigin(const WebRequest& request) const;
  // The Host names this client: an address it was reached on, localhost, or a name of the settings.
  bool HostKnown(const WebRequest& request) const;

  void Login(const WebRequest& request);
  void Logout(const WebRequest& request);
  void Texts(const WebRequest& request);
  void Cameras(const WebRequest& request);
  void LivePicture(const WebRequest& request, int camera, bool full);
  void LiveStream(const WebRequest& request, int camera, bool full);
  // Whether the camera's live pictures are decoded from its coded stream (a standard camera's H.264 or H.265).
  bool CodedLive(int camera) const;
  // A viewer of the camera's stream chosen for the picture's size; null with the busy answer sent when the live
  // decodes are all held.
  std::unique_ptr<CodedLiveViewer> OpenCodedLive(const WebRequest& request, int camera,
                                                 const CodedLiveViewer::Choice& choice);
  void CodedLivePicture(const WebRequest& request, int camera, bool full,
                        std::chrono::steady_clock::time_point deadline);
  // A picture of that time is young enough to be live.
  bool YoungLive(const DateTime& time) const;
  // A standard camera's frames as sent, as fragmented MP4 (the main stream `full`, else its sub-stream where it
  // has one).
  void LiveVideo(const WebRequest& request, int camera, bool full);
  // The archive's stores that hold the camera's minutes; none for a camera the settings do not know.
  std::vector<ArchiveServiceThreadSafety*> StoresOf(int camera) const;
  void ArchiveDay(const WebRequest& request, int camera);
  void ArchiveSpan(const WebRequest& request, int camera);
  void ArchiveFrame(const WebRequest& request, int camera);
  // clip.avi of a maker's camera, clip.mp4 of a standard camera's minutes (`mp4`).
  void ArchiveClip(const WebRequest& request, int camera, const WebSessions::Session& session, bool mp4);
  // play.mp4: a standard camera's frames of a range as a fragmented MP4 stream, in chunks as they are built.
  void ArchivePlay(const WebRequest& request, int camera);
  // Asks the camera's loader for a fresh picture, at most once per 16 ms per kind over both servers.
  void AskPicture(int camera, bool full);
  void Print(const std::string& text);

  const ServerServices& services_;
  Connection& connection_;
  const bool tls_;
  ActFor actFor_;
  bool loggedIn_ = false;
  LiveVideoSender* videoSender_ = nullptr;
  std::function<std::function<void()>()> handOver_;
};

}  // namespace kd
