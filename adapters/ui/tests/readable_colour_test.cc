/*
 * Checks the contrast measure and the functions that choose colours by it. Plain colour pairs test
 * Contrast and ReadableOn; small windows test ApplyTextColour, which has to respect each control's
 * own background and any colour the control's code set. The last test changes the application's
 * palette and checks MakeSelectionReadable.
 */
#include "adapters/ui/readable_colour.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

// Splits 0xRRGGBB into its channels: 0x808000 gives 128, 128, 0.
QColor Rgb(int rgb) { return QColor(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }

TEST(ReadableColourTest, ContrastFollowsTheGuidelinesScale) {
  // Black on white is the top of the scale, 1.05 / 0.05 = 21, and a colour on itself the bottom,
  // 1. The last check swaps the two colours, as the order must not matter.
  EXPECT_NEAR(Contrast(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(Contrast(Qt::white, Qt::white), 1.0, 0.01);
  EXPECT_NEAR(Contrast(Rgb(0x767676), Qt::white), 4.54, 0.01);
  EXPECT_DOUBLE_EQ(Contrast(Rgb(0x808000), Rgb(0x000040)), Contrast(Rgb(0x000040), Rgb(0x808000)));
}

// The pairs the windows met, and a few that read already: a colour that reads stays, one that does not moves
// towards white or black just far enough, keeping its hue.
TEST(ReadableColourTest, AColourThatDoesNotReadMovesTowardsWhiteOrBlackJustFarEnough) {
  struct Case {
    const char* name;
    QColor background;
    QColor wanted;
    // `kept` tells whether the wanted colour must come back unchanged.
    bool kept;
  };
  const Case cases[] = {
      {"white on the window's grey (the version window's list)", Rgb(0xEFEFEF), Qt::white, false},
      {"olive on the input grey (the camera editor's boxes)", Rgb(0x515151), Rgb(0x808000), false},
      {"black on the dialog grey (the set-up tool's edit dialog)", Rgb(0x515151), Qt::black, false},
      {"blue link on the dialog grey", Rgb(0x515151), Rgb(0x0000FF), false},
      {"olive on navy, the default colours: readable, but not with a margin", Rgb(0x000040), Rgb(0x808000), false},
      {"white on the input grey", Rgb(0x515151), Qt::white, true},
      {"black on white", Qt::white, Qt::black, true},
      {"yellow on navy", Rgb(0x000040), Qt::yellow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor chosen = ReadableOn(c.background, c.wanted);
    EXPECT_GE(Contrast(chosen, c.background), kReadableContrast);
    EXPECT_EQ(chosen == c.wanted, c.kept) << chosen.name().toStdString();
    if (c.kept) continue;
    // On the line from the wanted colour to white or black: each channel moved the same share of its way.
    const QColor extreme = chosen.lightness() > c.wanted.lightness() ? QColor(Qt::white) : QColor(Qt::black);
    // The share of the way one channel has gone: from 128 towards 255, a value of 192 gives 64 /
    // 127, about 0.5. A channel that starts at its extreme has no way to go and gives -1, which
    // leaves the pair out.
    const auto share = [&](int from, int to, int at) { return from == to ? -1.0 : double(at - from) / (to - from); };
    const double red = share(c.wanted.red(), extreme.red(), chosen.red());
    const double green = share(c.wanted.green(), extreme.green(), chosen.green());
    if (red >= 0 && green >= 0) {
      // Channels are whole numbers, so equal shares differ a little: one step on a way of 127 is
      // about 0.008.
      EXPECT_NEAR(red, green, 0.02);
    }
    EXPECT_NE(chosen, extreme) << "not further than it takes";
  }
}

TEST(ReadableColourTest, ControlsWithTheirOwnBackgroundGetATextColourThatReadsThere) {
  EnsureWidgetApplication();
  QWidget window;
  QPalette navy = window.palette();
  // The label paints no background of its own, so the navy is what its text must read on.
  navy.setColor(QPalette::Window, Rgb(0x000040));
  window.setPalette(navy);
  auto* caption = new QLabel("Mode", &window);
  auto* box = new QComboBox(&window);  // the design's input grey, its text taken from the window
  QPalette grey = box->palette();
  grey.setColor(QPalette::Button, Rgb(0x515151));
  grey.setColor(QPalette::Base, Rgb(0x515151));
  box->setPalette(grey);
  auto* error = new QLabel("refused", &window);  // a colour of its own code
  QPalette red = error->palette();
  // Red is set before the first call and must outlast all three.
  red.setColor(QPalette::WindowText, Qt::red);
  error->setPalette(red);

  const QColor olive = Rgb(0x808000);
  ApplyTextColour(window, olive);
  EXPECT_EQ(caption->palette().color(QPalette::WindowText), ReadableOn(Rgb(0x000040), olive));
  EXPECT_GE(Contrast(box->palette().color(QPalette::ButtonText), Rgb(0x515151)), kReadableContrast);
  // The box's grey of 81 a channel becomes about 105 when lightened by 130 percent. A light text
  // has less contrast there, so passing on the plain grey would not be enough.
  EXPECT_GE(Contrast(box->palette().color(QPalette::ButtonText), Rgb(0x515151).lighter(130)), kReadableContrast)
      << "the lighter face of the box";
  EXPECT_GE(Contrast(box->palette().color(QPalette::Text), Rgb(0x515151)), kReadableContrast);
  EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(Qt::red));

  // A later colour reaches the box too, and a colour the box's own code gives it afterwards stays.
  ApplyTextColour(window, Qt::yellow);
  // Yellow already reads on both backgrounds, so it must arrive unchanged. For the box this also
  // shows that the colour chosen by the first call is not taken for one of its own.
  EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(Qt::yellow));
  EXPECT_EQ(box->palette().color(QPalette::ButtonText), QColor(Qt::yellow));
  QPalette own = box->palette();
  // Set after a call had already coloured the box, this green differs from what that call left,
  // and the next call must not replace it.
  own.setColor(QPalette::ButtonText, Qt::green);
  box->setPalette(own);
  ApplyTextColour(window, Qt::white);
  EXPECT_EQ(box->palette().color(QPalette::ButtonText), QColor(Qt::green));
  EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST(ReadableColourTest, SelectedRowsRead) {
  EnsureWidgetApplication();
  // The palette belongs to the whole application and is put back at the end for later tests. The
  // checks between are EXPECTs, which go on after a failure, so that last line is still reached.
  const QPalette before = QApplication::palette();
  QPalette faint = before;
  faint.setColor(QPalette::Highlight, Rgb(0x308CC6));  // the style's blue under white: 3.7
  faint.setColor(QPalette::HighlightedText, Qt::white);
  QApplication::setPalette(faint);
  MakeSelectionReadable();
  const QPalette after = QApplication::palette();
  EXPECT_GE(Contrast(after.color(QPalette::Highlight), Qt::white), kReadableContrast);
  // The highlight must get darker, as the white text on it cannot get lighter. The hue may differ
  // by 2 degrees because the channels are rounded.
  EXPECT_LT(after.color(QPalette::Highlight).lightness(), Rgb(0x308CC6).lightness());
  EXPECT_NEAR(after.color(QPalette::Highlight).hue(), Rgb(0x308CC6).hue(), 2) << "still the style's blue";
  QApplication::setPalette(before);
}

}  // namespace
}  // namespace kd
