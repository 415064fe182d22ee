#pragma once

#include <QLabel>

namespace kd {

// A plain-text label whose text stands Shift pixels in from its aligned side: a left-aligned text moves
// right, a right-aligned one left; centred text is drawn as a plain label draws it.
class TTntShiftLabel : public QLabel {
 public:
  explicit TTntShiftLabel(QWidget* parent);

  int Shift() const { return shift_; }
  // The new shift shows at the next repaint; layouts make room for it.
  void SetShift(int pixels);
  // A plain label's, with the shift's room beside the text.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int shift_ = 0;
};

}  // namespace kd
