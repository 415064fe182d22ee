#pragma once

// The brand the program runs under: the CompanyName of the version block in its own file, and the
// program's four-part file version. Read once at construction; read-only afterwards, so any thread may
// ask it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kd {

class Producer {
 public:
  // Reads the running program's file; throws Exception "GetModuleFileName" when its name is unknown.
  Producer();
  // The same on another program file (the callers' tests use fixture files).
  explicit Producer(const std::filesystem::path& program_file);

  // The trimmed CompanyName, UTF-8; empty when the block has none.
  std::string GetName() const { return company_name_; }
  // The company is the maker itself (compared without regard to case); never for an empty name.
  bool IsDefault() const;
  // "QV" for the maker, else the company name.
  std::string GetShortName() const;
  // Major, minor, release, build, each cut to 8 bits; empty without a fixed version record.
  std::vector<std::uint8_t> GetVersion() const { return version_; }

 private:
  void ReadVersionInfo(const std::filesystem::path& file_name);

  std::string default_name_ = "Quovant Optics";
  std::vector<std::uint8_t> version_;
  std::string company_name_;
};

}  // namespace kd
