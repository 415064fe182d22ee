#pragma once

// Reader of a UTF-16LE file of INI shape (the language file): the file's lines are brought into one
// canonical form when it is loaded, and every lookup searches them. It never writes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/gexception.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/settings_file_bound.h"

namespace kd {

class WDIniFile {
 public:
  // Raised by Open only; the code is the errno of the failed open or read, or for a file refused: the door's
  // (ELOOP, EMLINK, EINVAL, EPERM: see OpenFileIn and OpenFileBelow) or EFBIG (larger than kMaxFileBytes).
  class Exception : public GException {
   public:
    Exception(int code, const char* text) noexcept : GException(code, text, 0) {}
  };

  // Far above the shipped file (under a megabyte), as for every settings file; a larger one is refused unread.
  static constexpr std::size_t kMaxFileBytes = kLargestSettingsFile;

  WDIniFile() = default;
  ~WDIniFile();
  WDIniFile(const WDIniFile&) = delete;
  WDIniFile& operator=(const WDIniFile&) = delete;

  // Loads the file, replacing what an earlier Open loaded; after a failure there are no lines. The name is
  // opened once through the one door in its folder, judged against `anchor` where it lies below it
  // (OpenFileBelow: a link followed only in a folder of this account's and root's alone, a refused folder
  // named in `refusal` when given), without waiting on a FIFO or device, and only a regular file of one link up
  // to kMaxFileBytes is read, from that descriptor. What it holds is never refused: an empty file has no
  // sections, the last line may end without a line feed, and a last odd byte is dropped.
  void Open(const std::filesystem::path& path, const std::filesystem::path& anchor = {},
            FolderRefusal* refusal = nullptr);
  // Appends every section name in file order, duplicates included.
  void GetSections(std::vector<std::u16string>& sections) const;
  // The value of `key` in the first block of `section`, else `fallback`; names are case-sensitive.
  std::u16string GetValue(std::u16string_view section, std::u16string_view key, std::u16string_view fallback) const;

  const std::vector<std::u16string>& LinesForTesting() const { return lines_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const noexcept { return std::hash<std::u16string_view>{}(text); }
  };

  // Splits the file's bytes into lines; each keeps its line feed.
  void ReadLines(std::string_view bytes);
  void Normalize();
  static void Trim(std::u16string& text);

  int fd_ = -1;
  std::vector<std::u16string> lines_;
  // Section name -> index of its first header line: the lookup a linear search for the header would do.
  std::unordered_map<std::u16string, std::size_t, Hash, std::equal_to<>> first_header_;
};

}  // namespace kd
