#include "client/motion/motion_detect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "camsim/scene_renderer.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A picture whose pixel at (x, y) is the grey level `level(x, y)`, 24 bits (equal blue, green, red) or 8.
LCommonInfo Frame(int camera, int width, int height, int bits, const std::function<int(int, int)>& level) {
  LCommonInfo frame;
  frame.camera = camera;
  frame.bitmap = KdBitmap(width, height, bits);
  WinBitmap& bitmap = *frame.bitmap.GetBitmap();
  const int bytes = bits / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* line = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < bytes; ++b) line[x * bytes + b] = static_cast<std::uint8_t>(level(x, y));
  }
  return frame;
}

int SceneTexture(int x, int y) { return 100 + (x * 7 + y * 13) % 20; }

// A textured mid-grey background with a bright block of w x h pixels at (bx, by).
std::function<int(int, int)> Block(int bx, int by, int w, int h) {
  return [=](int x, int y) { return x >= bx && x < bx + w && y >= by && y < by + h ? 230 : SceneTexture(x, y); };
}

// Thresholds on the 0..255 scale of a cell's average: every cell counts as ordinary in the global test.
void Configure(MotionDetect& detector, int columns, int rows, unsigned object_size, float share, int cameras = 1) {
  detector.SetColumns(columns);
  detector.SetRows(rows);
  detector.SetBrightTrigger(10);
  detector.SetLowBright(0);
  detector.SetNormalBright(1000);
  detector.SetHighBright(1000);
  detector.SetObjectSize(object_size);
  detector.SetGlobalShare(share);
  detector.SetTimeout(1000);
  for (int camera = 1; camera <= cameras; ++camera) detector.SetTrigger(camera, 10);
}

std::vector<Ordinate> Triggered(const MotionDetect& detector) {
  std::vector<Ordinate> cells;
  detector.GetTriggeredCells(cells);
  return cells;
}

std::vector<Ordinate> Largest(const MotionDetect& detector) {
  std::vector<Ordinate> cells;
  detector.GetLargestObject(cells);
  return cells;
}

// Cells (column, row) covered by a block of whole cells.
std::vector<Ordinate> CellsOf(int column, int row, int columns, int rows) {
  std::vector<Ordinate> cells;
  for (int r = row; r < row + rows; ++r)
    for (int c = column; c < column + columns; ++c) cells.push_back({c, r});
  return cells;
}

std::vector<Ordinate> SortedByIndex(std::vector<Ordinate> cells) {
  std::sort(cells.begin(), cells.end(), [](Ordinate a, Ordinate b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
  return cells;
}

// A mask text with the given cells ignored, through the detector's own writer.
std::string MaskWithout(MotionDetect& detector, int camera, const std::vector<Ordinate>& ignored) {
  const int columns = detector.GetColumns();
  std::string binary(static_cast<std::size_t>(columns * detector.GetRows()), '1');
  for (Ordinate cell : ignored) binary[static_cast<std::size_t>(cell.y * columns + cell.x)] = '0';
  const std::string hex = BinaryToHex(binary);
  detector.SetMatrix(camera, hex);
  return hex;
}

// 640 x 480 on 30 x 40: cells of 21 x 12 pixels. A block of 3 x 5 cells moves four cells to the right.
class MovingBlockTest : public ::testing::Test {
 protected:
  static constexpr int kW = 640, kH = 480, kCellW = 21, kCellH = 12;
  LCommonInfo Still() { return Frame(1, kW, kH, 24, Block(5 * kCellW, 10 * kCellH, 3 * kCellW, 5 * kCellH)); }
  LCommonInfo Moved() { return Frame(1, kW, kH, 24, Block(9 * kCellW, 10 * kCellH, 3 * kCellW, 5 * kCellH)); }
  std::vector<Ordinate> LeftAndEntered() {
    std::vector<Ordinate> cells = CellsOf(5, 10, 3, 5);
    for (Ordinate cell : CellsOf(9, 10, 3, 5)) cells.push_back(cell);
    return SortedByIndex(cells);
  }

  SettableClock clock_;
  MotionDetect detector_{1, clock_};
};

TEST_F(MovingBlockTest, SamePictureTwiceIsNoMotion) {
  Configure(detector_, 30, 40, 4, 0.5F);
  EXPECT_FALSE(detector_.Process(Still()));  // against brightness 0: a global change
  EXPECT_FALSE(detector_.Process(Still()));
  EXPECT_THAT(Triggered(detector_), IsEmpty());
  EXPECT_THAT(Largest(detector_), IsEmpty());
}

TEST_F(MovingBlockTest, MovedBlockGivesTheCellsItLeftAndEntered) {
  Configure(detector_, 30, 40, 4, 0.5F);
  detector_.Process(Still());
  detector_.Process(Still());
  ASSERT_TRUE(detector_.Process(Moved()));
  const std::vector<Ordinate> expected = LeftAndEntered();
  EXPECT_THAT(Triggered(detector_), ElementsAreArray(expected));
  const std::vector<Ordinate> largest = Largest(detector_);
  EXPECT_EQ(largest.size(), 4U);  // the check stops at the object that reached the size
  for (Ordinate cell : largest) EXPECT_NE(std::find(expected.begin(), expected.end(), cell), expected.end());
}

TEST_F(MovingBlockTest, IgnoredCellsAreNoCandidatesButCountInTheGlobalTest) {
  // Object size 0 makes the global test visible: passing it is motion even with no candidate. The 30
  // changed cells of 1200 fail a share of 0.02 (24) and pass one of 0.03 (36).
  for (const auto& [share, motion] : {std::pair{0.03F, true}, std::pair{0.02F, false}}) {
    SettableClock clock;
    MotionDetect detector(1, clock);
    Configure(detector, 30, 40, 0, share);
    MaskWithout(detector, 1, LeftAndEntered());
    detector.Process(Still());
    clock.Advance(Clock::Ticks{2000});
    detector.Process(Still());
    EXPECT_EQ(detector.Process(Moved()), motion) << share;
    EXPECT_THAT(Triggered(detector), IsEmpty());
  }
}

TEST_F(MovingBlockTest, TwoCamerasKeepTheirOwnHistory) {
  MotionDetect detector(2, clock_);
  Configure(detector, 30, 40, 4, 0.5F, 2);
  LCommonInfo other = Moved();
  other.camera = 2;
  detector.Process(Still());
  detector.Process(other);
  detector.Process(other);
  EXPECT_FALSE(detector.Process(Still()));
  EXPECT_TRUE(detector.Process(Moved()));
}

TEST(MotionDetectGlobalChange, BrighterPictureIsAGlobalChangeUntilTheTimeout) {
  SettableClock clock;
  MotionDetect detector(1, clock);
  Configure(detector, 30, 40, 0, 0.8F);  // object size 0: reaching the object check is motion
  detector.SetLowBright(50);
  detector.SetHighBright(250);
  auto grey = [](int shift) { return Frame(1, 640, 480, 24, [shift](int x, int y) { return SceneTexture(x, y) + shift; }); };
  detector.Process(grey(0));
  clock.Advance(Clock::Ticks{5000});
  EXPECT_TRUE(detector.Process(grey(0)));
  EXPECT_FALSE(detector.Process(grey(60)));  // global change, now stamped
  clock.Advance(Clock::Ticks{1000});
  EXPECT_TRUE(detector.Process(grey(0))) << "within the timeout the test is skipped";
  clock.Advance(Clock::Ticks{1});
  EXPECT_FALSE(detector.Process(grey(60)));
}

TEST(MotionDetectGlobalChange, FirstFrameComparesWithBlack) {
  // Against brightness 0 every changed cell is extreme (below low bright): all changed is a global change,
  // one unchanged cell lets the frame through to the object check.
  struct Case {
    const char* name;
    std::function<int(int, int)> level;
    bool motion;
  };
  const Case cases[] = {
      {"every cell changed", [](int x, int y) { return SceneTexture(x, y); }, false},
      {"top-left cell black", [](int x, int y) { return x < 21 && y < 12 ? 0 : SceneTexture(x, y); }, true},
  };
  for (const Case& c : cases) {
    SettableClock clock;
    MotionDetect detector(1, clock);
    Configure(detector, 30, 40, 0, 0.9F);
    detector.SetLowBright(50);
    EXPECT_EQ(detector.Process(Frame(1, 640, 480, 24, c.level)), c.motion) << c.name;
  }
}

// 64 x 48 on 4 x 3: cells of 16 x 16 pixels; the listed cells (row, column) turn white after a grey start.
TEST(MotionDetectObjects, ObjectSizeDecidesFromTouchingCandidates) {
  struct Case {
    const char* name;
    unsigned object_size;
    std::vector<Ordinate> changed;  // (column, row)
    bool motion;
    std::vector<Ordinate> largest;
  };
  const Case cases[] = {
      {"size 0 without candidates", 0, {}, true, {}},
      {"size 1, one cell", 1, {{2, 1}}, true, {{2, 1}}},
      {"diagonal of three", 3, {{0, 0}, {1, 1}, {2, 2}}, true, {{0, 0}, {1, 1}, {2, 2}}},
      {"two apart", 2, {{0, 0}, {2, 0}}, false, {}},
      {"touching two joins the older", 2, {{0, 0}, {2, 0}, {1, 1}}, true, {{0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SettableClock clock;
    MotionDetect detector(1, clock);
    Configure(detector, 4, 3, c.object_size, 1.0F);
    const auto grey = Frame(1, 64, 48, 8, [](int, int) { return 100; });
    detector.Process(grey);
    detector.Process(grey);
    const auto changed = Frame(1, 64, 48, 8, [&](int x, int y) {
      for (Ordinate cell : c.changed)
        if (x / 16 == cell.x && y / 16 == cell.y) return 250;
      return 100;
    });
    EXPECT_EQ(detector.Process(changed), c.motion) << c.name;
    EXPECT_THAT(Triggered(detector), ElementsAreArray(SortedByIndex(c.changed))) << c.name;
    EXPECT_THAT(Largest(detector), ElementsAreArray(c.largest)) << c.name;
  }
}

TEST(MotionDetectPictures, OtherDepthIsRefusedWithoutStateChange) {
  SettableClock clock;
  MotionDetect detector(1, clock);
  Configure(detector, 30, 40, 1, 0.5F);
  const auto first = Frame(1, 640, 480, 24, Block(100, 100, 64, 64));
  detector.Process(first);
  detector.Process(first);
  for (int bits : {16, 32}) {
    LCommonInfo other;
    other.camera = 1;
    other.bitmap = KdBitmap(640, 480, bits);
    EXPECT_FALSE(detector.Process(other)) << bits;
  }
  EXPECT_FALSE(detector.Process(first));
  EXPECT_THAT(Triggered(detector), IsEmpty());
}

TEST(MotionDetectPictures, SmallPictureSamplesEachCellsTopLeftPixel) {
  // 100 x 60 on 30 x 40: cells of 3 x 1 pixels, steps 0.
  SettableClock clock;
  MotionDetect detector(1, clock);
  Configure(detector, 30, 40, 1, 1.0F);
  detector.SetNormalBright(0);
  auto corner = [](int corner_level, int other) {
    return Frame(1, 100, 60, 24, [=](int x, int y) { return x % 3 == 0 && x < 90 && y < 40 ? corner_level : other; });
  };
  detector.Process(corner(200, 0));
  detector.Process(corner(200, 0));
  EXPECT_FALSE(detector.Process(corner(200, 255))) << "only the corner pixels are read";
  EXPECT_THAT(Triggered(detector), IsEmpty());
  detector.Process(corner(0, 255));
  EXPECT_EQ(Triggered(detector).size(), 1200U);
}

// Each cell's brightness read back through the first frame's differences from black (a cell is a candidate
// at trigger t while its brightness is above t), against the rule written out here: 16 x 16 samples,
// luminance 0.114 blue + 0.587 green + 0.299 red in 1024ths, and for a cell darker than normal bright the
// average of that and the samples without the cell's first line and column. Coloured pixels, 24 and 8 bits,
// with normal bright at the median cell so that both kinds occur.
TEST(MotionDetectPictures, CellBrightnessFollowsTheSamplingRule) {
  constexpr int kW = 200, kH = 150, kColumns = 5, kRows = 3;
  constexpr int kCellW = kW / kColumns, kCellH = kH / kRows, kStepX = kCellW / 16, kStepY = kCellH / 16;
  for (int bits : {24, 8}) {
    SCOPED_TRACE(bits);
    const int bytes = bits / 8;
    LCommonInfo frame;
    frame.camera = 1;
    frame.bitmap = KdBitmap(kW, kH, bits);
    WinBitmap& bitmap = *frame.bitmap.GetBitmap();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int b = 0; b < bytes; ++b)
          bitmap.ScanLine(y)[x * bytes + b] = static_cast<std::uint8_t>(
              (x * (37 + 50 * b) + y * (11 + 7 * b) + (x / kCellW) * 40 + (y / kCellH) * 25) % 256);
    auto sum = [&](int column, int row, int first) {
      int total = 0;
      for (int line = first; line < 16; ++line) {
        const std::uint8_t* scan = bitmap.ScanLine(row * kCellH + line * kStepY);
        for (int j = first; j < 16; ++j) {
          const std::uint8_t* p = scan + (column * kCellW + j * kStepX) * bytes;
          total += bytes == 3 ? (117 * p[0] + 601 * p[1] + 306 * p[2]) >> 10 : p[0];
        }
      }
      return total;
    };
    std::vector<int> whole;
    for (int row = 0; row < kRows; ++row)
      for (int column = 0; column < kColumns; ++column) whole.push_back(sum(column, row, 0) / 256);
    std::vector<int> sorted = whole;
    std::sort(sorted.begin(), sorted.end());
    const int normal = sorted[sorted.size() / 2];
    std::vector<int> expected;
    for (int row = 0; row < kRows; ++row)
      for (int column = 0; column < kColumns; ++column) {
        const int first = whole[static_cast<std::size_t>(row * kColumns + column)];
        expected.push_back(first < normal ? first / 2 + sum(column, row, 1) / 512 : first);
      }
    ASSERT_NE(std::set<int>(expected.begin(), expected.end()).size(), 1U);

    std::vector<int> measured(expected.size(), 0);
    for (int trigger = 0; trigger < 256; ++trigger) {
      SettableClock clock;
      MotionDetect detector(1, clock);
      Configure(detector, kColumns, kRows, 0, 0.9F);
      detector.SetNormalBright(normal);
      detector.SetTrigger(1, trigger);
      detector.Process(frame);
      for (Ordinate cell : Triggered(detector)) ++measured[static_cast<std::size_t>(cell.y * kColumns + cell.x)];
    }
    EXPECT_THAT(measured, ElementsAreArray(expected));
  }
}

TEST(MotionDetectGrid, GridChangesResetMasksAndRefuseBadSizes) {
  MotionDetect detector(2);
  detector.SetColumns(30);
  detector.SetRows(40);
  const std::string all = detector.GetMatrix(1);
  const std::string half = "0" + all.substr(1);
  detector.SetMatrix(1, half);
  detector.SetRows(40);
  EXPECT_EQ(detector.GetMatrix(1), half);
  detector.SetRows(20);
  detector.SetRows(40);
  EXPECT_EQ(detector.GetMatrix(1), all);

  struct Bad {
    std::function<void()> call;
    const char* message;
  };
  const Bad bad[] = {
      {[&] { detector.SetRows(2); }, "row bad size"},
      {[&] { detector.SetRows(61); }, "row bad size"},
      {[&] { detector.SetColumns(3); }, "column bad size"},
      {[&] { detector.SetColumns(81); }, "column bad size"},
      {[&] { detector.SetMatrix(0, half); }, "MotionDetect: camera number is bad"},
      {[&] { detector.SetMatrix(3, half); }, "MotionDetect: camera number is bad"},
  };
  for (const Bad& b : bad) {
    try {
      b.call();
      ADD_FAILURE() << b.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), b.message);
    }
  }
  EXPECT_EQ(detector.GetColumns(), 30);
  EXPECT_EQ(detector.GetRows(), 40);
  EXPECT_EQ(detector.GetMatrix(1), all);
  EXPECT_EQ(detector.GetMatrix(2), all);
}

TEST(MotionDetectGrid, NoiseCoefficientKeptOnlyInRange) {
  MotionDetect detector(1);
  for (const auto& [value, kept] : {std::pair{0, 5}, std::pair{1, 1}, std::pair{10, 10}, std::pair{11, 10}}) {
    detector.SetNoiseCoef(value);
    EXPECT_EQ(detector.GetNoiseCoef(), kept) << value;
  }
}

// Grids whose cell counts leave 0, 1, 2 and 3 over four, and the default grid.
TEST(MotionDetectMaskText, WritesReadsAndChecksTheTextOfEveryGrid) {
  struct Case {
    int columns, rows;
    std::string all, row0_ignored;
  };
  const Case cases[] = {
      {4, 3, "FFF", "0FF"},
      {5, 3, "7FFF", "03FF"},
      {6, 3, "3FFFF", "00FFF"},
      {7, 3, "1FFFFF", "003FFF"},
      {30, 40, std::string(300, 'F'), "00000003" + std::string(292, 'F')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " x " << c.rows);
    MotionDetect detector(1);
    detector.SetColumns(c.columns);
    detector.SetRows(c.rows);
    EXPECT_EQ(detector.GetMatrix(1), c.all);
    detector.SetMatrix(1, c.row0_ignored);
    EXPECT_EQ(detector.GetMatrix(1), c.row0_ignored) << "round trip";
    EXPECT_TRUE(MotionDetect::IsMaskText(c.columns, c.rows, c.all));
    EXPECT_TRUE(MotionDetect::IsMaskText(c.columns, c.rows, c.row0_ignored));

    std::string lower = c.row0_ignored;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return std::tolower(ch); });
    EXPECT_FALSE(MotionDetect::IsMaskText(c.columns, c.rows, lower));
    EXPECT_THROW(detector.SetMatrix(1, lower), EConvertError);
    try {
      detector.SetMatrix(1, c.all + "F");
      ADD_FAILURE() << "one digit too many";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "size of matrix is bad");
    }
    EXPECT_FALSE(MotionDetect::IsMaskText(c.columns, c.rows, c.all + "F"));
    EXPECT_FALSE(MotionDetect::IsMaskText(c.columns, c.rows, c.all.substr(1)));
    EXPECT_EQ(detector.GetMatrix(1), c.row0_ignored) << "errors leave the mask";
  }
  // Unused leading bits set: not a text the detector writes.
  EXPECT_FALSE(MotionDetect::IsMaskText(5, 3, "FFFF"));
}

TEST(MotionDetectMaskText, ShortTextGetsZerosInFront) {
  MotionDetect detector(1);
  detector.SetColumns(30);
  detector.SetRows(40);
  detector.SetMatrix(1, std::string(299, 'F'));
  EXPECT_EQ(detector.GetMatrix(1), "0" + std::string(299, 'F'));
}

class Owner {
 public:
  void Row() { ++rows; }
  int rows = 0;
};

TEST(MotionDetectUseHooks, BoundRowHookRunsThirtyOneTimesPerGridRow) {
  Owner owner;
  MotionDetectUse<Owner> detector(&owner, 1);
  detector.SetColumns(4);
  detector.SetRows(3);
  detector.SetNormalBright(1000);
  detector.Process(Frame(1, 64, 48, 8, [](int, int) { return 10; }));
  EXPECT_EQ(owner.rows, 0) << "unbound";
  detector.on_row = &Owner::Row;
  detector.Process(Frame(1, 64, 48, 8, [](int, int) { return 10; }));
  EXPECT_EQ(owner.rows, 3 * 31);
}

// The emulator's scene, 1600 x 1200 on 30 x 40 (cells of 53 x 30 pixels), as the client decodes it. The box
// (200 pixels, sensor rows 417 to 616) crosses the picture every 8 s, the bar falls every 5 s; the caption
// rows at the bottom change every frame and are ignored, with a row to spare for the JPEG blocks.
class EmulatorSceneTest : public ::testing::Test {
 protected:
  static constexpr int kW = 1600, kH = 1200, kCellH = 30;
  // The bar 4 s into its fall (rows 960 to 983), the box at 700 then, at 175 five seconds later.
  static constexpr std::int64_t kT = 1'765'000'004'000;
  static constexpr int kBoxTop = kH / 3 + 17, kBoxBottom = kBoxTop + kW / 8 - 1;
  static constexpr int kFirstCaptionRow = 37;

  EmulatorSceneTest() {
    Configure(detector_, 30, 40, 1, 0.8F);
    std::vector<Ordinate> caption;
    for (int row = kFirstCaptionRow; row < kH / kCellH; ++row)
      for (int column = 0; column < 30; ++column) caption.push_back({column, row});
    MaskWithout(detector_, 1, caption);
  }

  static LCommonInfo Scene(std::int64_t time_ms) {
    camsim::SceneRequest request;
    request.sensor_width = request.width = kW;
    request.sensor_height = request.height = kH;
    request.time_ms = time_ms;
    const std::vector<std::uint8_t> jpeg = camsim::SceneRenderer::Render(request);
    GMemoryStream stream;
    stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
    stream.SetPosition(0);
    LCommonInfo frame;
    frame.camera = 1;
    frame.bitmap = KdBitmap(kW, kH, 24);
    ImcodecImport codec;
    codec.Decompress(stream, frame.bitmap.GetBitmap(), 1, 0, 0, 0);
    return frame;
  }

  // Against the first frame of the camera (compared with black) and then itself: the scene is known.
  bool Motion(std::int64_t later) {
    const LCommonInfo first = Scene(kT);
    detector_.Process(first);
    detector_.Process(first);
    return detector_.Process(Scene(later));
  }

  SettableClock clock_;
  MotionDetect detector_{1, clock_};
};

TEST_F(EmulatorSceneTest, MovedBoxIsMotionOnItsOwnRowsOnly) {
  ASSERT_TRUE(Motion(kT + 5000));
  const std::vector<Ordinate> cells = Triggered(detector_);
  ASSERT_FALSE(cells.empty());
  for (Ordinate cell : cells) {
    EXPECT_GE(cell.y, kBoxTop / kCellH) << cell.x << "," << cell.y;
    EXPECT_LE(cell.y, kBoxBottom / kCellH) << cell.x << "," << cell.y;
  }
}

TEST_F(EmulatorSceneTest, SameSceneLaterIsNoMotion) { EXPECT_FALSE(Motion(kT + 40'000)); }

TEST_F(EmulatorSceneTest, MovedBoxOnIgnoredRowsIsNoMotion) {
  std::vector<Ordinate> ignored;
  for (int row = 0; row < 40; ++row) {
    if (row < kFirstCaptionRow && (row < kBoxTop / kCellH || row > kBoxBottom / kCellH)) continue;
    for (int column = 0; column < 30; ++column) ignored.push_back({column, row});
  }
  MaskWithout(detector_, 1, ignored);
  EXPECT_FALSE(Motion(kT + 5000));
}

}  // namespace
}  // namespace kd
