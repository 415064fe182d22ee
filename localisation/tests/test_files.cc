#include "localisation/tests/test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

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

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ = std::filesystem::temp_directory_path() /
          ("kd_localisation_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           (test != nullptr ? test->name() : "none"));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
