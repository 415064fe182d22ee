#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kd {

// A standard camera's stream address, rtsp://[user[:password]@]host[:port][/path], split. The
// user and password written in an address are percent-decoded here and never printed.
struct RtspAddress {
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = 554;
  std::string path;  // from its "/" on, with any query; "/" when none was given
  std::string user;
  std::string password;

  // rtsp://HOST:PORT/PATH, never the user or password: what logs, status lines and pages show.
  std::string Printable() const;
  // The address with `user` and `password` percent-encoded into it: what the session opens, never shown.
  std::string WithCredentials(std::string_view user, std::string_view password) const;
};

// The address parsed, or nothing with the reason in `why` ("not an rtsp:// address", "no host", "a bad port",
// a control character...). At most kMaxAddressBytes long.
std::optional<RtspAddress> ParseRtspAddress(std::string_view url, std::string* why = nullptr);
inline constexpr std::size_t kMaxAddressBytes = 2048;

// PrintableAddress of a text that may not parse: "(not an rtsp:// address)" then.
std::string PrintableAddress(std::string_view url);

// Whether a settings key holds a stream address: url or substream_url (any case), whose value may carry a
// user and password.
bool IsStreamAddressKey(std::string_view key);
// What a log line, a page or a settings answer may show of a stream address key's value: the value as it is
// when it holds no user or password, its rtsp://HOST:PORT/PATH when it does, and "(not an rtsp:// address)"
// for a text that does not parse and has an '@' (where credentials may hide).
std::string ShownStreamAddress(std::string_view value);

// A camera section with `url=`: a standard camera, recorded as its stream comes. The user and password of
// the keys `user` and `password` take the place of those written in the address.
struct StandardSource {
  RtspAddress main;
  std::optional<RtspAddress> sub;  // substream_url: for the grid and for motion
  std::string user;
  std::string password;
  bool udp = false;  // transport=udp; tcp (interleaved) otherwise

  std::string MainToOpen() const { return main.WithCredentials(user, password); }
  std::optional<std::string> SubToOpen() const {
    return sub ? std::optional<std::string>(sub->WithCredentials(user, password)) : std::nullopt;
  }
};

// The keys of a camera section that make it a standard camera.
inline constexpr std::string_view kUrlKey = "url";
inline constexpr std::string_view kSubstreamUrlKey = "substream_url";
inline constexpr std::string_view kUserKey = "user";
inline constexpr std::string_view kPasswordKey = "password";
inline constexpr std::string_view kTransportKey = "transport";

// The source from a section's values (url, substream_url, user, password, transport as the file holds them):
// nothing with the reason where the url or the substream_url does not parse or the transport is neither tcp
// nor udp; an empty url is no standard camera (`why` stays empty).
std::optional<StandardSource> MakeStandardSource(std::string_view url, std::string_view substream_url,
                                                 std::string_view user, std::string_view password,
                                                 std::string_view transport, std::string* why = nullptr);

}  // namespace kd
