#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kd {

// A fresh folder for one test, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The UTF-16LE bytes of a text, without a byte-order mark.
std::string Utf16Le(std::u16string_view text);
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);
std::string ReadBytes(const std::filesystem::path& file);

// Sets LC_ALL, LC_MESSAGES and LANG (null unsets) and restores the caller's values on destruction.
class LocaleEnvironment {
 public:
  LocaleEnvironment();
  ~LocaleEnvironment();
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;
  void Apply(const char* lc_all, const char* lc_messages, const char* lang);

 private:
  std::optional<std::string> saved_[3];
};

}  // namespace kd
