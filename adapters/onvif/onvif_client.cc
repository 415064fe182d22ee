/*
 * Asks a camera over SOAP for its clock, device details, media profiles and stream addresses.
 * ReadCamera makes the calls in an order that matters: the clock offset goes into the login
 * headers of later calls, and the media address found next receives the profile and stream calls.
 * Each request goes through Call, which wraps it in an envelope, sends it with Post and tries
 * again with another form of login when refused. What it learns stays in form_ and http_digest_,
 * so later calls begin there. Refusals, time-outs and unusable answers are thrown as OnvifError.
 */
#include "adapters/onvif/onvif_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "adapters/onvif/onvif_error.h"
#include "adapters/onvif/xml_document.h"

namespace kd::onvif {

namespace {

// These must match the namespaces bound to the tds and trt prefixes in Envelope, since the action
// and the body name the same operation.
constexpr std::string_view kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
constexpr std::string_view kMediaNs = "http://www.onvif.org/ver10/media/wsdl";

// Without this, curl_easy_init would do the global set-up by itself, which not every libcurl build
// can do from several threads at once. The constructor calls it, so it has run before any Post.
void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Filled by the two callbacks below while a transfer runs and read by Post once it has ended.
struct OnvifReceived {
  std::string body;
  bool too_large = false;
  bool wants_digest = false;
};

// Called once for each piece of the body as it arrives, so the limit is tested against the sum so
// far, before the piece is stored.
std::size_t OnvifBodyWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<OnvifReceived*>(user);
  const std::size_t bytes = size * count;
  if (received->body.size() + bytes > kMaxXmlBytes) {
    received->too_large = true;
    return 0;  // ends the transfer: the rest is never read
  }
  received->body.append(data, bytes);
  return bytes;
}

// Gets one header line at a time. The name is compared in lower case because HTTP header names
// ignore case. The full size is returned even for lines of no interest, as any other count would
// make libcurl abort the transfer.
std::size_t OnvifHeaderWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<OnvifReceived*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view kName = "www-authenticate:";
  if (line.size() > kName.size()) {
    std::string start(line.substr(0, kName.size()));
    for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (start == kName && line.find("Digest") != std::string_view::npos) received->wants_digest = true;
  }
  return size * count;
}

// Both parts are pasted in unescaped, so they must already be well-formed XML and may use the
// prefixes bound here. An empty header leaves only the body in the envelope.
std::string Envelope(const std::string& header, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
         header + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Adds the slash itself, so the namespace must come without one at its end.
std::string Action(std::string_view name_space, std::string_view name) {
  return std::string(name_space) + "/" + std::string(name);
}

}  // namespace

OnvifClient::OnvifClient(std::string device_address, std::string user, std::string password,
                         std::chrono::milliseconds timeout)
    : device_address_(std::move(device_address)),
      user_(std::move(user)),
      password_(std::move(password)),
      timeout_(timeout) {
  InitialiseCurlOnce();
}

OnvifClient::Reply OnvifClient::Post(const std::string& address, const std::string& action,
                                     const std::string& envelope) {
  std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
  if (!curl) throw OnvifError(OnvifFailure::kOther, "libcurl could not start a call");
  OnvifReceived received;
  const std::string content_type = "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"";
  std::unique_ptr<curl_slist, CurlListFree> headers(curl_slist_append(nullptr, content_type.c_str()));
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  // The media address comes from the camera's own answer, so the schemes libcurl may use are
  // limited here, and redirects are not followed.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which does not work well with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The asterisk bypasses proxies for every host, including those set in the environment.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  // Bounds the whole call, connecting included. To libcurl a zero here means no limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps only the pointer, so the envelope must outlive curl_easy_perform; the header
  // list must as well.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnvifBodyWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnvifHeaderWrite);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
  // Stops an answer whose announced length is past the limit; OnvifBodyWrite counts the bytes for
  // answers that announce none.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxXmlBytes));
  if (http_digest_) {
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(handle, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password_.c_str());
  }
  const CURLcode code = curl_easy_perform(handle);
  // Tested before the other codes: when OnvifBodyWrite returns 0, libcurl reports a plain write
  // error, and only the flag tells the true cause.
  if (received.too_large || code == CURLE_FILESIZE_EXCEEDED)
    throw OnvifError(OnvifFailure::kTooLarge, "the camera's answer is past 1 MiB");
  if (code == CURLE_OPERATION_TIMEDOUT)
    throw OnvifError(OnvifFailure::kTimeout,
                     "no answer from the camera within " + std::to_string(timeout_.count()) + " ms");
  if (code != CURLE_OK) throw OnvifError(OnvifFailure::kOther, std::string("no call: ") + curl_easy_strerror(code));
  Reply reply;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(received.body);
  reply.wants_http_digest = received.wants_digest;
  return reply;
}

std::string OnvifClient::Call(const std::string& address, const std::string& action, const std::string& body,
                              bool login) {
  // At most: digest, text, then each again behind HTTP Digest.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string header;
    // `login` decides only about this header. Once http_digest_ is set, Post offers the user and
    // password by HTTP Digest on calls without `login` too.
    if (login && !user_.empty()) {
      // Made anew for each attempt, so that it carries the current form_ and a fresh time, shifted
      // to the camera's clock.
      header = UsernameTokenHeader(user_, password_, form_, std::chrono::system_clock::now() + clock_offset_);
    }
    Reply reply = Post(address, action, Envelope(header, body));
    if (reply.status == 401) {
      // Turns HTTP Digest on once; a 401 that comes after that means the login itself was refused.
      if (reply.wants_http_digest && !http_digest_ && !user_.empty()) {
        http_digest_ = true;
        continue;
      }
      throw OnvifError(OnvifFailure::kUnauthorized, "the camera refused the user or the password");
    }
    std::optional<XmlDocument> doc;
    try {
      doc.emplace(reply.body);
    } catch (const OnvifError& error) {
      // An error status often comes with a page that is not XML, and then the status says more
      // than the parser's complaint. With a success status the parser's error stands.
      if (reply.status >= 200 && reply.status < 300) throw;
      throw OnvifError(OnvifFailure::kFault, "the camera answered HTTP " + std::to_string(reply.status));
    }
    // Looked at before the status, because SOAP faults usually arrive with an HTTP error status
    // and their reason is more telling.
    if (auto fault = ReadSoapFault(*doc)) {
      if (fault->not_authorized && login && !user_.empty() && form_ == PasswordForm::kDigest) {
        form_ = PasswordForm::kText;  // a camera that refuses the digest may take the text password
        continue;
      }
      if (fault->not_authorized) {
        if (!login) throw OnvifError(OnvifFailure::kUnauthorized, "the camera asks for a login");
        throw OnvifError(OnvifFailure::kUnauthorized, "the camera refused the user or the password");
      }
      throw OnvifError(OnvifFailure::kFault, "the camera's fault: " + fault->reason.substr(0, 120));
    }
    if (reply.status < 200 || reply.status >= 300)
      throw OnvifError(OnvifFailure::kFault, "the camera answered HTTP " + std::to_string(reply.status));
    return std::move(reply.body);
  }
  throw OnvifError(OnvifFailure::kUnauthorized, "the camera refused the user or the password");
}

CameraDetails OnvifClient::ReadCamera() {
  CameraDetails details;
  // The clock first, without a login (cameras answer it so that a digest can be made on their time).
  std::optional<std::chrono::system_clock::time_point> camera_time;
  try {
    camera_time = ReadSystemDateAndTime(XmlDocument(
        Call(device_address_, Action(kDeviceNs, "GetSystemDateAndTime"), "<tds:GetSystemDateAndTime/>", false)));
  } catch (const OnvifError& error) {
    // Some cameras want a login even for the clock. This second try has to use the offset known so
    // far.
    if (error.What() != OnvifFailure::kUnauthorized) throw;
    camera_time = ReadSystemDateAndTime(XmlDocument(
        Call(device_address_, Action(kDeviceNs, "GetSystemDateAndTime"), "<tds:GetSystemDateAndTime/>", true)));
  }
  if (camera_time) {
    // Camera time minus local time, in whole seconds: a camera at 12:00:30 when it is 12:00:00
    // here gives +30 s, which Call adds to the local time. If the camera gives no time, the
    // earlier offset stays.
    clock_offset_ = std::chrono::duration_cast<std::chrono::seconds>(*camera_time - std::chrono::system_clock::now());
  }
  details.clock_offset = clock_offset_;

  std::string media;
  try {
    media = ReadMediaAddress(XmlDocument(Call(device_address_, Action(kDeviceNs, "GetCapabilities"),
                                              "<tds:GetCapabilities><tds:Category>All</tds:Category>"
                                              "</tds:GetCapabilities>",
                                              true)));
  } catch (const OnvifError& error) {
    // A refused login or a silent camera would fail the next call as well. Other failures leave
    // `media` empty, which leads to GetServices below.
    if (error.What() == OnvifFailure::kUnauthorized || error.What() == OnvifFailure::kTimeout) throw;
  }
  if (media.empty()) {
    media = ReadMediaAddress(XmlDocument(Call(device_address_, Action(kDeviceNs, "GetServices"),
                                              "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability>"
                                              "</tds:GetServices>",
                                              true)));
  }
  // Also catches an address still empty after both calls.
  if (media.rfind("http://", 0) != 0 && media.rfind("https://", 0) != 0)
    throw OnvifError(OnvifFailure::kBadAnswer, "the camera names no media service");

  details.info = ReadDeviceInformation(XmlDocument(
      Call(device_address_, Action(kDeviceNs, "GetDeviceInformation"), "<tds:GetDeviceInformation/>", true)));
  details.profiles =
      ReadProfiles(XmlDocument(Call(media, Action(kMediaNs, "GetProfiles"), "<trt:GetProfiles/>", true)));
  const ChosenProfiles chosen = ChooseProfiles(details.profiles);
  auto stream_uri = [&](MediaProfile& profile) {
    std::string token;
    // The token is pasted into the XML below, so characters that could act as markup, such as < or
    // &, are dropped from it.
    for (char c : profile.token)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') token += c;
    profile.uri = ReadStreamUri(
        XmlDocument(Call(media, Action(kMediaNs, "GetStreamUri"),
                         "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                         "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
                             token + "</trt:ProfileToken></trt:GetStreamUri>",
                         true)));
    // RTSP over TLS is not read: such an address would be stored and never open.
    if (profile.uri.rfind("rtsp://", 0) != 0)
      throw OnvifError(OnvifFailure::kBadAnswer, "the camera names no rtsp:// address for profile " + token);
  };
  if (chosen.main) {
    // `main` is a copy of the list entry, so the address found for it is written back to keep the
    // two alike; `sub` is handled the same way.
    details.main = details.profiles[*chosen.main];
    stream_uri(*details.main);
    details.profiles[*chosen.main].uri = details.main->uri;
  }
  if (chosen.sub) {
    details.sub = details.profiles[*chosen.sub];
    stream_uri(*details.sub);
    details.profiles[*chosen.sub].uri = details.sub->uri;
  }
  // Reports the login as the calls above left it. HTTP Digest takes precedence over the form of
  // the SOAP header, which may have been sent along with it.
  if (user_.empty())
    details.login = "none";
  else if (http_digest_)
    details.login = "http-digest";
  else
    details.login = form_ == PasswordForm::kDigest ? "digest" : "text";
  return details;
}

}  // namespace kd::onvif
