// A camera's JPEG frame through the codec layer every decoder thread uses. The first byte picks the scale
// (full, 1/2, 1/4, 1/8) and the mode; the rest is the frame. A frame either is refused with the codec's
// exception or decodes to a picture within the codec's limits, which encodes and decodes again to the
// same size.

#include "foundation/gexception.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input({data, size});
  const std::uint8_t choice = input.Byte();
  const int scale = 1 << (choice & 3);
  const std::uint8_t mode = (choice >> 2) % 3;
  const std::span<const std::uint8_t> frame = input.Rest();

  static ImcodecImport codec;
  GMemoryStream stream;
  stream.Write(reinterpret_cast<const char*>(frame.data()), static_cast<std::uint32_t>(frame.size()));
  stream.SetPosition(0);
  WinBitmap picture;
  try {
    codec.Decompress(stream, &picture, scale, mode, 0, 0);
  } catch (const EIMCODEC&) {
    return 0;
  }
  Check(picture.Width() > 0 && picture.Width() <= ImcodecImport::kMaxWidth && picture.Height() > 0 &&
            picture.Height() <= ImcodecImport::kMaxHeight,
        "a decoded picture lies within the limits");
  Check(stream.GetPosition() == 0, "decoding leaves the stream's position");

  GMemoryStream encoded;
  codec.Compress(picture, encoded, 90, 0);
  encoded.SetPosition(0);
  WinBitmap again;
  codec.Decompress(encoded, &again, 1, 0, 0, 0);
  Check(again.Width() == picture.Width() && again.Height() == picture.Height(), "an encoded picture keeps its size");
  return 0;
}
