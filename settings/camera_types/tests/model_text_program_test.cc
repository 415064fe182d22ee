// Runs as a program of the producer "Acme Security" (its version block is embedded by the build).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/model_text.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

TEST(GetModelTextProgramTest, FirstCallsFromManyThreadsAllSeeTheFoldersNames) {
  TempFolder install;
  std::string models(64, '\0');
  models.replace(0, 6, "MA\0\0ac", 6);
  models.replace(6, 2, "me");
  models[32] = static_cast<char>(430 & 0xFF);
  models[33] = static_cast<char>(430 >> 8);
  models.replace(36, 3, "A-3");
  WriteBytes(install / "Models.dat", models);
  SetModelTextFolderForTesting(install.path().string() + "/");

  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = GetModelText(CAMERA_MODEL{5}, false, false); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : seen) EXPECT_EQ(text, "A-3");

  // The file was read once: a later folder or a changed file changes nothing.
  SetModelTextFolderForTesting("/nonexistent/");
  EXPECT_EQ(GetModelText(CAMERA_MODEL{5}, true, true), "A-3");
  EXPECT_EQ(GetModelText(CAMERA_MODEL{2}, false, false), "0410");
}

}  // namespace
}  // namespace kd
