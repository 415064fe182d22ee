// A recorded stretch as the MP4 writers take it from a minute: the codec (the first byte's low bit), the
// parameter sets (a part) that libavformat turns into avcC or hvcC, then frames, each a flag byte (key), a
// 16-bit step of time and a part of access-unit bytes. Whatever the bytes, each writer refuses with
// MediaError or writes boxes whose sizes add up.

#include <fcntl.h>

#include <vector>

#include "adapters/media/fragmented_mp4.h"
#include "adapters/media/media_error.h"
#include "adapters/media/mp4_writer.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "platform/fd/unique_fd.h"

using kd::fuzz::Check;

namespace {

std::uint32_t Mp4FuzzU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kd::fuzz::FuzzInput input({data, size});
  kd::media::StreamFormat format;
  format.codec = (input.Byte() & 1) != 0 ? kd::media::Codec::kH265 : kd::media::Codec::kH264;
  format.width = 16 * (1 + input.Byte() % 64);
  format.height = 16 * (1 + input.Byte() % 64);
  const std::span<const std::uint8_t> sets = input.Part();
  format.parameter_sets.assign(sets.begin(), sets.end());
  std::vector<kd::media::FragmentedMp4::Sample> samples;
  std::int64_t ms = 0;
  while (!input.Empty() && samples.size() < 64) {
    const bool key = (input.Byte() & 1) != 0;
    ms += input.Word();
    samples.push_back({input.Part(), key, ms});
  }

  try {
    kd::media::FragmentedMp4 fragmented(format);
    Check(!fragmented.InitSegment().empty(), "an init segment");
    if (!samples.empty()) {
      const std::vector<std::uint8_t> fragment = fragmented.Fragment(samples, ms + 40);
      Check(fragment.size() >= 16, "a moof and an mdat");
      const std::uint32_t moof = Mp4FuzzU32(fragment, 0);
      Check(moof + 8 <= fragment.size() && Mp4FuzzU32(fragment, moof) == fragment.size() - moof,
            "the moof and the mdat fill the fragment");
    }
  } catch (const kd::media::MediaError&) {
  }

  const std::filesystem::path file = kd::fuzz::Scratch() / "mp4_track.mp4";
  const kd::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Check(out.get() >= 0, "the scratch file opens");
  try {
    kd::media::Mp4Writer writer(out.get(), format);
    for (const auto& sample : samples) writer.Add(sample.access_unit, sample.key, sample.ms);
    writer.Finish();
    Check(writer.Frames() == static_cast<std::int64_t>(samples.size()), "every frame written");
  } catch (const kd::media::MediaError&) {
  }
  return 0;
}
