// camseeder-net: the set-up tool's temporary addresses, neighbour entries and pings, the one program of the
// suite that may be given network rights. It takes no arguments, reads requests on standard input and ends
// when that closes.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "setuptool/nethelper/net_helper_service.h"

namespace {

// Whoever starts it chooses the environment, and with rights nothing of it may steer this program. The
// netlink library reads variables in its load-time constructors (a folder it then reads a file from, a debug
// level). A pre-initialiser of the program runs before any library's, the C library's included, which then
// takes this very array as its environment: emptied here, it is empty for everyone.
void ClearEnvironment(int, char**, char** environment) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) *entry = nullptr;
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kClearEnvironmentFirst)(int, char**,
                                                                                   char**) = &ClearEnvironment;

}  // namespace

int main() {
  // A closed output is a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (!kd::nethelper::DropInheritedReach() || !kd::nethelper::KeepOnlyNetworkRights()) {
    std::fputs("camseeder-net: cannot narrow its reach\n", stderr);
    return 1;
  }
  return kd::nethelper::ServeNetHelper(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
