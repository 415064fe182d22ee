#include "foundation/start_failure.h"

#include <cstdio>
#include <string>

#include "foundation/control_characters.h"

namespace kd {

void SayOnStandardError(std::string_view program, std::string_view heading, std::string_view text) {
  std::string line(program);
  line += ": ";
  if (!heading.empty()) {
    AppendEscapedControls(line, heading);
    line += ": ";
  }
  AppendEscapedControls(line, text);
  line += '\n';
  // One write, so that lines of two threads or two programs on one output never mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int SayStartFailed(std::string_view program, std::string_view why) {
  SayOnStandardError(program, "cannot start", why);
  return kStartFailed;
}

}  // namespace kd
