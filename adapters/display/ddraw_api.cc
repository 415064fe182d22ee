/*
 * Supplies the DDrawApi for a machine without DirectDraw. It keeps no state: operations that
 * return a result refuse with one fixed code, so GDDraw::Init throws at its first step, Create,
 * before anything needs releasing.
 */
#include "adapters/display/ddraw_api.h"

#include <cerrno>

#include "adapters/display/ddraw_results.h"

namespace kd {
namespace {

class NoDirectDraw final : public DDrawApi {
 public:
  std::int32_t Create() override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  bool IsAvailable() const override { return false; }
  std::int32_t SetCooperativeLevel(QWidget*) override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t CreatePrimarySurface() override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t CreateClipper() override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t SetClipperWindow(QWidget*) override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t AttachClipper() override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t CreateOffscreenSurface(int, int) override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t GetDC() override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  // The release calls do nothing because no create call here ever succeeds.
  void ReleaseDC() override {}
  // False is this call's way to report failure, as it returns no result code.
  bool BitBlt(const WinBitmap&, const TRect&, int, int, int) override { return false; }
  std::int32_t Blt(const TRect&, const TRect&) override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t RestorePrimary() override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  std::int32_t RestoreOffscreen() override { return ddraw::DDERR_NODIRECTDRAWSUPPORT; }
  void ReleaseOffscreen() override {}
  void ReleasePrimary() override {}
  void ReleaseObject() override {}
  // errno is kept per thread, which matches the per-thread error the interface asks for.
  std::int32_t LastError() override { return errno; }
};

}  // namespace

std::unique_ptr<DDrawApi> MakeNoDirectDraw() { return std::make_unique<NoDirectDraw>(); }

}  // namespace kd
