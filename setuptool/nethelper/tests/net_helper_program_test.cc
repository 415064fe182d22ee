// camseeder-net, the real program, in network namespaces the tests make: it refuses whatever breaks its
// rules, whoever asks, and does what keeps them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/neighbour.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/fd/unique_fd.h"
#include "platform/netif/netif.h"
#include "platform/netif/tests/network_namespace.h"
#include "setuptool/nethelper/net_helper_protocol.h"
#include "testing/temp_folder.h"

namespace kd::nethelper {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The helper as anyone may start it: a socket as its input and output, a pipe as its standard error, an
// environment of the starter's choosing. `without_rights` takes the network rights out of its reach first,
// as a copy without file capabilities started by an ordinary user has them.
class HelperSession {
 public:
  explicit HelperSession(bool without_rights = false,
                         std::vector<std::string> environment = {"KALEIDAN_ROOT=/nonexistent"}) {
    int pair[2];
    int pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(pipe, O_CLOEXEC) != 0) return;
    channel_ = UniqueFd(pair[0]);
    const UniqueFd theirs(pair[1]);
    errors_ = UniqueFd(pipe[0]);
    const UniqueFd error_end(pipe[1]);
    char program[] = NET_HELPER_PROGRAM;
    char* argv[] = {program, nullptr};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a threaded process.
      if (without_rights && (::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) != 0 ||
                             ::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)) {
        ::_exit(120);
      }
      if (::dup2(theirs.get(), 0) < 0 || ::dup2(theirs.get(), 1) < 0 || ::dup2(error_end.get(), 2) < 0) ::_exit(121);
      ::execve(program, argv, envp.data());
      ::_exit(122);
    }
  }
  ~HelperSession() { End(); }

  bool Started() const { return pid_ > 0; }

  // The answer line, or "(none)".
  std::string Ask(std::string_view request) {
    const std::string line = std::string(request) + '\n';
    if (::send(channel_.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      return "(not sent)";
    }
    std::string answer;
    char c = 0;
    while (answer.size() < 64) {
      pollfd entry{channel_.get(), POLLIN, 0};
      if (::poll(&entry, 1, 20000) != 1 || ::read(channel_.get(), &c, 1) != 1) return "(none)";
      if (c == '\n') return answer;
      answer += c;
    }
    return "(too long)";
  }

  // Closes the helper's input and waits for its end: its exit code, or -1.
  int End() {
    channel_ = UniqueFd();
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Its standard error, line by line; after End.
  std::vector<std::string> ErrorLines() {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(errors_.get(), buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

 private:
  UniqueFd channel_;
  UniqueFd errors_;
  pid_t pid_ = -1;
};

std::string Dotted(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// "<link>:<address>/<prefix>" of every IPv4 address in the namespace.
std::set<std::string> KernelAddresses() {
  std::set<std::string> texts;
  const auto links = netif::ReadLinks().value_or(std::vector<netif::Link>{});
  for (const netif::Address& a : netif::ReadAddresses().value_or(std::vector<netif::Address>{})) {
    const auto link = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.index == a.index; });
    texts.insert((link == links.end() ? "?" : link->name) + ":" + Dotted(a.local) + "/" +
                 std::to_string(a.prefix_length));
  }
  return texts;
}

std::set<std::string> Neighbours() {
  std::set<std::string> texts;
  for (const netif::Neighbour& n : netif::ReadNeighbours().value_or(std::vector<netif::Neighbour>{})) {
    texts.insert(std::to_string(n.index) + " " + Dotted(n.address));
  }
  return texts;
}

// The PC: pc0 and pc1 (a veth pair, up) in 10.77.0.0/24, a neighbour entry on pc0, a link "down0" that is
// down, and the loopback up.
void BuildPc() {
  ASSERT_TRUE(testing::SetLinkUp("lo"));
  ASSERT_TRUE(testing::AddVethPair("pc0", "pc1"));
  ASSERT_TRUE(testing::AddVethPair("down0", "down1"));
  ASSERT_TRUE(testing::AddAddress("pc0", "10.77.0.1/24", "10.77.0.255"));
  ASSERT_TRUE(testing::AddAddress("pc1", "10.77.0.2/24", "10.77.0.255"));
  ASSERT_TRUE(testing::SetLinkUp("pc0"));
  ASSERT_TRUE(testing::SetLinkUp("pc1"));
  ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.50", "02:00:00:00:00:50", NUD_PERMANENT));
}

std::string Index(const char* link) { return std::to_string(testing::LinkIndex(link)); }

TEST(NetHelperProgramTest, RefusesEveryRequestOutsideItsRulesAndChangesNothing) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    const std::set<std::string> addresses = KernelAddresses();
    const std::set<std::string> neighbours = Neighbours();
    const std::string pc0 = Index("pc0");
    const std::string absent = std::to_string(testing::LinkIndex("pc1") + 100);
    const std::vector<std::string> refused = {
        "add " + pc0 + " 10.77.0.5/24",      // another network of the PC
        "delete " + pc0 + " 10.77.0.1/24",   // the PC's own address
        "add " + pc0 + " 198.18.0.3/16",     // the tool's range, another prefix
        "delete " + pc0 + " 198.18.0.3/32",  //
        "add " + absent + " 198.18.0.4/24",  // no such link
        "add " + Index("lo") + " 198.18.0.4/24",
        "add " + Index("down0") + " 198.18.0.4/24",
        "forget " + pc0 + " 127.0.0.1",
        "forget " + pc0 + " 255.255.255.255",
        "forget " + Index("lo") + " 10.77.0.50",
        "forget " + absent + " 10.77.0.50",
        "ping 127.0.0.1 300",
        "ping 224.0.0.1 300",
        "ping 10.77.0.2 60000",
        "add " + pc0 + " 198.18.0.4/24 " + std::string(kMaxRequest, 'x'),  // longer than a request
        "add " + pc0 + " 198.18.0.4/24\x1b[2J",
        "shutdown",
    };
    HelperSession helper;
    ASSERT_TRUE(helper.Started());
    for (const std::string& request : refused) EXPECT_EQ(helper.Ask(request), "refused") << request;
    // A refusal costs nothing: the next request in bounds is served.
    EXPECT_EQ(helper.Ask("rights"), "yes");
    EXPECT_EQ(helper.End(), 0);
    EXPECT_EQ(KernelAddresses(), addresses);
    EXPECT_EQ(Neighbours(), neighbours);
    const std::vector<std::string> errors = helper.ErrorLines();
    EXPECT_EQ(errors.size(), refused.size());
    EXPECT_THAT(errors, Each(StartsWith("camseeder-net: refused \"")));
    EXPECT_THAT(errors,
                ::testing::Contains("camseeder-net: refused \"add " + pc0 + " 198.18.0.4/24\\x1B[2J\": does not read"));
  });
}

TEST(NetHelperProgramTest, DoesWhatKeepsItsRulesAndEndsWithItsInput) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    const std::string pc0 = Index("pc0");
    HelperSession helper;
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Ask("rights"), "yes");
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.18.0.4/24"), "done");
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.19.255.254/24"), "done");
    EXPECT_TRUE(KernelAddresses().contains("pc0:198.18.0.4/24"));
    EXPECT_TRUE(KernelAddresses().contains("pc0:198.19.255.254/24"));
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.18.0.4/24"), "failed") << "held already: the kernel's refusal";
    EXPECT_EQ(helper.Ask("delete " + pc0 + " 198.18.0.4/24"), "done");
    EXPECT_EQ(helper.Ask("delete " + pc0 + " 198.19.255.254/24"), "done");
    EXPECT_EQ(helper.Ask("delete " + pc0 + " 198.18.0.4/24"), "failed");
    EXPECT_EQ(helper.Ask("forget " + pc0 + " 10.77.0.50"), "done");
    EXPECT_FALSE(Neighbours().contains(pc0 + " 10.77.0.50"));
    EXPECT_EQ(helper.Ask("ping 10.77.0.2 2000"), "answered");
    EXPECT_EQ(helper.Ask("ping 10.77.0.99 50"), "silent");
    EXPECT_EQ(helper.End(), 0);
    EXPECT_EQ(KernelAddresses(), (std::set<std::string>{"lo:127.0.0.1/8", "pc0:10.77.0.1/24", "pc1:10.77.0.2/24"}));
    EXPECT_TRUE(helper.ErrorLines().empty());
  });
}

TEST(NetHelperProgramTest, TheStartersEnvironmentSteersNothing) {
  // The netlink library would read a file from the folder NLSYSCONFDIR names, and NLDBG makes it talk.
  TempFolder folder;
  WriteBytes(folder / "classid", "0:1 planted\n");
  const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), folder.path().c_str(), IN_OPEN | IN_ACCESS), 0);
  HelperSession helper(
      false, {"NLSYSCONFDIR=" + folder.path().string(), "NLDBG=7", "KALEIDAN_ROOT=" + folder.path().string()});
  ASSERT_TRUE(helper.Started());
  EXPECT_THAT(helper.Ask("rights"), ::testing::AnyOf("yes", "no"));
  EXPECT_EQ(helper.End(), 0);
  char events[4096];
  EXPECT_EQ(::read(watch.get(), events, sizeof events), -1) << "the helper opened a file in the folder";
  EXPECT_TRUE(helper.ErrorLines().empty());
}

TEST(NetHelperProgramTest, WithoutNetworkRightsItSaysSoAndTheKernelRefuses) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    const std::string pc0 = Index("pc0");
    HelperSession helper(true);
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Ask("rights"), "no");
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.18.0.4/24"), "failed");
    EXPECT_EQ(helper.Ask("forget " + pc0 + " 10.77.0.50"), "failed");
    // No ping group in a new namespace, and no CAP_NET_RAW.
    EXPECT_THAT(helper.Ask("ping 10.77.0.2 300"), StartsWith("unavailable "));
    EXPECT_EQ(helper.End(), 0);
    EXPECT_FALSE(KernelAddresses().contains("pc0:198.18.0.4/24"));
    EXPECT_TRUE(Neighbours().contains(pc0 + " 10.77.0.50"));
  });
}

}  // namespace
}  // namespace kd::nethelper
