// A datagram on the TFTP port, as the camera side reads a request and the client reads any later packet.
// Whatever decodes must encode to the same bytes.

#include <algorithm>
#include <span>
#include <vector>

#include "adapters/net/tftp_packet.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

bool SameBytes(const std::vector<std::uint8_t>& encoded, std::span<const std::uint8_t> packet) {
  return std::equal(encoded.begin(), encoded.end(), packet.begin(), packet.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);

  if (const std::optional<tftp::Request> request = tftp::DecodeRequest(packet)) {
    Check(SameBytes(tftp::EncodeRequest(*request), packet), "a request encodes to the bytes it came from");
    tftp::FindOption(request->options, "blksize");
    tftp::FindOption(request->options, "windowsize");
  }

  const std::optional<tftp::Packet> decoded = tftp::DecodePacket(packet);
  if (!decoded) return 0;
  switch (decoded->opcode) {
    case tftp::Opcode::kData:
      Check(SameBytes(tftp::EncodeData(decoded->number, decoded->payload), packet), "DATA round trip");
      break;
    case tftp::Opcode::kAck:
      Check(SameBytes(tftp::EncodeAck(decoded->number), packet), "ACK round trip");
      break;
    case tftp::Opcode::kError: {
      // The text ends at its first zero (one is added when the sender left it out); bytes after it
      // are not part of the packet's meaning.
      const auto end = std::find(packet.begin() + tftp::kHeaderSize, packet.end(), std::uint8_t{0});
      std::vector<std::uint8_t> meant(packet.begin(), end);
      meant.push_back(0);
      Check(SameBytes(tftp::EncodeError(decoded->number, decoded->text), meant), "ERROR round trip");
      break;
    }
    case tftp::Opcode::kOptionAck:
      Check(SameBytes(tftp::EncodeOptionAck(decoded->options), packet), "OACK round trip");
      for (const tftp::Option& option : decoded->options) {
        Check(tftp::FindOption(decoded->options, option.name).has_value(), "every acknowledged option is found");
      }
      break;
    default:
      Check(false, "DecodePacket gives only DATA, ACK, ERROR and OACK");
  }
  return 0;
}
