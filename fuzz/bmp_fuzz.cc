// A BMP file, read from memory (the first byte even) or from a file (odd). A bitmap that loads must save
// and load again to the same geometry and rows.

#include <cstring>

#include "foundation/gexception.h"
#include "foundation/win_bitmap.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

bool SameRows(const WinBitmap& a, const WinBitmap& b) {
  const std::size_t row_bytes = (static_cast<std::size_t>(a.Width()) * a.BitsPerPixel() + 7) / 8;
  for (int row = 0; row < a.Height(); ++row) {
    if (std::memcmp(a.ScanLine(row), b.ScanLine(row), row_bytes) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input({data, size});
  const bool from_file = input.Byte() % 2 == 1;
  const std::span<const std::uint8_t> image = input.Rest();
  const std::filesystem::path file = fuzz::Scratch() / "picture.bmp";

  WinBitmap bitmap;
  try {
    if (from_file) {
      fuzz::PutFile(file, image);
      bitmap.LoadFromFile(file);
    } else {
      bitmap.LoadFromMemory(image);
    }
  } catch (const GException&) {
    return 0;  // refused: EWBitmap for a damaged file, EWinException for a refused section
  }
  if (bitmap.Handle() == nullptr) return 0;

  Check(bitmap.SaveToFile(file), "a loaded bitmap saves");
  WinBitmap again;
  again.LoadFromFile(file);
  Check(again.Width() == bitmap.Width() && again.Height() == bitmap.Height() &&
            again.BitsPerPixel() == bitmap.BitsPerPixel(),
        "a saved bitmap loads with its geometry");
  Check(SameRows(bitmap, again), "a saved bitmap loads with its rows");
  return 0;
}
