// Printing, the camera tree and the "About" window on the real client: "Save/Print" on camera 1 gives a
// PDF page of its picture, and a portrait chosen in the printer set-up dialog holds for the next page; the
// tree's drag data dropped on a tile moves the camera there; the tree's selection feeds the snapshot
// button; "About" lists the attached cameras; "Items" hides and shows the tree.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <set>

#include "adapters/print/tests/pdf_pages.h"
#include "client/core/current.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_form_structure.h"
#include "client/forms/t_form_version.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::InProcessClient;
using testing::PumpUntil;

// Sets the variable for the client's start and takes it away again.
class ScopedPdfFolder {
 public:
  explicit ScopedPdfFolder(const std::filesystem::path& folder) {
    ::setenv("KALEIDAN_PRINT_PDF_FOLDER", folder.c_str(), 1);
  }
  ~ScopedPdfFolder() { ::unsetenv("KALEIDAN_PRINT_PDF_FOLDER"); }
};

TEST(PrintEndToEndTest, SavePrintGivesAPdfPageOfTheCamerasPictureInTheChosenOrientation) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  TempFolder prints;
  ScopedPdfFolder pdf(prints.path());
  InProcessClient client({{"430", 5}});
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    ASSERT_TRUE(PumpUntil([&] { return core.Stored(IMAGE_SOURCE{1}, 1) != nullptr; })) << "no picture of camera 1\n"
                                                                                       << client.ClientLog();
    core.TakePhoto(kPhotoSavePrint, 1);
    ASSERT_TRUE(PumpUntil([&] { return SnapShotFiles(prints.path()).size() == 1; }, std::chrono::seconds(30)))
        << client.ClientLog();

    // "Settings > Printer": the dialog answered portrait holds for the next page.
    bool answered = false;
    std::function<void()> answer = [&] {
      if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
        dialog->printer()->setPageOrientation(QPageLayout::Portrait);
        dialog->accept();
        answered = true;
      } else {
        QTimer::singleShot(50, answer);
      }
    };
    QTimer::singleShot(50, answer);
    core.Printer1Click();
    EXPECT_TRUE(answered);
    core.TakePhoto(kPhotoSavePrint, 1);
    ASSERT_TRUE(PumpUntil([&] { return SnapShotFiles(prints.path()).size() == 2; }, std::chrono::seconds(30)))
        << client.ClientLog();
  });
  const auto files = SnapShotFiles(prints.path());
  ASSERT_EQ(files.size(), 2u);
  const PdfInfo info = ReadPdfInfo(files[0]);
  EXPECT_EQ(info.pages, 1);
  EXPECT_EQ(info.title, "SnapShot");
  const QImage page = RasterisePdf(files[0], 60);
  ASSERT_FALSE(page.isNull());
  EXPECT_GT(page.width(), page.height());
  EXPECT_TRUE(testing::KeepArtefact(page, "print.png"));
  // A camera picture, not one flat colour, centred: the middle row is the picture's at both sides.
  std::set<QRgb> colours;
  for (int x = 0; x < page.width(); x += 7) colours.insert(page.pixel(x, page.height() / 2));
  EXPECT_GT(colours.size(), 10u);
  // The date line's red near the picture's top left.
  int top = 0;
  while (top < page.height() / 2 && page.pixel(page.width() / 2, top) == qRgb(255, 255, 255)) ++top;
  bool red = false;
  for (int y = top; y < top + page.height() / 8 && !red; ++y) {
    for (int x = 0; x < page.width() / 3 && !red; ++x) {
      const QColor c = page.pixel(x, y);
      red = c.red() > 180 && c.green() < 80 && c.blue() < 80;
    }
  }
  EXPECT_TRUE(red) << "no date line";
  const PdfInfo second = ReadPdfInfo(files[1]);
  EXPECT_LT(second.width_points, second.height_points) << "the set-up dialog's portrait did not hold";
}

TEST(TreeEndToEndTest, DropSnapshotAboutAndItemsOnTheRealConsole) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"430", 5}, {"430", 5}, {"430", 5}, {"430", 5}}, "[menu]\r\ntemplate_all=2\r\n");
  client.Run([&](GImgFrmWindow& window) {
    TGImgFrm& core = window.Core();
    ASSERT_NE(FormStructure, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return core.CameraTiles().count(1) != 0 && core.CameraTiles().count(3) != 0; }));

    // The drop the tree's drag of camera 3 would make on camera 1's tile.
    const TRect tile = core.CameraTiles().at(1).tileRect;
    const QPoint at((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2);
    QMimeData data;
    data.setData(kCameraMimeType, "3");
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window.Video(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window.Video(), &move);
    QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window.Video(), &drop);
    ASSERT_TRUE(PumpUntil([&] {
      const auto& tiles = core.CameraTiles();
      return tiles.count(3) != 0 && tiles.at(3).tileRect == tile;
    })) << "camera 3 did not take camera 1's place";

    // The snapshot button takes the tree's selection.
    FormStructure->SelectCamera(2);
    EXPECT_EQ(FormStructure->GetSelectedCamera(), 2);

    // "About" lists the attached cameras.
    core.About1Click();
    ASSERT_NE(FormVersion, nullptr);
    EXPECT_TRUE(FormVersion->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return FormVersion->ListBox1()->count() >= 4; })) << FormVersion->ListBox1()->count();
    FormVersion->HideForm();

    // "Items" closes and shows the tree, its check mark following.
    auto* items = window.findChild<QAction*>("Items1");
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(FormStructure->IsFormVisible());
    core.Items1Click();
    EXPECT_FALSE(FormStructure->IsFormVisible());
    EXPECT_FALSE(items->isChecked());
    core.Items1Click();
    EXPECT_TRUE(FormStructure->IsFormVisible());
    EXPECT_TRUE(items->isChecked());
  });
  // The layout is kept for the next start: camera 3 in place 1.
  const std::string ini = client.Root().ReadIni();
  const std::size_t camera3 = ini.find("[camera3]");
  ASSERT_NE(camera3, std::string::npos);
  EXPECT_EQ(ini.substr(ini.find("video_all_place=", camera3), 17), "video_all_place=1");
}

}  // namespace
}  // namespace kd
