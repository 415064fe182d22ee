/*
 * Gives a test a folder that lasts as long as its object, reads and writes whole files, and
 * describes a tree as a map of text, so that two states of it can be compared with ==. Reading and
 * writing throw, while the removal in the destructor ignores errors.
 */
#include "testing/temp_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kd {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kd-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One test covers the open as well: writing to a stream that failed to open leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& top) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  // An iteration error ends the walk without a report, so a missing `top` gives an empty map.
  for (auto it = std::filesystem::recursive_directory_iterator(top, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::ostringstream entry;
    // The mode includes the file type: a root-owned file of five bytes with mode 0644 begins
    // "100644 0:0 5". The nanoseconds are not padded, which is enough for comparing but not for
    // sorting.
    entry << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid << " " << info.st_size
          << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
      // Its bytes by their 64-bit FNV-1a digest: a failed comparison then prints names, not whole archives.
      std::uint64_t digest = 14695981039346656037ull;
      // Without the cast, a byte above 0x7f would be sign-extended where char is signed and change
      // the digest's upper bits too.
      for (const char c : ReadBytes(it->path())) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      entry << " bytes " << std::hex << digest;
    }
    tree[it->path().lexically_relative(top).string()] = entry.str();
  }
  return tree;
}

}  // namespace kd
