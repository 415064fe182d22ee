/*
 * Lays out a test minute in one pass over the frames that grows the img.dat bytes and the
 * descriptor's records together, then writes both files into the minute's folder.
 */
#include "settings/archive_index/tests/stream_minute_fixture.h"

namespace kd::testing {

std::filesystem::path WriteStreamMinute(const ArchiveTestRoot& root, int camera, const tm& minute,
                                        const std::vector<StreamStretch>& stretches,
                                        std::span<const StreamTestFrame> frames) {
  StreamDescriptor descriptor;
  descriptor.stretches = stretches;
  std::vector<std::uint8_t> image;
  for (const StreamTestFrame& frame : frames) {
    StreamDescriptor::Record record;
    record.flags = frame.key ? StreamDescriptor::kKeyFlag : 0;
    record.ms = frame.ms;
    record.presentation = frame.presentation;
    // Taken before the frame's bytes are appended, so it is where they start: frames of 4 and 6
    // bytes get offsets 0 and 4, without the gap the parser refuses.
    record.offset = static_cast<std::uint32_t>(image.size());
    record.size = static_cast<std::uint32_t>(frame.bytes.size());
    descriptor.header_flags |= record.flags;
    descriptor.records.push_back(record);
    image.insert(image.end(), frame.bytes.begin(), frame.bytes.end());
  }
  const std::filesystem::path folder = root.MinuteFolder(camera, minute);
  std::filesystem::create_directories(folder);
  WriteFile(folder / kImageFileName, image);
  WriteFile(folder / kStreamDescriptorFileName, descriptor.Build());
  return folder;
}

}  // namespace kd::testing
