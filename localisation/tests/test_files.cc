#include "localisation/tests/test_files.h"

#include <cstdlib>

namespace kd {
namespace {

constexpr const char* kLocaleNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

void SetVariable(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

}  // namespace

std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

LocaleEnvironment::LocaleEnvironment() {
  for (int i = 0; i < 3; ++i) {
    const char* value = std::getenv(kLocaleNames[i]);
    if (value != nullptr) saved_[i] = value;
  }
}

LocaleEnvironment::~LocaleEnvironment() {
  for (int i = 0; i < 3; ++i) SetVariable(kLocaleNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
}

void LocaleEnvironment::Apply(const char* lc_all, const char* lc_messages, const char* lang) {
  SetVariable("LC_ALL", lc_all);
  SetVariable("LC_MESSAGES", lc_messages);
  SetVariable("LANG", lang);
}

}  // namespace kd
