#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "foundation/memory_stream.h"
#include "foundation/tstream.h"

namespace kd {

// Passes an inner GStream wherever a TStream is expected, while the owner keeps direct access to
// the inner block, size and capacity. Seek accepts any position, as the inner stream does.
class GHSTBaseMemoryStream : public TStream {
 public:
  void SetSize(std::int32_t size) override;
  // Takes the low 32 bits.
  void SetSize(std::int64_t size) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Origin 3 and beyond raise EStreamError "seek not".
  std::int32_t Seek(std::int32_t offset, std::uint16_t origin) override;
  // Uses the low 32 bits of the offset; the result's high half is 0.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  virtual void SetBuffer(char* block, std::uint32_t capacity);
  virtual char* GetBuffer() const;

  // The inner stream's SaveToFile: the bytes from the position to the size ("save error" on failure).
  void SaveToFile(const std::filesystem::path& file_name);
  std::uint32_t GetCapacity() const;

 protected:
  GHSTBaseMemoryStream() = default;

  // Not owned here: each subclass makes and frees its own.
  GBaseMemoryStream* inner_ = nullptr;
};

// The stream inside every pooled frame buffer: an owning GMemoryStream behind the TStream face.
class GHSTMemoryStream : public GHSTBaseMemoryStream {
 public:
  GHSTMemoryStream();
  ~GHSTMemoryStream() override;

  virtual void Reserve(std::uint32_t minimum_capacity);
  virtual void Resize(std::uint32_t size);
  virtual void FreeBuffer();

  // Count 0 takes the whole source from its start. The bytes land straight in the inner block;
  // position and size advance by the bytes the source delivered, which is also the result.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  GMemoryStream* GetStream() const { return stream_.get(); }

 private:
  std::unique_ptr<GMemoryStream> stream_;
};

// A read-only view of a GHSTMemoryStream's bytes; valid while that block stays in place.
class GHSTCloneMemoryStream : public GHSTBaseMemoryStream {
 public:
  GHSTCloneMemoryStream();
  ~GHSTCloneMemoryStream() override;

  // Always raises EStreamError "GCloneMemoryStream Error: function Write is forbideen".
  std::int32_t Write(const void* buffer, std::int32_t count) override;

  // The source must be a GHSTMemoryStream (std::bad_cast otherwise); the view then shares its
  // block, size, position and capacity.
  void CloneFrom(TStream& source);
  GStream* GetStream() const { return view_.get(); }

 private:
  std::unique_ptr<GCloneMemoryStream> view_;
};

}  // namespace kd
