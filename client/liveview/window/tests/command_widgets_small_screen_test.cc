// The live view on a 1920 x 1080 screen, below the resolution it wishes for: the warning it then shows stands
// beside the tiles, which go on showing pictures, and closes itself after its time. The platform reads its
// screens once per process, so these cases have a file of their own.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/forms/dialogs/t_form_video_warning.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/window/command_widgets.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::LiveviewRig;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

ColorRef SmallScreenColour(int camera) { return Rgb(static_cast<std::uint8_t>(40 * camera), 200, 90); }
QRgb ToQRgb(ColorRef c) { return qRgb(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF) & 0xFFFFFF; }

// Every line of the label's text lies inside the label, and the label inside its window.
void ExpectTextFits(const QLabel& label) {
  const QRect room = label.contentsRect();
  const int needed = label.heightForWidth(room.width());
  EXPECT_LE(needed, room.height()) << label.text().toStdString();
  const int widest_word = [&] {
    int widest = 0;
    for (const QString& word : label.text().split(' '))
      widest = std::max(widest, label.fontMetrics().horizontalAdvance(word));
    return widest;
  }();
  EXPECT_LE(widest_word, room.width()) << label.text().toStdString();
  EXPECT_TRUE(label.window()->rect().contains(QRect(label.mapTo(label.window(), QPoint(0, 0)), label.size())));
}

class SmallScreenTest : public ::testing::Test {
 protected:
  SmallScreenTest() {
    screen_ok_ = EnsureWidgetApplicationOnScreen(kScreenWidth, kScreenHeight);
    if (!screen_ok_) return;
    window_ = std::make_unique<GImgFrmWindow>(nullptr, rig_.Services(), TGImgFrm::Peers{}, rig_.clock);
    for (int i = 1; i <= 2; ++i) window_->ToolWindow(i)->hide();
    window_->show();
  }
  void SetUp() override {
    if (!screen_ok_) GTEST_SKIP() << "this process's application was made on another screen";
  }
  ~SmallScreenTest() override {
    if (FormVideoWarning != nullptr) FormVideoWarning->hide();
  }

  // The base form's 25 ms refresh, as a real timer of the event loop, over the test's clock.
  void StartRefresh() {
    refresh_.setInterval(25);
    QObject::connect(&refresh_, &QTimer::timeout, [this] {
      rig_.clock.Advance(25ms);
      window_->RefreshTick();
      ++ticks_;
    });
    refresh_.start();
  }
  QRgb TileColour(int camera) {
    const auto& tiles = window_->Core().CameraTiles();
    const auto tile = tiles.find(camera);
    if (tile == tiles.end()) return 0;
    const TRect& r = tile->second.tileRect;
    return window_->Video().grab().toImage().pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2) & 0xFFFFFF;
  }

  bool screen_ok_ = false;
  LiveviewRig rig_{4, "[menu]\r\ntemplate_all=15\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
  QTimer refresh_;
  int ticks_ = 0;
};

TEST_F(SmallScreenTest, TheWarningStandsBesideTilesThatKeepShowingPicturesAndClosesAfterItsTime) {
  std::vector<Event> posted = rig_.Take("kdm_bad_resolution");
  ASSERT_EQ(posted.size(), 1u) << "the first show on a 1920 x 1080 screen warns";

  // The event handler must come back while the warning shows; a loop of its own would keep it until the
  // warning closes, so a guard ends that loop and says so.
  bool handling = true;
  bool held = false;
  QTimer::singleShot(5000, [&] {
    if (!handling) return;
    held = true;
    if (FormVideoWarning != nullptr) FormVideoWarning->close();
  });
  window_->Core().ProcessEvent(posted[0]);
  handling = false;
  ASSERT_FALSE(held) << "the warning held the live view's event handler until it closed";
  ASSERT_NE(FormVideoWarning, nullptr);
  ASSERT_TRUE(FormVideoWarning->isVisible());
  EXPECT_FALSE(FormVideoWarning->isModal());
  auto* text = FormVideoWarning->findChild<QLabel*>("TntLabel1");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text().toStdString(),
            "The optimal screen resolution is 1600x1200 or better, current resolution is 1920x1080");
  ExpectTextFits(*text);
  EXPECT_TRUE(FormVideoWarning->screen()->geometry().contains(FormVideoWarning->frameGeometry()));
  const QColor ink = text->palette().color(QPalette::WindowText);
  const QColor back = FormVideoWarning->palette().color(QPalette::Window);
  EXPECT_EQ(ink, window_->palette().color(QPalette::WindowText)) << "the window's font colour";
  EXPECT_EQ(back, window_->palette().color(QPalette::Window)) << "the window's colour";
  EXPECT_GE(
      std::abs(ink.red() - back.red()) + std::abs(ink.green() - back.green()) + std::abs(ink.blue() - back.blue()),
      300);

  // Frames that arrive meanwhile reach their tiles within the refresh's hold of live frames.
  StartRefresh();
  for (int camera = 1; camera <= 4; ++camera) {
    rig_.Push(
        rig_.Frame({.camera = camera, .width = 160, .height = 120, .colour = SmallScreenColour(camera), .age_ms = 0}));
  }
  const int started = ticks_;
  constexpr int kHoldTicks = static_cast<int>(TGImgFrm::kLiveHoldMs / 25) + 2;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return TileColour(4) == ToQRgb(SmallScreenColour(4)) || ticks_ - started > 200; }, 60'000));
  EXPECT_LE(ticks_ - started, kHoldTicks) << "ticks until camera 4's picture showed";
  for (int camera = 1; camera <= 4; ++camera)
    EXPECT_EQ(TileColour(camera), ToQRgb(SmallScreenColour(camera))) << camera;
  EXPECT_TRUE(FormVideoWarning->isVisible());

  QImage both = window_->grab().toImage();
  {
    QPainter painter(&both);
    const QPoint at = window_->mapFromGlobal(FormVideoWarning->geometry().topLeft());
    painter.drawImage(at, FormVideoWarning->grab().toImage());
  }
  EXPECT_TRUE(testing::KeepArtefact(both, "video_warning.png"));

  // Ten whole seconds keep it; its own timer closes it at the first tick past them.
  refresh_.stop();
  rig_.clock.Advance(10s - std::chrono::milliseconds(25 * (ticks_ - started)));
  FormVideoWarning->Timer1Timer();
  EXPECT_TRUE(FormVideoWarning->isVisible());
  rig_.clock.Advance(1s);
  EXPECT_TRUE(QTest::qWaitFor([] { return !FormVideoWarning->isVisible(); }, 10'000));
}

TEST_F(SmallScreenTest, EveryNoticeFitsItsBoxInEveryLanguage) {
  // German runs long; the third "translation" is longer than the screen is wide, so the box wraps it and
  // grows downwards.
  TempFolder folder;
  WriteBytes(folder / "lang.ini",
             "\xFF\xFE" +
                 Utf16Le(u"[The optimal screen resolution is 1600x1200 or better,]\r\n"
                         u"ger=Die optimale Bildschirmaufl\u00f6sung betr\u00e4gt 1600x1200 oder mehr,\r\n"
                         u"rus=\u041e\u043f\u0442\u0438\u043c\u0430\u043b\u044c\u043d\u043e\u0435 "
                         u"\u0440\u0430\u0437\u0440\u0435\u0448\u0435\u043d\u0438\u0435 "
                         u"\u044d\u043a\u0440\u0430\u043d\u0430 1600x1200 \u0438\u043b\u0438 "
                         u"\u0431\u043e\u043b\u044c\u0448\u0435,\r\n"
                         u"pol=" +
                         std::u16string(60, u'R') + u" " + std::u16string(60, u'E') + u" " + std::u16string(60, u'S') +
                         u"\r\n"
                         u"[No Available Cameras]\r\nger=Keine verf\u00fcgbaren Kameras\r\n"));
  KdLanguage language([&] { return folder / "data"; });
  language.Load(folder / "lang.ini");
  TFormVideoWarning warning(window_.get(), &language, rig_.clock);
  auto* text = warning.findChild<QLabel*>("TntLabel1");
  ASSERT_NE(text, nullptr);
  for (const Language::LANG lang : {Language::lgENGLISH, Language::lgGERMAN, Language::lgRUSSIAN, Language::lgPOLISH}) {
    language.SetLang(lang);
    for (const char* message :
         {"No Cameras", "No Available Cameras", "The optimal screen resolution is 1600x1200 or better,"}) {
      SCOPED_TRACE(std::string(message) + " in language " + std::to_string(static_cast<int>(lang)));
      warning.SetMessage(message, 3, u" current resolution is 1920x1080");
      warning.show();
      ExpectTextFits(*text);
      EXPECT_GE(warning.width(), 758);
      EXPECT_GE(warning.height(), 85);
      EXPECT_LE(warning.width(), kScreenWidth);
      warning.hide();
    }
  }
}

}  // namespace
}  // namespace kd
