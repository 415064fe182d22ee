#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kd {

// A fresh folder under the system's temporary folder for one test, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers; both throw std::runtime_error on failure so a test stops at the cause.
std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);

// Every name below `top` (relative), each with its kind and mode, owner, size, time of change and, for a
// file, a digest of its bytes, not following links: what a program that writes nothing there leaves as it was.
std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& top);

}  // namespace kd
