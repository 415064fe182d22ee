// A recorded minute as the player opens it: descriptor2.dat (the first part of the input) and img.dat (the
// rest). The records that parse must build back to the descriptor's bytes, their time order must take each
// record once by time, and every frame the reader hands out must be exactly the bytes of img.dat its record
// names.

#include <algorithm>
#include <vector>

#include "foundation/file_views.h"
#include "foundation/stream_exceptions.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "settings/archive_index/file_descriptor_read.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input({data, size});
  const std::span<const std::uint8_t> descriptor = input.Part();
  const std::span<const std::uint8_t> image = input.Rest();

  std::uint8_t header = 0;
  std::vector<FileDescriptorRead::Record> records;
  FileDescriptorRead::ParseDescriptor(descriptor, header, records);
  const std::vector<std::uint8_t> built = FileDescriptorRead::BuildDescriptor(header, records);
  Check(descriptor.empty() || std::equal(built.begin(), built.end(), descriptor.begin(),
                                         descriptor.begin() + std::min(built.size(), descriptor.size())),
        "parsed records build back to the descriptor's bytes");

  // Players take the records by time: every record once, by ms, equal ms in file order.
  std::vector<unsigned> order;
  FileDescriptorRead::TimeOrder(records, order);
  std::vector<unsigned> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  bool each_once = sorted.size() == records.size();
  for (std::size_t i = 0; each_once && i < sorted.size(); ++i) each_once = sorted[i] == i;
  Check(each_once, "the time order takes every record once");
  for (std::size_t i = 1; i < order.size(); ++i) {
    const FileDescriptorRead::Record& before = records[order[i - 1]];
    const FileDescriptorRead::Record& after = records[order[i]];
    Check(before.ms < after.ms || (before.ms == after.ms && order[i - 1] < order[i]), "records in time order");
  }
  // Back to back means every record starts where the one before it ends.
  if (const auto end = FileDescriptorRead::BackToBackEnd(records)) {
    std::uint64_t at = 0;
    for (const auto& record : records) {
      Check(record.offset == at, "a back-to-back record starts where the one before ends");
      at += record.size;
    }
    Check(at == *end, "back to back ends after the last record");
  }

  const std::filesystem::path folder = fuzz::Scratch() / "minute";
  std::filesystem::create_directories(folder);
  fuzz::PutFile(folder / kDescriptorFileName, descriptor);
  fuzz::PutFile(folder / kImageFileName, image);

  FileDescriptorRead reader;
  if (!reader.Open(folder, true)) return 0;
  Check(reader.Records() == records, "the reader loads the records the parser finds");
  for (int i = 0; i < reader.Count(); ++i) {
    FileDescriptorRead::Record record;
    GSpecialPartFileStream part;
    if (!reader.Extract(static_cast<unsigned>(i), record, part)) {
      Check(std::uint64_t{record.offset} + record.size > image.size(), "only a record past img.dat is refused");
      continue;
    }
    std::vector<std::uint8_t> frame(record.size);
    const std::uint32_t got = part.Read(reinterpret_cast<char*>(frame.data()), record.size);
    Check(got == record.size, "a frame inside img.dat reads whole");
    Check(std::equal(frame.begin(), frame.end(), image.begin() + record.offset), "a frame is its bytes of img.dat");
  }
  return 0;
}
