#pragma once

#include <string>
#include <vector>

namespace kd {

// The class library's string list, as the system uses it: an ordered list of narrow texts.
using TStringList = std::vector<std::string>;

// Owns one string list for its lifetime; every read and write goes through Get.
class GBStringList {
 public:
  GBStringList() = default;
  GBStringList(const GBStringList&) = delete;
  GBStringList& operator=(const GBStringList&) = delete;

  TStringList& Get() { return list_; }
  const TStringList& Get() const { return list_; }

 private:
  TStringList list_;
};

}  // namespace kd
