#include "client/server/web_interface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "adapters/media/media_error.h"
#include "client/archive/stream_pictures.h"
#include "client/core/archive_services.h"
#include "client/core/snd_message.h"
#include "client/core/window_helpers.h"
#include "client/server/coded_live_pictures.h"
#include "client/server/connection.h"
#include "client/server/eid_exception.h"
#include "client/server/http.h"
#include "client/server/network_login.h"
#include "client/server/remote_access.h"
#include "client/server/server.h"
#include "client/server/sp_stream.h"
#include "client/server/web_archive.h"
#include "client/server/web_clip.h"
#include "client/server/web_input.h"
#include "client/server/web_live_video.h"
#include "client/server/web_playback.h"
#include "client/server/web_texts.h"
#include "client/users/auth_info.h"
#include "client/users/kd_users.h"
#include "client/users/login_guard.h"
#include "foundation/event.h"
#include "foundation/glog.h"
#include "foundation/imcodec_import.h"
#include "foundation/kdexception.h"
#include "platform/fd/unique_fd.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// The secure port's cookie can be set only by a secure page of the host, for the whole site; the plain port's
// by any page of the host's name, so its sessions are bound to the port they were made on as well. Either can be
// set by a page of another port of the host: a session is used only with the secret its login gave the page.
constexpr const char* kPlainCookie = "kd_session";
constexpr const char* kSecureCookie = "__Host-kd_session";
constexpr const char* kCookieAttributes = "; Path=/; HttpOnly; SameSite=Strict";
// The paths a cookie sent with a request may have: the request's path and its folders, this many at most.
constexpr std::size_t kMostClearedPaths = 12;
constexpr const char* kClipRetrySeconds = "10";
// A live picture older than this is not served at once: the loader is asked for a fresh one first.
constexpr double kLiveAgeSeconds = 30;
// How long a live picture is waited for when the store has none (the contract's "a few seconds").
constexpr std::chrono::milliseconds kLiveWait{3000};
constexpr std::chrono::milliseconds kLivePoll{20};
// A standard camera's stream sends at most this many pictures a second: each is decoded and encoded anew.
constexpr std::chrono::milliseconds kCodedStreamPeriod{100};
// A stream looks at its session this often: a logout, an idle end or a change of its account stops it.
constexpr std::chrono::milliseconds kStreamSessionCheck{250};
// How soon a viewer refused by the server's bounds may try again.
constexpr const char* kBusyRetrySeconds = "10";
constexpr std::size_t kMostTextLines = 512;
constexpr std::size_t kMostTextBytes = 256;
constexpr std::int64_t kMostClip = 60LL * 60'000;
// A played range streams, so it may be long; the bound keeps the minutes looked into few.
constexpr std::int64_t kMostPlay = 24LL * 60 * 60'000;
// A live video viewer's start reads at most this many frames at once (references to frames the feed holds anyway).
constexpr std::size_t kLiveVideoBatch = LiveVideoSender::kBatch;

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      std::array<char, 8> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\u%04x", u);
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ErrorJson(std::string_view error) { return "{\"error\":" + JsonString(error) + "}"; }

std::string HttpStatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string HttpDate(std::time_t time) {
  std::tm parts{};
  gmtime_r(&time, &parts);
  std::array<char, 64> text{};
  std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text.data();
}

std::string WebContentType(const std::string& name) {
  const std::string type = ContentTypeOf(name);
  if (type == "application/javascript") return "text/javascript; charset=utf-8";
  if (type == "text/html" || type == "text/css" || type == "text/plain") return type + "; charset=utf-8";
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0) return "image/svg+xml";
  return type;
}

// The value of a query's name, decoded; nothing when missing or malformed.
std::optional<std::string> QueryValue(const WebRequest& request, const std::string& name) {
  const auto pairs = web_input::ParseForm(request.query);
  if (!pairs) return std::nullopt;
  const auto it = pairs->find(name);
  if (it == pairs->end()) return std::nullopt;
  return it->second;
}

std::int64_t MillisValue(const WebRequest& request, const std::string& name) {
  const std::optional<std::string> text = QueryValue(request, name);
  return text ? web_input::ParseMillis(*text).value_or(-1) : -1;
}

std::int64_t LocalMillis(const DateTime& time) {
  return static_cast<std::int64_t>((time.Value() - 25569.0) * 86'400'000.0 + 0.5);
}

}  // namespace

const char* WebInterface::SecurityHeaders() {
  return "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: "
         "data:; media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action "
         "'self'\r\n"
         "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n"
         "Cross-Origin-Resource-Policy: same-origin\r\n";
}

WebInterface::WebInterface(const ServerServices& services, Connection& connection, bool tls, ActFor act_for)
    : services_(services), connection_(connection), tls_(tls), actFor_(std::move(act_for)) {}

void WebInterface::Print(const std::string& text) { services_.messages->Print(text); }

void WebInterface::WriteHead(const Answer& answer, bool keep_alive, bool with_length) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + HttpStatusText(answer.status) + "\r\n";
  head += SecurityHeaders();
  if (!answer.type.empty()) head += "Content-Type: " + answer.type + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  if (with_length) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  connection_.Write(head);
}

void WebInterface::Send(const WebRequest& request, const Answer& answer) {
  const bool no_body = answer.status == 304 || answer.status == 204;
  WriteHead(answer, KeepAlive(request), !no_body);
  if (request.method == "HEAD" || no_body) return;
  connection_.Write(std::span(reinterpret_cast<const std::uint8_t*>(answer.body.data()), answer.body.size()));
}

void WebInterface::SendError(const WebRequest& request, int status, std::string_view error, std::string_view extra) {
  Answer answer;
  answer.status = status;
  answer.type = "application/json";
  answer.body = extra.empty() ? ErrorJson(error) : "{\"error\":" + JsonString(error) + "," + std::string(extra) + "}";
  answer.headers.emplace_back("Cache-Control", "no-store");
  Send(request, answer);
}

std::optional<std::string> WebInterface::SessionId(const WebRequest& request, bool* several) const {
  const std::optional<std::vector<std::string>> ids =
      web_input::CookieValues(request.cookie, tls_ ? kSecureCookie : kPlainCookie);
  if (several != nullptr) *several = !ids || ids->size() > 1;
  if (!ids || ids->size() != 1) return std::nullopt;
  return ids->front();
}

std::vector<std::string> WebInterface::CookieClears(const WebRequest& request, bool root) const {
  if (tls_) {
    if (!root) return {};
    return {std::string(kSecureCookie) + "=; Max-Age=0" + kCookieAttributes + "; Secure"};
  }
  const auto clear = [](const std::string& path) {
    return std::string(kPlainCookie) + "=; Max-Age=0; Path=" + path + "; HttpOnly; SameSite=Strict";
  };
  // A cookie goes with a request whose path its own path begins, at a '/': each folder of the path, with and
  // without its last '/'. Only paths of plain characters go into a header.
  std::vector<std::string> clears;
  if (root) clears.push_back(clear("/"));
  const std::string& path = request.document;
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_';
  });
  if (!plain || path.empty() || path.front() != '/') return clears;
  for (std::size_t at = 1; at <= path.size() && clears.size() < kMostClearedPaths; ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string folder = path.substr(0, at);
    clears.push_back(clear(folder));
    if (at < path.size() && clears.size() < kMostClearedPaths) clears.push_back(clear(folder + "/"));
  }
  return clears;
}

std::string WebInterface::Place() const {
  return std::string(tls_ ? "https:" : "http:") + std::to_string(connection_.LocalEndpoint().port());
}

std::optional<WebSessions::Session> WebInterface::SessionOf(const WebRequest& request) {
  const std::optional<std::string> id = SessionId(request);
  if (!id) return std::nullopt;
  std::optional<WebSessions::Session> session =
      services_.webSessions->Use(*id, request.session_secret, *services_.users);
  if (session && session->place != Place()) return std::nullopt;
  return session;
}

bool WebInterface::Admitted(const WebRequest& request, const WebSessions::Session& session) {
  const int refused = actFor_(session);
  loggedIn_ = refused == 0;
  if (loggedIn_) return true;
  const std::string text =
      refused == 429 ? "This account already uses as many connections as it may. Close another view and try again."
                     : "The client serves as many viewers as it can. Please try again in a moment.";
  Answer answer;
  answer.status = refused;
  answer.type = "application/json";
  answer.headers = {{"Cache-Control", "no-store"}, {"Retry-After", kBusyRetrySeconds}};
  answer.body = "{\"error\":\"busy\",\"text\":" +
                JsonString(services_.webTexts->Translate(WebTexts::Pick(request.accept_language).lang, text)) + "}";
  Send(request, answer);
  return false;
}

bool WebInterface::SameOrigin(const WebRequest& request) const {
  if (request.host.empty()) return false;
  if (!request.origin.empty()) return request.origin == std::string(tls_ ? "https://" : "http://") + request.host;
  return request.fetch_site == "same-origin";
}

bool WebInterface::HostKnown(const WebRequest& request) const {
  const std::optional<std::string> name = web_input::HostName(request.host);
  if (!name) return false;
  if (*name == "localhost") return true;
  const auto unmapped = [](const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      return boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()));
    }
    return address;
  };
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(*name, error);
  if (!error && unmapped(address) == unmapped(connection_.LocalEndpoint().address())) return true;
  std::string listed;
  try {
    listed = services_.setup->GetServer(spWEB_HOST_NAMES);
  } catch (const Exception&) {
    return false;
  }
  // Names parted by commas or blanks; each may carry a port, which is not compared.
  std::replace_if(
      listed.begin(), listed.end(), [](char c) { return c == ',' || c == '\t'; }, ' ');
  std::string_view rest(listed);
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::string_view entry = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    if (!entry.empty() && web_input::HostName(entry) == name) return true;
  }
  return false;
}

bool WebInterface::Serve(const WebRequest& request) {
  const bool more = request.document.rfind("/api/", 0) == 0 ? ServeApi(request) : ServeStatic(request);
  return more && KeepAlive(request);
}

bool WebInterface::ServeStatic(const WebRequest& request) {
  if (request.method == "POST") {
    SendError(request, 405, "method");
    return true;
  }
  const std::string document = request.document == "/" ? "/index.html" : request.document;
  std::optional<Server::StaticFile> file = Server::OpenStaticFile(services_.app_folder / "web", document);
  if (!file) {
    SendError(request, 404, "not_found");
    return true;
  }
  struct stat info {};
  ::fstat(file->fd.get(), &info);
  const std::string etag = "\"" + std::to_string(info.st_ino) + "-" + std::to_string(info.st_size) + "-" +
                           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\"";
  const std::string modified = HttpDate(info.st_mtim.tv_sec);
  Answer answer;
  answer.headers = {{"ETag", etag}, {"Last-Modified", modified}, {"Cache-Control", "no-cache"}};
  const bool unchanged = !request.if_none_match.empty()
                             ? request.if_none_match == etag || request.if_none_match == "*"
                             : !request.if_modified_since.empty() && request.if_modified_since == modified;
  if (unchanged) {
    answer.status = 304;
    Send(request, answer);
    return true;
  }
  answer.type = WebContentType(file->name);
  // The file goes out in pieces of the send buffer's size, never read whole.
  answer.headers.emplace_back("Content-Length", std::to_string(file->size));
  const bool keep_alive = KeepAlive(request);
  WriteHead(answer, keep_alive);
  if (request.method == "HEAD") return true;
  SendFile(connection_, file->fd.get(), file->size, file->name);
  return true;
}

bool WebInterface::ServeApi(const WebRequest& request) {
  const std::string_view path = std::string_view(request.document).substr(5);
  // A page of another name that resolves to this client (a rebound name) is no page of this client.
  if (!HostKnown(request)) {
    SendError(request, 421, "host");
    return true;
  }
  // HEAD only for static files: a stream never ends and a clip is written before its header.
  const bool get = request.method == "GET";
  if (path == "login" || path == "logout") {
    if (request.method != "POST") {
      SendError(request, 405, "method");
      return true;
    }
    if (!SameOrigin(request)) {
      SendError(request, 403, "origin");
      return true;
    }
    if (path == "login") {
      Login(request);
    } else {
      Logout(request);
    }
    return true;
  }
  if (!get) {
    SendError(request, 405, "method");
    return true;
  }
  if (path == "texts") {
    Texts(request);
    return true;
  }
  // Another origin, another port of the host included, acts in no session: a browser says where a request
  // comes from, and the page's own requests say "same-origin".
  if (!request.fetch_site.empty() && request.fetch_site != "same-origin") {
    SendError(request, 403, "origin");
    return true;
  }
  bool several = false;
  const std::optional<std::string> id = SessionId(request, &several);
  if (several) {
    // Two cookies: one was set by someone else, and nothing says which. Neither is served, and both go.
    Answer answer;
    answer.status = 401;
    answer.type = "application/json";
    answer.headers.emplace_back("Cache-Control", "no-store");
    for (std::string& clear : CookieClears(request)) answer.headers.emplace_back("Set-Cookie", std::move(clear));
    answer.body = ErrorJson("login");
    Send(request, answer);
    return true;
  }
  const std::optional<WebSessions::Session> session = SessionOf(request);
  if (!session) {
    SendError(request, 401, "login");
    return true;
  }
  if (!Admitted(request, *session)) return false;
  if (path == "session") {
    Answer answer;
    answer.type = "application/json";
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.body = "{\"name\":" + JsonString(session->name) + ",\"level\":" + std::to_string(session->level) +
                  ",\"idle_seconds\":" + std::to_string(WebSessions::kIdle.count() / 1000) + "}";
    Send(request, answer);
    return true;
  }
  if (path == "cameras") {
    Cameras(request);
    return true;
  }
  const int count = services_.setup->GetCameraCount();
  if (path.rfind("live/", 0) == 0) {
    const std::string_view name = path.substr(5);
    const std::size_t dot = name.find('.');
    const std::optional<int> camera = web_input::ParseCamera(name.substr(0, dot));
    const std::string_view kind = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    if (kind != ".jpg" && kind != ".mjpeg" && kind != ".mp4") {
      SendError(request, 404, "not_found");
      return true;
    }
    if (!camera || *camera < 1 || *camera > count) {
      SendError(request, 404, "camera");
      return true;
    }
    const std::optional<std::string> size = QueryValue(request, "size");
    const bool full = size && *size == "full";
    if (kind == ".jpg") {
      LivePicture(request, *camera, full);
      return true;
    }
    if (kind == ".mp4") {
      LiveVideo(request, *camera, full);
      return false;
    }
    LiveStream(request, *camera, full);
    return false;
  }
  if (path.rfind("archive/", 0) == 0) {
    if (session->level != 1 && session->level != 2) {
      SendError(request, 403, "forbidden");
      return true;
    }
    const std::string_view rest = path.substr(8);
    const std::size_t slash = rest.find('/');
    const std::optional<int> camera = web_input::ParseCamera(rest.substr(0, slash));
    const std::string_view what = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (what != "day" && what != "span" && what != "frame" && what != "clip.avi" && what != "clip.mp4" &&
        what != "play.mp4") {
      SendError(request, 404, "not_found");
      return true;
    }
    if (!camera || *camera < 1 || *camera > count) {
      SendError(request, 404, "camera");
      return true;
    }
    if (what == "day") ArchiveDay(request, *camera);
    if (what == "span") ArchiveSpan(request, *camera);
    if (what == "frame") ArchiveFrame(request, *camera);
    if (what == "play.mp4") {
      ArchivePlay(request, *camera);
      return false;
    }
    if (what == "clip.avi" || what == "clip.mp4") {
      ArchiveClip(request, *camera, *session, what == "clip.mp4");
      return false;
    }
    return true;
  }
  SendError(request, 404, "not_found");
  return true;
}

void WebInterface::Login(const WebRequest& request) {
  const std::string_view type = std::string_view(request.content_type).substr(0, request.content_type.find(';'));
  const auto form = type == "application/x-www-form-urlencoded" ? web_input::ParseForm(request.body) : std::nullopt;
  if (!form || !form->contains("name") || !form->contains("password")) {
    SendError(request, 400, "form");
    return;
  }
  const std::string no_access = RemoteAccessRefusal(*services_.users);
  if (!no_access.empty()) {
    Print(no_access);
    SendError(request, 403, "no_accounts");
    return;
  }
  AuthInfo offered(form->at("name"), form->at("password"));
  const std::string address = connection_.PeerAddress();
  // The request came whole: no newcomer closes this connection before it is answered.
  connection_.SetLoginPending(true);
  // The same guard as the line protocol's.
  const LoginAnswer login = LogIn(services_, *services_.loginGuard, offered, address, connection_.PeerPort(), " (web)");
  if (login != LoginAnswer::kGranted) {
    connection_.SetLoginPending(false);
    const bool checked = login == LoginAnswer::kRefused;
    SendError(request, checked ? 401 : 429, checked ? "refused" : "blocked");
    return;
  }
  const WebSessions::Opened opened = services_.webSessions->Open(offered, Place());
  const std::string& id = opened.id;
  // Past its account's bounds the login is answered all the same, and its connection is not kept.
  loggedIn_ = actFor_(opened.session) == 0;
  Print("web login: user \"" + offered.name + "\" from " + address);
  Answer answer;
  answer.type = "application/json";
  answer.headers.emplace_back("Cache-Control", "no-store");
  // Cookies of longer paths, which the browser would send before this one, are cleared first.
  for (std::string& clear : CookieClears(request, false)) answer.headers.emplace_back("Set-Cookie", std::move(clear));
  answer.headers.emplace_back("Set-Cookie", std::string(tls_ ? kSecureCookie : kPlainCookie) + "=" + id +
                                                kCookieAttributes + (tls_ ? "; Secure" : ""));
  // The secret goes to the page alone, which keeps it where no page of another port can read it.
  answer.body = "{\"name\":" + JsonString(offered.name) + ",\"level\":" + std::to_string(offered.permission) +
                ",\"idle_seconds\":" + std::to_string(WebSessions::kIdle.count() / 1000) +
                ",\"secret\":" + JsonString(opened.secret) + "}";
  Send(request, answer);
}

void WebInterface::Logout(const WebRequest& request) {
  if (const std::optional<std::string> id = SessionId(request))
    services_.webSessions->Close(*id, request.session_secret);
  loggedIn_ = false;
  Answer answer;
  answer.status = 204;
  for (std::string& clear : CookieClears(request)) answer.headers.emplace_back("Set-Cookie", std::move(clear));
  Send(request, answer);
}

void WebInterface::Texts(const WebRequest& request) {
  const WebTexts::Choice choice = WebTexts::Pick(request.accept_language);
  std::string body = "{\"lang\":" + JsonString(choice.code) + ",\"texts\":{";
  std::optional<Server::StaticFile> file = Server::OpenStaticFile(services_.app_folder / "web", "texts.txt");
  if (file) {
    std::string bytes(
        static_cast<std::size_t>(std::min<std::uintmax_t>(file->size, kMostTextLines * (kMostTextBytes + 2))), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(file->fd.get(), bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    std::string_view rest(bytes);
    bool first = true;
    for (std::size_t lines = 0; !rest.empty() && lines < kMostTextLines; ++lines) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.size() > kMostTextBytes) continue;
      body +=
          (first ? "" : ",") + JsonString(line) + ":" + JsonString(services_.webTexts->Translate(choice.lang, line));
      first = false;
    }
  }
  body += "}}";
  Answer answer;
  answer.type = "application/json";
  answer.headers.emplace_back("Cache-Control", "no-cache");
  answer.headers.emplace_back("Vary", "Accept-Language");
  answer.body = std::move(body);
  Send(request, answer);
}

void WebInterface::Cameras(const WebRequest& request) {
  const int count = services_.setup->GetCameraCount();
  LatestFrameStores* stores = services_.videoVector;
  std::string body = "[";
  for (int n = 1; n <= count; ++n) {
    bool picture = false;
    if (stores != nullptr && stores->size() >= 3) {
      const LCommonInfo frame = (*stores)[1]->Get(static_cast<std::uint32_t>(n));
      const LCommonInfo full = (*stores)[0]->Get(static_cast<std::uint32_t>(n));
      picture = (!frame.stream.IsEmpty() && frame.stream.GetStream()->GetStream()->GetSize() > 0) ||
                (!full.stream.IsEmpty() && full.stream.GetStream()->GetStream()->GetSize() > 0);
    }
    std::string name;
    try {
      name = services_.setup->GetCameraProperty(n, cmNAME);
    } catch (const std::exception&) {
    }
    // A standard camera's clips are MP4: the page offers that.
    bool standard = false;
    try {
      standard = services_.setup->StandardSourceOf(n).has_value();
    } catch (const std::exception&) {
    }
    // What a standard camera sends now, for the page to ask its browser whether it plays it.
    std::string video;
    const std::shared_ptr<const StreamStretch> stretch =
        standard && services_.codedLive ? services_.codedLive->Stretch(n) : nullptr;
    if (stretch != nullptr) {
      video = ",\"codec\":" + JsonString(stretch->codec == StreamCodec::kH265 ? "h265" : "h264") +
              ",\"codecs\":" + JsonString(LiveVideoCodecs(*stretch));
    }
    body += (n > 1 ? "," : "") + std::string("{\"cam\":") + std::to_string(n) + ",\"name\":" + JsonString(name) +
            ",\"picture\":" + (picture ? "true" : "false") + ",\"standard\":" + (standard ? "true" : "false") + video +
            "}";
  }
  body += "]";
  Answer answer;
  answer.type = "application/json";
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.body = std::move(body);
  Send(request, answer);
}

void WebInterface::AskPicture(int camera, bool full) {
  const IMAGE_REGIME regime = full ? IMAGE_REGIME{1} : IMAGE_REGIME{2};
  if (services_.pictureRequests &&
      !services_.pictureRequests->Claim(PictureRequestTable::Key{camera, regime, {}}, services_.clock->TickNow())) {
    return;
  }
  Event ask("kdm_inet_image", 5);
  ask.Set("cam", std::to_string(camera));
  ask.Set("resolution", full ? "full" : "half");
  ask.AddFlags(Event::kOneQueued);
  ask.SetPriority(4);
  services_.messages->Send(ask);
}

bool WebInterface::CodedLive(int camera) const {
  return services_.codedLive && CodedLiveViewer::Coded(*services_.codedLive, camera);
}

void WebInterface::SendBusy(const WebRequest& request, const std::string& text) {
  Answer answer;
  answer.status = 503;
  answer.type = "application/json";
  answer.headers = {{"Cache-Control", "no-store"}, {"Retry-After", kBusyRetrySeconds}};
  answer.body = "{\"error\":\"busy\",\"text\":" +
                JsonString(services_.webTexts->Translate(WebTexts::Pick(request.accept_language).lang, text)) + "}";
  Send(request, answer);
}

bool WebInterface::StreamSessionHolds(const WebRequest& request, const std::optional<std::string>& id,
                                      const std::string& place, std::chrono::steady_clock::time_point& checked,
                                      bool recordings) {
  const auto now = std::chrono::steady_clock::now();
  if (now - checked < kStreamSessionCheck) return true;
  checked = now;
  const std::optional<WebSessions::Session> session =
      id ? services_.webSessions->Use(*id, request.session_secret, *services_.users) : std::nullopt;
  // A logout, or a level lowered past the bounds (or, for recordings, to Only Live), ends the stream.
  return session && session->place == place && (!recordings || session->level == 1 || session->level == 2) &&
         actFor_(*session) == 0;
}

std::unique_ptr<CodedLiveViewer> WebInterface::OpenCodedLive(const WebRequest& request, int camera,
                                                             const CodedLiveViewer::Choice& choice) {
  std::unique_ptr<CodedLiveViewer> viewer =
      CodedLiveViewer::Open(*services_.codedLive, camera, choice.substream, choice.divisor);
  if (viewer) return viewer;
  SendBusy(request, "The client decodes as many live pictures as it can. Please try again in a moment.");
  return nullptr;
}

bool WebInterface::YoungLive(const DateTime& time) const {
  return time.Value() != 0 && (DateTime::Now(*services_.clock).Value() - time.Value()) * 86'400.0 <= kLiveAgeSeconds;
}

void WebInterface::CodedLivePicture(const WebRequest& request, int camera, bool full,
                                    std::chrono::steady_clock::time_point deadline) {
  const CodedLiveViewer::Choice choice = CodedLiveViewer::Choose(*services_.codedLive, camera, full ? 1 : 2);
  const auto send = [&](std::string jpeg, const DateTime& time) {
    Answer answer;
    answer.type = "image/jpeg";
    answer.headers = {{"Cache-Control", "no-store"}, {"X-Frame-Time", std::to_string(LocalMillis(time))}};
    answer.body = std::move(jpeg);
    Send(request, answer);
  };
  // Viewers polling the camera share a picture made moments before.
  CodedLivePictureCache& cache = CodedLivePictureCache::ForServers();
  std::optional<CodedLivePictureCache::Picture> kept =
      cache.Recent(camera, choice.substream, choice.divisor, services_.clock->TickNow());
  if (kept && YoungLive(kept->time)) {
    send(std::move(kept->jpeg), kept->time);
    return;
  }
  const std::unique_ptr<CodedLiveViewer> viewer = OpenCodedLive(request, camera, choice);
  if (!viewer) return;
  // The newest group from its key frame, then what comes while the picture is too old to be live.
  viewer->Follow(std::chrono::steady_clock::now());
  while (!YoungLive(viewer->Time()) && std::chrono::steady_clock::now() < deadline && !connection_.Stopped()) {
    viewer->Follow(std::min(deadline, std::chrono::steady_clock::now() + kStreamSessionCheck));
  }
  std::string jpeg;
  if (YoungLive(viewer->Time())) {
    ImcodecImport codec;
    jpeg = viewer->Jpeg(codec, full ? 85 : 50);
  }
  if (jpeg.empty()) {
    SendError(request, 404, "no_picture");
    return;
  }
  cache.Keep(camera, choice.substream, choice.divisor, {jpeg, viewer->Time()}, services_.clock->TickNow());
  send(std::move(jpeg), viewer->Time());
}

void WebInterface::LivePicture(const WebRequest& request, int camera, bool full) {
  const auto deadline = std::chrono::steady_clock::now() + kLiveWait;
  // A standard camera's picture is decoded from its stream's newest group.
  if (CodedLive(camera)) {
    CodedLivePicture(request, camera, full, deadline);
    return;
  }
  LatestFrameStores* stores = services_.videoVector;
  if (stores == nullptr || stores->size() < 3) {
    SendError(request, 404, "no_picture");
    return;
  }
  VideoVector& store = *(*stores)[full ? 0 : 1];
  const auto holds = [](const LCommonInfo& frame) {
    return !frame.stream.IsEmpty() && frame.stream.GetStream()->GetStream()->GetSize() > 0;
  };
  const auto young = [&](const LCommonInfo& frame) {
    return holds(frame) && (DateTime::Now(*services_.clock).Value() - frame.time.Value()) * 86'400.0 <= kLiveAgeSeconds;
  };
  LCommonInfo frame = store.Get(static_cast<std::uint32_t>(camera));
  AskPicture(camera, full);
  while (!young(frame) && std::chrono::steady_clock::now() < deadline && !connection_.Stopped()) {
    // A standard camera whose stream came meanwhile (its first seconds after a start).
    if (CodedLive(camera)) {
      CodedLivePicture(request, camera, full, deadline);
      return;
    }
    std::this_thread::sleep_for(kLivePoll);
    AskPicture(camera, full);
    frame = store.Get(static_cast<std::uint32_t>(camera));
  }
  if (!young(frame)) {
    SendError(request, 404, "no_picture");
    return;
  }
  const GMemoryStream& bytes = *frame.stream.GetStream()->GetStream();
  Answer answer;
  answer.type = "image/jpeg";
  answer.headers = {{"Cache-Control", "no-store"}, {"X-Frame-Time", std::to_string(LocalMillis(frame.time))}};
  answer.body.assign(static_cast<const char*>(bytes.GetBuffer()), bytes.GetSize());
  Send(request, answer);
}

void WebInterface::LiveStream(const WebRequest& request, int camera, bool full) {
  LatestFrameStores* stores = services_.videoVector;
  std::unique_ptr<CodedLiveViewer> viewer;
  if (CodedLive(camera)) {
    viewer = OpenCodedLive(request, camera, CodedLiveViewer::Choose(*services_.codedLive, camera, full ? 1 : 2));
    if (!viewer) return;
  } else if (stores == nullptr || stores->size() < 3) {
    SendError(request, 404, "no_picture", {});
    return;
  }
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += SecurityHeaders();
  head +=
      "Content-Type: multipart/x-mixed-replace; boundary=kdframe\r\nCache-Control: no-store\r\nConnection: "
      "close\r\n\r\n";
  connection_.Write(head);
  const std::optional<std::string> id = SessionId(request);
  const std::string place = Place();
  auto checked = std::chrono::steady_clock::now();
  std::string line;
  // The stream ends with its session, its account's share, or its peer.
  const auto goes_on = [&] {
    if (connection_.Stopped() || !StreamSessionHolds(request, id, place, checked)) return false;
    // A peer that closed is seen here, also while the camera sends nothing.
    connection_.TryReadLine(std::chrono::steady_clock::now(), line);
    return true;
  };
  const auto send_part = [&](std::span<const std::uint8_t> picture, const DateTime& time) {
    const std::string part =
        "--kdframe\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
        "\r\nX-Frame-Time: " + std::to_string(LocalMillis(time)) + "\r\n\r\n";
    connection_.Write(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()), picture);
    connection_.Write(std::string_view("\r\n"));
  };
  if (viewer) {
    // One decoder for the stream, fed each frame as it comes; a picture at most every kCodedStreamPeriod, the
    // newest, so a slow viewer skips pictures. The feed is only read: the loader never waits on a viewer.
    ImcodecImport codec;
    auto next = std::chrono::steady_clock::now();
    bool fresh = false;
    while (goes_on()) {
      const auto now = std::chrono::steady_clock::now();
      // A picture due waits only for its time; otherwise (none, or one too old to be live, as of a camera that
      // stopped sending) the wait is for the next frame, at most until the session's next look.
      const bool due = fresh && YoungLive(viewer->Time());
      fresh =
          viewer->Follow(due ? std::max(now, std::min(now + kStreamSessionCheck, next)) : now + kStreamSessionCheck);
      if (!fresh || std::chrono::steady_clock::now() < next || !YoungLive(viewer->Time())) continue;
      const std::string jpeg = viewer->Jpeg(codec, full ? 85 : 50);
      if (jpeg.empty()) continue;
      next = std::chrono::steady_clock::now() + kCodedStreamPeriod;
      send_part(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()), viewer->Time());
    }
    return;
  }
  VideoVector& store = *(*stores)[full ? 0 : 1];
  double last = 0;
  // Only the newest picture goes out: a slow viewer skips pictures; one that stops reading is ended by the
  // write-stall bound. The stores are only read, so the recorders never wait on a viewer.
  while (goes_on()) {
    AskPicture(camera, full);
    const LCommonInfo frame = store.Get(static_cast<std::uint32_t>(camera));
    if (frame.stream.IsEmpty() || frame.stream.GetStream()->GetStream()->GetSize() == 0 || frame.time.Value() <= last) {
      std::this_thread::sleep_for(kLivePoll);
      continue;
    }
    last = frame.time.Value();
    const GMemoryStream& bytes = *frame.stream.GetStream()->GetStream();
    send_part(std::span(reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), bytes.GetSize()), frame.time);
  }
}

void WebInterface::LiveVideo(const WebRequest& request, int camera, bool full) {
  CodedLiveFeeds* const feeds = services_.codedLive.get();
  bool standard = false;
  try {
    standard = services_.setup->StandardSourceOf(camera).has_value();
  } catch (const std::exception&) {
  }
  if (feeds == nullptr || !standard) {
    SendError(request, 404, "not_standard");
    return;
  }
  const bool substream = !full && feeds->Newest(camera, true) != 0;
  CodedLiveFeeds::Read read =
      feeds->WaitAfter(camera, substream, 0, std::chrono::steady_clock::now() + kLiveWait, kLiveVideoBatch);
  if (read.frames.empty()) {
    SendError(request, 404, "no_picture");
    return;
  }
  // The stream leaves this thread once its head is written: a place among the handed streams is taken first, so
  // that past their bound the answer is the busy one.
  LiveVideoSender::Place handed_place = videoSender_ != nullptr ? videoSender_->Reserve() : LiveVideoSender::Place();
  if (!handed_place) {
    SendBusy(request, "The client serves as many viewers as it can. Please try again in a moment.");
    return;
  }
  // The answer lasts until the viewer or the session ends: its end is the connection's.
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += SecurityHeaders();
  // The codecs of the first stretch, for the page to ask its browser before it feeds it the stream.
  const std::string codecs =
      read.frames.front().stretch != nullptr ? LiveVideoCodecs(*read.frames.front().stretch) : std::string();
  // The stream's fragments are built once for all its viewers; this one sends them from its key frame on.
  auto muxing = std::make_unique<LiveVideoMuxer>(feeds->Attached<LiveVideoFragments>().Watch(camera, substream));
  // X-Video-Origin: the local milliseconds at time 0 of the stream, as X-Frame-Time gives a picture's.
  head += "Content-Type: video/mp4\r\nX-Video-Codecs: " + codecs +
          "\r\nX-Video-Origin: " + std::to_string(muxing->OriginMs(read.frames.front())) +
          "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  connection_.Write(head);
  const std::optional<std::string> id = SessionId(request);
  LiveVideoSender::Handed handed;
  handed.camera = camera;
  handed.substream = substream;
  handed.muxer = std::move(muxing);
  handed.first = std::move(read);
  handed.session = id.value_or("");
  handed.secret = request.session_secret;
  handed.place = Place();
  handed.started = std::chrono::steady_clock::now();
  // The secure port's TLS state goes with the socket, every byte of the head written.
  OwnedSsl tls = connection_.ReleaseTls();
  handed.stream = LiveStreamWriter(UniqueFd(connection_.ReleaseSocket()), std::move(tls));
  handed.released = handOver_ ? handOver_() : std::function<void()>();
  videoSender_->Add(std::move(handed_place), std::move(handed));
}

std::vector<ArchiveServiceThreadSafety*> WebInterface::StoresOf(int camera) const {
  try {
    return ArchiveServicesOfCamera(*services_.setup, camera);
  } catch (const Exception&) {
    return {};  // a camera the settings do not know has nothing recorded to give
  }
}

void WebInterface::ArchiveDay(const WebRequest& request, int camera) {
  const std::optional<std::string> text = QueryValue(request, "date");
  const std::optional<std::chrono::year_month_day> date = text ? web_input::ParseDate(*text) : std::nullopt;
  if (!date) {
    SendError(request, 400, "date");
    return;
  }
  const std::vector<ArchiveServiceThreadSafety*> stores = StoresOf(camera);
  const web_archive::Day day = web_archive::DayOf(stores, camera, *date);
  std::string body = "{\"date\":" + JsonString(*text) + ",\"ranges\":[";
  for (std::size_t i = 0; i < day.ranges.size(); ++i) {
    body +=
        (i > 0 ? ",[" : "[") + std::to_string(day.ranges[i].first) + "," + std::to_string(day.ranges[i].second) + "]";
  }
  body += "],\"reading\":" + std::string(day.reading != 0 ? "true" : "false") + ",\"reading_text\":";
  if (day.reading != 0) {
    body += JsonString(services_.webTexts->BeingRead(WebTexts::Pick(request.accept_language).lang, day.reading));
  } else {
    body += "\"\"";
  }
  body += "}";
  Answer answer;
  answer.type = "application/json";
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.body = std::move(body);
  Send(request, answer);
}

void WebInterface::ArchiveSpan(const WebRequest& request, int camera) {
  const std::vector<ArchiveServiceThreadSafety*> stores = StoresOf(camera);
  const web_archive::Span span = web_archive::SpanOf(stores, camera);
  const auto value = [](const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : std::string("null"); };
  Answer answer;
  answer.type = "application/json";
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.body = "{\"first\":" + value(span.first) + ",\"last\":" + value(span.last) + "}";
  Send(request, answer);
}

void WebInterface::ArchiveFrame(const WebRequest& request, int camera) {
  const std::optional<std::string> t_text = QueryValue(request, "t");
  const std::optional<std::int64_t> t = t_text ? web_input::ParseMillis(*t_text) : std::nullopt;
  const std::string dir = QueryValue(request, "dir").value_or("at");
  if (!t || (dir != "at" && dir != "next" && dir != "prev")) {
    SendError(request, 400, "query");
    return;
  }
  const std::vector<ArchiveServiceThreadSafety*> stores = StoresOf(camera);
  const web_archive::Direction direction = dir == "at"     ? web_archive::Direction::kAt
                                           : dir == "next" ? web_archive::Direction::kNext
                                                           : web_archive::Direction::kPrevious;
  web_archive::Found found =
      web_archive::FindFrame(stores, camera, *t, direction, 1440, &StreamDecodeSlots::ForServers());
  if (found.kind == web_archive::Found::Kind::kBusy) {
    SendBusy(request, "The client decodes as many recorded pictures as it can. Please try again in a moment.");
    return;
  }
  if (found.kind == web_archive::Found::Kind::kReading) {
    const std::string text = services_.webTexts->BeingRead(WebTexts::Pick(request.accept_language).lang, found.drive);
    SendError(request, 503, "reading", "\"text\":" + JsonString(text));
    return;
  }
  if (found.kind == web_archive::Found::Kind::kNone) {
    SendError(request, 404, "none");
    return;
  }
  Answer answer;
  answer.type = "image/jpeg";
  answer.headers = {{"Cache-Control", "no-store"},
                    {"X-Frame-Time", std::to_string(found.millis)},
                    {"X-Frame-Text", web_archive::FrameText(found.millis)}};
  answer.body = std::move(found.jpeg);
  Send(request, answer);
}

void WebInterface::ArchivePlay(const WebRequest& request, int camera) {
  // -1: missing or no number.
  const std::int64_t from = MillisValue(request, "from");
  const std::int64_t to = MillisValue(request, "to");
  if (from < 0 || to <= from || to - from > kMostPlay) {
    SendError(request, 400, "range");
    return;
  }
  const std::vector<ArchiveServiceThreadSafety*> stores = StoresOf(camera);
  const std::optional<std::string> id = SessionId(request);
  const std::string place = Place();
  auto checked = std::chrono::steady_clock::now();
  bool started = false;
  bool stopped = false;
  // Each piece goes out as one chunk as soon as it is built: nothing of the range is held beyond one group.
  WebPlayback playback([&](std::span<const std::uint8_t> bytes) {
    if (!started) {
      started = true;
      std::string head = "HTTP/1.1 200 OK\r\n";
      head += SecurityHeaders();
      head +=
          "Content-Type: video/mp4\r\nCache-Control: no-store\r\nTransfer-Encoding: chunked\r\nConnection: "
          "close\r\n\r\n";
      connection_.Write(head);
    }
    std::array<char, 24> size{};
    std::snprintf(size.data(), size.size(), "%zx\r\n", bytes.size());
    connection_.Write(std::span(reinterpret_cast<const std::uint8_t*>(size.data()), std::strlen(size.data())), bytes);
    connection_.Write(std::string_view("\r\n"));
    return true;
  });
  const auto each = [&](const web_archive::CodedFrame& frame) {
    if (connection_.Stopped() || !StreamSessionHolds(request, id, place, checked, true)) {
      stopped = true;
      return false;
    }
    return playback.Add(frame);
  };
  char reading = 0;
  web_archive::Found::Kind kind = web_archive::Found::Kind::kNone;
  try {
    kind = web_archive::ForEachCodedFrame(stores, camera, from, to, each, &reading);
    if (kind == web_archive::Found::Kind::kFrame && !stopped) playback.Finish();
  } catch (const media::MediaError& error) {
    Print("web playback of camera " + std::to_string(camera) + " ended: " + error.what());
    if (!started) {
      SendError(request, 500, "play");
      return;
    }
    // A stream cut short has no last chunk: the page sees it end before its range.
    return;
  }
  if (kind == web_archive::Found::Kind::kReading && !started) {
    const std::string text = services_.webTexts->BeingRead(WebTexts::Pick(request.accept_language).lang, reading);
    SendError(request, 503, "reading", "\"text\":" + JsonString(text));
    return;
  }
  if (!started) {
    SendError(request, 404, "none");
    return;
  }
  if (!stopped) connection_.Write(std::string_view("0\r\n\r\n"));
}

void WebInterface::ArchiveClip(const WebRequest& request, int camera, const WebSessions::Session& session, bool mp4) {
  // A clip costs a core for a while: only the page itself starts one, which says so.
  if (!SameOrigin(request)) {
    SendError(request, 403, "origin");
    return;
  }
  // -1: missing or no number.
  const std::int64_t from = MillisValue(request, "from");
  const std::int64_t to = MillisValue(request, "to");
  const std::string stamp = QueryValue(request, "stamp").value_or("1");
  if (from < 0 || to <= from || to - from > kMostClip || (stamp != "0" && stamp != "1")) {
    SendError(request, 400, "range");
    return;
  }
  const std::vector<ArchiveServiceThreadSafety*> stores = StoresOf(camera);
  if (stores.empty()) {
    SendError(request, 404, "none");
    return;
  }
  // A standard camera's minutes are not in the index of JPEG minutes: the exporter's own search of the drives
  // finds them or answers that there are none.
  if (!mp4) {
    char reading = 0;
    const web_archive::Found::Kind kind = web_archive::ForEachFrame(
        stores, camera, from, to, [](std::int64_t, const std::string&) { return false; }, &reading);
    if (kind == web_archive::Found::Kind::kReading) {
      const std::string text = services_.webTexts->BeingRead(WebTexts::Pick(request.accept_language).lang, reading);
      SendError(request, 503, "reading", "\"text\":" + JsonString(text));
      return;
    }
    if (kind == web_archive::Found::Kind::kNone) {
      SendError(request, 404, "none");
      return;
    }
  }
  const std::unique_ptr<WebClipSlots::Slot> slot = services_.clipSlots->Take(session.name, session.level == 1);
  if (!slot) {
    Answer answer;
    answer.status = 503;
    answer.type = "application/json";
    answer.headers = {{"Cache-Control", "no-store"}, {"Retry-After", kClipRetrySeconds}};
    answer.body = ErrorJson("busy");
    Send(request, answer);
    return;
  }
  // The exporter writes a file (an AVI's index is written last); it lives in a folder of this process's own,
  // and its name goes as soon as it is open for sending.
  std::string folder_name = (std::filesystem::temp_directory_path() / "kd-clip-XXXXXX").string();
  if (::mkdtemp(folder_name.data()) == nullptr) throw EIdException("cannot make a folder for a clip");
  const std::filesystem::path folder(folder_name);
  struct RemoveFolder {
    std::filesystem::path path;
    ~RemoveFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_folder{folder};
  const char* const file_name = mp4 ? "clip.mp4" : "clip.avi";
  const std::filesystem::path file = folder / file_name;
  // A requester that went away is seen after the frame it left in (a poll of the socket costs microseconds, a
  // frame milliseconds): the writing stops there.
  const auto gone = [&] {
    if (connection_.Stopped()) return true;
    std::string line;
    try {
      connection_.TryReadLine(std::chrono::steady_clock::now(), line);
    } catch (const ConnectionClosed&) {
      return true;
    }
    return false;
  };
  std::string why;
  const WebClip::Result result =
      WebClip::Write(*services_.setup, stores.front()->GetDrives(), camera, from, to, stamp == "1",
                     mp4 ? ClipForm::kMp4 : ClipForm::kAvi, file, *slot, gone, why);
  if (result == WebClip::Result::kStopped) {
    Print("web clip of camera " + std::to_string(camera) + " stopped: its requester has gone");
    return;
  }
  if (result != WebClip::Result::kWritten) {
    if (result == WebClip::Result::kFailed) Print("web clip of camera " + std::to_string(camera) + " failed: " + why);
    SendError(request, result == WebClip::Result::kNone ? 404 : 500,
              result == WebClip::Result::kNone ? "none" : "clip");
    return;
  }
  const UniqueFd clip(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (clip.get() < 0 || ::fstat(clip.get(), &info) != 0) throw EIdException("cannot open the clip written");
  const tm start = web_archive::TimeOf(from);
  std::array<char, 64> name{};
  std::snprintf(name.data(), name.size(), "cam%d_%04d%02d%02d_%02d%02d%02d.%s", camera, start.year, start.month,
                start.day, start.hour, start.minute, start.second, mp4 ? "mp4" : "avi");
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += SecurityHeaders();
  head += std::string("Content-Type: ") + (mp4 ? "video/mp4" : "video/x-msvideo") +
          "\r\nContent-Disposition: attachment; filename=\"" + std::string(name.data()) +
          "\"\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(info.st_size) +
          "\r\nConnection: close\r\n\r\n";
  connection_.Write(head);
  if (request.method == "HEAD") return;
  SendFile(connection_, clip.get(), static_cast<std::uintmax_t>(info.st_size), file_name);
}

}  // namespace kd
