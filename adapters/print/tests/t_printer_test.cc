#include "adapters/print/t_printer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QPageSize>
#include <QPrinterInfo>
#include <atomic>
#include <cmath>
#include <thread>

#include "adapters/paint/tests/gui_application.h"
#include "adapters/print/tests/pdf_pages.h"
#include "foundation/win_bitmap.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

class PrinterTest : public GuiTest {
 protected:
  TempFolder folder_;
};

TEST_F(PrinterTest, SystemDefaultWithoutPrinterHasNoDevice) {
  if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a default printer";
  EXPECT_FALSE(TPrinter::SystemDefault()->HasDevice());
}

TEST_F(PrinterTest, PageRectFollowsOrientation) {
  const auto printer = TPrinter::PdfFolder(folder_.path());
  printer->SetOrientation(QPageLayout::Landscape);
  const QRect landscape = printer->PageRect();
  EXPECT_GT(landscape.width(), landscape.height());
  // A4 at the device's 1200 dpi: 297 mm across.
  EXPECT_NEAR(landscape.width(), 297 / 25.4 * 1200, 2);
  printer->SetOrientation(QPageLayout::Portrait);
  EXPECT_LT(printer->PageRect().width(), printer->PageRect().height());
}

TEST_F(PrinterTest, PdfJobIsOnePageFileWithTitleAndPicture) {
  const auto printer = TPrinter::PdfFolder(folder_.path());
  printer->SetOrientation(QPageLayout::Landscape);
  WinBitmap bitmap(nullptr, 40, 30, 24);
  bitmap.Fill(0, 0, 255);  // blue, green, red: red
  const QRect page = printer->PageRect();
  printer->PrintPage("SnapShot", [&](WindowCanvas& canvas) {
    EXPECT_TRUE(bitmap.StretchDraw(canvas, TRect{0, 0, page.width() / 2, page.height() / 2}, 0));
  });
  const auto files = SnapShotFiles(folder_.path());
  ASSERT_EQ(files.size(), 1u);
  const PdfInfo info = ReadPdfInfo(files[0]);
  EXPECT_EQ(info.title, "SnapShot");
  EXPECT_EQ(info.pages, 1);
  EXPECT_GT(info.width_points, info.height_points);
  const QImage image = RasterisePdf(files[0], 30);
  ASSERT_FALSE(image.isNull());
  const QColor inside = image.pixel(image.width() / 4, image.height() / 4);
  EXPECT_GT(inside.red(), 240);
  EXPECT_LT(inside.green(), 16);
  EXPECT_EQ(image.pixel(image.width() * 3 / 4, image.height() * 3 / 4), qRgb(255, 255, 255));
  // Nothing left of the temporary name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
}

TEST_F(PrinterTest, FolderThatIsAFileRefusesTheJobNamingThePrinter) {
  WriteBytes(folder_ / "prints", "x");
  const auto printer = TPrinter::PdfFolder(folder_ / "prints");
  bool drawn = false;
  try {
    printer->PrintPage("SnapShot", [&](WindowCanvas&) { drawn = true; });
    FAIL() << "no EPrinter";
  } catch (const EPrinter& e) {
    EXPECT_NE(e.Message().find((folder_ / "prints").string()), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(drawn);
}

// A print folder refused for good (run as root on a folder another account could change) takes no job: each
// is refused with the refusal's words, nothing is drawn and nothing is written there.
TEST_F(PrinterTest, ARefusedPrintFolderTakesNoJob) {
  const std::filesystem::path prints = folder_ / "prints";
  std::filesystem::create_directories(prints);
  const auto printer =
      TPrinter::PdfFolder(prints, {}, "as root the programs refuse the print folder " + prints.string());
  for (int job = 0; job < 2; ++job) {
    bool drawn = false;
    try {
      printer->PrintPage("SnapShot", [&](WindowCanvas&) { drawn = true; });
      ADD_FAILURE() << "a refused folder took a job";
    } catch (const EPrinter& e) {
      EXPECT_EQ(e.Message(), "Printer \"PDF folder " + prints.string() +
                                 "\": as root the programs refuse the print folder " + prints.string());
    }
    EXPECT_FALSE(drawn);
  }
  EXPECT_TRUE(std::filesystem::is_empty(prints));
}

// Whose print folder is written into follows its anchor: below the system root another account's folder is
// refused (the message names the file and the folder with its owner, and nothing is drawn or written), while
// the same folder outside the root is the user's choice and its own anchor, taken as it is.
TEST_F(PrinterTest, AnotherAccountsPrintFolderIsRefusedBelowTheRootAndTakenOutsideIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  const std::filesystem::path root = folder_ / "root";
  for (const bool below_root : {true, false}) {
    SCOPED_TRACE(below_root ? "below the root" : "outside the root");
    const std::filesystem::path prints = below_root ? root / "prints" : folder_ / "prints";
    std::filesystem::create_directories(prints);
    ASSERT_EQ(::chown(prints.c_str(), 4244, 4244), 0);
    const auto printer = TPrinter::PdfFolder(prints, root);
    bool drawn = false;
    try {
      printer->PrintPage("SnapShot", [&](WindowCanvas&) { drawn = true; });
      EXPECT_FALSE(below_root) << "a refused folder was written into";
    } catch (const EPrinter& e) {
      EXPECT_TRUE(below_root) << e.Message();
      EXPECT_NE(e.Message().find("the file " + (prints / "SnapShot-").string()), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("its folder prints of uid 4244"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(drawn, !below_root);
    EXPECT_EQ(SnapShotFiles(prints).size(), below_root ? 0u : 1u);
  }
}

// The set-up dialog replaces the settings on the GUI thread while the print thread prints: each page has
// one whole copy, never A4's size with A5's orientation.
TEST_F(PrinterTest, EveryJobUsesOneWholeSettingsCopy) {
  const auto printer = TPrinter::PdfFolder(folder_.path());
  PrinterSettings a4 = printer->Settings();
  a4.layout.setPageSize(QPageSize(QPageSize::A4));
  a4.layout.setOrientation(QPageLayout::Landscape);
  PrinterSettings a5 = a4;
  a5.layout.setPageSize(QPageSize(QPageSize::A5));
  a5.layout.setOrientation(QPageLayout::Portrait);
  constexpr int kJobs = 12;
  printer->SetSettings(a4);
  std::atomic<bool> done{false};
  std::thread printing([&] {
    for (int i = 0; i < kJobs; ++i) printer->PrintPage("SnapShot", [](WindowCanvas&) {});
    done = true;
  });
  for (int i = 0; !done; ++i) printer->SetSettings(i % 2 == 0 ? a4 : a5);
  printing.join();
  const auto files = SnapShotFiles(folder_.path());
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kJobs));
  for (const auto& file : files) {
    const PdfInfo info = ReadPdfInfo(file);
    const bool is_a4_landscape = std::abs(info.width_points - 842) < 2 && std::abs(info.height_points - 595) < 2;
    const bool is_a5_portrait = std::abs(info.width_points - 420) < 2 && std::abs(info.height_points - 595) < 2;
    EXPECT_TRUE(is_a4_landscape || is_a5_portrait) << file << ": " << info.width_points << " x " << info.height_points;
  }
}

}  // namespace
}  // namespace kd
