// Runs as a program of the producer "Tevik" (its version block is embedded by the build).
#include <gtest/gtest.h>

#include <string>

#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/model_text.h"
#include "setuptool/model_names.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// Models.dat beside the program renames the client's cameras; the tool's names stay its own built-in ones.
TEST(CamseederModelNamesProgramTest, TheRunningProducersNamesWithoutTheModelFile) {
  TempFolder install;
  std::string models(64, '\0');
  models.replace(0, 9, "MA\0\0tevik", 9);
  models[32] = static_cast<char>(860 & 0xFF);
  models[33] = static_cast<char>(860 >> 8);
  models.replace(36, 5, "FILE8");
  WriteBytes(install / "Models.dat", models);
  SetModelTextFolderForTesting(install.path().string() + "/");

  EXPECT_EQ(GetModelText(CAMERA_MODEL{8}, false, false), "FILE8");
  EXPECT_EQ(camseeder::GetModelText(CAMERA_MODEL{8}, false, false), "TK8W");
  EXPECT_EQ(camseeder::GetModelText(CAMERA_MODEL{4}, true, true), "TK2AM");
}

}  // namespace
}  // namespace kd
