#include "settings/photo_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "testing/planted_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

TEST(PhotoCameraFolderTest, TakesBothSeparatorsAndAddsOneWhenMissing) {
  struct Case {
    const char* folder;
    int camera;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/photos", 3, "/srv/photos/cam3"},
      {"/srv/photos/", 3, "/srv/photos/cam3"},
      {"C:\\Photos\\", 12, "C:/Photos/cam12"},
      {"data\\pics", 1, "data/pics/cam1"},
      {"", 2, "cam2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhotoCameraFolder(c.folder, c.camera).string(), c.expected) << c.folder;
  }
}

// Under a umask of 000 the photo folders are 0755, and a link another account plants as a camera's or a
// day's folder never receives a photo: below the system root, and in a photo folder of the user's choice
// outside it.
TEST(MakePhotoFolderTest, FoldersAre0755AndNoPlantedLinkIsFollowed) {
  const ScopedUmask umask(0);
  for (const bool below_root : {true, false}) {
    SCOPED_TRACE(below_root ? "below the system root" : "the user's choice outside the system root");
    TempFolder temp;
    const std::filesystem::path root = temp / "root";
    std::filesystem::create_directory(root);
    const std::filesystem::path photos = below_root ? root / "ProgramData" / "Photos" : temp / "Photos";
    const std::filesystem::path elsewhere = temp / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    {
      const UniqueFd day = MakePhotoFolder(root, photos.string(), 1, "2026.12.14");
      ASSERT_GE(day.get(), 0);
      ReplaceFileAtomically(day.get(), photos / "cam1" / "2026.12.14" / "12-00-00.jpg", std::span<const std::uint8_t>(),
                            kPhotoFileMode);
    }
    for (const auto& folder : {photos, photos / "cam1", photos / "cam1" / "2026.12.14"}) {
      EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0755)) << folder;
    }
    EXPECT_EQ(std::filesystem::status(photos / "cam1" / "2026.12.14" / "12-00-00.jpg").permissions(),
              std::filesystem::perms(0644));
    EXPECT_GE(MakePhotoFolder(root, photos.string(), 1, {}).get(), 0);

    PlantName(photos / "cam2", Planted::kLink, elsewhere);
    PlantName(photos / "cam1" / "2026.12.15", Planted::kLink, elsewhere);
    const struct {
      int camera;
      const char* date;
    } planted[] = {{2, ""}, {2, "2026.12.14"}, {1, "2026.12.15"}};
    for (const auto& p : planted) {
      SCOPED_TRACE(std::to_string(p.camera) + " " + p.date);
      EXPECT_THROW(MakePhotoFolder(root, photos.string(), p.camera, p.date), std::system_error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

// A system root shared with a group (02770): whatever the umask, the photo folders below it are 02770 and
// a photo 0660, so every account of the group adds its photos beside another's.
TEST(MakePhotoFolderTest, BelowARootSharedWithAGroupFoldersAndPhotosKeepTheGroupsAccess) {
  const ScopedUmask umask(077);
  TempFolder temp;
  const std::filesystem::path root = temp / "root";
  std::filesystem::create_directory(root);
  ASSERT_EQ(::chmod(root.c_str(), 02770), 0);
  const std::filesystem::path photos = root / "ProgramData" / "Photos";
  const std::filesystem::path photo = photos / "cam3" / "2026.12.14" / "12-00-00.jpg";
  {
    const UniqueFd day = MakePhotoFolder(root, photos.string(), 3, "2026.12.14");
    ASSERT_GE(day.get(), 0);
    ReplaceFileAtomically(day.get(), photo, std::span<const std::uint8_t>(), kPhotoFileMode);
  }
  for (std::filesystem::path folder = photo.parent_path(); folder != root; folder = folder.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 02770u) << folder;
  }
  EXPECT_EQ(std::filesystem::status(photo).permissions(), std::filesystem::perms(0660));
}

// Whose folders are taken follows the anchor. Below the system root (root's, 0755) a folder of another
// account on the photo folder's way is refused, naming it; the same folders as a photo folder of the user's
// choice outside the root are taken as they are, and its camera's folder is made in it.
TEST(MakePhotoFolderTest, AnotherAccountsFolderIsRefusedBelowTheRootAndTakenAsTheUsersChoice) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  TempFolder temp;
  const std::filesystem::path root = temp / "root";
  const struct {
    const char* name;
    std::filesystem::path photos;
    bool taken;
  } cases[] = {
      {"below the system root", root / "ProgramData" / "Photos", false},
      {"the user's choice", temp / "mine" / "Photos", true},
  };
  std::filesystem::create_directory(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.photos);
    // A third account, neither root's nor the root's owner's.
    const std::filesystem::path foreign = c.photos.parent_path();
    ASSERT_EQ(::chown(foreign.c_str(), 4244, 4244), 0);
    if (c.taken) {
      EXPECT_GE(MakePhotoFolder(root, c.photos.string(), 5, "2026.12.14").get(), 0);
      EXPECT_TRUE(std::filesystem::is_directory(c.photos / "cam5" / "2026.12.14"));
      continue;
    }
    try {
      MakePhotoFolder(root, c.photos.string(), 5, "2026.12.14");
      ADD_FAILURE() << "taken";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EPERM);
      EXPECT_NE(std::string(error.what()).find(foreign.string()), std::string::npos) << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(c.photos / "cam5"));
  }
}

// How often a text stands in the log.
int Occurrences(const std::string& log, const std::string& text) {
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// A name planted where a photo goes - a link to a root-only file, a link to nothing, a second link of it, a FIFO
// - in a root shared with its group (02770: other accounts may write there) and in one of this account's alone:
// the photo replaces it by a rename, the root-only file keeps its bytes and mode, nothing is made where a link
// leads, and the photo is a regular file of one link, the group's in the shared root.
TEST(PhotoWriterTest, APhotoReplacesWhateverIsPlantedInItsPlace) {
  for (const mode_t root_mode : {02770, 0700}) {
    for (const Planted planted : {Planted::kLink, Planted::kDanglingLink, Planted::kHardLink, Planted::kFifo}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(planted)) + (root_mode == 02770 ? " shared" : " own"));
      TempFolder temp;
      const std::filesystem::path root = temp / "root";
      std::filesystem::create_directory(root);
      ASSERT_EQ(::chmod(root.c_str(), root_mode), 0);
      const std::filesystem::path secret = temp / "secret";
      WriteBytes(secret, "root only");
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      const std::filesystem::path photos = root / "Photos";
      std::filesystem::create_directories(photos / "cam1" / "2026.12.14");
      const std::filesystem::path photo = photos / "cam1" / "2026.12.14" / "12-00-00.jpg";
      PlantName(photo, planted, secret);
      GLog log(temp / "kdlog.dat");
      PhotoWriter writer(&log, "Test");
      const PhotoWriter::Place place = writer.Prepare(root, photos.string(), 1, "2026.12.14", "12-00-00.jpg");
      EXPECT_EQ(place.file, photo);
      const std::string jpeg = "\xFF\xD8 picture";
      writer.Write(place, {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
      EXPECT_EQ(ReadBytes(photo), jpeg);
      struct stat info {};
      ASSERT_EQ(::lstat(photo.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_nlink, 1u);
      // A second link is a regular file in the photo's place: its own narrower mode is kept, never widened.
      const mode_t own_mode = planted == Planted::kHardLink ? 0600u : 0644u;
      EXPECT_EQ(info.st_mode & 07777, root_mode == 02770 ? 0660u : own_mode) << std::oct << (info.st_mode & 07777);
      EXPECT_EQ(ReadBytes(secret), "root only");
      ASSERT_EQ(::stat(secret.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_FALSE(std::filesystem::exists(temp / "secret.missing"));
    }
  }
}

// Run as root, a photo folder another account could change - its folder below the root is another account's, or
// the root itself is - gets no photo, and however many photos of however many cameras meet it, the log says the
// refusal once, naming the photo folder and the account; another cause is said once again. Nothing is made there.
TEST(PhotoWriterTest, ARefusedFolderGetsNoPhotoAndIsSaidOncePerFolderAndCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  constexpr uid_t kOther = 4244;
  const struct {
    const char* name;
    uid_t root_owner;
    mode_t root_mode;
    mode_t folder_mode;
    bool root_changes;  // the account may change the root itself, else its folder below it
  } cases[] = {
      {"another account's folder below the root", 0, 0755, 0755, false},
      {"a folder its group may write below another account's root", kOther, 0700, 02770, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::filesystem::path root = temp / "root";
    const std::filesystem::path refused = root / "ProgramData";
    const std::filesystem::path photos = refused / "Photos";
    std::filesystem::create_directories(photos);
    ASSERT_EQ(::chown(root.c_str(), c.root_owner, c.root_owner), 0);
    ASSERT_EQ(::chmod(root.c_str(), c.root_mode), 0);
    ASSERT_EQ(::chown(refused.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(refused.c_str(), c.folder_mode), 0);
    std::string first;
    {
      GLog log(temp / "kdlog.dat");
      PhotoWriter writer(&log, "Test");
      const struct {
        int camera;
        const char* name;
      } photos_taken[] = {{1, "12-00-00.jpg"}, {1, "12-00-01.jpg"}, {2, "12-00-02.jpg"}};
      for (const auto& p : photos_taken) {
        try {
          writer.Prepare(root, photos.string(), p.camera, "2026.12.14", p.name);
          ADD_FAILURE() << "a refused folder was taken";
        } catch (const EKDException& e) {
          EXPECT_EQ(e.code, EPERM);
          if (first.empty()) first = e.Message();
        }
      }
      // Another cause: the folder of another camera is a file.
      WriteBytes(temp / "elsewhere", "");
      try {
        writer.Prepare(temp / "other-root", (temp / "elsewhere").string(), 3, "", "12-00-03.jpg");
        ADD_FAILURE() << "a file was taken as a folder";
      } catch (const EKDException& e) {
        EXPECT_NE(e.code, EPERM);
      }
    }
    EXPECT_EQ(first, "as root the programs refuse the photo folder " + photos.string() + ": " +
                         (c.root_changes ? root : refused).string() + " belongs to " + OwnerText(kOther) +
                         "; run them as the account of their own that the README sets up (\"Running the client\")");
    const std::string logged = ReadBytes(temp / "kdlog.dat");
    EXPECT_EQ(Occurrences(logged, "[Test] " + first), 1) << logged;
    EXPECT_EQ(Occurrences(logged, "[Test] the file "), 1) << logged;
    EXPECT_FALSE(std::filesystem::exists(photos / "cam1"));
    EXPECT_FALSE(std::filesystem::exists(photos / "cam2"));
  }
}

}  // namespace
}  // namespace kd
