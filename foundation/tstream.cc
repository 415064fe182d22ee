/*
 * Builds the 32-bit calls, position and size on the 64-bit Seek and SetSize that a subclass
 * supplies.
 */
#include "foundation/tstream.h"

namespace kd {

std::int32_t TStream::Seek(std::int32_t offset, std::uint16_t origin) {
  return static_cast<std::int32_t>(Seek(std::int64_t{offset}, static_cast<TSeekOrigin>(origin)));
}

void TStream::SetSize(std::int32_t size) { SetSize(std::int64_t{size}); }

std::int64_t TStream::GetPosition() { return Seek(std::int64_t{0}, TSeekOrigin::kCurrent); }

void TStream::SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::kBeginning); }

// Moves the stream and puts it back: with 100 bytes at position 40, the seeks land on 40, 100, 40.
std::int64_t TStream::GetSize() {
  const std::int64_t position = Seek(std::int64_t{0}, TSeekOrigin::kCurrent);
  const std::int64_t size = Seek(std::int64_t{0}, TSeekOrigin::kEnd);
  Seek(position, TSeekOrigin::kBeginning);
  return size;
}

}  // namespace kd
