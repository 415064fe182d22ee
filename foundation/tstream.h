#pragma once

#include <cstdint>

namespace kd {

enum class TSeekOrigin : std::uint16_t { kBeginning = 0, kCurrent = 1, kEnd = 2 };

// Stand-in for the class library's abstract byte stream, so that code written against it (copying
// between streams, sockets, files) takes the memory-stream adaptors. Position and size work through
// Seek, as in the class library, so a subclass only supplies Read, Write, Seek and SetSize.
class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Both return the bytes actually moved; a negative count moves nothing.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // Origin 0 from the beginning, 1 from the current position, 2 from the end; returns the new
  // position. The 32-bit form goes to the 64-bit one unless a subclass overrides it.
  virtual std::int32_t Seek(std::int32_t offset, std::uint16_t origin);
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int32_t size);
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t GetPosition();
  void SetPosition(std::int64_t position);
  std::int64_t GetSize();
};

}  // namespace kd
