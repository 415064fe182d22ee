// A standard camera's recorded minute as a player opens it: streamdesc.dat of either version (the first part of
// the input) and img.dat (the rest). What parses must build back to the descriptor's bytes it came from, follow
// the form's rules (stretches from a key frame on, frames back to back, times and presentation delays bounded,
// none in a version 1 file), and every frame the reader hands
// out must be exactly the bytes of img.dat its record names.

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "settings/archive_index/stream_minute.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input({data, size});
  const std::span<const std::uint8_t> descriptor = input.Part();
  const std::span<const std::uint8_t> image = input.Rest();

  StreamDescriptor parsed;
  const bool whole = StreamDescriptor::Parse(descriptor, parsed);
  if (parsed.stretches.empty()) {
    Check(!whole && parsed.records.empty(), "no stretch, nothing loaded");
    return 0;
  }
  Check(parsed.records.size() <= StreamDescriptor::kMaxRecords, "records bounded");
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < parsed.records.size(); ++i) {
    const auto& record = parsed.records[i];
    Check(record.offset == at, "frames back to back");
    Check(record.ms <= StreamDescriptor::kMaxMs, "times bounded");
    Check(record.presentation <= StreamDescriptor::kMaxPresentationMs, "presentation delays bounded");
    Check(descriptor[6] == StreamDescriptor::kReorderedVersion || record.presentation == 0,
          "a delay only in the second version");
    at += record.size;
    const std::size_t stretch = parsed.StretchOf(i);
    if (parsed.stretches[stretch].first_record == i)
      Check((record.flags & StreamDescriptor::kKeyFlag) != 0, "a stretch begins with a key frame");
  }
  Check(at == parsed.End(), "the end follows the last frame");
  for (const auto& stretch : parsed.stretches)
    Check(stretch.first_record < std::max<std::size_t>(parsed.records.size(), 1), "no stretch past the frames");
  const std::vector<std::uint8_t> built = parsed.Build();
  // A second version's file whose delays are all 0 builds as the first.
  if (whole && parsed.stretches.size() == descriptor[9] && built[6] == descriptor[6]) {
    const std::size_t record_size = descriptor[6] == StreamDescriptor::kReorderedVersion
                                        ? StreamDescriptor::kReorderedRecordSize
                                        : FileDescriptorRead::kRecordSize;
    Check(built.size() <= descriptor.size() && descriptor.size() - built.size() < record_size &&
              std::equal(built.begin(), built.end(), descriptor.begin()),
          "what parses whole builds back to its bytes");
  }
  StreamDescriptor again;
  Check(StreamDescriptor::Parse(built, again) && again.records == parsed.records && again.stretches == parsed.stretches,
        "what is built parses back whole");

  const std::filesystem::path folder = fuzz::Scratch() / "stream_minute";
  std::filesystem::create_directories(folder);
  fuzz::PutFile(folder / kStreamDescriptorFileName, descriptor);
  fuzz::PutFile(folder / kImageFileName, image);
  StreamMinuteRead reader;
  reader.Open(folder, true);
  Check(reader.Records() == parsed.records, "the reader loads the records the parser finds");
  for (int i = 0; i < reader.Count(); ++i) {
    const auto& record = reader.Records()[static_cast<std::size_t>(i)];
    const std::vector<std::uint8_t> frame = reader.Read(static_cast<unsigned>(i));
    if (std::uint64_t{record.offset} + record.size > image.size()) {
      Check(frame.empty() || record.size == 0, "a frame past img.dat is refused");
      continue;
    }
    Check(frame.size() == record.size && std::equal(frame.begin(), frame.end(), image.begin() + record.offset),
          "a frame is its bytes of img.dat");
  }
  return 0;
}
