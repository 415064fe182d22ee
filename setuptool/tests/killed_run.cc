#include "setuptool/tests/killed_run.h"

#include <unistd.h>

#include "setuptool/helper_host_network.h"
#include "setuptool/phantom_ips.h"
#include "testing/child_process.h"

namespace kd {

int KillRunWithItsHelper(const std::filesystem::path& helper, const std::filesystem::path& record, std::size_t wanted) {
  return RunInChildProcess([&] {
    // A process group of its own, which the helper joins: one signal takes both at once.
    if (::setpgid(0, 0) != 0) return 1;
    NetHelper net_helper(helper);
    HelperHostNetwork network(net_helper);
    PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record);
    phantom_ips.Update();
    if (phantom_ips.Added().size() != wanted || !net_helper.Running()) return 2;
    ::kill(0, SIGKILL);
    return 3;
  });
}

}  // namespace kd
