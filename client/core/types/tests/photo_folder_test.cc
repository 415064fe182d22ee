#include "client/core/types/photo_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fd/durable_write.h"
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

}  // namespace
}  // namespace kd
