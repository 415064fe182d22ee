#pragma once

#include <string>
#include <vector>

namespace kd::testing {

// The lines of one section of an INI text, "key=value" each, without their line ends.
std::vector<std::string> SectionLines(const std::string& ini, const std::string& section);

}  // namespace kd::testing
