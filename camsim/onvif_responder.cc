/*
 * Plays the ONVIF side of a simulated camera, so that a client can find it, read its clock, log in
 * and be given its RTSP address. The constructor opens the sockets, Start begins one thread, and
 * there Run waits on them and hands probes to AnswerProbe and connections to Serve, one after the
 * other. The stop event is watched by Run and by Serve's silent hold, and once Stop has set it the
 * object cannot be started again. The fault plan is asked for anew at each probe and connection,
 * so a change acts from the next one on.
 */
#include "camsim/onvif_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

#include "adapters/onvif/onvif_error.h"
#include "adapters/onvif/ws_discovery.h"
#include "adapters/onvif/ws_security.h"
#include "adapters/onvif/xml_document.h"
#include "camsim/rtsp_request.h"

namespace kd::camsim {

namespace {

namespace http = boost::beast::http;

constexpr auto kOnvifIoBound = std::chrono::seconds(5);
constexpr auto kOnvifSilentHold = std::chrono::seconds(10);
constexpr std::size_t kOnvifMaxRequest = 64 * 1024;
constexpr int kOnvifHugeCap = 64 * 1024 * 1024;
constexpr std::string_view kOnvifEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:ter=\"http://www.onvif.org/ver10/error\">";

[[noreturn]] void ThrowOnvifErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::string OnvifEnvelope(const std::string& body) {
  return std::string(kOnvifEnvelopeStart) + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string NotAuthorizedFault() {
  return OnvifEnvelope(
      "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode>"
      "</s:Code><s:Reason><s:Text xml:lang=\"en\">Sender not Authorized</s:Text></s:Reason></s:Fault>");
}

// Each entity is ten of the one before and a0 is three characters: a1 stands for 30, a2 for 300,
// and a9 for 3,000,000,000. The text itself stays small; the size appears only in a reader that
// expands the entities.
std::string XmlBomb() {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>" + OnvifEnvelope(
                     "<tds:GetDeviceInformationResponse><tds:Manufacturer>&a9;</tds:Manufacturer>"
                     "</tds:GetDeviceInformationResponse>");
  return bomb;
}

std::string OnvifEncodingName(media::Codec codec) {
  switch (codec) {
    case media::Codec::kH264:
      return "H264";
    case media::Codec::kH265:
      return "H265";
    case media::Codec::kMjpeg:
      return "JPEG";
  }
  return "H264";
}

// Reads the text as UTC and ignores what follows the seconds, so "2024-03-05T10:20:30.5Z" gives
// 10:20:30. tm counts years from 1900 and months from 0: 2024 becomes 124 and March becomes 2.
// Text with fewer than six numbers gives nothing.
std::optional<std::chrono::system_clock::time_point> ParseCreated(const std::string& text) {
  std::tm parts{};
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::time_t seconds = ::timegm(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

// Failure comes back as an empty descriptor, not as an exception, since a camera without discovery
// still answers over HTTP. Non-blocking, so that a wake-up with no datagram behind it cannot hold
// the thread in recvfrom. SO_REUSEADDR lets several cameras on one host share the group's address
// and port.
UniqueFd OnvifUdpSocket(std::uint32_t address, int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fd;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = htonl(address);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return UniqueFd();
  return fd;
}

}  // namespace

// The login checker is built from identity_, not from the parameter, which is moved from by then;
// identity_ has to stay declared before http_auth_ in the class. A failing listener throws, while
// the discovery sockets may be missing.
OnvifResponder::OnvifResponder(OnvifIdentity identity, int http_port, int discovery_port,
                               std::function<FaultPlan()> faults)
    : identity_(std::move(identity)),
      http_auth_(RtspAuthScheme::kDigest, identity_.user, identity_.password),
      faults_(std::move(faults)) {
  const auto address = onvif::ParseIpv4(identity_.address);
  if (!address) throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + identity_.address);
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener_.get() < 0) ThrowOnvifErrno("socket");
  const int on = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(http_port));
  where.sin_addr.s_addr = htonl(*address);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) ThrowOnvifErrno("bind");
  if (::listen(listener_.get(), 16) != 0) ThrowOnvifErrno("listen");
  // With http_port 0 the system picks a free port; the one really bound is read back, as the
  // addresses given to clients are built from http_port_.
  socklen_t size = sizeof where;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&where), &size);
  http_port_ = ntohs(where.sin_port);
  stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_.get() < 0) ThrowOnvifErrno("eventfd");

  // Discovery: unicast on its own address; the group on the interface that holds it, where that takes one.
  unicast_ = OnvifUdpSocket(*address, discovery_port);
  const std::uint32_t group = *onvif::ParseIpv4(onvif::kDiscoveryGroup);
  // Bound to the group's address, it takes in what is sent to the group, and probes sent to the
  // camera itself stay with unicast_.
  multicast_ = OnvifUdpSocket(group, discovery_port);
  if (multicast_.get() >= 0) {
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(group);
    membership.imr_interface.s_addr = htonl(*address);
    if (::setsockopt(multicast_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
      multicast_ = UniqueFd();
  }
}

OnvifResponder::~OnvifResponder() { Stop(); }

// A second call, or one after Stop, does nothing. The stop event is never read back, so a new
// thread would end at its first poll.
void OnvifResponder::Start() {
  if (thread_.joinable() || stopped_) return;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "camsim-onvif");
    Run();
  });
}

// The write wakes a waiting poll, and the event stays readable for whoever polls it next. The join
// waits for a request being served, so on return the thread no longer uses the members.
void OnvifResponder::Stop() {
  if (stopped_) return;
  stopped_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::string OnvifResponder::DeviceAddress() const {
  return "http://" + identity_.address + ":" + std::to_string(http_port_) + "/onvif/device_service";
}

void OnvifResponder::Run() {
  for (;;) {
    // Built anew on each turn, so revents are zero when a signal interrupts poll and the turn
    // passes without work. poll skips negative descriptors, which is how a missing discovery
    // socket drops out.
    pollfd fds[4] = {{stop_.get(), POLLIN, 0},
                     {listener_.get(), POLLIN, 0},
                     {unicast_.get(), POLLIN, 0},
                     {multicast_.get(), POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[2].revents != 0) AnswerProbe(unicast_.get());
    if (fds[3].revents != 0) AnswerProbe(multicast_.get());
    if (fds[1].revents != 0) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      try {
        Serve(std::move(client));
      } catch (const std::exception&) {
        // A connection that breaks ends; the camera answers the next.
      }
    }
  }
}

// Takes one datagram; further ones keep the socket readable for Run's next turn. What cannot be
// parsed, or is not a probe for this kind of device, gets no reply at all.
void OnvifResponder::AnswerProbe(int fd) {
  std::vector<char> buffer(onvif::kMaxDiscoveryReply);
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  const ssize_t size = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (size <= 0) return;
  const FaultPlan faults = faults_();
  // Comes after recvfrom, since a datagram left in the queue would wake poll again at once, over
  // and over.
  if (faults.onvif_silent) return;
  std::string message_id;
  try {
    onvif::XmlDocument probe(std::string_view(buffer.data(), static_cast<std::size_t>(size)));
    if (onvif::FindElement(probe.Root(), "Probe") == nullptr) return;
    const std::string types = onvif::TextOf(probe.Root(), "Types");
    // A probe without Types asks for any device. The name is searched for without its prefix,
    // which each client chooses: "dn:NetworkVideoTransmitter" and "x:NetworkVideoTransmitter" both
    // match.
    if (!types.empty() && types.find("NetworkVideoTransmitter") == std::string::npos) return;
    message_id = onvif::TextOf(probe.Root(), "MessageID").substr(0, 256);
  } catch (const onvif::OnvifError&) {
    return;
  }
  const std::string host = faults.onvif_xaddr_zero ? "0.0.0.0" : identity_.address;
  // The endpoint address is the same in each reply, with the camera's number filled up to 12
  // digits: 7 gives 000000000007. The std::min stops the subtraction from wrapping round below
  // zero. The MessageID is new each time.
  std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header><a:MessageID>" +
      onvif::NewMessageId() + "</a:MessageID><a:RelatesTo>" + message_id +
      "</a:RelatesTo><a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>"
      "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action></s:Header><s:Body>"
      "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:00000000-0000-4000-8000-" +
      std::string(12 - std::min<std::size_t>(12, std::to_string(identity_.number).size()), '0') +
      std::to_string(identity_.number) +
      "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>"
      "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Camsim onvif://www.onvif.org/hardware/" +
      identity_.model + "</d:Scopes><d:XAddrs>http://" + host + ":" + std::to_string(http_port_) +
      "/onvif/device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>"
      "</s:Body></s:Envelope>";
  // Sent from its own address, whichever socket the probe came in on.
  ::sendto(unicast_.get() >= 0 ? unicast_.get() : fd, reply.data(), reply.size(), 0,
           reinterpret_cast<const sockaddr*>(&from), from_size);
}

// Answers one request and closes. HTTP Digest comes first, then the XML with its operation and
// login, then the answer, and last the faults that replace or pad the body. The operation comes
// from the body, not from the URL's path.
void OnvifResponder::Serve(UniqueFd client) {
  const FaultPlan faults = faults_();
  if (faults.onvif_silent) {
    // Taken and never answered: held until the caller gives up, the camera stops or the hold ends.
    pollfd fds[2] = {{client.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + kOnvifSilentHold;
    std::array<char, 4096> sink{};
    while (std::chrono::steady_clock::now() < until) {
      if (::poll(fds, 2, 200) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0 && ::recv(client.get(), sink.data(), sink.size(), MSG_DONTWAIT) == 0) return;
    }
    return;
  }
  const timeval bound{static_cast<time_t>(kOnvifIoBound.count()), 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io, boost::asio::ip::tcp::v4(), client.release());
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kOnvifMaxRequest);
  parser.header_limit(8192);
  boost::system::error_code error;
  http::read(socket, buffer, parser, error);
  // Also the way out for a header or body over the limits: the connection closes with no HTTP
  // answer.
  if (error) return;
  const auto& request = parser.get();

  // One clock for the time that is told and for the login check. With onvif_clock_off at 3600 a
  // token stamped with true time is 60 minutes off and refused, while a client that first asks for
  // the time and shifts its stamps by the difference gets in.
  const auto camera_now = std::chrono::system_clock::now() + std::chrono::seconds(faults.onvif_clock_off);
  http::response<http::string_body> response;
  response.version(11);
  // The thread serves one connection at a time, so an idle one left open would hold up the rest.
  response.keep_alive(false);
  response.set(http::field::content_type, "application/soap+xml; charset=utf-8");
  response.result(http::status::ok);

  // HTTP Digest is checked before the body is read: a client may send an empty first request.
  if (faults.onvif_http_digest) {
    // The RTSP login check serves here too: a Digest hash covers method and URI, so both are
    // passed on. A missing header arrives as an empty text.
    RtspRequest as_rtsp;
    as_rtsp.method = std::string(request.method_string());
    as_rtsp.uri = std::string(request.target());
    as_rtsp.headers.emplace_back("Authorization", std::string(request[http::field::authorization]));
    if (!http_auth_.Allows(as_rtsp)) {
      response.result(http::status::unauthorized);
      response.set(http::field::www_authenticate, http_auth_.Challenge());
      response.body() = "";
      response.prepare_payload();
      http::write(socket, response, error);
      return;
    }
  }
  std::string operation;
  bool login_ok = identity_.auth == RtspAuthScheme::kNone;
  std::string body;
  try {
    onvif::XmlDocument doc(request.body(), kOnvifMaxRequest);
    const onvif::XmlNode* soap_body = onvif::ChildElement(doc.Root(), "Body");
    // The body's element names the operation.
    for (const std::string_view name : {"GetSystemDateAndTime", "GetCapabilities", "GetServices",
                                        "GetDeviceInformation", "GetProfiles", "GetStreamUri"}) {
      if (onvif::ChildElement(soap_body, name) != nullptr) operation = std::string(name);
    }
    if (faults.onvif_http_digest) {
      login_ok = true;  // checked at the transport, above
    } else if (!login_ok) {
      const onvif::XmlNode* token = onvif::FindElement(onvif::ChildElement(doc.Root(), "Header"), "UsernameToken");
      const std::string user = onvif::TextOf(token, "Username");
      const onvif::XmlNode* password = onvif::FindElement(token, "Password");
      const std::string type = onvif::AttributeOf(password, "Type");
      const std::string given = onvif::ElementText(password);
      if (token != nullptr && user == identity_.user) {
        if (type.ends_with("#PasswordDigest") && !faults.onvif_text_only) {
          const std::string created = onvif::TextOf(token, "Created");
          const auto when = ParseCreated(created);
          // Five minutes either way, by the camera's own clock; a Created that is missing or
          // unreadable is never fresh.
          const bool fresh = when && std::chrono::abs(*when - camera_now) <= std::chrono::minutes(5);
          // The digest is made of the decoded nonce, the Created text and the password. The text
          // goes in as it was sent, since the fraction of a second that ParseCreated drops is part
          // of the hash.
          login_ok = fresh && given == onvif::PasswordDigest(onvif::Base64Decoded(onvif::TextOf(token, "Nonce")),
                                                             created, identity_.password);
        } else if (type.ends_with("#PasswordText")) {
          login_ok = given == identity_.password;
        }
      }
    }
  } catch (const onvif::OnvifError&) {
    response.result(http::status::bad_request);
    // An exception may come during the login check, when the operation is already known; once
    // cleared, the request ends in the fault for an unknown action.
    operation.clear();
  }

  const std::string self = "http://" + identity_.address + ":" + std::to_string(http_port_);
  // The order of these branches matters: the time is given before login_ok is looked at, because a
  // client needs the camera's clock to make a digest that passes. The operations after that check
  // need the login.
  if (operation.empty()) {
    if (response.result() == http::status::ok) response.result(http::status::bad_request);
    body = OnvifEnvelope(
        "<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text "
        "xml:lang=\"en\">Unknown action</s:Text></s:Reason></s:Fault>");
  } else if (operation == "GetSystemDateAndTime") {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(camera_now);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    body = OnvifEnvelope(
        "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
        "<tt:UTCDateTime><tt:Time><tt:Hour>" +
        std::to_string(parts.tm_hour) + "</tt:Hour><tt:Minute>" + std::to_string(parts.tm_min) +
        "</tt:Minute><tt:Second>" + std::to_string(parts.tm_sec) + "</tt:Second></tt:Time><tt:Date><tt:Year>" +
        std::to_string(parts.tm_year + 1900) + "</tt:Year><tt:Month>" + std::to_string(parts.tm_mon + 1) +
        "</tt:Month><tt:Day>" + std::to_string(parts.tm_mday) +
        "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
  } else if (!login_ok) {
    response.result(http::status::bad_request);
    body = NotAuthorizedFault();
  } else if (operation == "GetCapabilities") {
    body = OnvifEnvelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>" + self +
                         "/onvif/device_service</tt:XAddr></tt:Device><tt:Media><tt:XAddr>" + self +
                         "/onvif/media_service</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
  } else if (operation == "GetServices") {
    body = OnvifEnvelope(
        "<tds:GetServicesResponse><tds:Service><tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace>"
        "<tds:XAddr>" +
        self +
        "/onvif/device_service</tds:XAddr></tds:Service><tds:Service><tds:Namespace>"
        "http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>" +
        self + "/onvif/media_service</tds:XAddr></tds:Service></tds:GetServicesResponse>");
  } else if (operation == "GetDeviceInformation") {
    body = OnvifEnvelope("<tds:GetDeviceInformationResponse><tds:Manufacturer>Camsim</tds:Manufacturer><tds:Model>" +
                         identity_.model + "</tds:Model><tds:FirmwareVersion>1.0." + std::to_string(identity_.number) +
                         "</tds:FirmwareVersion><tds:SerialNumber>SC" + std::to_string(100000 + identity_.number) +
                         "</tds:SerialNumber><tds:HardwareId>1</tds:HardwareId></tds:GetDeviceInformationResponse>");
  } else if (operation == "GetProfiles") {
    auto profile = [&](const std::string& token, int width, int height) {
      return "<trt:Profiles token=\"" + token + "\" fixed=\"true\"><tt:Name>" + token +
             "</tt:Name><tt:VideoEncoderConfiguration token=\"enc_" + token + "\"><tt:Name>enc_" + token +
             "</tt:Name><tt:Encoding>" + OnvifEncodingName(identity_.codec) +
             "</tt:Encoding><tt:Resolution><tt:Width>" + std::to_string(width) + "</tt:Width><tt:Height>" +
             std::to_string(height) + "</tt:Height></tt:Resolution><tt:RateControl><tt:FrameRateLimit>" +
             std::to_string(identity_.fps) +
             "</tt:FrameRateLimit></tt:RateControl></tt:VideoEncoderConfiguration></trt:Profiles>";
    };
    std::string profiles = profile("main", identity_.width, identity_.height);
    // A sub_width of 0 means the camera has no second stream.
    if (identity_.sub_width > 0) profiles += profile("sub", identity_.sub_width, identity_.sub_height);
    body = OnvifEnvelope("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>");
  } else if (operation == "GetStreamUri") {
    const std::string token =
        onvif::TextOf(onvif::XmlDocument(request.body(), kOnvifMaxRequest).Root(), "ProfileToken");
    // Anything but "sub", an empty or unknown token too, leads to the main stream; so does "sub"
    // when there is no second stream.
    const bool sub = token == "sub" && identity_.sub_width > 0;
    body = OnvifEnvelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://" + identity_.address + ":" +
                         std::to_string(identity_.rtsp_port) + (sub ? "/sub" : "/main") +
                         "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect></trt:MediaUri>"
                         "</trt:GetStreamUriResponse>");
  }
  // Replaces whatever was built, a fault text included; the status stays.
  if (faults.onvif_bomb) body = XmlBomb();
  if (faults.onvif_huge > 0) {
    // Padded inside the envelope with blanks: a well-formed answer of that size.
    const std::size_t target = static_cast<std::size_t>(std::min(faults.onvif_huge, kOnvifHugeCap));
    const auto end = body.rfind("</s:Body>");
    // The size counts the body, not the HTTP header: a target of 1000000 and a body of 700 bytes
    // give 999300 blanks. A body already longer is sent as it is.
    if (end != std::string::npos && target > body.size()) body.insert(end, target - body.size(), ' ');
  }
  response.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the last change to it.
  response.prepare_payload();
  http::write(socket, response, error);
}

}  // namespace kd::camsim
