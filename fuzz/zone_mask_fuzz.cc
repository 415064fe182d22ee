// The zone-mask text of a camera's settings as the zone grid and the detector read it. Input: rows, columns,
// then the text. A text either is refused with the grid unchanged, or reads to cells that the grid writes
// back to a text the detector reads to the same cells.

#include <string>

#include "client/motion/motion_detect.h"
#include "client/motion/net_motion.h"
#include "foundation/class_library.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;
using kd::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input({data, size});
  const int rows = input.Byte() % (MotionDetect::kMaxRows + 1);
  const int columns = input.Byte() % (MotionDetect::kMaxColumns + 1);
  const auto rest = input.Rest();
  const std::string text(rest.begin(), rest.end());

  NetMotion grid({rows, columns}, {640, 480});
  grid.IgnoreRect({0, 0, 0, 0});
  const std::string before = grid.GetMatrix();
  try {
    grid.SetMatrix(text, {rows, columns}, {rows, columns});
  } catch (const Exception&) {
    Check(grid.GetMatrix() == before, "a refused text leaves the grid");
    return 0;
  }
  const std::string written = grid.GetMatrix();
  NetMotion again({rows, columns}, {640, 480});
  again.SetMatrix(written, {rows, columns}, {rows, columns});
  Check(again.GetMatrix() == written, "the grid reads its own text");
  if (rows >= MotionDetect::kMinRows && columns >= MotionDetect::kMinColumns) {
    Check(MotionDetect::IsMaskText(columns, rows, written), "the grid writes the detector's form");
    MotionDetect detector(1);
    detector.SetColumns(columns);
    detector.SetRows(rows);
    detector.SetMatrix(1, written);
    Check(detector.GetMatrix(1) == written, "the detector reads the grid's text to the same cells");
  }
  return 0;
}
