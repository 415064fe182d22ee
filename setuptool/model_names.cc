/*
 * Passes model-name lookups to one function-local static table, whose initialisation the language
 * runs once even when threads race to it.
 */
#include "setuptool/model_names.h"

#include "foundation/producer.h"
#include "settings/camera_types/model_text.h"

namespace kd::camseeder {

std::string GetModelText(CAMERA_MODEL model, bool auto_iris, bool m_flag) {
  static const ConformityModelTextForProducer names = ConformityModelTextForProducer::SetupToolBuild(Producer());
  return names.ModelText(model, auto_iris, m_flag);
}

}  // namespace kd::camseeder
