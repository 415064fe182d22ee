/*
 * Runs GDDraw over a scripted device that writes down its calls, then compares that record, the
 * initialised flag, the drawn rectangle, the size and the thrown error with a row of a table.
 * Unless a case is fresh, Init succeeds before the case's script is applied, so a scripted failure
 * strikes the step under test and the expected calls begin with those of Init. Separate tests take
 * the destructor, the result check, the error table and the device of MakeNoDirectDraw.
 */
#include "adapters/display/gddraw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adapters/display/ddraw_results.h"
#include "adapters/display/tests/scripted_ddraw.h"

namespace kd {
namespace {

using namespace ddraw;

using testing::ScriptedDDraw;

// Stands in for a window: the wrapper only passes the pointer on.
QWidget* const kWindow = reinterpret_cast<QWidget*>(0x1000);

// The comparison is exact, so the order counts: the level is set before a surface is made, and the
// clipper has its window before it is attached. The size is the one the table's loop passes to
// Init.
const std::vector<std::string> kInitCalls = {"Create",
                                             "SetCooperativeLevel window",
                                             "CreatePrimarySurface",
                                             "CreateClipper",
                                             "SetClipperWindow window",
                                             "AttachClipper",
                                             "CreateOffscreenSurface 2592x1944"};
// The reverse of the order of creation. The clipper has no release call of its own in this record.
const std::vector<std::string> kReleaseCalls = {"ReleaseOffscreen", "ReleasePrimary", "ReleaseObject"};

// Takes the first list by value, so the shared constants stay as they are and calls can be nested.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The defaults describe a wrapper whose Init got as far as the size. A failure at the off-screen
// surface already shows 2592 x 1944, while one at Create or SetCooperativeLevel leaves 0 x 0, so
// those rows give the zeros themselves.
struct Expected {
  std::vector<std::string> calls;
  bool initialised = false;
  const char* thrown = nullptr;  // null: nothing thrown
  std::int32_t code = 0;
  TRect drawn{};
  int width = 2592;
  int height = 1944;
};

struct Case {
  const char* name;
  std::function<void(ScriptedDDraw::Script&)> script;
  std::function<void(GDDraw&)> run;  // the calls after a successful Init unless `fresh`
  Expected expected;
  bool fresh = false;  // the wrapper is not initialised first
};

// The scripted BitBlt never reads the pixels, so a case may ask for a part far larger than these
// 64 x 48.
WinBitmap& Picture() {
  static WinBitmap bitmap(nullptr, 64, 48, 24);
  return bitmap;
}

TEST(GDDrawTest, CallsStateAndErrors) {
  const auto none = [](ScriptedDDraw::Script&) {};
  const Case cases[] = {
      {"init twice changes nothing, even with another window or size",
       none,
       [](GDDraw& d) { d.Init(nullptr, 10, 10); },
       {kInitCalls, true}},
      {"reinit always rebuilds",
       none,
       [](GDDraw& d) { d.Reinit(kWindow, 800, 600); },
       {Join(Join(kInitCalls, kReleaseCalls),
             {"Create", "SetCooperativeLevel window", "CreatePrimarySurface", "CreateClipper",
              "SetClipperWindow window", "AttachClipper", "CreateOffscreenSurface 800x600"}),
        true,
        nullptr,
        0,
        {},
        800,
        600}},
      {"release without an object only clears the flag; twice is harmless",
       none,
       [](GDDraw& d) {
         d.Release();
         d.Release();
       },
       {{}, false, nullptr, 0, {}, 0, 0},
       true},
      {"release keeps the last size",
       none,
       [](GDDraw& d) {
         d.Release();
         d.Release();
       },
       {Join(kInitCalls, kReleaseCalls), false}},
      {"a failed creation leaves nothing to release",
       [](auto& s) { s.results["Create"] = DDERR_NODIRECTDRAWSUPPORT; },
       [](GDDraw& d) {
         // The first failure is swallowed here so that Release and a second Init still run; the
         // second one's exception reaches the loop. Two Create records with nothing between them
         // show that Release had nothing to free.
         try {
           d.Init(kWindow, 2592, 1944);
         } catch (const GDDraw::Exception&) {
         }
         d.Release();
         d.Init(kWindow, 2592, 1944);
       },
       {{"Create", "Create"}, false, "DDERR_NODIRECTDRAWSUPPORT", DDERR_NODIRECTDRAWSUPPORT, {}, 0, 0},
       true},
      {"a failed off-screen surface keeps what was made for Release",
       [](auto& s) { s.results["CreateOffscreenSurface"] = DDERR_OUTOFVIDEOMEMORY; },
       [](GDDraw& d) {
         // ReleaseOffscreen is missing from the expected calls because that surface was never
         // made, though the primary surface and the object were.
         try {
           d.Init(kWindow, 2592, 1944);
         } catch (const GDDraw::Exception&) {
         }
         d.Release();
       },
       {Join(kInitCalls, {"ReleasePrimary", "ReleaseObject"}), false},
       true},
      {"a part 10 x 20 lands in the bottom-right corner",
       none,
       [](GDDraw& d) {
         // The corner is the surface's size less the part's: 2592 - 10 = 2582 and 1944 - 20 =
         // 1924. The part's own left and top, 5 and 7, become the source position.
         d.DrawBitmapRect(Picture(), TRect{5, 7, 15, 27}, 4);
       },
       {Join(kInitCalls, {"GetDC", "BitBlt (2582,1924,2592,1944) from 5,7 mode 4", "ReleaseDC"}), true, nullptr, 0,
        TRect{2582, 1924, 2592, 1944}}},
      {"a part of the surface's size fills it",
       none,
       [](GDDraw& d) {
         // Here the subtraction gives 0,0, and BltDrawnRect then takes that remembered rectangle
         // as its source.
         d.DrawBitmapRect(Picture(), TRect{0, 0, 2592, 1944}, 4);
         d.BltDrawnRect(TRect{100, 100, 300, 250});
       },
       {Join(kInitCalls, {"GetDC", "BitBlt (0,0,2592,1944) from 0,0 mode 4", "ReleaseDC",
                          "Blt (100,100,300,250) <- (0,0,2592,1944)"}),
        true, nullptr, 0, TRect{0, 0, 2592, 1944}}},
      {"a bitmap is copied as a block of the surface's size",
       none,
       [](GDDraw& d) { d.DrawBitmap(Picture(), 4); },
       {Join(kInitCalls, {"GetDC", "BitBlt (0,0,2592,1944) from 0,0 mode 4", "ReleaseDC"}), true}},
      {"a failing BitBlt releases the device context before it throws",
       [](auto& s) {
         // BitBlt answers with a bool, not a result code, so the exception is named after the call
         // and its code comes from LastError. The drawn rectangle has already moved although the
         // copy failed.
         s.bitblt = false;
         s.last_error = 8;
       },
       [](GDDraw& d) {
         d.DrawBitmapRect(Picture(), TRect{0, 0, 10, 20}, 3);
       },
       {Join(kInitCalls, {"GetDC", "BitBlt (2582,1924,2592,1944) from 0,0 mode 3", "ReleaseDC"}), true, "BitBlt", 8,
        TRect{2582, 1924, 2592, 1944}}},
      {"a failing GetDC copies nothing",
       [](auto& s) { s.results["GetDC"] = DDERR_CANTCREATEDC; },
       [](GDDraw& d) { d.DrawBitmap(Picture(), 4); },
       {Join(kInitCalls, {"GetDC"}), true, "DDERR_CANTCREATEDC", DDERR_CANTCREATEDC}},
      {"a lost surface gives its name and negative code",
       [](auto& s) { s.results["Blt"] = DDERR_SURFACELOST; },
       [](GDDraw& d) {
         // The code has its top bit set, so as a signed 32-bit number it is -2005532222; the
         // exception must carry it unchanged.
         d.Blt(TRect{0, 0, 4, 4}, TRect{0, 0, 2, 2});
       },
       {Join(kInitCalls, {"Blt (0,0,4,4) <- (0,0,2,2)"}), true, "DDERR_SURFACELOST",
        static_cast<std::int32_t>(0x887601C2u)}},
      {"an unknown result carries the last error",
       [](auto& s) {
         // This code has no row in the error table, so the exception gives 1400 from LastError and
         // not the result itself.
         s.results["Blt"] = DDERR_HEIGHTALIGN;
         s.last_error = 1400;
       },
       [](GDDraw& d) { d.Blt(TRect{}, TRect{}); },
       {Join(kInitCalls, {"Blt (0,0,0,0) <- (0,0,0,0)"}), true, "UNDEFINED_ERROR", 1400}},
      {"a success code other than 0 is a failure too",
       [](auto& s) {
         // DD_FALSE is not 0 and has no row either, so Init stops after the second call and the
         // error again comes from LastError.
         s.results["SetCooperativeLevel"] = DD_FALSE;
         s.last_error = 5;
       },
       [](GDDraw& d) { d.Init(kWindow, 2592, 1944); },
       {{"Create", "SetCooperativeLevel window"}, false, "UNDEFINED_ERROR", 5, {}, 0, 0},
       true},
      {"set window points level and clipper at it",
       none,
       [](GDDraw& d) { d.SetWindow(nullptr); },
       {Join(kInitCalls, {"SetCooperativeLevel none", "SetClipperWindow none"}), true}},
      {"restore does both surfaces",
       none,
       [](GDDraw& d) { d.Restore(); },
       {Join(kInitCalls, {"RestorePrimary", "RestoreOffscreen"}), true}},
      {"a failing primary restore skips the off-screen one",
       [](auto& s) { s.results["RestorePrimary"] = DDERR_WRONGMODE; },
       [](GDDraw& d) { d.Restore(); },
       {Join(kInitCalls, {"RestorePrimary"}), true, "DDERR_WRONGMODE", DDERR_WRONGMODE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDDraw::Script script;
    // The device keeps a reference to the script, so the script is declared first and outlives the
    // wrapper that owns the device.
    GDDraw wrapper(std::make_unique<ScriptedDDraw>(script));
    if (!c.fresh) {
      wrapper.Init(kWindow, 2592, 1944);
      ASSERT_TRUE(wrapper.IsInitialized());
    }
    // Applied after Init, which therefore ran with zero results throughout; the device sees the
    // change through its reference.
    c.script(script);
    const char* thrown = nullptr;
    std::int32_t code = 0;
    std::string text;
    try {
      c.run(wrapper);
    } catch (const GDDraw::Exception& e) {
      // The text is copied because the exception ends with the handler, while thrown is still
      // compared after it.
      text = e.what();
      thrown = text.c_str();
      code = e.GetCode();
    }
    // Compared while the wrapper is alive, since its destructor would add release calls to the
    // same record.
    EXPECT_EQ(script.calls, c.expected.calls);
    EXPECT_EQ(wrapper.IsInitialized(), c.expected.initialised);
    EXPECT_STREQ(thrown, c.expected.thrown);
    EXPECT_EQ(code, c.expected.code);
    EXPECT_EQ(wrapper.DrawnRect(), c.expected.drawn);
    EXPECT_EQ(wrapper.Width(), c.expected.width);
    EXPECT_EQ(wrapper.Height(), c.expected.height);
  }
}

TEST(GDDrawTest, DestructorReleasesWhatInitMade) {
  ScriptedDDraw::Script script;
  {
    // The inner block ends the wrapper before the record is read.
    GDDraw wrapper(std::make_unique<ScriptedDDraw>(script));
    wrapper.Init(kWindow, 2592, 1944);
  }
  EXPECT_EQ(script.calls, Join(kInitCalls, kReleaseCalls));
}

TEST(GDDrawTest, AZeroResultNeverThrows) {
  ScriptedDDraw::Script script;
  GDDraw wrapper(std::make_unique<ScriptedDDraw>(script));
  // Check works on a wrapper that was never initialised.
  EXPECT_NO_THROW(wrapper.Check(DD_OK));
  EXPECT_THROW(wrapper.Check(DDERR_GENERIC), GDDraw::Exception);
}

TEST(GDDrawTest, ErrorTable) {
  EXPECT_EQ(GDDraw::Errors::Rows().size(), 115u);
  // The casts matter where long has 64 bits: the table's keys are signed, so 0x80004005 must
  // arrive as a negative number to match its row.
  const std::pair<std::int32_t, const char*> rows[] = {
      {0, "DD_OK"},
      {static_cast<std::int32_t>(0x80004005u), "DDERR_GENERIC"},
      {static_cast<std::int32_t>(0x80004001u), "DDERR_UNSUPPORTED"},
      {static_cast<std::int32_t>(0x80070057u), "DDERR_INVALIDPARAMS"},
      {static_cast<std::int32_t>(0x800401F0u), "DDERR_NOTINITIALIZED"},
      {static_cast<std::int32_t>(0x8007000Eu), "DDERR_OUTOFMEMORY"},
      {static_cast<std::int32_t>(0x887601C2u), "DDERR_SURFACELOST"},
      {static_cast<std::int32_t>(0x887600DEu), "DDERR_NODIRECTDRAWSUPPORT"},
  };
  for (const auto& [code, name] : rows) {
    const auto row = GDDraw::Errors::Find(code);
    ASSERT_NE(row, GDDraw::Errors::End()) << name;
    EXPECT_STREQ(row->second, name);
  }
  for (const std::int32_t absent : {DD_FALSE, DDERR_HEIGHTALIGN, DDERR_D3DNOTINITIALIZED, DDERR_NOPALETTEHW,
                                    DDERR_NOTONMIPMAPSUBLEVEL, DDERR_TESTFINISHED}) {
    EXPECT_EQ(GDDraw::Errors::Find(absent), GDDraw::Errors::End()) << absent;
  }
  // Every name once; every failure the interface's facility or one of the five shared values.
  std::set<std::string> names;
  // Keys are unique in a map but names need not be; the set drops repeats, so its 115 entries for
  // 115 rows prove the names distinct.
  for (const auto& [code, name] : GDDraw::Errors::Rows()) {
    names.insert(name);
    const bool shared = code == DDERR_GENERIC || code == DDERR_INVALIDPARAMS || code == DDERR_NOTINITIALIZED ||
                        code == DDERR_OUTOFMEMORY || code == DDERR_UNSUPPORTED;
    // The upper 16 bits hold the failure bit and facility: 0x887601C2 masked gives 0x88760000.
    EXPECT_TRUE(code == DD_OK || shared || (static_cast<std::uint32_t>(code) & 0xFFFF0000u) == 0x88760000u) << name;
  }
  EXPECT_EQ(names.size(), 115u);
}

TEST(GDDrawTest, ThisMachineHasNoDirectDraw) {
  GDDraw wrapper(MakeNoDirectDraw());
  EXPECT_FALSE(wrapper.IsAvailable());
  try {
    wrapper.Reinit(kWindow, 2048, 1536);
    FAIL() << "initialised";
  } catch (const GDDraw::Exception& e) {
    EXPECT_STREQ(e.what(), "DDERR_NODIRECTDRAWSUPPORT");
    EXPECT_EQ(e.GetCode(), DDERR_NODIRECTDRAWSUPPORT);
  }
  EXPECT_FALSE(wrapper.IsInitialized());
  // The flag is still false after the failed Reinit, so Init tries again and throws instead of
  // returning early.
  EXPECT_THROW(wrapper.Init(kWindow, 2048, 1536), GDDraw::Exception);
  EXPECT_FALSE(wrapper.IsInitialized());
}

}  // namespace
}  // namespace kd
