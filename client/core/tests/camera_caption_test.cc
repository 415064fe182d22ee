/*
 * Checks that a caption is the stored name decoded from hexadecimal text, that an empty or
 * malformed name gives the camera number instead, and that an absent name key raises the settings'
 * error.
 */
#include "client/core/camera_caption.h"

#include <gtest/gtest.h>

#include <string>

#include "client/core/types/camera_name.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

TEST(GetCameraCaptionTest, StoredNameOrTheCameraNumber) {
  struct Case {
    const char* stored;
    std::u16string caption;
  };
  // Four digits make one UTF-16 unit, low byte first: 4800 is 0x0048, the H of the first caption.
  const Case cases[] = {
      {"48006f006600", u"Hof"},
      {"", u"3"},
      {"48006f00660", u"3"},  // not a multiple of four
      {"4800zz00", u"3"},     // no hexadecimal pair
  };
  for (const auto& c : cases) {
    TempFolder folder;
    WriteBytes(folder / "Kaleidan.ini", std::string("[camera3]\r\nname=") + c.stored + "\r\n");
    KDSetup setup(folder / "Kaleidan.ini", {});
    EXPECT_EQ(GetCameraCaption(setup, 3), c.caption) << c.stored;
  }
}

TEST(GetCameraCaptionTest, NameSetThroughTheSettingsAndMissingKey) {
  TempFolder folder;
  KDSetup setup(folder / "Kaleidan.ini", {});
  // A camera without a name key: the settings' error passes through.
  EXPECT_THROW(GetCameraCaption(setup, 12), ESETException);
  // Stored as hexadecimal text too, so a letter outside ASCII comes back unchanged.
  setup.SetCameraProperty(12, cmNAME, WideToHexText(u"Tor \u00c4"));
  EXPECT_EQ(GetCameraCaption(setup, 12), u"Tor \u00c4");
}

}  // namespace
}  // namespace kd
