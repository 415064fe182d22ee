#include "settings/standard_camera.h"

#include <charconv>

#include "foundation/percent_decoding.h"

namespace kd {

namespace {

// Everything but RFC 3986's unreserved characters, so ":" and "@" in a password never end it.
std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Plain char may be signed, and a negative value would index kHex out of bounds below.
    // Example: "@" is 0x40 and becomes "%40".
    const auto u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 15];
    }
  }
  return encoded;
}

bool Refuse(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// Bytes from 0x80 up pass, so UTF-8 text is not refused here.
bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Only `text` is lowered, and only A to Z, so `prefix` must be given in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string RtspAddress::Printable() const {
  // The host is stored without brackets; an IPv6 one needs them back, or its colons would run into
  // the port: "::1" gives "[::1]:554".
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "rtsp://" + shown_host + ":" + std::to_string(port) + path;
}

std::string RtspAddress::WithCredentials(std::string_view with_user, std::string_view with_password) const {
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string credentials;
  // A password without a user still gives ":password@"; a user without a password gets no colon.
  if (!with_user.empty() || !with_password.empty()) {
    credentials = PercentEncoded(with_user);
    if (!with_password.empty()) credentials += ":" + PercentEncoded(with_password);
    credentials += "@";
  }
  return "rtsp://" + credentials + shown_host + ":" + std::to_string(port) + path;
}

std::optional<RtspAddress> ParseRtspAddress(std::string_view url, std::string* why) {
  RtspAddress address;
  const auto refused = [&](const char* reason) {
    Refuse(why, reason);
    return std::nullopt;
  };
  if (url.size() > kMaxAddressBytes) return refused("an address longer than 2048 characters");
  if (HasControl(url) || url.find(' ') != std::string_view::npos)
    return refused("an address with a space or a control character");
  std::string_view rest;
  if (StartsWithIgnoringCase(url, "rtsp://")) {
    rest = url.substr(7);
  } else if (StartsWithIgnoringCase(url, "rtsps://")) {
    // The stream reader speaks RTSP without TLS: such an address would be stored and then never open.
    return refused("an rtsps:// address (RTSP over TLS), which this client does not open: use rtsp://");
  } else {
    return refused("not an rtsp:// address");
  }
  // The authority ends at the first of these, so an "@" later in the path is not taken for the end
  // of credentials. A "/" inside a password must therefore be written as %2F.
  const std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  if (!path.empty() && path.front() != '/') return refused("an address whose path does not begin with /");
  if (const std::size_t fragment = path.find('#'); fragment != std::string_view::npos) path = path.substr(0, fragment);
  address.path = path.empty() ? "/" : std::string(path);

  // The last "@" ends the credentials: a password may hold one unencoded, as manuals write them.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first colon splits, so a password may hold more of them: "admin:a:b@c@cam" gives user
    // "admin", password "a:b@c" and host "cam".
    const std::size_t colon = credentials.find(':');
    const auto user = PercentDecoded(credentials.substr(0, colon));
    const auto password = colon == std::string_view::npos ? std::optional<std::string>("")
                                                          : PercentDecoded(credentials.substr(colon + 1));
    if (!user || !password) return refused("a bad %-escape in the user or password");
    address.user = *user;
    address.password = *password;
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused("an IPv6 address without its closing ]");
    address.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refused("a bad port");
      port_text = after.substr(1);
    }
  } else {
    // An IPv6 address without brackets fails here: "fe80::1" gives host "fe80" and port text ":1",
    // a bad port.
    const std::size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (address.host.empty()) return refused("no host");
  // A ":" can only come from the bracketed form, since the other branch cuts the host at its first
  // colon.
  for (const char c : address.host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == ':' || c == '_' || c == '%';
    if (!allowed) return refused("a host name with a character no host name has");
  }
  // "cam:" with nothing after the colon keeps the default port 554.
  if (!port_text.empty()) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit, so the end check is what refuses "554x". The range
    // check makes the cast below lossless.
    if (error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return refused("a bad port");
    address.port = static_cast<std::uint16_t>(port);
  }
  return address;
}

std::string PrintableAddress(std::string_view url) {
  const auto address = ParseRtspAddress(url);
  return address ? address->Printable() : std::string("(not an rtsp:// address)");
}

bool IsStreamAddressKey(std::string_view key) {
  const auto same = [&](std::string_view name) {
    return key.size() == name.size() && StartsWithIgnoringCase(key, name);
  };
  return same(kUrlKey) || same(kSubstreamUrlKey);
}

std::string ShownStreamAddress(std::string_view value) {
  const auto address = ParseRtspAddress(value);
  if (!address) return value.find('@') == std::string_view::npos ? std::string(value) : PrintableAddress(value);
  return address->user.empty() && address->password.empty() ? std::string(value) : address->Printable();
}

std::optional<StandardSource> MakeStandardSource(std::string_view url, std::string_view substream_url,
                                                 std::string_view user, std::string_view password,
                                                 std::string_view transport, std::string* why) {
  // Cleared first, so that an empty `why` with no result means an empty url and not a refusal.
  if (why != nullptr) why->clear();
  if (url.empty()) return std::nullopt;
  StandardSource source;
  std::string reason;
  auto main = ParseRtspAddress(url, &reason);
  if (!main) {
    if (why != nullptr) *why = "url: " + reason;
    return std::nullopt;
  }
  source.main = std::move(*main);
  if (!substream_url.empty()) {
    auto sub = ParseRtspAddress(substream_url, &reason);
    if (!sub) {
      if (why != nullptr) *why = "substream_url: " + reason;
      return std::nullopt;
    }
    source.sub = std::move(*sub);
  }
  // The comparison is exact: "TCP" is refused.
  if (transport.empty() || transport == "tcp") {
    source.udp = false;
  } else if (transport == "udp") {
    source.udp = true;
  } else {
    if (why != nullptr) *why = "transport: neither tcp nor udp";
    return std::nullopt;
  }
  // The keys win over what the address holds; the address's own are kept where no key is given.
  source.user = user.empty() ? source.main.user : std::string(user);
  // User and password are chosen separately, so a user from the keys can go with a password from
  // the address. MainToOpen and SubToOpen both use this one pair.
  source.password = password.empty() ? source.main.password : std::string(password);
  return source;
}

}  // namespace kd
