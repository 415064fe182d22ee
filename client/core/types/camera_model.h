#pragma once

#include <cstdint>
#include <string>

namespace kd {

// The kind of a camera, identified by number only: 2 QV0410, 3 QV0400 and every unknown model number,
// 4 QV0420, 5 QV0430, 6 QV0431, 7 QV0450, 8 QV0860, 9 QV0880 (8 and 9 carry four sensors). 0 and 1 occur
// only as keys of the capability table. Write a value as CAMERA_MODEL{2}.
enum CAMERA_MODEL : std::uint8_t {};

// Display text of the model for the running producer; "UNKNOWN" for a model no table knows.
std::string GetModelText(CAMERA_MODEL model, bool auto_iris, bool mini);

}  // namespace kd
