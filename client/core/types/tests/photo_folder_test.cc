#include "client/core/types/photo_folder.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kd
