/*
 * Replays one address's transcript entries in order and sorts the successful ones from index
 * `from` on into register writes, register reads, parameter writes and a list of the other files
 * touched. The register page is state carried between entries, so each access is filed under the
 * page in force when it came. The queries then filter those records, keeping transcript order and
 * repeats.
 */
#include "client/acquisition/tests/camera_traffic.h"

#include "platform/camproto/camera_protocol.h"

namespace kd::testing {

CameraTraffic::CameraTraffic(const camsim::Transcript& transcript, const std::string& address, std::size_t from) {
  const std::vector<camsim::TranscriptEntry> entries = transcript.EntriesOf(address);
  int page = 0;
  int selected = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const camsim::TranscriptEntry& entry = entries[i];
    const bool counted = i >= from && entry.result == "ok";
    const std::vector<std::uint8_t>& bytes = entry.payload;
    // Runs before the `counted` test, so a page chosen ahead of `from` still applies to the
    // accesses after it.
    if (entry.result == "ok" && entry.file == camproto::kFileRegisterSet && bytes.size() >= 3) {
      const int value = bytes[1] * 256 + bytes[2];
      // Recorded before `page` moves: a write to the page register itself is filed under the page
      // being left.
      if (counted) writes_.push_back({page, bytes[0], value});
      if (bytes[0] == camproto::kPageRegister) page = value;
      continue;
    }
    if (!counted) continue;
    files_.push_back(entry.file);
    if (entry.file == camproto::kFileRegisterSelect && !bytes.empty()) {
      selected = bytes[0];
    } else if (entry.file == camproto::kFileRegisterGet) {
      reads_.push_back({page, selected, 0});
    } else if (entry.file == camproto::kFileParameterSet && bytes.size() >= 5) {
      // Big-endian, shifted unsigned so that a high first byte cannot overflow an int: FF FF FF FE
      // gives -2.
      const auto value = static_cast<std::int32_t>((static_cast<std::uint32_t>(bytes[1]) << 24) |
                                                   (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                                   (static_cast<std::uint32_t>(bytes[3]) << 8) | bytes[4]);
      parameters_.push_back({bytes[0], value});
    }
  }
}

std::vector<int> CameraTraffic::WritesOf(int page, int reg) const {
  std::vector<int> values;
  for (const RegisterAccess& write : writes_) {
    if (write.page == page && write.reg == reg) values.push_back(write.value);
  }
  return values;
}

std::vector<int> CameraTraffic::ParameterValues(int number) const {
  std::vector<int> values;
  for (const ParameterWrite& parameter : parameters_) {
    if (parameter.number == number) values.push_back(parameter.value);
  }
  return values;
}

}  // namespace kd::testing
