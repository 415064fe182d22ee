// camseeder-net, the real program, in network namespaces the tests make: it refuses whatever breaks its
// rules, whoever asks, and does what keeps them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd/unique_fd.h"
#include "platform/netif/netif.h"
#include "platform/netif/tests/network_namespace.h"
#include "setuptool/nethelper/net_helper_protocol.h"
#include "setuptool/nethelper/net_helper_rules.h"
#include "setuptool/nethelper/net_helper_service.h"
#include "testing/capable_copy.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd::nethelper {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Who starts the helper: the test itself (root as CI runs it); the same without the network rights, as a
// copy without file capabilities started by an ordinary user has them; or another account, starting a copy
// given the rights the README's `setcap` gives the installed program.
enum class Starter { kAsTheTest, kWithoutRights, kAnotherAccount };

constexpr uid_t kAnotherAccount = 65534;  // nobody
constexpr const char* kNetworkRights = "cap_net_admin,cap_net_raw+ep";

// Makes the calling (forked) process another account with no rights of its own: only the file capabilities
// of the program it starts next give it any. Raw calls only: it runs after a fork of a threaded process.
bool BecomeAnotherAccount() {
  return ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
         ::syscall(SYS_setresgid, kAnotherAccount, kAnotherAccount, kAnotherAccount) == 0 &&
         ::syscall(SYS_setresuid, kAnotherAccount, kAnotherAccount, kAnotherAccount) == 0;
}

// The real user of a running process, or -1.
long AccountOf(pid_t pid) {
  const std::string text = ReadBytes("/proc/" + std::to_string(pid) + "/status");
  const std::size_t line = text.find("\nUid:\t");
  return line == std::string::npos ? -1 : std::atol(text.c_str() + line + 6);
}

// Empty when another account can be taken here, else why not (a user namespace that maps root alone).
std::string AnotherAccountRefusal() {
  const int code = RunInChildProcess([] { return BecomeAnotherAccount() ? 0 : 1; });
  return code == 0 ? std::string() : "no other account can be taken here";
}

// The helper as anyone may start it: a socket as its input and output, a pipe as its standard error, an
// environment of the starter's choosing. `left_open`, when given, is a descriptor the starter leaves open
// across the start.
class HelperSession {
 public:
  explicit HelperSession(Starter starter = Starter::kAsTheTest, std::string program = NET_HELPER_PROGRAM,
                         std::vector<std::string> environment = {"KALEIDAN_ROOT=/nonexistent"}, int left_open = -1) {
    int pair[2];
    int pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(pipe, O_CLOEXEC) != 0) return;
    channel_ = UniqueFd(pair[0]);
    const UniqueFd theirs(pair[1]);
    errors_ = UniqueFd(pipe[0]);
    const UniqueFd error_end(pipe[1]);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check cannot stop the threads of a process that file capabilities made undumpable.
    if (starter == Starter::kAnotherAccount) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    char* argv[] = {program.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork of a threaded process.
      if (starter == Starter::kWithoutRights && (::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) != 0 ||
                                                 ::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)) {
        ::_exit(120);
      }
      if (starter == Starter::kAnotherAccount && !BecomeAnotherAccount()) ::_exit(120);
      if (::dup2(theirs.get(), 0) < 0 || ::dup2(theirs.get(), 1) < 0 || ::dup2(error_end.get(), 2) < 0) ::_exit(121);
      if (left_open >= 0 && ::fcntl(left_open, F_SETFD, 0) != 0) ::_exit(121);
      ::execve(argv[0], argv, envp.data());
      ::_exit(122);
    }
  }
  ~HelperSession() { End(); }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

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

// "<link>:<address>/<prefix>" of every IPv4 address in the namespace; with `labelled_only` of those under the
// helper's label.
std::set<std::string> KernelAddresses(bool labelled_only = false) {
  std::set<std::string> texts;
  const auto links = netif::ReadLinks().value_or(std::vector<netif::Link>{});
  for (const netif::Address& a : netif::ReadAddresses().value_or(std::vector<netif::Address>{})) {
    if (labelled_only && !a.label.ends_with(":cs")) continue;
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

// The PC: pc0 and pc1 (a veth pair, up) in 10.77.0.0/24, neighbour entries on pc0 (.50 pinned against
// spoofing, .51 without ARP, .52 learnt), a link "down0" that is down, and the loopback up.
void BuildPc() {
  ASSERT_TRUE(testing::SetLinkUp("lo"));
  ASSERT_TRUE(testing::AddVethPair("pc0", "pc1"));
  ASSERT_TRUE(testing::AddVethPair("down0", "down1"));
  ASSERT_TRUE(testing::AddAddress("pc0", "10.77.0.1/24", "10.77.0.255"));
  ASSERT_TRUE(testing::AddAddress("pc1", "10.77.0.2/24", "10.77.0.255"));
  ASSERT_TRUE(testing::SetLinkUp("pc0"));
  ASSERT_TRUE(testing::SetLinkUp("pc1"));
  ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.50", "02:00:00:00:00:50", NUD_PERMANENT));
  ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.51", "02:00:00:00:00:51", NUD_NOARP));
  ASSERT_TRUE(testing::AddNeighbour("pc0", "10.77.0.52", "02:00:00:00:00:52", NUD_REACHABLE));
}

// How many addresses in the namespace carry the helper's label.
std::size_t MarkedAddresses() { return KernelAddresses(true).size(); }

// The kernel's own setting, for every link to come and for each named link.
void SetPromoteSecondaries(const std::vector<std::string>& links, bool promote) {
  for (const std::string& link : links) {
    WriteBytes("/proc/sys/net/ipv4/conf/" + link + "/promote_secondaries", promote ? "1" : "0");
  }
}

std::string PromoteSecondaries(const std::string& link) {
  return ReadBytes("/proc/sys/net/ipv4/conf/" + link + "/promote_secondaries");
}

// The address's entry in the namespace, if there is one.
std::optional<netif::Address> FindAddress(const std::string& link, const std::string& dotted) {
  std::uint32_t local = 0;
  if (inet_pton(AF_INET, dotted.c_str(), &local) != 1) return std::nullopt;
  for (const netif::Address& a : netif::ReadAddresses().value_or(std::vector<netif::Address>{})) {
    if (a.index == testing::LinkIndex(link) && a.local == local) return a;
  }
  return std::nullopt;
}

// Polls until `done` holds or `limit` has passed; whether it held.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

std::string Third(int third, int host = 4) {
  return "198.18." + std::to_string(third) + "." + std::to_string(host) + "/24";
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
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.19.255.253/24"), "done");
    EXPECT_TRUE(KernelAddresses().contains("pc0:198.18.0.4/24"));
    EXPECT_TRUE(KernelAddresses().contains("pc0:198.19.255.253/24"));
    EXPECT_EQ(MarkedAddresses(), 2u);
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.18.0.4/24"), "failed") << "held already: the kernel's refusal";
    EXPECT_EQ(helper.Ask("delete " + pc0 + " 198.18.0.4/24"), "done");
    EXPECT_EQ(helper.Ask("delete " + pc0 + " 198.19.255.253/24"), "done");
    EXPECT_EQ(helper.Ask("delete " + pc0 + " 198.18.0.4/24"), "refused") << "no longer the helper's";
    EXPECT_EQ(helper.Ask("forget " + pc0 + " 10.77.0.52"), "done");
    EXPECT_FALSE(Neighbours().contains(pc0 + " 10.77.0.52"));
    EXPECT_EQ(helper.Ask("ping 10.77.0.2 2000"), "answered");
    EXPECT_EQ(helper.Ask("ping 10.77.0.99 50"), "silent");
    EXPECT_EQ(helper.End(), 0);
    EXPECT_EQ(KernelAddresses(), (std::set<std::string>{"lo:127.0.0.1/8", "pc0:10.77.0.1/24", "pc1:10.77.0.2/24"}));
    EXPECT_THAT(helper.ErrorLines(), ElementsAre("camseeder-net: refused \"delete " + pc0 +
                                                 " 198.18.0.4/24\": not an address this helper added"));
  });
}

// The requests another account made of the helper with its rights, each refused or done as the tool needs.
class NetHelperAccountTest : public ::testing::TestWithParam<Starter> {
 protected:
  void SetUp() override {
    if (GetParam() != Starter::kAnotherAccount) return;
    copy_ = std::make_unique<CapableCopy>(NET_HELPER_PROGRAM, kNetworkRights);
    if (!copy_->Refusal().empty()) GTEST_SKIP() << copy_->Refusal();
    const std::string refusal = AnotherAccountRefusal();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
  }

  // The program the starter runs: the build's own, or the copy the other account can reach.
  std::string Program() const { return copy_ ? copy_->path().string() : std::string(NET_HELPER_PROGRAM); }

 private:
  std::unique_ptr<CapableCopy> copy_;
};

INSTANTIATE_TEST_SUITE_P(Starters, NetHelperAccountTest,
                         ::testing::Values(Starter::kAsTheTest, Starter::kAnotherAccount),
                         [](const ::testing::TestParamInfo<Starter>& info) {
                           return info.param == Starter::kAnotherAccount ? "AnotherAccount" : "TheTest";
                         });

TEST_P(NetHelperAccountTest, ChangesOnlyWhatTheToolAddedAndNoRouteOrPinnedEntryOfAnotherLink) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    // Root's own: an address in the tool's block, routes of pc1 and of no link into it.
    ASSERT_TRUE(testing::AddAddress("pc0", "198.18.70.1/24", "198.18.70.255"));
    ASSERT_TRUE(testing::AddRoute("pc1", "198.18.80.0/24"));
    ASSERT_TRUE(testing::AddRoute("pc1", "198.18.96.0/20"));
    ASSERT_TRUE(testing::AddRoute("", "198.18.120.0/22"));
    const std::set<std::string> addresses = KernelAddresses();
    const std::string pc0 = Index("pc0");
    const std::string pc1 = Index("pc1");
    struct Row {
      std::string request;
      const char* answer;
    };
    const Row rows[] = {
        {"add " + pc0 + " 198.18.0.4/24", "done"},
        {"add " + pc0 + " 198.18.0.3/24", "refused"},      // the tool's range starts above it
        {"add " + pc0 + " 198.19.255.254/24", "refused"},  // and ends below it
        {"add " + pc0 + " 198.18.80.5/24", "refused"},     // pc1's route
        {"add " + pc0 + " 198.18.100.5/24", "refused"},    // inside pc1's wider route
        {"add " + pc0 + " 198.18.121.5/24", "refused"},    // a blackhole's
        {"add " + pc1 + " 198.18.80.5/24", "done"},        // its own link's route
        {"add " + pc0 + " 198.18.71.5/24", "done"},        // beside root's address: another /24
        {"delete " + pc0 + " 198.18.70.1/24", "refused"},  // root's, never the helper's
        {"delete " + pc1 + " 198.18.0.4/24", "refused"},   // not on that link
        {"delete " + pc0 + " 198.18.0.4/24", "done"},
        {"delete " + pc0 + " 198.18.0.4/24", "refused"},  // no longer the helper's
        {"forget " + pc0 + " 10.77.0.50", "refused"},     // permanent
        {"forget " + pc0 + " 10.77.0.51", "refused"},     // NOARP
        {"forget " + pc0 + " 10.77.0.52", "done"},
        {"forget " + pc0 + " 10.77.0.52", "failed"},
        {"ping 10.77.0.2 2000", "answered"},
    };
    HelperSession helper(GetParam(), Program());
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Ask("rights"), "yes");
    EXPECT_EQ(AccountOf(helper.Pid()), GetParam() == Starter::kAnotherAccount ? kAnotherAccount : ::getuid());
    for (const Row& row : rows) EXPECT_EQ(helper.Ask(row.request), row.answer) << row.request;
    EXPECT_TRUE(KernelAddresses().contains("pc0:198.18.70.1/24"));
    EXPECT_TRUE(Neighbours().contains(pc0 + " 10.77.0.50"));
    EXPECT_TRUE(Neighbours().contains(pc0 + " 10.77.0.51"));
    EXPECT_EQ(MarkedAddresses(), 2u);
    // What the helper still holds goes when it ends.
    EXPECT_EQ(helper.End(), 0);
    EXPECT_EQ(KernelAddresses(), addresses);
    EXPECT_EQ(MarkedAddresses(), 0u);
  });
}

TEST_P(NetHelperAccountTest, HoldsAFewAddressesAtOnceAndTouchesNoneOfAnotherHelpers) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    const std::set<std::string> addresses = KernelAddresses();
    const std::string pc0 = Index("pc0");
    // The starter's helper and, side by side, one of root's.
    HelperSession first(GetParam(), Program());
    HelperSession beside;
    ASSERT_TRUE(first.Started() && beside.Started());
    const int most = static_cast<int>(kMostTemporaryAddresses);
    for (int third = 1; third <= most; ++third) EXPECT_EQ(first.Ask("add " + pc0 + " " + Third(third)), "done");
    for (int third = most + 1; third < 40; ++third) {
      EXPECT_EQ(first.Ask("add " + pc0 + " " + Third(third)), "refused") << third;
    }
    // Another helper's addresses neither count against it nor are its to delete.
    for (int third = 101; third <= 100 + most; ++third) {
      EXPECT_EQ(beside.Ask("add " + pc0 + " " + Third(third)), "done") << third;
    }
    EXPECT_EQ(beside.Ask("delete " + pc0 + " " + Third(1)), "refused");
    EXPECT_EQ(first.Ask("delete " + pc0 + " " + Third(101)), "refused");
    EXPECT_EQ(MarkedAddresses(), 2 * kMostTemporaryAddresses);
    // Each lives for a while only unless its helper renews it.
    for (const netif::Address& a : netif::ReadAddresses().value_or(std::vector<netif::Address>{})) {
      if (!a.label.ends_with(":cs")) continue;
      EXPECT_GT(a.valid_seconds, 0u);
      EXPECT_LE(a.valid_seconds, static_cast<std::uint32_t>(kAddressLifetime.count()));
    }
    // Room again once one is deleted.
    EXPECT_EQ(first.Ask("delete " + pc0 + " " + Third(2)), "done");
    EXPECT_EQ(first.Ask("add " + pc0 + " " + Third(200)), "done");
    EXPECT_EQ(first.Ask("add " + pc0 + " " + Third(201)), "refused");
    // Each takes its own with it, and only those.
    EXPECT_EQ(first.End(), 0);
    EXPECT_EQ(MarkedAddresses(), kMostTemporaryAddresses) << "the other helper's";
    EXPECT_TRUE(KernelAddresses().contains("pc0:" + Third(101)));
    EXPECT_EQ(beside.End(), 0);
    EXPECT_EQ(KernelAddresses(), addresses);
  });
}

// With promote_secondaries 0, the kernel's own default, deleting the first address of a network deletes the
// others of it.
TEST_P(NetHelperAccountTest, RootsAddressesAddedAfterTheHelpersOutliveIt) {
  struct Ending {
    const char* name;
    bool by_request;
  };
  for (const Ending ending : {Ending{"a delete request", true}, Ending{"the end of its input", false}}) {
    SCOPED_TRACE(ending.name);
    KD_IN_NETWORK_NAMESPACE({
      ASSERT_NO_FATAL_FAILURE(BuildPc());
      SetPromoteSecondaries({"all", "default", "pc0"}, false);
      const std::string pc0 = Index("pc0");
      HelperSession helper(GetParam(), Program());
      ASSERT_TRUE(helper.Started());
      ASSERT_EQ(helper.Ask("add " + pc0 + " " + Third(5)), "done");
      ASSERT_TRUE(testing::AddAddress("pc0", Third(5, 9), "198.18.5.255"));
      ASSERT_TRUE(testing::AddAddress("pc0", Third(5, 10), "198.18.5.255"));
      const std::set<std::string> roots = KernelAddresses();
      if (ending.by_request) {
        EXPECT_EQ(helper.Ask("delete " + pc0 + " " + Third(5)), "done");
      }
      EXPECT_EQ(helper.End(), 0);
      std::set<std::string> expected = roots;
      expected.erase("pc0:" + Third(5));
      EXPECT_EQ(KernelAddresses(), expected);
      EXPECT_EQ(PromoteSecondaries("pc0"), "0\n") << "the setting is the administrator's";
    });
  }
}

TEST_P(NetHelperAccountTest, EchoesGoOutNoFasterThanACameraCheckNeeds) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    HelperSession helper(GetParam(), Program());
    ASSERT_TRUE(helper.Started());
    constexpr int kEchoes = 21;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kEchoes; ++n) ASSERT_EQ(helper.Ask("ping 10.77.0.2 2000"), "answered") << n;
    // Each reply comes at once here; only the helper's spacing makes the series take this long.
    EXPECT_GE(std::chrono::steady_clock::now() - start, (kEchoes - 1) * kEchoSpacing);
    EXPECT_EQ(helper.End(), 0);
  });
}

TEST_P(NetHelperAccountTest, KeepsNoDescriptorOfItsStarterAndCanGainNoRights) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  HelperSession helper(GetParam(), Program(), {}, write_end.get());
  ASSERT_TRUE(helper.Started());
  EXPECT_THAT(helper.Ask("rights"), ::testing::AnyOf("yes", "no"));
  std::string status;
  {
    const std::string text = ReadBytes("/proc/" + std::to_string(helper.Pid()) + "/status");
    const std::size_t line = text.find("NoNewPrivs:");
    status = line == std::string::npos ? text : text.substr(line, text.find('\n', line) - line);
  }
  EXPECT_EQ(status, "NoNewPrivs:\t1");
  // With the test's end closed, the pipe has no writer left unless the helper kept the one it was given.
  write_end = UniqueFd();
  pollfd entry{read_end.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 1);
  EXPECT_NE(entry.revents & POLLHUP, 0) << "the helper holds the starter's descriptor";
  EXPECT_EQ(helper.End(), 0);
}

TEST(NetHelperProgramTest, AFullTunnelVpnsRoutesAreNoReasonToRefuse) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    // pc1 stands for the tunnel's link.
    ASSERT_TRUE(testing::AddRoute("pc1", "0.0.0.0/1"));
    ASSERT_TRUE(testing::AddRoute("pc1", "128.0.0.0/1"));
    ASSERT_TRUE(testing::AddRoute("pc1", "198.18.0.0/15"));
    ASSERT_TRUE(testing::AddRoute("pc1", "198.19.0.0/16"));
    const std::string pc0 = Index("pc0");
    HelperSession helper;
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.18.0.4/24"), "done");
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.18.200.4/24"), "done");
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.19.1.4/24"), "refused") << "a route into part of the range";
    EXPECT_EQ(helper.End(), 0);
    EXPECT_EQ(MarkedAddresses(), 0u);
  });
}

// A helper killed outright deletes nothing; its addresses go by themselves once their lifetime ends, hold no
// later helper back meanwhile, and take none of root's with them.
TEST(NetHelperProgramTest, AKilledHelpersAddressesGoByThemselvesAndHoldNobodyBack) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_NO_FATAL_FAILURE(BuildPc());
    SetPromoteSecondaries({"all", "default", "pc0"}, false);
    const std::set<std::string> addresses = KernelAddresses();
    const std::string pc0 = Index("pc0");
    const int most = static_cast<int>(kMostTemporaryAddresses);
    HelperSession killed;
    ASSERT_TRUE(killed.Started());
    for (int third = 1; third <= most; ++third) ASSERT_EQ(killed.Ask("add " + pc0 + " " + Third(third)), "done");
    // Root's address, added after the helper's in its network, comes behind it; the helper moves its own
    // behind root's at its next renewal.
    ASSERT_TRUE(testing::AddAddress("pc0", Third(1, 9), "198.18.1.255"));
    EXPECT_TRUE(WaitFor(
        [] {
          const auto own = FindAddress("pc0", "198.18.1.4");
          return own && (own->flags & IFA_F_SECONDARY) != 0;
        },
        4 * kRenewalInterval));
    ASSERT_EQ(::kill(killed.Pid(), SIGKILL), 0);
    killed.End();
    EXPECT_EQ(MarkedAddresses(), kMostTemporaryAddresses) << "a killed helper deletes nothing";

    HelperSession later;
    ASSERT_TRUE(later.Started());
    for (int third = 101; third <= 100 + most; ++third) {
      EXPECT_EQ(later.Ask("add " + pc0 + " " + Third(third)), "done") << third;
    }
    EXPECT_EQ(later.Ask("delete " + pc0 + " " + Third(2)), "refused") << "the killed helper's";
    // The later helper renews its own meanwhile: only the killed one's run out.
    EXPECT_TRUE(WaitFor([] { return !KernelAddresses().contains("pc0:" + Third(1)); }, 3 * kAddressLifetime));
    EXPECT_TRUE(WaitFor([] { return MarkedAddresses() == kMostTemporaryAddresses; }, kAddressLifetime));
    for (int third = 101; third <= 100 + most; ++third) EXPECT_TRUE(KernelAddresses().contains("pc0:" + Third(third)));
    EXPECT_TRUE(KernelAddresses().contains("pc0:" + Third(1, 9)));
    EXPECT_EQ(PromoteSecondaries("pc0"), "0\n");
    EXPECT_EQ(later.End(), 0);
    std::set<std::string> expected = addresses;
    expected.insert("pc0:" + Third(1, 9));
    EXPECT_EQ(KernelAddresses(), expected);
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
      Starter::kAsTheTest, NET_HELPER_PROGRAM,
      {"NLSYSCONFDIR=" + folder.path().string(), "NLDBG=7", "KALEIDAN_ROOT=" + folder.path().string()});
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
    HelperSession helper(Starter::kWithoutRights);
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Ask("rights"), "no");
    EXPECT_EQ(helper.Ask("add " + pc0 + " 198.18.0.4/24"), "failed");
    EXPECT_EQ(helper.Ask("forget " + pc0 + " 10.77.0.52"), "failed");
    // No ping group in a new namespace, and no CAP_NET_RAW.
    EXPECT_THAT(helper.Ask("ping 10.77.0.2 300"), StartsWith("unavailable "));
    EXPECT_EQ(helper.End(), 0);
    EXPECT_FALSE(KernelAddresses().contains("pc0:198.18.0.4/24"));
    EXPECT_TRUE(Neighbours().contains(pc0 + " 10.77.0.52"));
  });
}

}  // namespace
}  // namespace kd::nethelper
