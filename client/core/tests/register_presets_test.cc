/*
 * Runs LoadRegistersIni over real files and compares the map from camera number to register words
 * that comes out. The parameterised cases cover the text of the file: how words and camera numbers
 * are read, what ends a line and what ends the file. The other tests cover a map that already
 * holds entries, the unpacking of a word, and files reached through planted links or other names.
 * A false result does not mean an empty map, because lines read before the bad one stay in it.
 */
#include "client/core/register_presets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// One text of registers.ini with the result and the map it must give; the map is compared even
// when the result is false.
struct PresetCase {
  const char* name;
  std::string text;
  bool result;
  RegisterPresets presets;
};

// Lets the test library show a failing case by its name instead of dumping the bytes of the
// struct.
void PrintTo(const PresetCase& c, std::ostream* out) { *out << c.name; }

// Packed words for page 3, register 1, with the values 5 and 10.
const QVReg k5(0x03010005);
const QVReg k10(0x0301000A);

class RegistersIniTest : public ::testing::TestWithParam<PresetCase> {
 protected:
  TempFolder folder_;
};

// The same cases through the real file, so the line handling of the reader is what is tested.
TEST_P(RegistersIniTest, ReadsTheFileIntoTheMap) {
  const PresetCase& c = GetParam();
  const auto file = folder_.path() / "registers.ini";
  WriteBytes(file, c.text);
  RegisterPresets presets;
  EXPECT_EQ(LoadRegistersIni(file, presets), c.result);
  EXPECT_EQ(presets, c.presets);
}

// In "1 010 08 12abc 7" the word 010 is octal and gives 8. 08 stops at the digit 8 and gives 0,
// and the 8 left over is read as the next word. 12abc gives 12, then abc ends the line, so 7 is
// never reached. Camera numbers are decimal: 07 is 7, and 0x10 stops at the x and leaves camera 0
// without words. An empty line ends the file with success, whereas a line without a usable camera
// number ends it with false.
INSTANTIATE_TEST_SUITE_P(
    Files, RegistersIniTest,
    ::testing::Values(
        PresetCase{"Empty", "", true, {}},
        PresetCase{"TwoLinesOfOneCamera", "1 0x03010005 0x0301000A\n1 0x03010005\n", true, {{1, {k5, k10, k5}}}},
        PresetCase{"CommentAfterTheWords", "3 0x03010005 0x0301000A ;tuning\n4\n", true, {{3, {k5, k10}}, {4, {}}}},
        PresetCase{"BlankLineEndsTheFile", "1 0x03010005\n\n2 0x03010005\n", true, {{1, {k5}}}},
        PresetCase{"FirstLineAComment", "; presets\n1 0x03010005\n", false, {}},
        PresetCase{"CommentAfterValidLines", "1 0x03010005\n; more\n2 0x03010005\n", false, {{1, {k5}}}},
        PresetCase{"LineOfBlanksIsNotEmpty", "1 5\n   \n2 5\n", false, {{1, {QVReg(5)}}}},
        PresetCase{"TextEndsTheWords", "2 0x03010005 abc 0x0301000A\n", true, {{2, {k5}}}},
        PresetCase{"OctalAndDecimal", "1 010 08 12abc 7\n", true, {{1, {QVReg(8), QVReg(0), QVReg(8), QVReg(12)}}}},
        PresetCase{"CameraNumberDecimalWithLeadingZero", "07 1\n", true, {{7, {QVReg(1)}}}},
        PresetCase{"WordOver32BitsEndsTheLine",
                   "2 4294967296 0x03010005\n3 4294967295\n",
                   true,
                   {{2, {}}, {3, {QVReg(0xFFFFFFFFul)}}}},
        PresetCase{"HexCameraNumberStopsAtTheX", "0x10 0x03010005\n", true, {{0, {}}}},
        PresetCase{"HighBitsIgnored", "1 0xF301000A\n", true, {{1, {k10}}}},
        PresetCase{"NegatedWordWraps", "1 -1 +0x03010005\n", true, {{1, {QVReg(0xFFFFFFFFul), k5}}}},
        PresetCase{"LastLineWithoutFeed", "1 0x03010005\n2 0x0301000A", true, {{1, {k5}}, {2, {k10}}}},
        PresetCase{"CrLfLines", "1 0x03010005\r\n2 0x0301000A\r\n", true, {{1, {k5}}, {2, {k10}}}},
        PresetCase{"CrLfBlankLineEndsTheFile", "1 5\r\n\r\n2 5\r\n", true, {{1, {QVReg(5)}}}},
        PresetCase{"EndOfTextByte",
                   "1 5\n\x1A"
                   "2 5\n",
                   true,
                   {{1, {QVReg(5)}}}},
        PresetCase{"CameraBeyond32Bits", "1 5\n2147483648 5\n", false, {{1, {QVReg(5)}}}},
        PresetCase{"NegativeCamera", "-2147483648 5\n", true, {{-2147483648, {QVReg(5)}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading appends: camera 9 keeps k5 from before and gains k10 from the file.
TEST(RegistersIniFileTest, AMissingFileAddsNothingAndTheMapIsNotEmptiedFirst) {
  TempFolder folder;
  RegisterPresets presets{{9, {k5}}};
  EXPECT_FALSE(LoadRegistersIni(folder.path() / "registers.ini", presets));
  EXPECT_EQ(presets, (RegisterPresets{{9, {k5}}}));
  WriteBytes(folder.path() / "registers.ini", "9 0x0301000A\n");
  EXPECT_TRUE(LoadRegistersIni(folder.path() / "registers.ini", presets));
  EXPECT_EQ(presets, (RegisterPresets{{9, {k5, k10}}}));
}

TEST(QVRegTest, UnpacksPageRegisterAndValue) {
  // The leading hex digit F takes no part: 0x0301000A would unpack to the same page 3, register 1
  // and value 10.
  const QVReg word(0xF301000Aul);
  EXPECT_EQ(word.page, 3);
  EXPECT_EQ(word.reg, 1);
  EXPECT_EQ(word.value, 10);
  EXPECT_EQ(QVReg(), QVReg(0ul));
}

// registers.ini is reached from the system root through the one door: where the root's group may write
// (02770) every planted name is refused and named, and the private file it leads to is neither read nor
// changed; in a root of this account's alone the user's own link or second link is taken, a FIFO refused.
TEST(RegistersIniFileTest, PlantedNamesAreRefusedWhereOthersMayWriteAndALinkOfTheUsersOwnIsRead) {
  TempFolder folder;
  const std::filesystem::path root = folder / "root";
  const std::filesystem::path file = root / "ProgramData" / "Video Application" / "registers.ini";
  const std::filesystem::path secret = folder / "presets.ini";
  for (const bool shared : {true, false}) {
    for (const DoorPlant& plant : kDoorPlants) {
      SCOPED_TRACE(std::string(shared ? "shared root, " : "own root, ") + plant.name);
      // Each plant gets a new root and a new target, so nothing that an earlier name left behind
      // can affect the next.
      std::filesystem::remove_all(root);
      std::filesystem::create_directory(root);
      // The mode is set explicitly because the umask would otherwise take bits away from a newly
      // created folder.
      ASSERT_EQ(::chmod(root.c_str(), shared ? 02770 : 0700), 0);
      MakeFoldersBelow(root, file.parent_path());
      std::filesystem::remove(secret);
      WriteBytes(secret, "9 0x03010005\n");
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      PlantName(file, plant.what, secret);
      RegisterPresets presets;
      // A value that must not survive: a load without a refusal has to clear the text, not just
      // leave it alone.
      std::string refused = "stale";
      const bool loaded = LoadRegistersIni(file, presets, root, &refused);
      if (DoorRefuses(plant.what, !shared)) {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(refused, FileRefusalText(file, plant.refusal));
        EXPECT_TRUE(presets.empty());
      } else {
        EXPECT_EQ(loaded, LeadsToTheTarget(plant.what));
        EXPECT_EQ(refused, "");
        // In the user's own root a name that is not refused may still lead nowhere; the load then
        // fails with an empty map and no refusal text.
        const RegisterPresets expected = LeadsToTheTarget(plant.what) ? RegisterPresets{{9, {k5}}} : RegisterPresets{};
        EXPECT_EQ(presets, expected);
      }
      EXPECT_EQ(ReadBytes(secret), "9 0x03010005\n");
      EXPECT_EQ(std::filesystem::status(secret).permissions(), std::filesystem::perms(0600));
    }
  }
}

}  // namespace
}  // namespace kd
