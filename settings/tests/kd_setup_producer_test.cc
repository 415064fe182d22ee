// This test program is built with a version block naming the producer "Acme", so the settings read the
// producer name exactly as a program of that producer does.
#include <gtest/gtest.h>

#include <string>

#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

TEST(ProducerPhotoFolderTest, PicturesFolderThenProducerPhotos) {
  testing::SettingsTestRoot root;
  const std::filesystem::path pictures = root.MakePicturesFolder();
  root.WriteIni("[common]\r\ncameras=1\r\n");
  auto settings = root.Build();
  EXPECT_EQ(settings->GetProducer().GetName(), "Acme");
  EXPECT_EQ(settings->GetCommon(cpPHOTO_FOLDER), pictures.string() + "/Acme Photos");
}

}  // namespace
}  // namespace kd
