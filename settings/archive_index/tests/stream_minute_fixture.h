#pragma once

// A standard camera's minute laid out for tests of its readers: img.dat and streamdesc.dat as the form
// describes them, from frames the test made (real access units where anything decodes them).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "settings/archive_index/stream_minute.h"
#include "settings/archive_index/tests/archive_test_root.h"

namespace kd::testing {

struct StreamTestFrame {
  std::uint32_t ms = 0;  // within the minute; past 59999 for the frames kept until the next key frame
  bool key = false;
  std::vector<std::uint8_t> bytes;
  std::uint16_t presentation = 0;  // a camera with B-frames: shown this many ms after `ms`
};

// Writes the frames back to back into img.dat and their descriptor (with `stretches`, whose first records the
// caller set) into streamdesc.dat of the camera's minute folder on drive D; the folder is made. Gives the
// minute's folder.
std::filesystem::path WriteStreamMinute(const ArchiveTestRoot& root, int camera, const tm& minute,
                                        const std::vector<StreamStretch>& stretches,
                                        std::span<const StreamTestFrame> frames);

}  // namespace kd::testing
