// A recorded frame as the clip tool's Motion JPEG pass-through reads it: the size from its frame header and
// the picture without the recorder's zero padding. Any bytes give a size within the header's 16 bits or
// none, and a picture that is a prefix of the frame ending in the end marker, with only zeros after it.

#include "clipexport/avi_file.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  if (const auto picture_size = ReadJpegSize(frame)) {
    Check(picture_size->width > 0 && picture_size->width <= 0xFFFF && picture_size->height > 0 &&
              picture_size->height <= 0xFFFF,
          "a frame header's size is within 16 bits and not zero");
  }
  const auto picture = WithoutPadding(frame);
  if (!picture.empty()) {
    Check(picture.data() == frame.data() && picture.size() >= 2 && picture.size() <= frame.size(),
          "the picture is a prefix of the frame");
    Check(picture[picture.size() - 2] == 0xFF && picture.back() == 0xD9, "the picture ends in the end marker");
    for (std::size_t i = picture.size(); i < frame.size(); ++i) Check(frame[i] == 0, "only zeros follow the picture");
  }
  return 0;
}
