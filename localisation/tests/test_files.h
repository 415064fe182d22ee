#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testing/temp_folder.h"

namespace kd {

// The UTF-16LE bytes of a text, without a byte-order mark.
std::string Utf16Le(std::u16string_view text);

// The texts a program's language file lacked, as KdLanguage wrote them into "MissingTerms.dat" in
// `data_folder`, in UTF-8 and one a line, without those left English on purpose; empty when no file was
// written.
std::string MissingTerms(const std::filesystem::path& data_folder);
// The one list of texts the programs show in English on purpose (a text with a variable part is looked up
// whole, so no language file can hold it).
bool LeftEnglishOnPurpose(std::string_view term);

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
