#pragma once

#include <filesystem>
#include <vector>

namespace kd::testing {

// Copies the programs `programs` and the files beside them that are no programs into `bin`, a folder every
// account may enter, for a test that starts them as other accounts (a checkout under /root is out of their
// reach).
void CopyProgramsForAccounts(const std::vector<std::filesystem::path>& programs, const std::filesystem::path& bin);

}  // namespace kd::testing
