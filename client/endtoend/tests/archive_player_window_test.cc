// The archive player in the real client: opened from the tool bar under live tiles, its bands read in the
// console's colours, its buttons show their pictures, and its Exit gives the tiles back whole.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "client/archive/gui/t_form_archive.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"

namespace kd {
namespace {

using testing::InProcessClient;
using testing::PumpUntil;

int Distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The row is one colour other than the window's from edge to edge.
bool UniformRow(const QImage& image, int y, QRgb window_colour) {
  const QRgb first = image.pixel(0, y);
  if (first == window_colour) return false;
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixel(x, y) != first) return false;
  }
  return true;
}

// Pixels of `image` in the text colour (nearer to it than to the band) and well apart from the band.
int Ink(const QImage& image, QRgb band, QRgb text) {
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      ink += Distance(p, band) > 120 && Distance(p, text) < Distance(p, band);
    }
  }
  return ink;
}

TEST(ArchivePlayerWindowTest, TheBandsReadInTheConsoleColoursAndExitGivesTheTilesBackWhole) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"430", 5}, {"430", 5}, {"430", 5}, {"430", 5}}, "[menu]\r\ntemplate_all=3\r\n");
  // The transport buttons' pictures, where the build puts them beside the programs: the client's application
  // folder is its current folder.
  const std::filesystem::path images = std::filesystem::current_path() / "images";
  std::filesystem::create_directories(images);
  for (const auto& entry : std::filesystem::directory_iterator(KD_PROGRAM_IMAGES)) {
    if (entry.path().filename().string().rfind("Arch", 0) == 0) {
      std::filesystem::copy_file(entry.path(), images / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    ASSERT_TRUE(PumpUntil([&] {
      for (int camera = 1; camera <= 4; ++camera) {
        if (core.Stored(IMAGE_SOURCE{1}, camera) == nullptr) return false;
      }
      return true;
    })) << "no live picture on every tile\n"
        << client.ClientLog();
    const QImage live = window.Video().grab().toImage();

    window.Frame().Command("ToolButton14")->trigger();
    QDockWidget* dock = window.ToolWindow(3);
    ASSERT_TRUE(PumpUntil([&] { return dock->isVisible() && FormArchive != nullptr && FormArchive->isVisible(); }));
    TFormArchive& player = *FormArchive;
    QTest::qWait(200);
    const QImage bands = player.grab().toImage();
    EXPECT_TRUE(testing::KeepArtefact(bands, "archive_player.png"));
    EXPECT_TRUE(testing::KeepArtefact(window.grab().toImage(), "archive_player_console.png"));

    for (int i = 0; i < 9; ++i) EXPECT_TRUE(player.Button(i)->HasPicture()) << "button " << i;

    // Every text of the bands in the console's font colour (olive by default), standing out from the band
    // (navy by default) as painted.
    const QRgb band = bands.pixel(2, 2);
    EXPECT_EQ(band, player.palette().color(QPalette::Window).rgb());
    const QRgb text = player.TextColour().rgb();
    EXPECT_EQ(text, player.palette().color(QPalette::WindowText).rgb()) << "the defaults read as they are";
    int checked = 0;
    for (QLabel* label : player.findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      SCOPED_TRACE(label->text().toStdString());
      EXPECT_GT(Ink(label->grab().toImage(), band, text), 10);
      ++checked;
    }
    EXPECT_GE(checked, 9);

    // Exit: the tool window goes, its room goes back to the tiles, and the whole video area is painted
    // again: no row left over from the docked layout.
    const int docked_height = window.Video().height();
    QTest::mouseClick(player.ExitButton(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !dock->isVisible(); }));
    ASSERT_TRUE(PumpUntil([&] { return window.Video().size() == live.size(); }));
    EXPECT_GT(window.Video().height(), docked_height);
    const QRgb window_colour = window.palette().color(QPalette::Window).rgb();
    const bool painted = PumpUntil(
        [&] {
          for (int camera = 1; camera <= 4; ++camera) {
            if (core.CameraTiles().count(camera) == 0) return false;
          }
          const QImage after = window.Video().grab().toImage();
          // A row of one colour across the area that was not such a row before the player opened: what the
          // dock's edge left behind. The window's own frame lines are such rows in both.
          for (int y = docked_height - 8; y < after.height(); ++y) {
            if (UniformRow(after, y, window_colour) && !UniformRow(live, y, window_colour)) return false;
          }
          return true;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(testing::KeepArtefact(window.grab().toImage(), "archive_player_after_exit.png"));
    EXPECT_TRUE(painted) << "a row across the tiles was not painted again";
  });
}

}  // namespace
}  // namespace kd
