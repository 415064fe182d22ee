#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace kd {

// The library's byte stream: a buffer with a size, a read/write position and a capacity.
// Sizes, positions and capacities are unsigned 32-bit; a frame is far below 4 GiB.
// No operation locks: one thread uses a stream at a time.
class GStream {
 public:
  GStream() = default;
  GStream(const GStream&) = delete;
  GStream& operator=(const GStream&) = delete;
  virtual ~GStream() = default;

  virtual void SetBuffer(char* block, std::uint32_t capacity) = 0;
  virtual char* GetBuffer() const = 0;
  virtual std::uint32_t SetPosition(std::uint32_t position) = 0;
  virtual std::uint32_t GetPosition() const = 0;
  virtual void SetSize(std::uint32_t size) = 0;
  virtual std::uint32_t GetSize() const = 0;
  virtual std::uint32_t Read(char* destination, std::uint32_t count) = 0;
  virtual std::uint32_t Write(const char* data, std::uint32_t count) = 0;
  // A NUL-terminated text, written without its terminator.
  virtual std::uint32_t Write(const char* text) = 0;
  virtual std::uint32_t CopyFrom(GStream& source, std::uint32_t count) = 0;
  virtual std::uint32_t GetCapacity() const = 0;
  virtual void Clear() = 0;
};

// The common implementation over a memory block; never frees the block itself.
class GBaseMemoryStream : public GStream {
 public:
  void SetBuffer(char* block, std::uint32_t capacity) override;
  char* GetBuffer() const override { return block_; }
  std::uint32_t SetPosition(std::uint32_t position) override;
  std::uint32_t GetPosition() const override { return position_; }
  void SetSize(std::uint32_t size) override;
  std::uint32_t GetSize() const override { return size_; }
  std::uint32_t Read(char* destination, std::uint32_t count) override;
  std::uint32_t Write(const char* data, std::uint32_t count) override;
  std::uint32_t Write(const char* text) override;
  // Count 0 copies the whole source from its first byte. Position and size advance by the bytes
  // the source delivered, which is also the result: a short source leaves no stale bytes behind.
  std::uint32_t CopyFrom(GStream& source, std::uint32_t count) override;
  std::uint32_t GetCapacity() const override { return capacity_; }
  void Clear() override;

  virtual void Reserve(std::uint32_t minimum_capacity) = 0;
  // Sets the size without moving the position (only SetSize cuts it).
  virtual void Resize(std::uint32_t size);
  virtual char* At(std::uint32_t offset);

  // Writes the bytes from the position to the size, replacing the file, and leaves the position at
  // the size. A file that cannot be created, written or closed raises EStreamSome "save error" and
  // leaves the position where it was.
  void SaveToFile(const std::filesystem::path& file_name);

 protected:
  // The end of a write of count bytes at the position; an end past 4 GiB cannot be allocated.
  std::uint32_t EndOfWrite(std::uint64_t count) const;

  char* block_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t position_ = 0;
  // Atomic: the pooled-buffer figures read it on another thread while the holder's writes grow it.
  std::atomic<std::uint32_t> capacity_ = 0;
};

// Owns its block and grows it in steps of 8192 bytes, copying only the valid bytes. A block handed
// over with SetBuffer becomes its own; the old one goes back to the caller, who took it from
// GetBuffer beforehand. Blocks start on a page: one handed over comes from NewBlock, one taken back
// goes to FreeBlock.
class GMemoryStream : public GBaseMemoryStream {
 public:
  static constexpr std::uint32_t kGrowthStep = 8192;

  // Not initialised.
  static char* NewBlock(std::uint32_t capacity);
  static void FreeBlock(char* block);

  GMemoryStream() = default;
  explicit GMemoryStream(std::uint32_t size);
  ~GMemoryStream() override;

  void Reserve(std::uint32_t minimum_capacity) override;
  // Frees the block; size and capacity become 0, the position stays.
  void FreeBuffer();

 private:
  std::uint32_t growth_step_ = kGrowthStep;
};

// A read-only view of another memory stream's block; valid while that block stays in place.
class GCloneMemoryStream : public GBaseMemoryStream {
 public:
  std::uint32_t Write(const char* data, std::uint32_t count) override;
  std::uint32_t Write(const char* text) override;
  std::uint32_t CopyFrom(GStream& source, std::uint32_t count) override;
  void Reserve(std::uint32_t minimum_capacity) override;
  // A size past the capacity raises EStreamOutOfRange and changes nothing, for SetSize and Resize
  // alike: a size past the viewed block would let Read run beyond it.
  void Resize(std::uint32_t size) override;

  // Takes the source's size, position, capacity and block; nothing is copied.
  virtual void CloneFrom(GStream& source);
};

}  // namespace kd
