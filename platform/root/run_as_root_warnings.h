#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/root/system_root.h"

namespace kd {

// What a program run as root (`self` 0) says once at its start: one line for each folder, of the system root
// and of the drive table's present letters, that another account may write (AnotherAccountMayWrite), since
// root then follows the names and links that account lays there. A folder two letters share is said once.
// Nothing for a program run as another account, or for a drive table that cannot be read now (its users say
// so themselves).
std::vector<std::string> RunAsRootWarnings(const SystemRoot& root, uid_t self = ::geteuid());

}  // namespace kd
