/*
 * Builds and parses the byte strings and file names exchanged with a camera: discovery and
 * set-address datagrams, register and parameter payloads, image request names and the info record.
 * Builders return fresh buffers, and parsers that can refuse input return an empty optional
 * instead of throwing. Both datagram parsers locate the identity in their own way and then share
 * one reader for what follows it. No state is kept between calls; the port offset and broadcast
 * address are read from the environment anew each time.
 */
#include "platform/camproto/camera_protocol.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace kd::camproto {

namespace {

constexpr std::size_t kFieldBytes = 10;  // MAC and address behind a command

// The layout shared by discovery replies and set-address datagrams: 21 identity bytes, 1 command,
// 6 MAC and 4 address make 32. ReadBehindIdentity relies on this order.
std::vector<std::uint8_t> Datagram(std::uint8_t command, const Mac& mac, const Address& address) {
  std::vector<std::uint8_t> bytes(kIdentity.begin(), kIdentity.end());
  bytes.push_back(command);
  bytes.insert(bytes.end(), mac.begin(), mac.end());
  bytes.insert(bytes.end(), address.begin(), address.end());
  return bytes;
}

// Reads the command and, for the two known ones, the ten bytes behind it.
std::optional<DiscoveryMessage> ReadBehindIdentity(std::span<const std::uint8_t> rest, bool need_fields_for_find) {
  if (rest.empty()) return std::nullopt;
  DiscoveryMessage message;
  message.command = rest[0];
  const bool known = message.command == kCommandFindCameras || message.command == kCommandSetAddress;
  if (!known) return message;
  // `rest` still starts with the command byte, so the MAC begins at index 1, the address at 7, and
  // 11 bytes are needed.
  if (rest.size() < 1 + kFieldBytes) {
    // A bare find command is a complete request, so it passes with MAC and address left zero; in a
    // camera's reply the same shortness is refused.
    if (message.command == kCommandFindCameras && !need_fields_for_find) return message;
    return std::nullopt;
  }
  std::copy_n(rest.begin() + 1, 6, message.mac.begin());
  std::copy_n(rest.begin() + 7, 4, message.address.begin());
  return message;
}

// Accepts a whole decimal number only: "12x" fails the end check, and a leading blank, a plus sign
// or an overflow fails in from_chars. A minus sign is accepted, so callers that need a
// non-negative number check for it themselves.
bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int CameraPortOffset() {
  const char* text = std::getenv("KALEIDAN_CAMERA_PORT_OFFSET");
  int value = 0;
  // The upper limit keeps both ports within 16 bits: 80 + 64000 = 64080.
  if (text == nullptr || !ParseInt(text, value) || value < 0 || value > 64000) return 0;
  return value;
}

std::uint16_t TftpPort() { return static_cast<std::uint16_t>(69 + CameraPortOffset()); }
std::uint16_t HttpPort() { return static_cast<std::uint16_t>(80 + CameraPortOffset()); }

std::optional<Address> CameraBroadcastAddress() {
  const char* text = std::getenv("KALEIDAN_CAMERA_BROADCAST");
  if (text == nullptr) return std::nullopt;
  std::string_view rest(text);
  Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    // The last octet takes everything left, so "1.2.3.4.5" yields "4.5" there and fails the digit
    // test.
    const std::size_t end = i + 1 < address.size() ? rest.find('.') : rest.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view part = rest.substr(0, end);
    // An empty part, as in "1..2.3", passes the length and digit tests and is refused by ParseInt.
    int value = 0;
    // Up to three digits: no sign, no blanks, nothing a looser reading would take as a number.
    if (part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos || !ParseInt(part, value) ||
        value > 255) {
      return std::nullopt;
    }
    address[i] = static_cast<std::uint8_t>(value);
    // After the last octet there is no dot to skip, and end + 1 would run past the view; the
    // minimum stops at its end.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return address;
}

std::vector<std::uint8_t> BuildDiscoveryRequest() {
  std::vector<std::uint8_t> bytes(kIdentity.begin(), kIdentity.end());
  bytes.push_back(kCommandFindCameras);
  return bytes;
}

std::vector<std::uint8_t> BuildDiscoveryReply(const Mac& mac, const Address& address) {
  return Datagram(kCommandFindCameras, mac, address);
}

std::vector<std::uint8_t> BuildSetAddress(const Mac& mac, const Address& address) {
  return Datagram(kCommandSetAddress, mac, address);
}

std::optional<DiscoveryMessage> ParseCameraReply(std::span<const std::uint8_t> datagram) {
  const auto found = std::search(datagram.begin(), datagram.end(), kIdentity.begin(), kIdentity.end());
  if (found == datagram.end()) return std::nullopt;
  const auto offset = static_cast<std::size_t>(found - datagram.begin()) + kIdentity.size();
  return ReadBehindIdentity(datagram.subspan(offset), true);
}

std::optional<DiscoveryMessage> ParseCameraRequest(std::span<const std::uint8_t> datagram) {
  // The size test comes first because std::equal reads as many bytes as the identity has; `<=`
  // also demands a command byte.
  if (datagram.size() <= kIdentity.size() || !std::equal(kIdentity.begin(), kIdentity.end(), datagram.begin())) {
    return std::nullopt;
  }
  auto message = ReadBehindIdentity(datagram.subspan(kIdentity.size()), false);
  // ReadBehindIdentity hands back unknown commands for the reply side to report; on the request
  // side they are dropped.
  if (message && message->command != kCommandFindCameras && message->command != kCommandSetAddress) {
    return std::nullopt;
  }
  return message;
}

std::vector<std::uint8_t> RegisterWritePayload(std::uint8_t reg, std::uint16_t value) {
  // Writing 0x5AC3 to register 112 gives the bytes 112, 0x5A, 0xC3.
  return {reg, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

std::string BuildImageName(const ImageRequest& request) {
  std::string name = "image?res=";
  switch (request.resolution) {
    case Resolution::kFull:
      name += "full;";
      break;
    case Resolution::kHalf:
      name += "half;";
      break;
    case Resolution::kDefault:
      name += "default;";
      break;
  }
  if (request.window) {
    const ImageWindow& w = *request.window;
    name += "x0=" + std::to_string(w.x0) + ";y0=" + std::to_string(w.y0) + ";x1=" + std::to_string(w.x1) +
            ";y1=" + std::to_string(w.y1) + ";";
  }
  // Presence decides, not the value: a quality of 0 is still written as "quality=0;".
  if (request.quality) name += "quality=" + std::to_string(*request.quality) + ";";
  if (request.double_scan) name += "doublescan=" + std::to_string(*request.double_scan) + ";";
  return name;
}

// Fields may come in any order, a repeated one overrides the earlier, and empty fields or a
// missing final semicolon are tolerated. "image?res=half;quality=3" gives kHalf, quality 3 and no
// window.
std::optional<ImageRequest> ParseImageName(std::string_view name) {
  constexpr std::string_view kPrefix = "image?";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  ImageRequest request;
  bool have_resolution = false;
  std::optional<int> x0, y0, x1, y1;
  while (!name.empty()) {
    const std::size_t end = name.find(';');
    const std::string_view field = name.substr(0, end);
    // Without a further semicolon `end` is npos, and npos + 1 wraps to 0: nothing would be removed
    // and the loop would never finish.
    name.remove_prefix(end == std::string_view::npos ? name.size() : end + 1);
    if (field.empty()) continue;
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    if (key == "res") {
      if (value == "full") {
        request.resolution = Resolution::kFull;
      } else if (value == "half") {
        request.resolution = Resolution::kHalf;
      } else if (value == "default") {
        request.resolution = Resolution::kDefault;
      } else {
        return std::nullopt;
      }
      have_resolution = true;
      // The value of "res" is a word, so it must not reach the number parsing below.
      continue;
    }
    int number = 0;
    if (!ParseInt(value, number)) return std::nullopt;
    if (key == "x0") {
      x0 = number;
    } else if (key == "y0") {
      y0 = number;
    } else if (key == "x1") {
      x1 = number;
    } else if (key == "y1") {
      y1 = number;
    } else if (key == "quality") {
      request.quality = number;
    } else if (key == "doublescan") {
      request.double_scan = number;
    } else {
      return std::nullopt;
    }
  }
  if (!have_resolution) return std::nullopt;
  // A window needs all four corners or none; "x0=1;y0=2;" alone counts 2 and is refused.
  const int given = int{x0.has_value()} + int{y0.has_value()} + int{x1.has_value()} + int{y1.has_value()};
  if (given == 4) {
    request.window = ImageWindow{*x0, *y0, *x1, *y1};
  } else if (given != 0) {
    return std::nullopt;
  }
  return request;
}

// The caller must ensure that offset + 1 lies inside the span; nothing is checked here. The same
// holds for the other three helpers, with offset + 3 for the 32-bit ones.
std::uint16_t GetBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

void PutBigEndian16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint32_t GetBigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Each byte is widened before shifting, since a plain uint8_t would promote to signed int and a
  // high byte of 0x80 or more would reach the sign bit.
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

void PutBigEndian32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  // The shifts run 24, 16, 8, 0, so 50412 (0xC4EC) is stored as 00 00 C4 EC.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The offsets here must stay in step with DecodeInfo: model at 0, firmware at 2, mini at 6, MAC at
// 7 to 12, re-init flag at 13.
std::vector<std::uint8_t> EncodeInfo(const InfoRecord& info) {
  std::vector<std::uint8_t> bytes(kInfoRecordSize);
  PutBigEndian16(bytes, 0, info.model_number);
  PutBigEndian32(bytes, 2, info.firmware);
  bytes[6] = info.mini;
  std::copy(info.mac.begin(), info.mac.end(), bytes.begin() + 7);
  bytes[13] = info.reinit;
  return bytes;
}

std::optional<InfoRecord> DecodeInfo(std::span<const std::uint8_t> bytes) {
  // Only a short record is refused; bytes beyond the 14th are ignored.
  if (bytes.size() < kInfoRecordSize) return std::nullopt;
  InfoRecord info;
  info.model_number = GetBigEndian16(bytes, 0);
  info.firmware = GetBigEndian32(bytes, 2);
  info.mini = bytes[6];
  std::copy_n(bytes.begin() + 7, 6, info.mac.begin());
  info.reinit = bytes[13];
  return info;
}

std::vector<std::uint8_t> ParameterPayload(std::uint8_t number, std::int32_t value) {
  std::vector<std::uint8_t> bytes(5);
  bytes[0] = number;
  // The cast keeps the two's complement bits, so -2 is sent as FF FF FF FE.
  PutBigEndian32(bytes, 1, static_cast<std::uint32_t>(value));
  return bytes;
}

}  // namespace kd::camproto
