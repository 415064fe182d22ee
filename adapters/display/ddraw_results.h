/*
 * Gives the display code DirectDraw's result codes as signed 32-bit constants, so they can be
 * compared with what DDrawApi calls return. Two constexpr helpers turn unsigned hexadecimal values
 * into negative numbers at compile time. gddraw.cc builds its table of error names from these
 * constants, and ddraw_api.cc answers with one of them. Being inline constexpr, they can be
 * included in many source files and are ready before any static constructor runs.
 */
#pragma once

// The display layer's result codes: the names and values that the published DirectDraw interface gives
// them. A failure code is 0x88760000 | n as a signed 32-bit value; five codes are the general COM ones.

#include <cstdint>

namespace kd::ddraw {

// The low 16 bits of the base are zero, so the OR acts as an addition while the code stays below
// 65536. MakeResult(5) is 0x88760005, which is -2005532667 once signed. The top bit is set, so
// each result made this way is negative.
constexpr std::int32_t MakeResult(std::uint32_t code) { return static_cast<std::int32_t>(0x88760000u | code); }
// Takes the whole 32-bit value and changes only its type: 0x80004005 becomes -2147467259. The
// parameter is unsigned because these values do not fit a positive int32_t.
constexpr std::int32_t ComResult(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Zero is the one value that GDDraw::Check lets pass.
inline constexpr std::int32_t DD_OK = 0;
// Not negative, so a COM-style sign test counts it as success, while GDDraw::Check, which compares
// with 0, would throw on it.
inline constexpr std::int32_t DD_FALSE = 1;

// These must go through ComResult. MakeResult would mix in its base and turn 0x80004005 into
// 0x88764005, a different code.
inline constexpr std::int32_t DDERR_GENERIC = ComResult(0x80004005u);         // E_FAIL
inline constexpr std::int32_t DDERR_INVALIDPARAMS = ComResult(0x80070057u);   // E_INVALIDARG
inline constexpr std::int32_t DDERR_NOTINITIALIZED = ComResult(0x800401F0u);  // CO_E_NOTINITIALIZED
inline constexpr std::int32_t DDERR_OUTOFMEMORY = ComResult(0x8007000Eu);     // E_OUTOFMEMORY
inline constexpr std::int32_t DDERR_UNSUPPORTED = ComResult(0x80004001u);     // E_NOTIMPL

// From here on the numbers rise strictly, so a duplicate or a misplaced entry is easy to see. The
// gaps belong to the numbering; the values are fixed by the interface and must not be closed up. A
// code added here is reported by name only once it also has a row in gddraw.cc.
inline constexpr std::int32_t DDERR_ALREADYINITIALIZED = MakeResult(5);
inline constexpr std::int32_t DDERR_CANNOTATTACHSURFACE = MakeResult(10);
inline constexpr std::int32_t DDERR_CANNOTDETACHSURFACE = MakeResult(20);
inline constexpr std::int32_t DDERR_CURRENTLYNOTAVAIL = MakeResult(40);
inline constexpr std::int32_t DDERR_EXCEPTION = MakeResult(55);
inline constexpr std::int32_t DDERR_HEIGHTALIGN = MakeResult(90);
inline constexpr std::int32_t DDERR_INCOMPATIBLEPRIMARY = MakeResult(95);
inline constexpr std::int32_t DDERR_INVALIDCAPS = MakeResult(100);
inline constexpr std::int32_t DDERR_INVALIDCLIPLIST = MakeResult(110);
inline constexpr std::int32_t DDERR_INVALIDMODE = MakeResult(120);
inline constexpr std::int32_t DDERR_INVALIDOBJECT = MakeResult(130);
inline constexpr std::int32_t DDERR_INVALIDPIXELFORMAT = MakeResult(145);
inline constexpr std::int32_t DDERR_INVALIDRECT = MakeResult(150);
inline constexpr std::int32_t DDERR_LOCKEDSURFACES = MakeResult(160);
inline constexpr std::int32_t DDERR_NO3D = MakeResult(170);
inline constexpr std::int32_t DDERR_NOALPHAHW = MakeResult(180);
inline constexpr std::int32_t DDERR_NOSTEREOHARDWARE = MakeResult(181);
inline constexpr std::int32_t DDERR_NOSURFACELEFT = MakeResult(182);
inline constexpr std::int32_t DDERR_NOCLIPLIST = MakeResult(205);
inline constexpr std::int32_t DDERR_NOCOLORCONVHW = MakeResult(210);
// DirectDraw gives this when a surface is asked for before the cooperative level is set, which is
// why GDDraw::Init sets the level first.
inline constexpr std::int32_t DDERR_NOCOOPERATIVELEVELSET = MakeResult(212);
inline constexpr std::int32_t DDERR_NOCOLORKEY = MakeResult(215);
inline constexpr std::int32_t DDERR_NOCOLORKEYHW = MakeResult(220);
// The answer of the DDrawApi for machines without DirectDraw: 222 is 0xDE, so the result is
// 0x887600DE, or -2005532450.
inline constexpr std::int32_t DDERR_NODIRECTDRAWSUPPORT = MakeResult(222);
inline constexpr std::int32_t DDERR_NOEXCLUSIVEMODE = MakeResult(225);
inline constexpr std::int32_t DDERR_NOFLIPHW = MakeResult(230);
inline constexpr std::int32_t DDERR_NOGDI = MakeResult(240);
inline constexpr std::int32_t DDERR_NOMIRRORHW = MakeResult(250);
inline constexpr std::int32_t DDERR_NOTFOUND = MakeResult(255);
inline constexpr std::int32_t DDERR_NOOVERLAYHW = MakeResult(260);
inline constexpr std::int32_t DDERR_OVERLAPPINGRECTS = MakeResult(270);
inline constexpr std::int32_t DDERR_NORASTEROPHW = MakeResult(280);
inline constexpr std::int32_t DDERR_NOROTATIONHW = MakeResult(290);
inline constexpr std::int32_t DDERR_NOSTRETCHHW = MakeResult(310);
inline constexpr std::int32_t DDERR_NOT4BITCOLOR = MakeResult(316);
inline constexpr std::int32_t DDERR_NOT4BITCOLORINDEX = MakeResult(317);
inline constexpr std::int32_t DDERR_NOT8BITCOLOR = MakeResult(320);
inline constexpr std::int32_t DDERR_NOTEXTUREHW = MakeResult(330);
inline constexpr std::int32_t DDERR_NOVSYNCHW = MakeResult(335);
inline constexpr std::int32_t DDERR_NOZBUFFERHW = MakeResult(340);
inline constexpr std::int32_t DDERR_NOZOVERLAYHW = MakeResult(350);
inline constexpr std::int32_t DDERR_OUTOFCAPS = MakeResult(360);
inline constexpr std::int32_t DDERR_OUTOFVIDEOMEMORY = MakeResult(380);
inline constexpr std::int32_t DDERR_OVERLAYCANTCLIP = MakeResult(382);
inline constexpr std::int32_t DDERR_OVERLAYCOLORKEYONLYONEACTIVE = MakeResult(384);
inline constexpr std::int32_t DDERR_PALETTEBUSY = MakeResult(387);
inline constexpr std::int32_t DDERR_COLORKEYNOTSET = MakeResult(400);
inline constexpr std::int32_t DDERR_SURFACEALREADYATTACHED = MakeResult(410);
inline constexpr std::int32_t DDERR_SURFACEALREADYDEPENDENT = MakeResult(420);
// A surface whose device context is still held counts as busy, one reason for GDDraw to release
// the context straight after each copy.
inline constexpr std::int32_t DDERR_SURFACEBUSY = MakeResult(430);
inline constexpr std::int32_t DDERR_CANTLOCKSURFACE = MakeResult(435);
inline constexpr std::int32_t DDERR_SURFACEISOBSCURED = MakeResult(440);
// 450 is 0x1C2, giving 0x887601C2, or -2005532222. A lost surface has had its memory taken away,
// for instance by a display mode change. Restoring it brings back memory but not the picture, so
// the pixels have to be drawn again.
inline constexpr std::int32_t DDERR_SURFACELOST = MakeResult(450);
inline constexpr std::int32_t DDERR_SURFACENOTATTACHED = MakeResult(460);
inline constexpr std::int32_t DDERR_TOOBIGHEIGHT = MakeResult(470);
inline constexpr std::int32_t DDERR_TOOBIGSIZE = MakeResult(480);
inline constexpr std::int32_t DDERR_TOOBIGWIDTH = MakeResult(490);
inline constexpr std::int32_t DDERR_UNSUPPORTEDFORMAT = MakeResult(510);
inline constexpr std::int32_t DDERR_UNSUPPORTEDMASK = MakeResult(520);
inline constexpr std::int32_t DDERR_INVALIDSTREAM = MakeResult(521);
inline constexpr std::int32_t DDERR_VERTICALBLANKINPROGRESS = MakeResult(537);
// A passing state rather than a lasting fault: the hardware had not finished an earlier blit.
// GDDraw::Check makes no such distinction and throws for it as for other failures.
inline constexpr std::int32_t DDERR_WASSTILLDRAWING = MakeResult(540);
inline constexpr std::int32_t DDERR_DDSCAPSCOMPLEXREQUIRED = MakeResult(542);
// The numbers run without a gap from here, 560, to DDERR_INVALIDSURFACETYPE, 592.
inline constexpr std::int32_t DDERR_XALIGN = MakeResult(560);
inline constexpr std::int32_t DDERR_INVALIDDIRECTDRAWGUID = MakeResult(561);
inline constexpr std::int32_t DDERR_DIRECTDRAWALREADYCREATED = MakeResult(562);
inline constexpr std::int32_t DDERR_NODIRECTDRAWHW = MakeResult(563);
inline constexpr std::int32_t DDERR_PRIMARYSURFACEALREADYEXISTS = MakeResult(564);
inline constexpr std::int32_t DDERR_NOEMULATION = MakeResult(565);
inline constexpr std::int32_t DDERR_REGIONTOOSMALL = MakeResult(566);
inline constexpr std::int32_t DDERR_CLIPPERISUSINGHWND = MakeResult(567);
inline constexpr std::int32_t DDERR_NOCLIPPERATTACHED = MakeResult(568);
inline constexpr std::int32_t DDERR_NOHWND = MakeResult(569);
inline constexpr std::int32_t DDERR_HWNDSUBCLASSED = MakeResult(570);
inline constexpr std::int32_t DDERR_HWNDALREADYSET = MakeResult(571);
inline constexpr std::int32_t DDERR_NOPALETTEATTACHED = MakeResult(572);
inline constexpr std::int32_t DDERR_NOPALETTEHW = MakeResult(573);
inline constexpr std::int32_t DDERR_BLTFASTCANTCLIP = MakeResult(574);
inline constexpr std::int32_t DDERR_NOBLTHW = MakeResult(575);
inline constexpr std::int32_t DDERR_NODDROPSHW = MakeResult(576);
inline constexpr std::int32_t DDERR_OVERLAYNOTVISIBLE = MakeResult(577);
inline constexpr std::int32_t DDERR_NOOVERLAYDEST = MakeResult(578);
inline constexpr std::int32_t DDERR_INVALIDPOSITION = MakeResult(579);
inline constexpr std::int32_t DDERR_NOTAOVERLAYSURFACE = MakeResult(580);
inline constexpr std::int32_t DDERR_EXCLUSIVEMODEALREADYSET = MakeResult(581);
inline constexpr std::int32_t DDERR_NOTFLIPPABLE = MakeResult(582);
inline constexpr std::int32_t DDERR_CANTDUPLICATE = MakeResult(583);
inline constexpr std::int32_t DDERR_NOTLOCKED = MakeResult(584);
inline constexpr std::int32_t DDERR_CANTCREATEDC = MakeResult(585);
inline constexpr std::int32_t DDERR_NODC = MakeResult(586);
inline constexpr std::int32_t DDERR_WRONGMODE = MakeResult(587);
inline constexpr std::int32_t DDERR_IMPLICITLYCREATED = MakeResult(588);
inline constexpr std::int32_t DDERR_NOTPALETTIZED = MakeResult(589);
inline constexpr std::int32_t DDERR_UNSUPPORTEDMODE = MakeResult(590);
inline constexpr std::int32_t DDERR_NOMIPMAPHW = MakeResult(591);
inline constexpr std::int32_t DDERR_INVALIDSURFACETYPE = MakeResult(592);
inline constexpr std::int32_t DDERR_NOOPTIMIZEHW = MakeResult(600);
inline constexpr std::int32_t DDERR_NOTLOADED = MakeResult(601);
inline constexpr std::int32_t DDERR_NOFOCUSWINDOW = MakeResult(602);
inline constexpr std::int32_t DDERR_NOTONMIPMAPSUBLEVEL = MakeResult(603);
// DirectDraw hands out one device context per surface at a time, so each GetDC needs its ReleaseDC
// before the next.
inline constexpr std::int32_t DDERR_DCALREADYCREATED = MakeResult(620);
inline constexpr std::int32_t DDERR_NONONLOCALVIDMEM = MakeResult(630);
inline constexpr std::int32_t DDERR_CANTPAGELOCK = MakeResult(640);
inline constexpr std::int32_t DDERR_CANTPAGEUNLOCK = MakeResult(660);
inline constexpr std::int32_t DDERR_NOTPAGELOCKED = MakeResult(680);
inline constexpr std::int32_t DDERR_MOREDATA = MakeResult(690);
inline constexpr std::int32_t DDERR_EXPIRED = MakeResult(691);
inline constexpr std::int32_t DDERR_TESTFINISHED = MakeResult(692);
inline constexpr std::int32_t DDERR_NEWMODE = MakeResult(693);
inline constexpr std::int32_t DDERR_D3DNOTINITIALIZED = MakeResult(694);
inline constexpr std::int32_t DDERR_VIDEONOTACTIVE = MakeResult(695);
inline constexpr std::int32_t DDERR_NOMONITORINFORMATION = MakeResult(696);
inline constexpr std::int32_t DDERR_NODRIVERSUPPORT = MakeResult(697);
// The largest number in the list, 699 or 0x2BB, is far below the 65536 at which the OR in
// MakeResult would start to disturb the base.
inline constexpr std::int32_t DDERR_DEVICEDOESNTOWNSURFACE = MakeResult(699);

}  // namespace kd::ddraw
