#include "client/core/types/photo_folder.h"

#include <gtest/gtest.h>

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
// day's folder never receives a photo.
TEST(MakePhotoFolderTest, FoldersAre0755AndNoPlantedLinkIsFollowed) {
  const ScopedUmask umask(0);
  TempFolder temp;
  const std::filesystem::path photos = temp / "Photos";
  const std::filesystem::path elsewhere = temp / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  {
    const UniqueFd day = MakePhotoFolder({}, photos.string(), 1, "2026.12.14");
    ASSERT_GE(day.get(), 0);
    ReplaceFileAtomically(day.get(), photos / "cam1" / "2026.12.14" / "12-00-00.jpg", std::span<const std::uint8_t>(),
                          kPhotoFileMode);
  }
  for (const auto& folder : {photos, photos / "cam1", photos / "cam1" / "2026.12.14"}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0755)) << folder;
  }
  EXPECT_EQ(std::filesystem::status(photos / "cam1" / "2026.12.14" / "12-00-00.jpg").permissions(),
            std::filesystem::perms(0644));
  EXPECT_GE(MakePhotoFolder({}, photos.string(), 1, {}).get(), 0);

  PlantName(photos / "cam2", Planted::kLink, elsewhere);
  PlantName(photos / "cam1" / "2026.12.15", Planted::kLink, elsewhere);
  const struct {
    int camera;
    const char* date;
  } planted[] = {{2, ""}, {2, "2026.12.14"}, {1, "2026.12.15"}};
  for (const auto& p : planted) {
    SCOPED_TRACE(std::to_string(p.camera) + " " + p.date);
    EXPECT_THROW(MakePhotoFolder({}, photos.string(), p.camera, p.date), std::system_error);
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace kd
