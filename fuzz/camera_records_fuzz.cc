// The bytes a camera sends about itself: the "info" file and the status record behind every image.
// An info record decodes to fields that encode to its first 14 bytes; the status fields the client reads
// stay inside the record.

#include <algorithm>
#include <span>

#include "fuzz/fuzz_target.h"
#include "platform/camproto/camera_protocol.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  const std::optional<camproto::InfoRecord> info = camproto::DecodeInfo(bytes);
  Check(info.has_value() == (size >= camproto::kInfoRecordSize), "info decodes exactly when 14 bytes are there");
  if (info) {
    const std::vector<std::uint8_t> encoded = camproto::EncodeInfo(*info);
    Check(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.begin() + camproto::kInfoRecordSize),
          "info round trip");
  }

  // The record is the last 92 bytes of a transfer, copied into a fixed record as the client does; its
  // big-endian fields must write back to the bytes they were read from.
  if (size < camproto::kStatusRecordSize) return 0;
  camproto::StatusRecord record{};
  std::copy(bytes.end() - camproto::kStatusRecordSize, bytes.end(), record.begin());
  namespace st = camproto::status;
  static_assert(st::kMotion431 + st::kMotionSize <= camproto::kStatusRecordSize);
  camproto::StatusRecord written = record;
  for (std::size_t offset :
       {st::kOriginX431, st::kOriginY431, st::kWindowBottom431, st::kOriginXFour, st::kOriginYFour}) {
    std::fill_n(written.begin() + offset, 2, 0);
    camproto::PutBigEndian16(written, offset, camproto::GetBigEndian16(record, offset));
  }
  for (std::size_t offset : {std::size_t{0}, st::kMac, st::kOriginXFour}) {
    std::fill_n(written.begin() + offset, 4, 0);
    camproto::PutBigEndian32(written, offset, camproto::GetBigEndian32(record, offset));
  }
  Check(written == record, "status fields write back to their bytes");
  return 0;
}
