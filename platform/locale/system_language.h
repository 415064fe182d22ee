#pragma once

#include <cstdint>

namespace kd {

// The Windows language identifier (primary language in the low 10 bits, sublanguage above) that matches
// the message locale: LC_ALL, else LC_MESSAGES, else LANG, read from the environment at every call.
// Languages the system has no translation for, "C", "POSIX" and an unset locale give 0x0409 (English).
std::uint16_t SystemDefaultLangId();

}  // namespace kd
