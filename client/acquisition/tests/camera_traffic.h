#pragma once

// What an emulated camera received, read from the emulator's transcript: register writes with the page they
// reached, register reads, library parameters and image requests, each in the order the camera took them.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "camsim/transcript.h"

namespace kd::testing {

struct RegisterAccess {
  int page = 0;
  int reg = 0;
  int value = 0;  // 0 for reads
  friend bool operator==(const RegisterAccess&, const RegisterAccess&) = default;
  friend std::ostream& operator<<(std::ostream& out, const RegisterAccess& a) {
    return out << "{" << a.page << ", " << a.reg << ", " << a.value << "}";
  }
};

struct ParameterWrite {
  int number = 0;
  int value = 0;
  friend bool operator==(const ParameterWrite&, const ParameterWrite&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ParameterWrite& p) {
    return out << "{" << p.number << ", " << p.value << "}";
  }
};

// The camera's accepted exchanges from entry `from` of the transcript on. The page of a write is the one its
// camera had selected; the camera starts on page `page` (0 after power-on).
class CameraTraffic {
 public:
  CameraTraffic(const camsim::Transcript& transcript, const std::string& address, std::size_t from = 0);

  std::vector<RegisterAccess> Writes() const { return writes_; }
  // The writes of one register, in order.
  std::vector<int> WritesOf(int page, int reg) const;
  std::vector<RegisterAccess> Reads() const { return reads_; }
  std::vector<ParameterWrite> Parameters() const { return parameters_; }
  std::vector<int> ParameterValues(int number) const;
  // Names of every file asked for or written, in order ("reg_set", "image?res=full;…").
  std::vector<std::string> Files() const { return files_; }

 private:
  std::vector<RegisterAccess> writes_;
  std::vector<RegisterAccess> reads_;
  std::vector<ParameterWrite> parameters_;
  std::vector<std::string> files_;
};

// True when `expected` appears in `seen` in order, other elements allowed between.
template <class T>
bool ContainsInOrder(const std::vector<T>& seen, const std::vector<T>& expected) {
  std::size_t next = 0;
  for (const T& item : seen) {
    if (next < expected.size() && item == expected[next]) ++next;
  }
  return next == expected.size();
}

}  // namespace kd::testing
