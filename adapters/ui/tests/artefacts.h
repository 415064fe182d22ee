#pragma once

#include <string>

class QImage;

namespace kd::testing {

// The grab saved as `name` in the build's test-artefacts folder (build/test-artefacts), for a person to look
// at; false when it cannot be saved.
bool KeepArtefact(const QImage& image, const std::string& name);

}  // namespace kd::testing
