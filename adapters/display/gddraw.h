#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "adapters/display/ddraw_api.h"
#include "foundation/gexception.h"
#include "foundation/rect.h"
#include "foundation/win_bitmap.h"

class QWidget;

namespace kd {

// The display wrapper: one DirectDraw object, a primary surface with a clipper and one off-screen surface
// that every window shares. A picture is copied into the off-screen surface, then blitted to the screen.
// Every failing call becomes a GDDraw::Exception named after its result. GUI thread only; no lock.
// Painters test IsInitialized first and paint through their canvas while it is false, which on this
// machine is always (MakeNoDirectDraw).
class GDDraw {
 public:
  class Exception : public GException {
   public:
    Exception(const char* name, std::int32_t code) noexcept : GException(code, name, 0) {}
  };

  // Result code -> the interface's name for it; built once before main and read-only afterwards.
  class Errors {
   public:
    using Map = std::map<long, const char*>;

    static void Create();
    static void Destroy();
    // The row of exactly that code, or End().
    static Map::const_iterator Find(long code);
    static Map::const_iterator End();
    static const Map& Rows();

   private:
    static Map* table_;
  };

  explicit GDDraw(std::unique_ptr<DDrawApi> api);
  ~GDDraw();
  GDDraw(const GDDraw&) = delete;
  GDDraw& operator=(const GDDraw&) = delete;

  // Nothing when already initialised, not even a new window or size; a failure throws and leaves what was
  // made so far for the next Release.
  void Init(QWidget* window, int width, int height);
  void Reinit(QWidget* window, int width, int height);
  void Release();
  bool IsInitialized() const { return initialised_; }
  bool IsAvailable() const { return api_->IsAvailable(); }

  // These need an initialised wrapper.
  void SetWindow(QWidget* window);
  // The bitmap's top-left block of the off-screen size, at 0,0.
  void DrawBitmap(const WinBitmap& bitmap, int mode);
  // The part, 1:1, into the off-screen surface's bottom-right corner; DrawnRect says where.
  void DrawBitmapRect(const WinBitmap& bitmap, const TRect& part, int mode);
  void Blt(const TRect& destination, const TRect& source);
  void BltDrawnRect(const TRect& destination);
  void Restore();

  // The off-screen size given to the last Init; kept after Release.
  int Width() const { return width_; }
  int Height() const { return height_; }
  const TRect& DrawnRect() const { return drawn_; }

  // Returns for 0; any other result, success codes included, throws.
  void Check(std::int32_t result);
  [[noreturn]] void ThrowError(std::int32_t result);

 private:
  // The device context is held only inside one copy and released on every way out.
  void CopyIntoSurface(const WinBitmap& bitmap, const TRect& to, int from_x, int from_y, int mode);

  std::unique_ptr<DDrawApi> api_;
  QWidget* window_ = nullptr;
  bool object_ = false;
  bool primary_ = false;
  bool offscreen_ = false;
  int width_ = 0;
  int height_ = 0;
  TRect drawn_;
  bool initialised_ = false;
};

}  // namespace kd
