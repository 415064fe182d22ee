/*
 * Saves a test's picture under a folder fixed when the tests are built, making that folder first
 * if need be.
 */
#include "adapters/ui/tests/artefacts.h"

#include <QImage>
#include <filesystem>
#include <system_error>

namespace kd::testing {

bool KeepArtefact(const QImage& image, const std::string& name) {
  const std::filesystem::path folder(KD_TEST_ARTEFACTS);
  std::error_code error;
  // The error is dropped: without the folder the save below returns false.
  std::filesystem::create_directories(folder, error);
  return image.save(QString::fromStdString((folder / name).string()));
}

}  // namespace kd::testing
