/*
 * Drives DirectDraw through a DDrawApi: bitmaps are copied into an off-screen surface, then
 * blitted to the primary surface, which is clipped to a window. Init must succeed before drawing,
 * and Release undoes whatever part of it was completed. Result codes pass through Check, which
 * throws an Exception named from a static table of codes. That table is built on first need, so
 * lookups do not depend on the order of static constructors.
 */
#include "adapters/display/gddraw.h"

#include <utility>

#include "adapters/display/ddraw_results.h"

namespace kd {
namespace {

struct ErrorRow {
  // Signed and at least 32 bits wide, so a negative result keeps its value when widened. An
  // unsigned 0x88760005 stored in a 64-bit long would be 2289434629 and never match the
  // -2005532667 that a call returns.
  long code;
  const char* name;
};

// One argument yields both the value and its text, so the two cannot drift apart. The # operator
// takes the bare name, leaving ddraw:: out of the message.
#define ROW(name) \
  ErrorRow { ddraw::name, #name }
constexpr ErrorRow kErrorRows[] = {
    ROW(DD_OK),
    ROW(DDERR_ALREADYINITIALIZED),
    ROW(DDERR_BLTFASTCANTCLIP),
    ROW(DDERR_CANNOTATTACHSURFACE),
    ROW(DDERR_CANNOTDETACHSURFACE),
    ROW(DDERR_CANTCREATEDC),
    ROW(DDERR_CANTDUPLICATE),
    ROW(DDERR_CANTLOCKSURFACE),
    ROW(DDERR_CANTPAGELOCK),
    ROW(DDERR_CANTPAGEUNLOCK),
    ROW(DDERR_CLIPPERISUSINGHWND),
    ROW(DDERR_COLORKEYNOTSET),
    ROW(DDERR_CURRENTLYNOTAVAIL),
    ROW(DDERR_DDSCAPSCOMPLEXREQUIRED),
    ROW(DDERR_DCALREADYCREATED),
    ROW(DDERR_DEVICEDOESNTOWNSURFACE),
    ROW(DDERR_DIRECTDRAWALREADYCREATED),
    ROW(DDERR_EXCEPTION),
    ROW(DDERR_EXCLUSIVEMODEALREADYSET),
    ROW(DDERR_EXPIRED),
    ROW(DDERR_GENERIC),
    ROW(DDERR_HWNDALREADYSET),
    ROW(DDERR_HWNDSUBCLASSED),
    ROW(DDERR_IMPLICITLYCREATED),
    ROW(DDERR_INCOMPATIBLEPRIMARY),
    ROW(DDERR_INVALIDCAPS),
    ROW(DDERR_INVALIDCLIPLIST),
    ROW(DDERR_INVALIDDIRECTDRAWGUID),
    ROW(DDERR_INVALIDMODE),
    ROW(DDERR_INVALIDOBJECT),
    ROW(DDERR_INVALIDPARAMS),
    ROW(DDERR_INVALIDPIXELFORMAT),
    ROW(DDERR_INVALIDPOSITION),
    ROW(DDERR_INVALIDRECT),
    ROW(DDERR_INVALIDSTREAM),
    ROW(DDERR_INVALIDSURFACETYPE),
    ROW(DDERR_LOCKEDSURFACES),
    ROW(DDERR_MOREDATA),
    ROW(DDERR_NEWMODE),
    ROW(DDERR_NO3D),
    ROW(DDERR_NOALPHAHW),
    ROW(DDERR_NOBLTHW),
    ROW(DDERR_NOCLIPLIST),
    ROW(DDERR_NOCLIPPERATTACHED),
    ROW(DDERR_NOCOLORCONVHW),
    ROW(DDERR_NOCOLORKEY),
    ROW(DDERR_NOCOLORKEYHW),
    ROW(DDERR_NOCOOPERATIVELEVELSET),
    ROW(DDERR_NODC),
    ROW(DDERR_NODDROPSHW),
    ROW(DDERR_NODIRECTDRAWHW),
    ROW(DDERR_NODIRECTDRAWSUPPORT),
    ROW(DDERR_NODRIVERSUPPORT),
    ROW(DDERR_NOEMULATION),
    ROW(DDERR_NOEXCLUSIVEMODE),
    ROW(DDERR_NOFLIPHW),
    ROW(DDERR_NOFOCUSWINDOW),
    ROW(DDERR_NOGDI),
    ROW(DDERR_NOHWND),
    ROW(DDERR_NOMIPMAPHW),
    ROW(DDERR_NOMIRRORHW),
    ROW(DDERR_NOMONITORINFORMATION),
    ROW(DDERR_NONONLOCALVIDMEM),
    ROW(DDERR_NOOPTIMIZEHW),
    ROW(DDERR_NOOVERLAYDEST),
    ROW(DDERR_NOOVERLAYHW),
    ROW(DDERR_NOPALETTEATTACHED),
    ROW(DDERR_NORASTEROPHW),
    ROW(DDERR_NOROTATIONHW),
    ROW(DDERR_NOSTEREOHARDWARE),
    ROW(DDERR_NOSTRETCHHW),
    ROW(DDERR_NOSURFACELEFT),
    ROW(DDERR_NOT4BITCOLOR),
    ROW(DDERR_NOT4BITCOLORINDEX),
    ROW(DDERR_NOT8BITCOLOR),
    ROW(DDERR_NOTAOVERLAYSURFACE),
    ROW(DDERR_NOTEXTUREHW),
    ROW(DDERR_NOTFLIPPABLE),
    ROW(DDERR_NOTFOUND),
    ROW(DDERR_NOTINITIALIZED),
    ROW(DDERR_NOTLOADED),
    ROW(DDERR_NOTLOCKED),
    ROW(DDERR_NOTPAGELOCKED),
    ROW(DDERR_NOTPALETTIZED),
    ROW(DDERR_NOVSYNCHW),
    ROW(DDERR_NOZBUFFERHW),
    ROW(DDERR_NOZOVERLAYHW),
    ROW(DDERR_OUTOFCAPS),
    ROW(DDERR_OUTOFMEMORY),
    ROW(DDERR_OUTOFVIDEOMEMORY),
    ROW(DDERR_OVERLAPPINGRECTS),
    ROW(DDERR_OVERLAYCANTCLIP),
    ROW(DDERR_OVERLAYCOLORKEYONLYONEACTIVE),
    ROW(DDERR_OVERLAYNOTVISIBLE),
    ROW(DDERR_PALETTEBUSY),
    ROW(DDERR_PRIMARYSURFACEALREADYEXISTS),
    ROW(DDERR_REGIONTOOSMALL),
    ROW(DDERR_SURFACEALREADYATTACHED),
    ROW(DDERR_SURFACEALREADYDEPENDENT),
    ROW(DDERR_SURFACEBUSY),
    ROW(DDERR_SURFACEISOBSCURED),
    ROW(DDERR_SURFACELOST),
    ROW(DDERR_SURFACENOTATTACHED),
    ROW(DDERR_TOOBIGHEIGHT),
    ROW(DDERR_TOOBIGSIZE),
    ROW(DDERR_TOOBIGWIDTH),
    ROW(DDERR_UNSUPPORTED),
    ROW(DDERR_UNSUPPORTEDFORMAT),
    ROW(DDERR_UNSUPPORTEDMASK),
    ROW(DDERR_UNSUPPORTEDMODE),
    ROW(DDERR_VERTICALBLANKINPROGRESS),
    ROW(DDERR_VIDEONOTACTIVE),
    ROW(DDERR_WASSTILLDRAWING),
    ROW(DDERR_WRONGMODE),
    ROW(DDERR_XALIGN),
};
#undef ROW

// Builds the table before main and frees it at exit, as the client's other static tables are.
struct ErrorTableLifetime {
  ErrorTableLifetime() { GDDraw::Errors::Create(); }
  ~ErrorTableLifetime() { GDDraw::Errors::Destroy(); }
} error_table_lifetime;

}  // namespace

// Set to null during constant initialisation, before any constructor runs, so error_table_lifetime
// can call Create although it is defined above this line.
GDDraw::Errors::Map* GDDraw::Errors::table_ = nullptr;

void GDDraw::Errors::Create() {
  // Makes repeated calls harmless: the lookup functions call Create each time and an existing
  // table is kept.
  if (table_ != nullptr) return;
  table_ = new Map;
  for (const ErrorRow& row : kErrorRows) table_->emplace(row.code, row.name);
}

void GDDraw::Errors::Destroy() {
  if (table_ == nullptr) return;
  // The pointer is null before the delete starts, so a second Destroy does nothing and a later
  // Create builds a new table.
  delete std::exchange(table_, nullptr);
}

GDDraw::Errors::Map::const_iterator GDDraw::Errors::Find(long code) {
  Create();
  return table_->find(code);
}

// Comparable with an iterator from Find as long as no Destroy comes between the two calls.
GDDraw::Errors::Map::const_iterator GDDraw::Errors::End() {
  Create();
  return table_->cend();
}

const GDDraw::Errors::Map& GDDraw::Errors::Rows() {
  Create();
  return *table_;
}

GDDraw::GDDraw(std::unique_ptr<DDrawApi> api) : api_(std::move(api)) {}

// The body runs before the members are destroyed, so api_ is still there to release the surfaces.
GDDraw::~GDDraw() { Release(); }

// While initialised, a further call is ignored even if the window or size differs; Reinit is the
// way to change them. Any failing step throws, and each ownership flag is set only after its
// create call succeeded, so Release knows exactly what exists.
void GDDraw::Init(QWidget* window, int width, int height) {
  if (initialised_) return;
  window_ = window;
  Check(api_->Create());
  object_ = true;
  Check(api_->SetCooperativeLevel(window_));
  // Each surface is described anew; the off-screen size stays in the description for Width and Height.
  width_ = 0;
  height_ = 0;
  Check(api_->CreatePrimarySurface());
  primary_ = true;
  Check(api_->CreateClipper());
  Check(api_->SetClipperWindow(window_));
  // With the clipper tied to the window and attached to the primary surface, blits to the screen
  // stay within the window's visible area.
  Check(api_->AttachClipper());
  width_ = width;
  height_ = height;
  Check(api_->CreateOffscreenSurface(width, height));
  offscreen_ = true;
  // Empty until DrawBitmapRect records an area, so nothing remains from an earlier surface.
  drawn_ = TRect{};
  initialised_ = true;
}

void GDDraw::Reinit(QWidget* window, int width, int height) {
  Release();
  Init(window, width, height);
}

// Frees in reverse order of creation, the object last because the surfaces came from it. Clearing
// the flags makes a second call do nothing, and after a failed Init only the parts that were made
// are released.
void GDDraw::Release() {
  if (object_) {
    if (offscreen_) api_->ReleaseOffscreen();
    offscreen_ = false;
    if (primary_) api_->ReleasePrimary();
    primary_ = false;
    api_->ReleaseObject();
    object_ = false;
  }
  initialised_ = false;
}

// Needs the object and clipper that Init creates. The new window is stored first and stays stored
// if a check throws.
void GDDraw::SetWindow(QWidget* window) {
  window_ = window;
  Check(api_->SetCooperativeLevel(window_));
  Check(api_->SetClipperWindow(window_));
}

// Fills the whole surface from the bitmap's top left corner and leaves drawn_ as it was, so
// BltDrawnRect still refers to the last DrawBitmapRect.
void GDDraw::DrawBitmap(const WinBitmap& bitmap, int mode) {
  CopyIntoSurface(bitmap, TRect{0, 0, width_, height_}, 0, 0, mode);
}

void GDDraw::DrawBitmapRect(const WinBitmap& bitmap, const TRect& part, int mode) {
  // The part lands in the surface's bottom right corner. On a 640 by 480 surface, part {100, 50,
  // 300, 200} is 200 wide and 150 high, so drawn_ becomes {440, 330, 640, 480} and the copy reads
  // from 100, 50.
  const int w = part.right - part.left;
  const int h = part.bottom - part.top;
  // Recorded before the copy; a failed copy leaves it set.
  drawn_ = TRect{width_ - w, height_ - h, width_, height_};
  CopyIntoSurface(bitmap, drawn_, part.left, part.top, mode);
}

void GDDraw::CopyIntoSurface(const WinBitmap& bitmap, const TRect& to, int from_x, int from_y, int mode) {
  Check(api_->GetDC());
  const bool copied = api_->BitBlt(bitmap, to, from_x, from_y, mode);
  // Released before the result is examined, so a failed copy does not leave the surface held by
  // its device context.
  api_->ReleaseDC();
  if (!copied) throw Exception("BitBlt", api_->LastError());
}

void GDDraw::Blt(const TRect& destination, const TRect& source) { Check(api_->Blt(destination, source)); }

void GDDraw::BltDrawnRect(const TRect& destination) { Blt(destination, drawn_); }

// If the primary surface cannot be restored, the exception leaves the off-screen one untried.
// After success the picture must be drawn again, as only the memory comes back.
void GDDraw::Restore() {
  Check(api_->RestorePrimary());
  Check(api_->RestoreOffscreen());
}

void GDDraw::Check(std::int32_t result) {
  if (result == 0) return;
  ThrowError(result);
}

void GDDraw::ThrowError(std::int32_t result) {
  // A listed code gives its name and itself, for example "DDERR_SURFACELOST" with -2005532222. For
  // an unlisted one the exception carries the last system error as its number.
  const auto row = Errors::Find(result);
  if (row != Errors::End()) throw Exception(row->second, result);
  throw Exception("UNDEFINED_ERROR", api_->LastError());
}

}  // namespace kd
