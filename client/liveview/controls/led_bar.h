#pragma once

#include <QColor>
#include <QWidget>

namespace kd {

// A vertical bar of segments lit from the bottom up to Position out of MaxValue. The segments of the upper
// BreakPos per cent of the bar are drawn in the warning colour when lit.
class LedBar : public QWidget {
 public:
  static inline const QColor kLitColour{0, 200, 0};
  static inline const QColor kWarningColour{230, 0, 0};
  static inline const QColor kUnlitColour{0, 60, 0};

  explicit LedBar(QWidget* parent);

  void SetPosition(int position);
  int Position() const { return position_; }
  void SetMaxValue(int max_value);
  int MaxValue() const { return maxValue_; }
  void SetBreakPos(int percent);
  int BreakPos() const { return breakPos_; }
  // The height of one segment in pixels; a one-pixel gap separates segments taller than one pixel.
  void SetBarSize(int pixels);
  int BarSize() const { return barSize_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int position_ = 0;
  int maxValue_ = 100;
  int breakPos_ = 0;
  int barSize_ = 1;
};

}  // namespace kd
