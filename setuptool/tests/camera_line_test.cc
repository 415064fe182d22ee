/*
 * Pins the fixed column layout of CameraLineText, which the tests check by cutting substrings at
 * known offsets, and the replacement of malformed bytes by WidenUtf8. Line supplies a camera with
 * a known MAC and address, and each test changes just the fields whose effect it measures.
 */
#include "setuptool/camera_line.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/camera_types/camera_model.h"
#include "setuptool/model_names.h"

namespace kd {
namespace {

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

CameraLine Line(int number, bool full = false) {
  CameraLine line{.camera = {}, .line_number = number, .full = full, .selected = false};
  line.camera.present = true;
  line.camera.mac = Ethernet("02-00-00-00-00-01");
  line.camera.ip = IP("192.168.1.21");
  return line;
}

TEST(CameraLineTextTest, ColumnsStayPutUpToThreeDigitLineNumbers) {
  struct Case {
    int number;
    std::size_t mac_column;
  };
  // The MAC fills 17 characters from column 8 and the address starts 20 further on, at 28. The
  // fourth digit of 1000 pushes both right by one, to 9 and 29, while the state text stays at 45.
  for (const Case& c : {Case{1, 8}, Case{10, 8}, Case{100, 8}, Case{1000, 9}}) {
    const std::u16string text = CameraLineText(Line(c.number), 5, "", u"Installed");
    EXPECT_EQ(text.substr(c.mac_column, 17), u"02-00-00-00-00-01") << c.number;
    EXPECT_EQ(text.substr(c.mac_column + 20, 12), u"192.168.1.21") << c.number;
    EXPECT_EQ(text.substr(45, 9), u"Installed") << c.number;
    EXPECT_EQ(text.substr(0, 1), u" ");
  }
  CameraLine absent = Line(3);
  absent.camera.present = false;
  // An absent camera has X in the column that is blank for a present one; the number is
  // right-aligned in three places.
  EXPECT_EQ(CameraLineText(absent, 5, "", u"Installed").substr(0, 4), u"X  3");
}

TEST(CameraLineTextTest, ModelPartOnlyOnFullLinesWithAModel) {
  CameraLine plain = Line(1);
  plain.camera.model = CAMERA_MODEL{5};
  plain.camera.version = 41229;
  EXPECT_EQ(CameraLineText(plain, 5, "", u"Installed").find(u"/41229"), std::u16string::npos);

  CameraLine no_model = Line(1, true);
  const std::u16string without = CameraLineText(no_model, 5, "", u"Installed");
  // The state ends at 45 + 9 = 54, and 29 blanks then reach column 83, where the description
  // begins.
  EXPECT_EQ(without.substr(45, 9 + 29), u"Installed" + std::u16string(29, u' '));

  CameraLine full = Line(1, true);
  full.camera.model = CAMERA_MODEL{5};
  full.camera.version = 41229;
  const std::u16string model = Ascii(camseeder::GetModelText(CAMERA_MODEL{5}, false, false)) + u"/41229";
  // With 5 the two blanks start at column 64 and the model at 66; with 7 both come two columns
  // earlier.
  EXPECT_EQ(CameraLineText(full, 5, "", u"Installed").substr(64, 2 + model.size()), u"  " + model);
  EXPECT_EQ(CameraLineText(full, 7, "", u"Installed").substr(62, 2 + model.size()), u"  " + model);
  // "Installed, unlocked" ends at column 64: the two blanks follow it directly.
  EXPECT_EQ(CameraLineText(full, 5, "", u"Installed, unlocked").substr(45, 21 + model.size()),
            u"Installed, unlocked  " + model);
}

TEST(CameraLineTextTest, ModelFlagsOnlyForTheProducerQuovant) {
  CameraLine full = Line(1, true);
  full.camera.model = CAMERA_MODEL{5};
  full.camera.autoIris = true;
  full.camera.mSuffix = true;
  const std::u16string flagged = Ascii(camseeder::GetModelText(CAMERA_MODEL{5}, true, true));
  const std::u16string plain = Ascii(camseeder::GetModelText(CAMERA_MODEL{5}, false, false));
  // The producer is compared without regard to case but as a whole, so "Quovant Optics" gets no
  // flags. The slash checked after the plain text shows that nothing was inserted before the
  // version.
  EXPECT_EQ(CameraLineText(full, 7, "QuoVant", u"Installed").substr(64, flagged.size()), flagged);
  EXPECT_EQ(CameraLineText(full, 7, "Quovant Optics", u"Installed").substr(64, plain.size() + 1), plain + u"/");
}

TEST(CameraLineTextTest, DescriptionFromColumn83) {
  const std::u16string empty = CameraLineText(Line(1), 5, "", u"Installed");
  // An empty description becomes 512 blanks, whereas one of 600 characters is cut to 511 and not
  // padded.
  EXPECT_EQ(empty.size(), 83u + 512u);
  EXPECT_EQ(empty.substr(54), std::u16string(83 - 54 + 512, u' '));

  CameraLine long_one = Line(1);
  long_one.camera.description = std::string(600, 'd');
  EXPECT_EQ(CameraLineText(long_one, 5, "", u"Installed").substr(83), std::u16string(511, u'd'));

  CameraLine wide = Line(1);
  // Sequences of two, three and four bytes, then FF, which can never occur in UTF-8 and becomes
  // U+FFFD.
  wide.camera.description = "Tor \xC3\xBC \xE9\x97\xA8 \xF0\x9F\x93\xB7 \xFF";
  EXPECT_EQ(CameraLineText(wide, 5, "", u"Installed").substr(83), u"Tor \u00FC \u95E8 \U0001F4F7 \uFFFD");
}

TEST(WidenUtf8Test, RefusesOverlongAndSurrogateForms) {
  // C0 AF is an overlong slash and ED A0 80 the surrogate U+D800. Each rejected byte gives its own
  // U+FFFD, so the number of marks equals the number of bytes, also for the cut-off sequence
  // below.
  EXPECT_EQ(WidenUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(WidenUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(WidenUtf8("a\xE2\x82"), u"a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace kd
