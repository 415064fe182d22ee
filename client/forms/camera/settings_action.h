#pragma once

// How the settings windows run an operator's action: a settings or conversion error ends that action alone
// and is reported; the window goes on.

#include <string_view>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"

namespace kd {

// Runs `body`; an error of the settings or of a number conversion it raises is handed to `report` as text.
template <class Body, class Report>
void RunSettingsAction(Body&& body, Report&& report) {
  try {
    body();
  } catch (const EKDException& e) {
    report(std::string_view(e.Message()));
  } catch (const EConvertError& e) {
    report(std::string_view(e.Message()));
  } catch (const EGConvert& e) {
    report(std::string_view(e.what()));
  }
}

}  // namespace kd
