// The real player window offscreen over real settings with a recorded minute: clicks on its buttons, mouse
// drags on its time line, its layout and its language.
#include "client/archive/gui/t_form_archive.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/core/kd_event_queue.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "foundation/conversions.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {
namespace {

// Simulated clicks, drags and keys drive a real TFormArchive, and the tests compare the pixels it
// draws, the state of its player and the events it posts. A test first prepares the pictures,
// language file or recordings it needs and then calls Make, which builds and shows the form over
// the rig's settings. Posted events collect in the fixture's queue, and Take empties it, so tests
// also call it to discard what their own preparation posted. Times are built on one fixed day, the
// day of the recorded minutes, so ranges, pixels and event texts can be worked out from the hour
// and minute alone.
DateTime At(int hour, int minute) { return DateTime::Encode(2008, 3, 4, hour, minute, 0, 0); }

class FormArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  FormArchiveTest() : rig_(std::vector<std::string>(3, "D"), "D") {}

  // Kept out of the constructor so that a test can first put files in the images folder, load a
  // language or record minutes. Creating a folder that already exists is no error, so tests may
  // have made it before. The wait for exposure comes last because the tests go on to grab pixels
  // and send mouse input.
  void Make() {
    std::filesystem::create_directories(rig_.Root().AppFolder() / "images");
    form_ = std::make_unique<TFormArchive>(nullptr, &language_, &rig_.Settings());
    form_->resize(717, 181);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  // Gives each event's name and its parameters as text, in the order of posting. The queue is left
  // empty, so the next call reports only what was posted since.
  std::vector<std::pair<std::string, std::string>> Take() {
    std::vector<std::pair<std::string, std::string>> posted;
    while (queue_.Size() > 0) {
      Event event = queue_.Pop();
      posted.emplace_back(event.GetName(), event.ToString());
    }
    return posted;
  }
  // The mask drops the alpha byte of Qt's 0xAARRGGBB value, so that pixels and expected colours
  // compare by red, green and blue alone.
  QRgb Pixel(int x, int y) { return form_->TimeLine()->Image().pixel(x, y) & 0xFFFFFF; }
  // A TColor keeps red in its lowest byte while a QRgb keeps blue there, so the value is converted
  // before it is compared. For example, 32768 is 0x008000, a green, and 32768 * 256 is 0x800000, a
  // blue.
  static QRgb Colour(unsigned long tcolor) { return ColorFromTColor(static_cast<int>(tcolor)).rgb() & 0xFFFFFF; }

  testing::RecordingRig rig_;
  KdLanguage language_{[] { return std::filesystem::temp_directory_path(); }};
  KdEventQueue queue_;
  ScopedInputQueue installed_{queue_};
  // Declared last and so destroyed first, while the language and the settings it was given
  // pointers to still exist.
  std::unique_ptr<TFormArchive> form_;
};

TEST_F(FormArchiveTest, EachButtonShowsItsPictureAndPostsWhatItShows) {
  // The shipped pictures in the images folder, as an installation has them.
  std::filesystem::create_directories(rig_.Root().AppFolder() / "images");
  // The pictures are copied before Make, so they are in place when the form is built.
  for (const auto& entry : std::filesystem::directory_iterator(KD_ARCHIVE_BUTTON_PICTURES)) {
    if (entry.path().extension() != ".bmp") continue;
    std::filesystem::copy_file(entry.path(), rig_.Root().AppFolder() / "images" / entry.path().filename());
  }
  Make();
  struct Button {
    const char* picture;
    const char* caption;
    const char* event;
    const char* posted;
  };
  // Continuous play beside the pause, single steps next to it, jumps and the ends outside.
  const Button table[] = {
      {"ArchRewindBack", "Rew", "kdm_archive_rewind", "rewind=-1"},
      {"ArchJumpBack", "Shift", "kdm_archive_shift", "shift=-1"},
      {"ArchPlayBack", "<-Play", "kdm_archive_play", "play=-1"},
      {"ArchOneBack", "One", "kdm_archive_seek", "seek=-1"},
      {"ArchPause", "Pause", "kdm_archive_play", "play=0"},
      {"ArchOneForward", "One", "kdm_archive_seek", "seek=1"},
      {"ArchPlayForward", "Play->", "kdm_archive_play", "play=1"},
      {"ArchJumpForward", "Shift", "kdm_archive_shift", "shift=1"},
      {"ArchRewindForward", "Rew", "kdm_archive_rewind", "rewind=1"},
  };
  // The index is both the button's number and its place in the row: with buttons 25 pixels apart,
  // the pause at index 4 starts at x = 100.
  for (int i = 0; i < 9; ++i) {
    const Button& expected = table[i];
    SCOPED_TRACE(expected.picture);
    ArchiveButton* button = form_->Button(i);
    EXPECT_EQ(button->x(), 25 * i);
    EXPECT_EQ(button->objectName().toStdString(), expected.picture);
    EXPECT_EQ(button->Caption().toStdString(), expected.caption);
    EXPECT_EQ(button->toolTip().toStdString(), expected.caption);
    ASSERT_TRUE(button->HasPicture());
    QImage file(QString::fromStdString(
        (std::filesystem::path(KD_ARCHIVE_BUTTON_PICTURES) / (std::string(expected.picture) + ".bmp")).string()));
    // Both sides are brought to one format because QImage's comparison also takes the format into
    // account.
    EXPECT_EQ(button->grab().toImage().convertToFormat(QImage::Format_RGB32),
              file.convertToFormat(QImage::Format_RGB32));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->Flashing());
    EXPECT_EQ(button->grab().toImage().pixel(0, 0) & 0xFFFFFF, 0u) << "a black frame round the picture";
    // The queue is looked at before the event loop runs again, which shows that the click itself
    // posts nothing. The wait below runs the loop, so the flash can end and the event can follow.
    EXPECT_TRUE(Take().empty()) << "posted only after the flash";
    QTRY_VERIFY_WITH_TIMEOUT(!button->Flashing(), 5000);
    // The whole list is compared, so a second event or one left over from an earlier button would
    // fail too.
    EXPECT_EQ(Take(), (std::vector<std::pair<std::string, std::string>>{{expected.event, expected.posted}}));
  }
  EXPECT_TRUE(testing::KeepArtefact(form_->grab().toImage(), "archive_player_form.png"));
}

TEST_F(FormArchiveTest, AMissingPictureShowsItsWholeTextInTheFontColourAndAPresentOneIsDrawn) {
  // One flat colour, so a single pixel from the middle of the button is enough to tell that the
  // picture was drawn.
  QImage picture(25, 25, QImage::Format_RGB32);
  picture.fill(qRgb(0, 200, 0));
  std::filesystem::create_directories(rig_.Root().AppFolder() / "images");
  ASSERT_TRUE(picture.save(QString::fromStdString((rig_.Root().AppFolder() / "images" / "ArchPause.bmp").string())));
  Make();
  EXPECT_TRUE(form_->Button(4)->HasPicture());
  EXPECT_EQ(form_->Button(4)->grab().toImage().pixel(12, 12) & 0xFFFFFF, qRgb(0, 200, 0) & 0xFFFFFF);
  // Index 4 is left out, as the pause is the one button that has a picture here.
  for (const int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
    ArchiveButton* button = form_->Button(i);
    SCOPED_TRACE(button->Caption().toStdString());
    EXPECT_FALSE(button->HasPicture());
    const QImage text = button->grab().toImage();
    const QRgb ink = button->palette().color(QPalette::WindowText).rgb();
    const QRgb band = button->palette().color(QPalette::Window).rgb();
    // Adds up the differences of the three channels, from 0 for equal colours to 765 between black
    // and white.
    const auto distance = [](QRgb a, QRgb b) {
      return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    // Counts of text pixels: above the row where the text may start, from that row down, and in
    // the last column. A third of 25 is a little over 8, so rows 0 to 7 must stay clear.
    int above = 0;
    int below = 0;
    int right_edge = 0;
    for (int y = 0; y < 25; ++y) {
      for (int x = 0; x < 25; ++x) {
        // Drawn in the font colour, or nearer to it than to the band where the letters' edges are smoothed.
        const QRgb p = text.pixel(x, y);
        // Skips pixels that are at least as near to the band as to the font colour, and those less
        // than 60 from the band, so faint smoothing at a letter's edge is not taken for text.
        if (distance(p, ink) >= distance(p, band) || distance(p, band) < 60) continue;
        (y < 8 ? above : below) += 1;
        // The comparison adds 1 only in column 24, the last one; text there would mean that the
        // caption is cut off at the button's edge.
        right_edge += x == 24;
      }
    }
    EXPECT_EQ(above, 0) << "the text starts at a third of the height";
    EXPECT_GT(below, 0);
    EXPECT_EQ(right_edge, 0) << "the text ends inside the button";
  }
}

TEST_F(FormArchiveTest, TheBandsTextsAreInTheFontColourAndStandOutFromTheBand) {
  Make();
  form_->Player().SetRange(TmFromDateTime(At(10, 0)), TmFromDateTime(At(11, 0)));
  // The range and a frame time are set first so that the labels showing times have text to be
  // checked.
  form_->SetFrameTime(1, At(10, 30));
  const auto distance = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
  };
  struct Colours {
    int band;  // TColor values, as the settings hold them
    int font;
    QRgb expected_text;
  };
  // The console's defaults (olive on navy); an operator's font colour that would vanish in the band.
  const Colours cases[] = {{4194304, 32896, ColorFromTColor(32896).rgb()},
                           {4194304, 4194304 + 0x100000, qRgb(255, 255, 255)},
                           {0xE0E0E0, 0xD0D0D0, qRgb(0, 0, 0)}};
  // Between font and band the distance is 320 in the first case (128 + 128 + 64), 16 in the second
  // and 48 in the third. The first font colour is kept; the other two are too close to their
  // bands, so white is expected on the dark one and black on the light one.
  for (const Colours& c : cases) {
    SCOPED_TRACE(c.font);
    // As the base form gives every form the console's colours.
    QPalette colours = form_->palette();
    colours.setColor(QPalette::Window, ColorFromTColor(c.band));
    colours.setColor(QPalette::WindowText, ColorFromTColor(c.font));
    form_->setPalette(colours);
    const QRgb band = ColorFromTColor(c.band).rgb();
    EXPECT_EQ(form_->TextColour().rgb(), c.expected_text);
    int checked = 0;
    for (QLabel* label : form_->findChildren<QLabel*>()) {
      // Hidden or empty labels draw no text, so they are passed over and not counted in checked.
      if (!label->isVisible() || label->text().isEmpty()) continue;
      SCOPED_TRACE(label->text().toStdString());
      const QImage image = label->grab().toImage();
      int ink = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QRgb p = image.pixel(x, y);
          // A pixel counts when it is more than 120 from the band and nearer to the expected text
          // colour than to the band. The sum is over booleans, so each such pixel adds 1.
          ink += distance(p, band) > 120 && distance(p, c.expected_text) < distance(p, band);
        }
      }
      EXPECT_GT(ink, 10) << "pixels of the text colour, well apart from the band";
      ++checked;
    }
    // Without this lower limit the test would pass even if the loop had skipped every label.
    EXPECT_GE(checked, 9) << "Camera, Filter, Begin, End, Quality, Skip Frames, Speed, its number, the times";
    // Only the case with the default colours is kept as a picture.
    if (c.font == 32896) {
      EXPECT_TRUE(testing::KeepArtefact(form_->grab().toImage(), "archive_player_bands.png"));
    }
  }
}

TEST_F(FormArchiveTest, ADragOnTheTimeLineSelectsTheRange) {
  ASSERT_TRUE(rig_.WriteMinute('D', 1, TmFromDateTime(At(10, 30)), 10));
  Make();
  ArchivePlayer& player = form_->Player();
  player.SetRange(TmFromDateTime(At(10, 0)), TmFromDateTime(At(11, 0)));
  // Discards what setting the range may have posted, so the count after the drag covers the drag
  // alone.
  Take();
  ArchiveTimeLine* line = form_->TimeLine();
  const int width = line->Image().width();
  // The recorded minute lies halfway along the hour, so a width above 100 leaves room for the 40
  // pixels dragged on either side of it.
  ASSERT_GT(width, 100);
  const int middle = player.PixelOfTime(At(10, 30));  // the recorded minute
  const int y = line->height() / 2;
  EXPECT_EQ(Pixel(middle, y), Colour(32768));

  QTest::mousePress(line, Qt::LeftButton, {}, QPoint(middle - 40, y));
  // Moves in steps of 8 pixels, 11 moves in all, the last of them at the point where the button is
  // then released.
  for (int x = middle - 40; x <= middle + 40; x += 8) QTest::mouseMove(line, QPoint(x, y));
  // These pixels are read while the button is still down: inside the selection, on the recorded
  // minute and 20 pixels beyond the selection's end.
  EXPECT_EQ(Pixel(middle - 20, y), Colour(ArchivePlayer::kSelectionColour));
  EXPECT_EQ(Pixel(middle, y), Colour(32768ul * 256)) << "a blue line inside the selection";
  EXPECT_EQ(Pixel(middle + 60, y), Colour(ArchivePlayer::kBackgroundColour));
  EXPECT_EQ(line->cursor().shape(), Qt::SizeHorCursor);
  QTest::mouseRelease(line, Qt::LeftButton, {}, QPoint(middle + 40, y));
  // After the release the selection has become the range, so the line's first pixel now stands for
  // its beginning. The next checks only ask that 10:30 lies strictly inside, as the exact ends
  // depend on the line's width in pixels.
  EXPECT_EQ(player.Begin(), player.TimeAtPixel(0));
  EXPECT_LT(player.Begin(), At(10, 30));
  EXPECT_GT(player.End(), At(10, 30));
  const auto posted = Take();
  // One event for the whole drag: the moves in between post nothing that stays in the queue.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, "time1=" + DateTimeToDigits(player.Begin()) + "&time2=" + DateTimeToDigits(player.End()));
  EXPECT_EQ(line->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(FormArchiveTest, LeavingTheTimeLineRestoresTheArrowUnlessTheMarkerIsHeld) {
  Make();
  ArchivePlayer& player = form_->Player();
  player.SetRange(TmFromDateTime(At(10, 0)), TmFromDateTime(At(11, 0)));
  // The frame time places the marker, whose position is read from MarkerX just below.
  form_->SetFrameTime(1, At(10, 30));
  ArchiveTimeLine* line = form_->TimeLine();
  const QPoint marker(player.MarkerX + 1, line->height() / 2);
  QTest::mouseMove(line, marker);
  EXPECT_EQ(line->cursor().shape(), Qt::SplitHCursor);
  QEvent leave(QEvent::Leave);
  // The leave event is sent by hand, and sendEvent delivers it before returning, so the cursor can
  // be checked at once.
  QApplication::sendEvent(line, &leave);
  EXPECT_EQ(line->cursor().shape(), Qt::ArrowCursor);

  QTest::mouseMove(line, marker);
  QTest::mousePress(line, Qt::LeftButton, {}, marker);
  EXPECT_TRUE(player.Holding);
  QApplication::sendEvent(line, &leave);
  EXPECT_EQ(line->cursor().shape(), Qt::SplitHCursor) << "the marker is held";
  // Ends the hold with a release at the same point, so that the marker is let go without having
  // been dragged.
  QTest::mouseRelease(line, Qt::LeftButton, {}, marker);
  EXPECT_FALSE(player.Holding);
}

TEST_F(FormArchiveTest, ExitStaysTwelvePixelsFromTheRightEdge) {
  Make();
  // The form grows and then shrinks, so the button has to follow the edge in both directions.
  for (const int width : {717, 1000, 820}) {
    SCOPED_TRACE(width);
    form_->resize(width, 181);
    // The layout may follow the resize only later, so the band's new width is awaited before the
    // button is measured.
    QTRY_COMPARE_WITH_TIMEOUT(form_->TopBand()->width(), width, 5000);
    // QRect::right() is the last pixel inside the rectangle, hence the 1 added. With a band 717
    // wide the button must end at 705.
    EXPECT_EQ(form_->ExitButton()->geometry().right() + 1, form_->TopBand()->width() - 12);
  }
}

TEST_F(FormArchiveTest, LanguageTwelveUsesTheSerifFontAndQualityStaysEnglish) {
  Make();
  form_->Localize();
  // family() returns the name that was asked for, so the check does not depend on the font being
  // installed.
  EXPECT_EQ(form_->font().family(), "MS Sans Serif");
  language_.SetLang(Language::lgRUSSIAN);
  form_->Localize();
  EXPECT_EQ(form_->font().family(), "MS Serif");
  EXPECT_EQ(form_->QualityList()->itemText(0), "Full");
  EXPECT_EQ(form_->QualityList()->itemText(2), "Quarter");
  // The rig was built with three cameras, and the list has one more entry for all of them.
  EXPECT_EQ(form_->CameraList()->count(), 4) << "All and cameras 1 to 3";
}

TEST_F(FormArchiveTest, TheDateToggleReadsDateOrTimeInTheLanguage) {
  const std::filesystem::path lang = rig_.Root().Folder() / "lang.ini";
  // Binary mode keeps the UTF-16 bytes as they are, with no newline translation. The stream is a
  // temporary, so the file is closed at the end of this statement, before Load reads it.
  std::ofstream(lang, std::ios::binary) << Utf16Le(u"[Date]\r\nger=Datum\r\n[Time]\r\nger=Zeit\r\n");
  language_.Load(lang);
  language_.SetLang(Language::lgGERMAN);
  Make();
  form_->Localize();
  auto* toggle = form_->findChild<QCheckBox*>();
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(toggle->isChecked());
  EXPECT_EQ(toggle->text(), "Datum");
  toggle->click();
  EXPECT_EQ(toggle->text(), "Zeit");
  // Localize runs while the box is unchecked, so it has to choose the text by the box's state and
  // not go back to the one for a checked box.
  form_->Localize();
  EXPECT_EQ(toggle->text(), "Zeit") << "a language change keeps the mode";
  toggle->click();
  EXPECT_EQ(toggle->text(), "Datum");
}

// While the drive's archive is still being read, the time line says so in the language, naming the drive, and
// the notice goes once the scan has read past the range.
TEST_F(FormArchiveTest, TheTimeLineSaysWhileADriveIsStillBeingRead) {
  // One minute lies on each side of 10:00, so the scan can be stopped after it has passed the
  // first hour and before it is complete.
  for (const int hour : {9, 11}) ASSERT_TRUE(rig_.WriteMinute('D', 1, TmFromDateTime(At(hour, 0)), 10));
  rig_.Rebuild(IndexScan::kBeside);
  const std::filesystem::path lang = rig_.Root().Folder() / "lang.ini";
  std::ofstream(lang, std::ios::binary) << Utf16Le(
      u"[The archive of drive %s is still being read]\r\nger=Das Archiv von Laufwerk %s wird noch gelesen\r\n");
  language_.Load(lang);
  language_.SetLang(Language::lgGERMAN);
  Make();
  ArchiveServiceThreadSafety& index = *rig_.Settings().GetArchiveService('D');
  // The test reads the scan itself and hands each result to the index, so it decides how far the
  // reading has got. It stops once camera 1's frontier holds before 10:00, and goes on only after
  // the notice has been checked.
  ArchiveScan scan(rig_.Root().Drives(), 'D', rig_.Settings().GetArchiveFolder(), nullptr, std::nullopt, 0);
  while (!index.Frontier(1).HoldsBefore(TmFromDateTime(At(10, 0)))) index.TakeScanned(scan.Next());
  // The notice is not there yet although the scan is incomplete; choosing the camera is what
  // brings it up.
  EXPECT_FALSE(form_->BeingReadLabel()->isVisible());
  form_->Player().SelectCamera(1);
  ASSERT_TRUE(form_->BeingReadLabel()->isVisible());
  EXPECT_EQ(form_->BeingReadLabel()->text().toStdString(), "Das Archiv von Laufwerk D wird noch gelesen");
  EXPECT_TRUE(form_->BeingReadLabel()->geometry().intersects(form_->TimeLine()->geometry())) << "over the time line";
  EXPECT_EQ(form_->TimeLabel()->text().toStdString(), "Das Archiv von Laufwerk D wird noch gelesen")
      << "the time's label too, while no time came";
  EXPECT_TRUE(testing::KeepArtefact(form_->grab().toImage(), "archive_player_being_read.png"));
  while (index.ScanRunning()) index.TakeScanned(scan.Next());
  // The index is complete by now, and the player is told to look again directly, so the test need
  // not wait for it to notice.
  form_->Player().LookAtReading();
  EXPECT_FALSE(form_->BeingReadLabel()->isVisible());
  // No frame time was ever set in this test, so the label falls back to its plain text once the
  // notice is gone.
  EXPECT_EQ(form_->TimeLabel()->text().toStdString(), "DateTime");
  EXPECT_EQ(form_->Player().End(), At(11, 0)) << "the full range, read whole";
}

TEST_F(FormArchiveTest, TheSliderReleasePostsTheNewPosition) {
  Make();
  ArchivePlayer& player = form_->Player();
  player.SetRange(TmFromDateTime(At(10, 0)), TmFromDateTime(At(11, 0)));
  form_->SetFrameTime(1, At(10, 10));
  // Discards the events of the preparation, so that exactly two remain to be compared at the end.
  Take();
  QSlider* slider = form_->findChild<QSlider*>(QString(), Qt::FindChildrenRecursively);
  ASSERT_NE(slider, nullptr);
  // The date slider is the one whose maximum is the range in minutes.
  for (QSlider* s : form_->findChildren<QSlider*>()) {
    // The range from 10:00 to 11:00 gives 60. The first slider found may be another one, so the
    // assertion below stops the test if none has this maximum.
    if (s->maximum() == 60) slider = s;
  }
  ASSERT_EQ(slider->maximum(), 60);
  slider->setFocus();
  // The End key takes a slider to its maximum, here minute 60 of the range, which is 11:00. The
  // press alone already moves the current time and holds the marker.
  QTest::keyPress(slider, Qt::Key_End);
  EXPECT_TRUE(player.Holding);
  EXPECT_EQ(DateTimeToDigits(player.CurrentTime.Get()), DateTimeToDigits(At(11, 0)));
  QTest::keyRelease(slider, Qt::Key_End);
  // Letting go of the key need not end the hold at once, so the event loop runs until it does;
  // only then are the events read.
  QTRY_VERIFY_WITH_TIMEOUT(!player.Holding, 5000);
  const auto posted = Take();
  ASSERT_EQ(posted.size(), 2u);
  // The order matters: the new current time comes first, then the seek for all cameras to the same
  // time.
  EXPECT_EQ(posted[0].second, "curr=" + DateTimeToDigits(At(11, 0)));
  EXPECT_EQ(posted[1].second, "all=1&seek=1&to=" + DateTimeToDigits(At(11, 0)));
}

}  // namespace
}  // namespace kd
