#pragma once

#include <QImage>

namespace kd {

// Owner of one bitmap, empty when made and gone with its owner on every way out.
class GBitmap {
 public:
  QImage& Bitmap() { return bitmap_; }
  const QImage& Bitmap() const { return bitmap_; }

 private:
  QImage bitmap_;
};

}  // namespace kd
