#include "client/core/register_presets.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

struct PresetCase {
  const char* name;
  std::string text;
  bool result;
  RegisterPresets presets;
};

void PrintTo(const PresetCase& c, std::ostream* out) { *out << c.name; }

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
  EXPECT_EQ(LoadRegistersIni({}, file, presets), c.result);
  EXPECT_EQ(presets, c.presets);
}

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

TEST(RegistersIniFileTest, AMissingFileAddsNothingAndTheMapIsNotEmptiedFirst) {
  TempFolder folder;
  RegisterPresets presets{{9, {k5}}};
  EXPECT_FALSE(LoadRegistersIni({}, folder.path() / "registers.ini", presets));
  EXPECT_EQ(presets, (RegisterPresets{{9, {k5}}}));
  WriteBytes(folder.path() / "registers.ini", "9 0x0301000A\n");
  EXPECT_TRUE(LoadRegistersIni({}, folder.path() / "registers.ini", presets));
  EXPECT_EQ(presets, (RegisterPresets{{9, {k5, k10}}}));
}

// "registers.ini" in a data folder others may write (a root shared with its group, 02770) against one of this
// account's alone (0700), a name planted in its place: a link to a file of presets, a link to nothing, a second
// link of it and a FIFO. Only the user's own link (in a folder of this account's alone) is read; the rest adds
// nothing, waits on nothing and gives the door's reason. A file past the bound is refused unread.
TEST(RegistersIniFileTest, APlantedNameIsReadOnlyWhereItIsTheUsersOwnChoice) {
  const struct {
    const char* name;
    Planted planted;
    mode_t root;
    int error;  // 0: read
  } cases[] = {
      {"a link, shared", Planted::kLink, 02770, ELOOP},
      {"a link to nothing, shared", Planted::kDanglingLink, 02770, ELOOP},
      {"a second link, shared", Planted::kHardLink, 02770, EMLINK},
      {"a FIFO, shared", Planted::kFifo, 02770, EINVAL},
      {"a link, own", Planted::kLink, 0700, 0},
      {"a link to nothing, own", Planted::kDanglingLink, 0700, ENOENT},
      {"a second link, own", Planted::kHardLink, 0700, EMLINK},
      {"a FIFO, own", Planted::kFifo, 0700, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::filesystem::path root = temp / "root";
    const std::filesystem::path data = root / "ProgramData" / "Video Application";
    std::filesystem::create_directories(data);
    for (const std::filesystem::path& folder : {root, root / "ProgramData", data}) {
      ASSERT_EQ(::chmod(folder.c_str(), c.root), 0);
    }
    const std::filesystem::path presets_file = temp / "presets";
    WriteBytes(presets_file, "9 0x0301000A\n");
    PlantName(data / "registers.ini", c.planted, presets_file);
    RegisterPresets presets;
    int error = -1;
    EXPECT_EQ(LoadRegistersIni(root, data / "registers.ini", presets, &error), c.error == 0);
    EXPECT_EQ(error, c.error);
    const RegisterPresets read = c.error == 0 ? RegisterPresets{{9, {k10}}} : RegisterPresets{};
    EXPECT_EQ(presets, read);
  }

  TempFolder temp;
  WriteBytes(temp / "registers.ini", "9 0x0301000A\n");
  std::filesystem::resize_file(temp / "registers.ini", kMaxRegistersIniBytes + 1);
  RegisterPresets presets;
  int error = 0;
  EXPECT_FALSE(LoadRegistersIni(temp.path(), temp / "registers.ini", presets, &error));
  EXPECT_EQ(error, EFBIG);
  EXPECT_TRUE(presets.empty());
}

// A data folder of another account below the root is not read from: EPERM, the folder and its owner named.
TEST(RegistersIniFileTest, ARefusedDataFolderIsNotReadFrom) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "another account's folder needs root and \"nobody\"";
  TempFolder temp;
  const std::filesystem::path data = temp / "root" / "data";
  std::filesystem::create_directories(data);
  WriteBytes(data / "registers.ini", "9 0x0301000A\n");
  ASSERT_EQ(::chmod((temp / "root").c_str(), 0700), 0);
  ASSERT_EQ(::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  RegisterPresets presets;
  int error = 0;
  FolderRefusal refusal;
  EXPECT_FALSE(LoadRegistersIni(temp / "root", data / "registers.ini", presets, &error, &refusal));
  EXPECT_EQ(error, EPERM);
  EXPECT_EQ(refusal.folder, "data");
  EXPECT_EQ(refusal.owner, nobody->pw_uid);
  EXPECT_TRUE(presets.empty());
}

TEST(QVRegTest, UnpacksPageRegisterAndValue) {
  const QVReg word(0xF301000Aul);
  EXPECT_EQ(word.page, 3);
  EXPECT_EQ(word.reg, 1);
  EXPECT_EQ(word.value, 10);
  EXPECT_EQ(QVReg(), QVReg(0ul));
}

}  // namespace
}  // namespace kd
