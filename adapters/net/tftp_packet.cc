/*
 * Builds TFTP packets as bytes and reads them back, with no socket and no state between calls. The
 * Encode functions append big-endian words and zero-terminated texts to a fresh vector.
 * DecodeRequest takes the packet that opens a transfer and DecodePacket those that follow. Both
 * check lengths before they read a word and return nothing for a malformed packet instead of
 * throwing.
 */
#include "adapters/net/tftp_packet.h"

#include <algorithm>
#include <cctype>

namespace kd::tftp {

namespace {

// High byte first, as TFTP sends its numbers: 0x0102 goes out as 1, then 2.
void PutWord(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The text must hold no zero byte itself, since Texts would read it as the end and take the rest
// for another text.
void PutText(std::vector<std::uint8_t>& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

// Reads the first two bytes unchecked, so callers test the size first; the bytes 2 and 0 give 512.
std::uint16_t Word(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Zero-terminated texts from the bytes; nothing when the last one lacks its terminator.
std::optional<std::vector<std::string>> Texts(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> texts;
  while (!bytes.empty()) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (end == bytes.end()) return std::nullopt;
    texts.emplace_back(bytes.begin(), end);
    // Steps over the text and its zero. Two zeros in a row therefore give an empty text, and no
    // bytes at all give an empty list.
    bytes = bytes.subspan(static_cast<std::size_t>(end - bytes.begin()) + 1);
  }
  return texts;
}

// Pairs the texts from index `first` on as name and value; an odd number left over gives nothing.
// The list must hold at least `first` texts, or the unsigned subtraction wraps round. Six texts
// with `first` 2 make two options.
std::optional<std::vector<Option>> Options(const std::vector<std::string>& texts, std::size_t first) {
  if ((texts.size() - first) % 2 != 0) return std::nullopt;
  std::vector<Option> options;
  for (std::size_t i = first; i < texts.size(); i += 2) options.push_back({texts[i], texts[i + 1]});
  return options;
}

}  // namespace

std::vector<std::uint8_t> EncodeRequest(const Request& request) {
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint16_t>(request.opcode));
  PutText(bytes, request.file);
  PutText(bytes, request.mode);
  for (const Option& option : request.options) {
    PutText(bytes, option.name);
    PutText(bytes, option.value);
  }
  return bytes;
}

std::optional<Request> DecodeRequest(std::span<const std::uint8_t> packet) {
  if (packet.size() < 2) return std::nullopt;
  const std::uint16_t opcode = Word(packet);
  if (opcode != 1 && opcode != 2) return std::nullopt;
  const auto texts = Texts(packet.subspan(2));
  // File name and mode are both required; this also meets the precondition of Options below.
  if (!texts || texts->size() < 2) return std::nullopt;
  auto options = Options(*texts, 2);
  if (!options) return std::nullopt;
  return Request{static_cast<Opcode>(opcode), (*texts)[0], (*texts)[1], std::move(*options)};
}

// An empty payload gives a packet of the header alone, which DecodePacket accepts as DATA.
std::vector<std::uint8_t> EncodeData(std::uint16_t block, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kHeaderSize + payload.size());
  PutWord(bytes, static_cast<std::uint16_t>(Opcode::kData));
  PutWord(bytes, block);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::vector<std::uint8_t> EncodeAck(std::uint16_t block) {
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint16_t>(Opcode::kAck));
  PutWord(bytes, block);
  return bytes;
}

std::vector<std::uint8_t> EncodeError(std::uint16_t code, std::string_view text) {
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint16_t>(Opcode::kError));
  PutWord(bytes, code);
  PutText(bytes, text);
  return bytes;
}

std::vector<std::uint8_t> EncodeOptionAck(const std::vector<Option>& options) {
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint16_t>(Opcode::kOptionAck));
  for (const Option& option : options) {
    PutText(bytes, option.name);
    PutText(bytes, option.value);
  }
  return bytes;
}

std::optional<Packet> DecodePacket(std::span<const std::uint8_t> packet) {
  if (packet.size() < 2) return std::nullopt;
  Packet result;
  const std::uint16_t opcode = Word(packet);
  switch (opcode) {
    case 3:
    case 4:
      // DATA may end right after the header, but an ACK must be exactly that long.
      if (packet.size() < kHeaderSize || (opcode == 4 && packet.size() != kHeaderSize)) return std::nullopt;
      result.opcode = static_cast<Opcode>(opcode);
      result.number = Word(packet.subspan(2));
      result.payload = packet.subspan(kHeaderSize);
      return result;
    case 5: {
      if (packet.size() < kHeaderSize) return std::nullopt;
      result.opcode = Opcode::kError;
      result.number = Word(packet.subspan(2));
      const auto rest = packet.subspan(kHeaderSize);
      // Takes the text up to its zero or, if there is none, to the end of the packet, so an ERROR
      // without its terminator is still reported.
      result.text.assign(rest.begin(), std::find(rest.begin(), rest.end(), std::uint8_t{0}));
      return result;
    }
    case 6: {
      const auto texts = Texts(packet.subspan(2));
      if (!texts) return std::nullopt;
      // An option acknowledgement has no file name or mode, so pairs start at the first text.
      auto options = Options(*texts, 0);
      if (!options) return std::nullopt;
      result.opcode = Opcode::kOptionAck;
      result.options = std::move(*options);
      return result;
    }
    // Read and write requests end here too; they are for DecodeRequest.
    default:
      return std::nullopt;
  }
}

// With a repeated option the first one counts.
std::optional<std::string> FindOption(const std::vector<Option>& options, std::string_view name) {
  for (const Option& option : options) {
    // Sizes are compared first because std::equal reads as many bytes from the option's name as
    // `name` has.
    if (option.name.size() == name.size() &&
        std::equal(name.begin(), name.end(), option.name.begin(), [](char a, char b) {
          // Through unsigned char: bytes from the network may be >= 0x80.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return option.value;
    }
  }
  return std::nullopt;
}

}  // namespace kd::tftp
