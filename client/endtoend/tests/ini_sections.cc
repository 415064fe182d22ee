/*
 * Picks one section's lines out of an INI text in a single pass, line by line.
 */
#include "client/endtoend/tests/ini_sections.h"

namespace kd::testing {

std::vector<std::string> SectionLines(const std::string& ini, const std::string& section) {
  std::vector<std::string> lines;
  bool inside = false;
  std::size_t begin = 0;
  while (begin < ini.size()) {
    std::size_t end = ini.find('\n', begin);
    if (end == std::string::npos) end = ini.size();
    std::string line = ini.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Compares the whole line, case included; a section that occurs twice gives the lines of
      // both.
      inside = line == "[" + section + "]";
    } else if (inside && !line.empty()) {
      lines.push_back(line);
    }
    begin = end + 1;
  }
  return lines;
}

}  // namespace kd::testing
