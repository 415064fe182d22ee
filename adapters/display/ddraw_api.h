#pragma once

#include <cstdint>
#include <memory>

#include "foundation/rect.h"
#include "foundation/win_bitmap.h"

class QWidget;

namespace kd {

// What GDDraw needs of DirectDraw and of the GDI copy into its surface. Every call answers a DirectDraw
// result, 0 for done; LastError stands for the thread's last system error.
class DDrawApi {
 public:
  virtual ~DDrawApi() = default;
  virtual std::int32_t Create() = 0;                              // the DirectDraw object
  virtual std::int32_t SetCooperativeLevel(QWidget* window) = 0;  // normal level
  virtual std::int32_t CreatePrimarySurface() = 0;
  virtual std::int32_t CreateClipper() = 0;
  virtual std::int32_t SetClipperWindow(QWidget* window) = 0;
  virtual std::int32_t AttachClipper() = 0;  // to the primary surface
  virtual std::int32_t CreateOffscreenSurface(int width, int height) = 0;
  virtual std::int32_t GetDC() = 0;
  virtual void ReleaseDC() = 0;
  virtual bool BitBlt(const WinBitmap& bitmap, const TRect& to, int from_x, int from_y, int mode) = 0;
  virtual std::int32_t Blt(const TRect& destination, const TRect& source) = 0;
  virtual std::int32_t RestorePrimary() = 0;
  virtual std::int32_t RestoreOffscreen() = 0;
  virtual void ReleaseOffscreen() = 0;  // Release's order: off-screen, primary, object
  virtual void ReleasePrimary() = 0;
  virtual void ReleaseObject() = 0;
  virtual std::int32_t LastError() = 0;
  // False where DirectDraw does not exist at all, so no output choice can ever initialise it.
  virtual bool IsAvailable() const = 0;
};

// This machine's: no DirectDraw. Every call answers DDERR_NODIRECTDRAWSUPPORT, so the wrapper never
// initialises and every window paints through its canvas.
std::unique_ptr<DDrawApi> MakeNoDirectDraw();

}  // namespace kd
