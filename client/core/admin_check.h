#pragma once

#include <functional>

namespace kd {

// Whether the operator now logged in has administrator rights. The settings windows ask it in their
// actions too, since disabled widgets are not the only way in; the form factory makes the program's one.
using AdminCheck = std::function<bool()>;

// Whether somebody is logged in at the console, or no account exists. The console's commands ask it where they
// act: after a log-off another program of the session can still map the withdrawn window and click in it.
using AccessCheck = std::function<bool()>;

// Whether the operator now logged in has archive rights. The photo folder holds what the archive holds, and
// the desktop's file opener reaches the account's other files from it.
using ArchiveCheck = std::function<bool()>;

}  // namespace kd
