// The real player window offscreen over real settings with a recorded minute: clicks on its buttons, mouse
// drags on its time line, its layout and its language.
#include "client/archive/gui/t_form_archive.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/archive/index/archive_time_record.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/core/kd_event_queue.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "foundation/conversions.h"
#include "localisation/kd_language.h"
#include "platform/ui/tests/widget_application.h"

namespace kd {
namespace {

DateTime At(int hour, int minute) { return DateTime::Encode(2008, 3, 4, hour, minute, 0, 0); }

class FormArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  FormArchiveTest() : rig_(std::vector<std::string>(3, "D"), "D") {}

  void Make() {
    std::filesystem::create_directories(rig_.Root().AppFolder() / "images");
    form_ = std::make_unique<TFormArchive>(nullptr, &language_, &rig_.Settings());
    form_->resize(717, 181);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  std::vector<std::pair<std::string, std::string>> Take() {
    std::vector<std::pair<std::string, std::string>> posted;
    while (queue_.Size() > 0) {
      Event event = queue_.Pop();
      posted.emplace_back(event.GetName(), event.ToString());
    }
    return posted;
  }
  QRgb Pixel(int x, int y) { return form_->TimeLine()->Image().pixel(x, y) & 0xFFFFFF; }
  static QRgb Colour(unsigned long tcolor) { return ColorFromTColor(static_cast<int>(tcolor)).rgb() & 0xFFFFFF; }

  testing::RecordingRig rig_;
  KdLanguage language_{[] { return std::filesystem::temp_directory_path(); }};
  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
  std::unique_ptr<TFormArchive> form_;
};

TEST_F(FormArchiveTest, EachButtonPostsItsEventAfterItsFlash) {
  Make();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"kdm_archive_rewind", "rewind=-1"}, {"kdm_archive_shift", "shift=-1"}, {"kdm_archive_play", "play=-1"},
      {"kdm_archive_seek", "seek=-1"},     {"kdm_archive_play", "play=0"},    {"kdm_archive_seek", "seek=1"},
      {"kdm_archive_play", "play=1"},      {"kdm_archive_shift", "shift=1"},  {"kdm_archive_rewind", "rewind=1"}};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    ArchiveButton* button = form_->Button(i);
    EXPECT_EQ(button->x(), 25 * i);
    EXPECT_FALSE(button->HasPicture()) << "the images folder is empty";
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->Flashing());
    EXPECT_EQ(button->grab().toImage().pixel(0, 0) & 0xFFFFFF, 0u) << "a black frame round the picture";
    EXPECT_TRUE(Take().empty()) << "posted only after the flash";
    QTRY_VERIFY_WITH_TIMEOUT(!button->Flashing(), 5000);
    EXPECT_EQ(Take(), (std::vector<std::pair<std::string, std::string>>{expected[static_cast<std::size_t>(i)]}));
  }
}

TEST_F(FormArchiveTest, AMissingPictureShowsItsTextAndAPresentOneIsDrawn) {
  QImage picture(25, 25, QImage::Format_RGB32);
  picture.fill(qRgb(0, 200, 0));
  std::filesystem::create_directories(rig_.Root().AppFolder() / "images");
  ASSERT_TRUE(picture.save(QString::fromStdString((rig_.Root().AppFolder() / "images" / "ArchPause.bmp").string())));
  Make();
  EXPECT_TRUE(form_->Button(4)->HasPicture());
  EXPECT_EQ(form_->Button(4)->Picture().pixel(12, 12) & 0xFFFFFF, qRgb(0, 200, 0) & 0xFFFFFF);
  const QImage& text = form_->Button(3)->Picture();
  EXPECT_FALSE(form_->Button(3)->HasPicture());
  bool above = false;
  bool below = false;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 25; ++x) {
      if ((text.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) continue;
      (y < 8 ? above : below) = true;
    }
  }
  EXPECT_FALSE(above) << "the fallback text starts at y 8";
  EXPECT_TRUE(below);
}

TEST_F(FormArchiveTest, ADragOnTheTimeLineSelectsTheRange) {
  ASSERT_TRUE(rig_.WriteMinute('D', 1, TmFromDateTime(At(10, 30)), 10));
  Make();
  ArchivePlayer& player = form_->Player();
  player.SetRange(TmFromDateTime(At(10, 0)), TmFromDateTime(At(11, 0)));
  Take();
  ArchiveTimeLine* line = form_->TimeLine();
  const int width = line->Image().width();
  ASSERT_GT(width, 100);
  const int middle = player.PixelOfTime(At(10, 30));  // the recorded minute
  const int y = line->height() / 2;
  EXPECT_EQ(Pixel(middle, y), Colour(32768));

  QTest::mousePress(line, Qt::LeftButton, {}, QPoint(middle - 40, y));
  for (int x = middle - 40; x <= middle + 40; x += 8) QTest::mouseMove(line, QPoint(x, y));
  EXPECT_EQ(Pixel(middle - 20, y), Colour(ArchivePlayer::kSelectionColour));
  EXPECT_EQ(Pixel(middle, y), Colour(32768ul * 256)) << "a blue line inside the selection";
  EXPECT_EQ(Pixel(middle + 60, y), Colour(ArchivePlayer::kBackgroundColour));
  EXPECT_EQ(line->cursor().shape(), Qt::SizeHorCursor);
  QTest::mouseRelease(line, Qt::LeftButton, {}, QPoint(middle + 40, y));
  EXPECT_EQ(player.Begin(), player.TimeAtPixel(0));
  EXPECT_LT(player.Begin(), At(10, 30));
  EXPECT_GT(player.End(), At(10, 30));
  const auto posted = Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, "time1=" + DateTimeToDigits(player.Begin()) + "&time2=" + DateTimeToDigits(player.End()));
  EXPECT_EQ(line->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FormArchiveTest, LeavingTheTimeLineRestoresTheArrowUnlessTheMarkerIsHeld) {
  Make();
  ArchivePlayer& player = form_->Player();
  player.SetRange(TmFromDateTime(At(10, 0)), TmFromDateTime(At(11, 0)));
  form_->SetFrameTime(1, At(10, 30));
  ArchiveTimeLine* line = form_->TimeLine();
  const QPoint marker(player.MarkerX + 1, line->height() / 2);
  QTest::mouseMove(line, marker);
  EXPECT_EQ(line->cursor().shape(), Qt::SplitHCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(line, &leave);
  EXPECT_EQ(line->cursor().shape(), Qt::ArrowCursor);

  QTest::mouseMove(line, marker);
  QTest::mousePress(line, Qt::LeftButton, {}, marker);
  EXPECT_TRUE(player.Holding);
  QApplication::sendEvent(line, &leave);
  EXPECT_EQ(line->cursor().shape(), Qt::SplitHCursor) << "the marker is held";
  QTest::mouseRelease(line, Qt::LeftButton, {}, marker);
  EXPECT_FALSE(player.Holding);
}

TEST_F(FormArchiveTest, ExitStaysTwelvePixelsFromTheRightEdge) {
  Make();
  for (const int width : {717, 1000, 820}) {
    SCOPED_TRACE(width);
    form_->resize(width, 181);
    QTRY_COMPARE_WITH_TIMEOUT(form_->TopBand()->width(), width, 5000);
    EXPECT_EQ(form_->ExitButton()->geometry().right() + 1, form_->TopBand()->width() - 12);
  }
}

TEST_F(FormArchiveTest, LanguageTwelveUsesTheSerifFontAndQualityStaysEnglish) {
  Make();
  form_->Localize();
  EXPECT_EQ(form_->font().family(), "MS Sans Serif");
  language_.SetLang(Language::lgRUSSIAN);
  form_->Localize();
  EXPECT_EQ(form_->font().family(), "MS Serif");
  EXPECT_EQ(form_->QualityList()->itemText(0), "Full");
  EXPECT_EQ(form_->QualityList()->itemText(2), "Quarter");
  EXPECT_EQ(form_->CameraList()->count(), 4) << "All and cameras 1 to 3";
}

TEST_F(FormArchiveTest, TheSliderReleasePostsTheNewPosition) {
  Make();
  ArchivePlayer& player = form_->Player();
  player.SetRange(TmFromDateTime(At(10, 0)), TmFromDateTime(At(11, 0)));
  form_->SetFrameTime(1, At(10, 10));
  Take();
  QSlider* slider = form_->findChild<QSlider*>(QString(), Qt::FindChildrenRecursively);
  ASSERT_NE(slider, nullptr);
  // The date slider is the one whose maximum is the range in minutes.
  for (QSlider* s : form_->findChildren<QSlider*>()) {
    if (s->maximum() == 60) slider = s;
  }
  ASSERT_EQ(slider->maximum(), 60);
  slider->setFocus();
  QTest::keyPress(slider, Qt::Key_End);
  EXPECT_TRUE(player.Holding);
  EXPECT_EQ(DateTimeToDigits(player.CurrentTime.Get()), DateTimeToDigits(At(11, 0)));
  QTest::keyRelease(slider, Qt::Key_End);
  QTRY_VERIFY_WITH_TIMEOUT(!player.Holding, 5000);
  const auto posted = Take();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].second, "curr=" + DateTimeToDigits(At(11, 0)));
  EXPECT_EQ(posted[1].second, "all=1&seek=1");
}

}  // namespace
}  // namespace kd
