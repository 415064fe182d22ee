#pragma once

#include <cstdint>
#include <string>

namespace kd {

// The kind of a camera, identified by number only: 2 QV0410, 3 QV0400 and every unknown model number,
// 4 QV0420, 5 QV0430, 6 QV0431, 7 QV0450, 8 QV0860, 9 QV0880 (8 and 9 carry four sensors). 0 and 1 occur
// only as keys of the capability table; 10 to 12 come from no model number. Write a value as CAMERA_MODEL{2}.
enum CAMERA_MODEL : std::uint8_t {};

// The kind of the model number a camera reports (decimal: 410 gives 2); any number not listed gives 3.
// A camera reporting 860 whose register 98 holds 880 is a 9: the loader refines that itself.
CAMERA_MODEL ModelFromNumber(int model_number);

// 4 for the four-sensor models 8 and 9, else 1.
int SensorCount(CAMERA_MODEL model);
bool IsFourSensorModel(CAMERA_MODEL model);
bool IsModelGroup10To12(CAMERA_MODEL model);

// Display text of the model for the running producer; "UNKNOWN" for a model no table knows. The first
// call builds the program's one ConformityModelTextForProducer (model_text.h) from the running program's
// producer and Models.dat of the running program's own folder; a build that throws reaches the caller and is
// retried.
std::string GetModelText(CAMERA_MODEL model, bool auto_iris, bool mini);

}  // namespace kd
