#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd::tftp {

// RFC 1350 opcodes, with the option acknowledgement of RFC 2347.
enum class Opcode : std::uint16_t { kRead = 1, kWrite = 2, kData = 3, kAck = 4, kError = 5, kOptionAck = 6 };

inline constexpr std::uint16_t kErrorUndefined = 0;
inline constexpr std::uint16_t kErrorNotFound = 1;
inline constexpr std::uint16_t kErrorAccess = 2;
inline constexpr std::uint16_t kErrorDiskFull = 3;
inline constexpr std::uint16_t kErrorIllegal = 4;
inline constexpr std::uint16_t kErrorUnknownTransfer = 5;
inline constexpr std::uint16_t kErrorOptions = 8;

inline constexpr std::size_t kDefaultBlockSize = 512;
inline constexpr std::size_t kHeaderSize = 4;

struct Option {
  std::string name;
  std::string value;
  friend bool operator==(const Option&, const Option&) = default;
};

struct Request {
  Opcode opcode = Opcode::kRead;
  std::string file;
  std::string mode;
  std::vector<Option> options;
};

// Opcode, file name, 0, mode, 0, then each option's name, 0, value, 0.
std::vector<std::uint8_t> EncodeRequest(const Request& request);
// Nothing for a packet that is not a well-formed read or write request.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> packet);

std::vector<std::uint8_t> EncodeData(std::uint16_t block, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodeAck(std::uint16_t block);
std::vector<std::uint8_t> EncodeError(std::uint16_t code, std::string_view text);
std::vector<std::uint8_t> EncodeOptionAck(const std::vector<Option>& options);

// Any packet after the request. For DATA the payload views the packet's bytes.
struct Packet {
  Opcode opcode = Opcode::kData;
  std::uint16_t number = 0;  // block of DATA and ACK, code of ERROR
  std::span<const std::uint8_t> payload;
  std::string text;             // ERROR
  std::vector<Option> options;  // OACK
};
std::optional<Packet> DecodePacket(std::span<const std::uint8_t> packet);

// The value of an option, names compared without case as RFC 2347 asks.
std::optional<std::string> FindOption(const std::vector<Option>& options, std::string_view name);

}  // namespace kd::tftp
