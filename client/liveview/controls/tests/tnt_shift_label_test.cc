#include "client/liveview/controls/tnt_shift_label.h"

#include <gtest/gtest.h>

#include <QImage>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

// The first and last columns holding a pixel that differs from the background in the top-left corner.
std::pair<int, int> InkColumns(const QImage& image) {
  const QRgb background = image.pixel(0, 0);
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (image.pixel(x, y) == background) continue;
      if (first < 0) first = x;
      last = x;
      break;
    }
  }
  return {first, last};
}

template <class Label>
QImage Draw(Label& label, Qt::Alignment align, bool framed) {
  label.setText("Begin 12:00");
  label.setAlignment(align);
  if (framed) label.setFrameStyle(QFrame::Box | QFrame::Plain);
  label.resize(160, 22);
  return label.grab().toImage();
}

TEST(TTntShiftLabelTest, MovesTheTextInFromItsAlignedSideOnly) {
  EnsureWidgetApplication();
  struct Case {
    Qt::Alignment align;
    bool framed;  // a framed label indents its text by itself; the shift comes on top
    int dx;
  };
  for (const Case& c :
       {Case{Qt::AlignLeft | Qt::AlignVCenter, false, 10}, Case{Qt::AlignHCenter | Qt::AlignVCenter, false, 0},
        Case{Qt::AlignRight | Qt::AlignVCenter, false, -10}, Case{Qt::AlignLeft | Qt::AlignBottom, true, 10},
        Case{Qt::AlignRight | Qt::AlignTop, true, -10}}) {
    SCOPED_TRACE(::testing::Message() << "alignment " << c.align << " framed " << c.framed);
    QLabel plain;
    TTntShiftLabel shifted(nullptr);
    shifted.SetShift(10);
    // Inside the frame, where a framed label's background starts.
    const int inset = c.framed ? 1 : 0;
    const auto inner = [inset](const QImage& image) {
      return image.copy(inset, inset, image.width() - 2 * inset, image.height() - 2 * inset);
    };
    const QImage expected = inner(Draw(plain, c.align, c.framed));
    const QImage drawn = inner(Draw(shifted, c.align, c.framed));
    const auto [first, last] = InkColumns(expected);
    ASSERT_GE(first, 0) << "no text drawn";
    EXPECT_EQ(InkColumns(drawn), std::make_pair(first + c.dx, last + c.dx));
    // The text itself is drawn as the plain label draws it, only moved.
    const QRect text(first, 0, last - first + 1, expected.height());
    EXPECT_EQ(drawn.copy(text.translated(c.dx, 0)), expected.copy(text));
    if (c.dx == 0) {
      EXPECT_EQ(drawn, expected);
    }
  }
}

TEST(TTntShiftLabelTest, LayoutsMakeRoomForTheShift) {
  EnsureWidgetApplication();
  QLabel plain("Short exposures");
  TTntShiftLabel shifted(nullptr);
  shifted.setText("Short exposures");
  shifted.SetShift(4);
  EXPECT_EQ(shifted.sizeHint(), plain.sizeHint() + QSize(4, 0));
  EXPECT_EQ(shifted.minimumSizeHint(), plain.minimumSizeHint() + QSize(4, 0));
}

}  // namespace
}  // namespace kd
