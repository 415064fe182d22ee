#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kd {

// A copy of a program that another account can start with file capabilities, as the README's `setcap` gives
// an installed program: in a fresh folder of mode 0755 under the first of /var/tmp and /tmp that every
// account can reach and whose file system honours file capabilities, so the test works wherever its own
// build lies (a checkout under /root is out of other accounts' reach). Removed with its folder.
class CapableCopy {
 public:
  // `capabilities` in setcap's words, such as "cap_net_admin,cap_net_raw+ep".
  CapableCopy(const std::filesystem::path& program, std::string_view capabilities);
  ~CapableCopy();
  CapableCopy(const CapableCopy&) = delete;
  CapableCopy& operator=(const CapableCopy&) = delete;

  // Empty when the copy carries the capabilities; else why it cannot here (the caller skips with it).
  const std::string& Refusal() const { return refusal_; }
  const std::filesystem::path& path() const { return copy_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path copy_;
  std::string refusal_;
};

}  // namespace kd
