/*
 * Demangles a type's name through the C++ ABI, falls back to the raw name on failure, and strips
 * the project's prefixes.
 */
#include "foundation/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace kd {

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                        &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // The order matters: "kd::(anonymous namespace)::X" loses "kd::" first, then the unnamed part.
  for (std::string_view prefix : {"kd::", "(anonymous namespace)::"}) {
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
  }
  return name;
}

}  // namespace kd
