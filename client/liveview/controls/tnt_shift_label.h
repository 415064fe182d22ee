#pragma once

#include <QLabel>

namespace kd {

// A plain-text label whose text stands Shift pixels in from its aligned side: a left-aligned text moves
// right, a right-aligned one left; centred text is drawn as a plain label draws it.
class TTntShiftLabel : public QLabel {
 public:
  explicit TTntShiftLabel(QWidget* parent);

  int Shift() const { return shift_; }
  // A plain field: the new shift shows at the next repaint.
  void SetShift(int pixels) { shift_ = pixels; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int shift_ = 0;
};

}  // namespace kd
