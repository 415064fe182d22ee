#pragma once

#include <string>
#include <typeinfo>

namespace kd {

// The readable name of a type for log lines and name sets: demangled, without the project's namespace
// (and an unnamed one inside it), so "kd::GException" reads "GException"; other names stay whole
// ("std::runtime_error").
std::string TypeName(const std::type_info& type);

}  // namespace kd
