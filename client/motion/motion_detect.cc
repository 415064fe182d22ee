/*
 * Turns a frame into a grid of cell brightnesses and decides whether a large enough group of
 * touching cells changed since the camera's previous frame. Process averages samples row by row,
 * takes the differences and lets Trigger collect the changed cells, rule out a change of light and
 * hand over to CheckObjectSize. Masks, triggers and brightness history are kept per camera, while
 * work buffers, changed cells and objects are shared, so the result getters describe the last
 * frame processed. SetColumns and SetRows must both have set a size before Process does anything.
 */
#include "client/motion/motion_detect.h"

#include <cstdlib>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/win_bitmap.h"

namespace kd {

MotionDetect::MotionDetect(int cameras, const Clock& clock) : clock_(clock), cameras_(cameras > 0 ? cameras : 0) {}

std::size_t MotionDetect::Index(int camera) const {
  if (camera < 1 || camera > static_cast<int>(cameras_.size())) throw Exception("MotionDetect: camera number is bad");
  return static_cast<std::size_t>(camera - 1);
}

void MotionDetect::SetColumns(int columns) {
  if (columns == columns_) return;
  if (columns < kMinColumns || columns > kMaxColumns) throw Exception("column bad size");
  // On a new detector rows_ is still 0 here, so the cell buffers stay empty until SetRows gives
  // the other side.
  Reallocate(columns, rows_);
}

void MotionDetect::SetRows(int rows) {
  if (rows == rows_) return;
  if (rows < kMinRows || rows > kMaxRows) throw Exception("row bad size");
  Reallocate(columns_, rows);
}

// Everything new is built before anything old is let go, so running out of memory leaves the old grid.
void MotionDetect::Reallocate(int columns, int rows) {
  const auto cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  std::vector<Camera> cameras(cameras_.size());
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    Camera& camera = cameras[i];
    camera.trigger = cameras_[i].trigger;
    camera.last_global_change = cameras_[i].last_global_change;
    camera.mask.assign(cells, 1);
    camera.current.assign(cells, 0);
    camera.previous.assign(cells, 0);
    camera.difference.assign(cells, 0);
    camera.threshold.assign(cells, 0);
  }
  std::vector<int> accumulators(static_cast<std::size_t>(columns));
  std::vector<std::uint8_t> active(static_cast<std::size_t>(columns));
  std::vector<int> inner_sums(static_cast<std::size_t>(kSamples) * static_cast<std::size_t>(columns));
  cameras_.swap(cameras);
  inner_sums_.swap(inner_sums);
  accumulators_.swap(accumulators);
  active_.swap(active);
  columns_ = columns;
  rows_ = rows;
  // The stored cell indexes were made with the old column count and would decode to other cells in
  // the new grid.
  candidates_.clear();
  objects_.clear();
}

void MotionDetect::SetNoiseCoef(int value) {
  if (value >= 1 && value <= 10) noise_coef_ = value;
}

void MotionDetect::SetTrigger(int camera, int value) { cameras_.at(Index(camera)).trigger = value; }

void MotionDetect::SetMatrix(int camera, std::string_view text) {
  Camera& target = cameras_[Index(camera)];
  const auto cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  std::string binary = HexToBinary(text);
  if (binary.size() < cells) {
    binary.insert(0, cells - binary.size(), '0');
  } else if (binary.size() > cells) {
    // The detector's own text for a cell count that is no multiple of four carries up to three unused
    // leading bits; they are zero in any text it wrote.
    if (!IsMaskText(columns_, rows_, text)) throw Exception("size of matrix is bad");
    binary.erase(0, binary.size() - cells);
  }
  for (std::size_t i = 0; i < cells; ++i) target.mask[i] = binary[i] == '1' ? 1 : 0;
}

std::string MotionDetect::GetMatrix(int camera) const {
  const Camera& source = cameras_.at(Index(camera));
  std::string binary(source.mask.size(), '0');
  for (std::size_t i = 0; i < binary.size(); ++i)
    if (source.mask[i] != 0) binary[i] = '1';
  return BinaryToHex(binary);
}

bool MotionDetect::IsMaskText(int columns, int rows, std::string_view text) {
  if (columns < kMinColumns || columns > kMaxColumns || rows < kMinRows || rows > kMaxRows) return false;
  const int cells = columns * rows;
  if (static_cast<int>(text.size()) != (cells + 3) / 4) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  // For 5x3 the 15 cells take 4 digits, so one bit is unused: 7FFF passes because 7 >> 3 is 0,
  // FFFF fails because 15 >> 3 is 1. With no unused bits the shift is 4, which gives 0 for any
  // digit.
  const int unused = static_cast<int>(text.size()) * 4 - cells;
  return (HexDigitToInt(text.front()) >> (4 - unused)) == 0;
}

bool MotionDetect::Process(const LCommonInfo& frame) {
  const WinBitmap* picture = frame.bitmap.GetBitmap();
  if (picture == nullptr || columns_ == 0 || rows_ == 0) return false;
  const int bits = picture->BitsPerPixel();
  if (bits != 8 && bits != 24) return false;
  if (frame.camera < 1 || frame.camera > static_cast<int>(cameras_.size())) return false;
  Camera& camera = cameras_[static_cast<std::size_t>(frame.camera - 1)];
  OnStart();
  const int bytes_per_pixel = bits == 24 ? 3 : 1;
  for (int row = 0; row < rows_; ++row) CalculateRowBrigth(camera, row, *picture, bytes_per_pixel);
  for (std::size_t i = 0; i < camera.current.size(); ++i)
    camera.difference[i] = std::abs(camera.current[i] - camera.previous[i]);
  OnDifference();
  std::fill(camera.threshold.begin(), camera.threshold.end(), camera.trigger);
  OnThreshold();
  const bool motion = Trigger(camera);
  // After a global change CheckObjectSize has not run, and objects_ would still hold an earlier
  // frame's groups. candidates_ is kept, so GetTriggeredCells can return cells of a frame without
  // motion.
  if (!motion) objects_.clear();
  // Done only now, since Trigger still needs the brightness before this frame.
  camera.previous = camera.current;
  return motion;
}

// Pass 2 samples the pixels of pass 1 without each cell's first line and column, so pass 1 keeps every
// line's sums without the first column and pass 2 adds those up instead of reading the picture again.
void MotionDetect::CalculateRowBrigth(Camera& camera, int row, const WinBitmap& picture, int bytes_per_pixel) {
  // Integer division leaves surplus pixels at the right and bottom edges unsampled. A picture 640
  // pixels wide with 8 columns has cells of 80 and a step of 5, so the samples lie at offsets 0 to
  // 75.
  const int cell_width = picture.Width() / columns_;
  const int cell_height = picture.Height() / rows_;
  const int step_x = cell_width / kSamples;
  const int step_y = cell_height / kSamples;
  const auto columns = static_cast<std::size_t>(columns_);
  int* current = camera.current.data() + static_cast<std::ptrdiff_t>(row) * columns_;
  std::fill(accumulators_.begin(), accumulators_.end(), 0);
  for (int line = 0; line < kSamples; ++line) {
    const std::uint8_t* scan = picture.ScanLine(line * step_y + row * cell_height);
    int* inner = inner_sums_.data() + static_cast<std::size_t>(line) * columns;
    for (std::size_t column = 0; column < columns; ++column) {
      const std::uint8_t* cell =
          scan + static_cast<std::ptrdiff_t>(bytes_per_pixel) * static_cast<std::ptrdiff_t>(column) * cell_width;
      int first = 0;
      int rest = 0;
      if (bytes_per_pixel == 3) {
        const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(step_x);
        first = Luminance(cell);
        const std::uint8_t* pixel = cell + stride;
        for (int j = 1; j < kSamples; ++j, pixel += stride) rest += Luminance(pixel);
      } else {
        first = cell[0];
        for (int j = 1; j < kSamples; ++j) rest += cell[j * step_x];
      }
      accumulators_[column] += first + rest;
      inner[column] = rest;
    }
    OnRow();
  }
  for (std::size_t column = 0; column < columns; ++column) {
    current[column] = accumulators_[column] / 256;
    active_[column] = current[column] < normal_bright_ ? 1 : 0;
  }
  OnPass();
  std::fill(accumulators_.begin(), accumulators_.end(), 0);
  for (int line = 1; line < kSamples; ++line) {
    const int* inner = inner_sums_.data() + static_cast<std::size_t>(line) * columns;
    for (std::size_t column = 0; column < columns; ++column)
      if (active_[column] != 0) accumulators_[column] += inner[column];
    OnRow();
  }
  for (std::size_t column = 0; column < columns; ++column) {
    if (active_[column] == 0) continue;
    // If all samples are 100, pass 1 gives 25600 / 256 = 100; pass 2 adds up 15 * 15 of them,
    // 22500, and the result is 50 + 22500 / 512 = 50 + 43 = 93.
    current[column] = current[column] / 2 + accumulators_[column] / (256 * 2);
  }
  OnPass();
}

bool MotionDetect::Trigger(Camera& camera) {
  const std::int64_t now = clock_.TickNow().count();
  // kNever lies far enough in the past for this to hold on a camera's first frame. Within timeout_
  // ms of a global change both counts stay 0, and the frame is judged by its objects alone.
  const bool global_test = now - camera.last_global_change > static_cast<std::int64_t>(timeout_);
  candidates_.clear();
  int normal = 0;
  int extreme = 0;
  const int cells = static_cast<int>(camera.current.size());
  for (int i = 0; i < cells; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (camera.mask[at] != 0 && camera.difference[at] > camera.threshold[at]) candidates_.push_back(i);
    if (global_test && camera.difference[at] > bright_trigger_) {
      if (camera.previous[at] < low_bright_ || camera.previous[at] > high_bright_)
        ++extreme;
      else
        ++normal;
    }
  }
  OnCount();
  // With 100 cells, none extreme and a share of 0.9, 80 normal changes go on to the object check
  // and 91 count as a global change. If all cells are extreme, as on a bright first frame with the
  // default bounds, 0 > 0 fails and there is no motion either.
  if (static_cast<float>(cells - extreme) * global_share_ > static_cast<float>(normal)) return CheckObjectSize();
  camera.last_global_change = now;
  return false;
}

bool MotionDetect::CheckObjectSize() {
  objects_.clear();
  // Size 0 asks for no cells, so it reports motion even when nothing changed.
  if (candidates_.empty()) return object_size_ == 0;
  objects_.push_back({candidates_.front()});
  unsigned last = 1;
  // Stops as soon as a group is big enough, so objects_ may lack later cells. The newest size is
  // enough for the result, as an earlier group of the needed size would have ended the loop.
  for (std::size_t i = 1; i < candidates_.size() && last < object_size_; ++i) {
    last = AddToObject(candidates_[i]);
    OnObjectStep();
  }
  return last >= object_size_;
}

unsigned MotionDetect::AddToObject(int cell) {
  const int row = cell / columns_;
  const int column = cell % columns_;
  for (auto& object : objects_) {
    for (int member : object) {
      const int dx = member % columns_ - column;
      const int dy = member / columns_ - row;
      // A squared distance of at most 2 covers the eight neighbours: a diagonal gives 1 + 1 = 2,
      // two columns apart gives 4.
      if (dx * dx + dy * dy <= 2) {
        object.push_back(cell);
        // Leaving at once is needed, because push_back may move the members the inner loop walks
        // over. A cell touching two groups joins the first, and the two stay separate.
        return static_cast<unsigned>(object.size());
      }
    }
  }
  objects_.push_back({cell});
  return 0;
}

void MotionDetect::GetTriggeredCells(std::vector<Ordinate>& cells) const {
  cells.clear();
  for (int index : candidates_) cells.push_back({index % columns_, index / columns_});
}

void MotionDetect::GetLargestObject(std::vector<Ordinate>& cells) const {
  cells.clear();
  const std::vector<int>* largest = nullptr;
  for (const auto& object : objects_)
    if (largest == nullptr || object.size() > largest->size()) largest = &object;
  if (largest == nullptr) return;
  for (int index : *largest) cells.push_back({index % columns_, index / columns_});
}

}  // namespace kd
