/*
 * Checks how the live view titles its caption band from two pictures in the images folder:
 * caption.bmp is the plain background, and saved.bmp caches it with the title drawn in. Each test
 * puts files there, starts the view through the rig's Make, and then reads the band from the rig's
 * view and the files from disk. The files must be in place before Make, since the start is what
 * reads them. The tests cover drawing and reusing the cache, a folder that refuses writes, and
 * missing or broken pictures.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "adapters/paint/surface_image.h"
#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "platform/fd/durable_write.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

using testing::LiveviewRig;

// Three different channel values, so that swapped colour channels would show.
constexpr ColorRef kBackground = Rgb(40, 60, 90);
constexpr ColorRef kWhite = Rgb(255, 255, 255);

class CaptionTest : public GuiTest {
 protected:
  // The rig member is constructed before this body runs, so its folder can be asked for here.
  CaptionTest() { std::filesystem::create_directories(Images()); }

  std::filesystem::path Images() const { return rig_.root.AppFolder() / "images"; }
  std::filesystem::path Saved() const { return Images() / "saved.bmp"; }
  // A caption background of one colour, 835 x 34 as the installed one.
  void WriteCaption(ColorRef colour, const std::filesystem::path& file) const {
    WinBitmap picture(nullptr, 835, 34, 24);
    // Fill gets the colour's bytes from the highest down: blue, green, red.
    picture.Fill(static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                 static_cast<std::uint8_t>(colour));
    ASSERT_TRUE(picture.SaveToFile(file));
  }
  static std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A product name of 8 characters gives 8 * 17 + 10 = 146.
  int ExpectedWidth() const { return 8 * static_cast<int>(rig_.settings->GetProducer().GetName().size() + 9) + 10; }

  // Where white pixels lie in the picture: their bounding rectangle, empty when there are none.
  static TRect WhiteArea(const WinBitmap& picture) {
    // Starts inside out, so the first white pixel sets all four edges. Right and bottom are
    // exclusive: one white pixel at (12, 15) yields {12, 15, 13, 16}. Without white the width
    // stays negative and fails the width check.
    TRect area{picture.Width(), picture.Height(), 0, 0};
    for (int y = 0; y < picture.Height(); ++y) {
      const std::uint8_t* row = picture.ScanLine(y);
      for (int x = 0; x < picture.Width(); ++x) {
        // A pixel takes three bytes in the row, with blue first.
        if (Rgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]) != kWhite) continue;
        area = {std::min(area.left, x), std::min(area.top, y), std::max(area.right, x + 1),
                std::max(area.bottom, y + 1)};
      }
    }
    return area;
  }

  LiveviewRig rig_{1};
};

TEST_F(CaptionTest, TheTitleIsDrawnOnceAndTheCacheKeptAtLaterStarts) {
  WriteCaption(kBackground, Images() / "caption.bmp");
  rig_.Make();

  WinBitmap saved;
  ASSERT_NO_THROW(saved.LoadFromFile(Saved()));
  ASSERT_EQ(saved.Width(), 835);
  ASSERT_EQ(saved.Height(), 34);
  const TRect white = WhiteArea(saved);
  // The text's cell starts at (10, 10): nothing white above or left of it, the glyphs within the cell.
  EXPECT_GE(white.left, 10);
  EXPECT_GE(white.top, 10);
  EXPECT_LT(white.left, 20);
  EXPECT_LE(white.bottom, 10 + 12);
  EXPECT_GT(white.Width(), 40) << "the product name at least";
  // Equal file sizes show that the cache kept the background's dimensions and colour depth.
  EXPECT_EQ(Bytes(Images() / "caption.bmp").size(), Bytes(Saved()).size());
  // The band shows what was saved.
  ASSERT_FALSE(rig_.view.caption.isNull());
  // mirrored() flips top to bottom, because the saved bitmap's surface holds its rows in the
  // opposite order to the band's image.
  EXPECT_EQ(rig_.view.caption, WrapAsSource(saved.MemoryDc().Surface()).mirrored());
  EXPECT_EQ(rig_.view.CaptionPixel(5, 5), kBackground);
  EXPECT_EQ(rig_.view.caption_width, ExpectedWidth());

  // A later start takes the cache as it stands, even one that no longer matches the title.
  WriteCaption(Rgb(200, 0, 0), Saved());
  const std::string marker = Bytes(Saved());
  rig_.Make();
  EXPECT_EQ(Bytes(Saved()), marker);
  ASSERT_FALSE(rig_.view.caption.isNull());
  EXPECT_EQ(rig_.view.CaptionPixel(20, 15), Rgb(200, 0, 0)) << "where the title was drawn";
  EXPECT_EQ(rig_.view.caption_width, ExpectedWidth());
}

TEST_F(CaptionTest, AReadOnlyApplicationFolderStillShowsTheTitle) {
  WriteCaption(kBackground, Images() / "caption.bmp");
  std::filesystem::permissions(
      Images(),
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  // The superuser writes into read-only folders: the write fails there as the folder would refuse it.
  if (::geteuid() == 0) {
    SetReplaceFileFailureForTesting(
        [this](const std::filesystem::path& path) { return path.parent_path() == Images(); });
  }
  rig_.Make();
  // The hook captures this test object, so it is removed before the test ends. The folder is made
  // writable again so that its files can be deleted.
  SetReplaceFileFailureForTesting(nullptr);
  std::filesystem::permissions(Images(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

  EXPECT_FALSE(std::filesystem::exists(Saved()));
  ASSERT_FALSE(rig_.view.caption.isNull());
  int drawn = 0;
  // Counts the pixels in the title's rows, 10 to 21, that differ from the background; an untitled
  // band would give 0.
  for (int y = 10; y < 22; ++y) {
    for (int x = 10; x < 200; ++x) drawn += rig_.view.CaptionPixel(x, y) != kBackground ? 1 : 0;
  }
  EXPECT_GT(drawn, 50) << "the title drawn just now is shown";
  EXPECT_EQ(rig_.view.CaptionPixel(5, 5), kBackground);
  EXPECT_EQ(rig_.view.caption_width, ExpectedWidth());
}

TEST_F(CaptionTest, MissingOrBrokenPicturesLeaveTheBandItsOwn) {
  struct Case {
    const char* what;
    bool caption;              // a readable caption.bmp
    const char* savedBytes;    // saved.bmp's content; null: none
    const char* captionBytes;  // caption.bmp's content when not a readable one; null: none
  };
  const Case cases[] = {
      {"neither file", false, nullptr, nullptr},
      {"a broken cache", true, "BM broken", nullptr},
      {"a broken background", false, nullptr, "BM broken"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so no file is left over from the case before.
    std::filesystem::remove_all(Images());
    std::filesystem::create_directories(Images());
    if (c.caption) WriteCaption(kBackground, Images() / "caption.bmp");
    if (c.captionBytes != nullptr) std::ofstream(Images() / "caption.bmp", std::ios::binary) << c.captionBytes;
    if (c.savedBytes != nullptr) std::ofstream(Saved(), std::ios::binary) << c.savedBytes;
    // The rig is shared by the cases, so the call count is compared with its value just before
    // this start.
    const int calls = rig_.view.caption_calls;
    rig_.Make();
    EXPECT_EQ(rig_.view.caption_calls, calls + 1) << c.what;
    EXPECT_TRUE(rig_.view.caption.isNull()) << c.what;
    EXPECT_EQ(rig_.view.caption_width, ExpectedWidth()) << c.what;
    // No cache may appear where the case put none, and a broken one must stay as it was, byte for
    // byte.
    EXPECT_EQ(std::filesystem::exists(Saved()), c.savedBytes != nullptr) << c.what;
    if (c.savedBytes != nullptr) {
      EXPECT_EQ(Bytes(Saved()), c.savedBytes) << c.what;
    }
  }
}

}  // namespace
}  // namespace kd
