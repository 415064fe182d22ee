#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/memory_stream.h"
#include "platform/fd/unique_fd.h"

namespace kd {

class GSpecialPartFileStream;

// Read-only GStream over a file. A full view owns the open file and the position counter; the part
// views extracted from it borrow both, so the counter is always the absolute file offset that the
// last read or positioning through any of them left. One thread (the archive reader's) uses a full
// view and its part views. Every writing or buffer operation raises EStreamException.
class GSpecialFileStream : public GStream {
 public:
  // Stores the position; an unbound part view has none and stays at 0.
  std::uint32_t SetPosition(std::uint32_t position) override;
  std::uint32_t GetPosition() const override;
  std::uint32_t GetSize() const override { return size_; }
  // The system's error of the read that failed (EIO, ENOTCONN, ...); 0 while none did, and when the file only
  // ended early.
  int ReadError() const { return file_ != nullptr ? file_->error : 0; }

  void SetBuffer(char* block, std::uint32_t capacity) override;
  char* GetBuffer() const override;
  void SetSize(std::uint32_t size) override;
  std::uint32_t Write(const char* data, std::uint32_t count) override;
  std::uint32_t Write(const char* text) override;
  std::uint32_t CopyFrom(GStream& source, std::uint32_t count) override;
  std::uint32_t GetCapacity() const override;
  void Clear() override;

 protected:
  // A read that meets the end of the file early (the file shrank after Open) or fails sets
  // `failed`; later reads deliver nothing until the full view is closed.
  struct OpenFile {
    int fd = -1;
    bool failed = false;
    int error = 0;
  };

  // Reads count bytes at the counter in one go and advances the counter by what arrived.
  std::uint32_t ReadAtCounter(char* destination, std::uint32_t count);

  OpenFile* file_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t* counter_ = nullptr;
};

// The whole file: size = its length at Open, position = the shared counter.
class GSpecialFullFileStream : public GSpecialFileStream {
 public:
  GSpecialFullFileStream();
  ~GSpecialFullFileStream() override;

  // Delivers at most the bytes between the position and the size.
  std::uint32_t Read(char* destination, std::uint32_t count) override;

  // Raises EStreamException "GSpecialStream: file: "<name>" + could not be opened" and stays closed
  // when the file cannot be opened. An open view is closed first.
  void Open(const std::filesystem::path& file_name);
  // The same over a file the caller opened (-1: the open failed); `file_name` names it in the message.
  void Open(UniqueFd file, const std::filesystem::path& file_name);
  // Does nothing on a closed view.
  void Close();
  bool IsOpen() const { return open_; }

  // Binds part to the window [shift, shift + size) of the file and moves the shared position to
  // shift. A window past the file's end (computed in 64 bits, so no offsets wrap) unbinds part and
  // raises EStreamException "GSpecialFullFileStream::Extract: shift and/or size is not valid".
  void Extract(GSpecialPartFileStream& part, std::uint32_t shift, std::uint32_t size);

 private:
  OpenFile open_file_;
  std::uint32_t position_ = 0;
  bool open_ = false;
};

// A window of a full view's file; must not outlive the full view nor be used after it closed.
// GetPosition is an absolute file offset. Unbound until a successful Extract; reads as empty then.
class GSpecialPartFileStream : public GSpecialFileStream {
 public:
  // Delivers at most the bytes up to the window's end, and nothing while another view has moved
  // the shared position outside the window.
  std::uint32_t Read(char* destination, std::uint32_t count) override;

 private:
  friend class GSpecialFullFileStream;

  std::uint32_t shift_ = 0;
};

}  // namespace kd
