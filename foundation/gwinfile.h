#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/gexception.h"

namespace kd {

// A write-only file for large frame files: each write goes to the system in pieces of 64 KiB, without
// any stream layer. Belongs to one thread at a time (the archive writer's); not copyable.
class GWinFile {
 public:
  // errno of the failing call and its system text.
  class Exception : public EWinException {
   public:
    Exception() noexcept = default;
    explicit Exception(int error) noexcept : EWinException(error) {}
  };

  // Flags of Create: through the page cache, or straight to the disk (O_DIRECT), where the caller keeps
  // every buffer address and length a multiple of the drive's sector size.
  static constexpr unsigned kNormal = 0;
  static constexpr unsigned kUnbuffered = 1;
  static constexpr std::size_t kPieceSize = 65536;

  GWinFile() = default;
  ~GWinFile();
  GWinFile(const GWinFile&) = delete;
  GWinFile& operator=(const GWinFile&) = delete;

  // Creates or empties the file for writing; a file already open here is closed first. A file system that
  // refuses unbuffered access gets a buffered file instead. A new file is 0644 at most (0660 in a folder
  // shared with its group, see ShareFileIn). Throws Exception.
  void Create(const char* file_name, unsigned flags);
  // Writes every byte in 64 KiB pieces and one last piece of the rest (possibly empty); returns the bytes
  // written. Throws Exception at the first failed piece; earlier pieces stay written and the file stays open.
  std::size_t Write(std::span<const std::uint8_t> data);
  // Writes the pieces one after another in as few system calls as the system takes (writev), for a writer
  // that gathers several frames into one write; returns the bytes written. Throws Exception at the first
  // failed call; what reached the file before it stays.
  std::size_t WriteGathered(std::span<const std::span<const std::uint8_t>> pieces);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // What continuing a file needs. All throw Exception on failure.
  // Opens `name` below the open folder `folder` for writing as Create does, but keeps its bytes (created
  // when missing); writing starts at 0. Never through a link (OpenBeneath), and only a regular file: a FIFO
  // or device in its place is refused without waiting. In a folder shared with its group (see FileModeIn)
  // a file of this account gets the owner's access for the group too and none for others, whatever the umask.
  void OpenAlways(int folder, std::string_view name, unsigned flags);
  // Whether the open file `fd` is this file (same device and inode), as a lock taken through it needs.
  bool IsSameFile(int fd) const;
  std::uint64_t GetLength() const;
  // Cuts or extends the file to the length and places the next write there.
  void SetLength(std::uint64_t length);
  // Puts the written bytes on the disk (fdatasync).
  void Flush();
  // Starts writing the file's dirty pages to the disk without waiting, so that the flushes of several files
  // overlap; a failure shows in Flush.
  void StartWriteBack();
  // The device of the file's file system.
  dev_t GetDevice() const;
  // Whether writes bypass the page cache; SetBuffered goes through it from now on.
  bool IsUnbuffered() const;
  void SetBuffered();

 private:
  int fd_ = -1;
};

}  // namespace kd
