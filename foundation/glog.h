#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/critical_section.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// The exception that ended a thread or a main loop, noted for one log line. Fixed buffers, so recording a
// fatal error never allocates.
class FatalErrorInfo {
 public:
  static constexpr std::size_t kTextSize = 255;

  // Sets the flag and copies each text, cut to 255 characters.
  void Set(std::string_view heading, std::string_view name, std::string_view description, int code) noexcept;
  void Clear() noexcept;

  bool IsSet() const noexcept { return set_ != 0; }
  std::string_view Heading() const noexcept { return heading_; }
  std::string_view Name() const noexcept { return name_; }
  std::string_view Description() const noexcept { return description_; }
  int Code() const noexcept { return code_; }

 private:
  unsigned char set_ = 0;
  char heading_[kTextSize + 1] = {};
  char name_[kTextSize + 1] = {};
  char description_[kTextSize + 1] = {};
  int code_ = 0;
};

// A text log shared by every thread of a program: numbered lines with a local time stamp
// ("17. abc   2007.12.20@9-5.7.40"), each written whole with one system call so a crash loses none.
// A file that reaches 1,048,576 bytes, at opening or after a line, is copied to the same name followed by '_'
// and emptied; numbering goes on. Control characters of the texts are written as \r, \n and \xHH so a text
// can never start a line of its own. Once the log's folder or file cannot be opened or a write fails, one line
// on standard error names the file and the reason and the log stays silent. The log and its copy are opened and named
// in the log's folder only, the log through the one door (OpenFileIn): a regular file of one link, never waited on as
// a FIFO, a link in its place followed only in a folder of this account's and root's alone. Build it before the
// threads that write to it and destroy it after them.
class GLog {
 public:
  static constexpr std::uint64_t kCopyAsideSize = 1'048'576;

  // The clock must outlive the log. The log's folder is judged against `anchor` (the system root) when it lies
  // below it (see OpenFolderToWrite); in a folder shared with its group the log is the group's too (0660).
  explicit GLog(const std::filesystem::path& file, const Clock& clock = RealClock::Instance(),
                const std::filesystem::path& anchor = {});
  ~GLog();
  GLog(const GLog&) = delete;
  GLog& operator=(const GLog&) = delete;

  void Write(const char* text) noexcept;  // null writes an empty message
  void Write(std::string_view text) noexcept;
  // "n. HEADING, OBJECT: "obj", NAME: "T", DESCRIPTION: "M", code: "0"": the heading and the object part are left
  // out when empty. The record's flag is not looked at.
  void WriteError(std::string_view object_name, const FatalErrorInfo& info) noexcept;
  // Every line is in the file as soon as it is written; this waits for a line in progress.
  void WriteStack() noexcept;
  // Writes the last line, "Log closed", and closes the file: lines written after it are dropped, so that a
  // program that lets its guards go after it writes nothing into the next copy's log.
  void Close() noexcept;

  std::uint64_t LineNumberForTesting() const;

 private:
  // Opens the log file in folder_ into fd_ (-1 on failure) with `flags`.
  void OpenFile(int flags);
  // Starts a line in buffer_: the next number and ". ".
  void BeginLine();
  // Ends the line with the stamp, writes it and copies the file aside when it has grown too large.
  void FinishLine();
  void AppendStamp();
  bool WriteAll(const char* data, std::size_t size);
  void CopyAsideIfFull();
  // Copies the file to its name followed by '_' and removes it, so that the next opening starts it empty.
  void CopyAside();
  // Closes the file for good and says so once on standard error.
  void GoSilent(int error) noexcept;

  mutable GSysCriticalSection lock_;
  const Clock& clock_;
  const std::filesystem::path file_;  // as given, for the one line that says the log is silent
  FolderRefusal refused_folder_;      // the folder below the anchor that refused the log, for that line
  const UniqueFd folder_;             // the log's folder: the log and its copy are named in it only
  const std::string name_;            // the log's name in folder_
  int fd_ = -1;                       // -1 once silent
  std::uint64_t line_number_ = 0;     // 64 bits: never wraps, however long the program runs
  std::uint64_t size_ = 0;
  std::string buffer_;
  // The stamp up to its milliseconds for the last stamped second; time zone rules change only at whole seconds.
  bool stamp_cached_ = false;
  std::time_t stamp_second_ = 0;
  std::string stamp_prefix_;
};

}  // namespace kd
