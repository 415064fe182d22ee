#include "setuptool/nethelper/net_helper_service.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/control_characters.h"
#include "platform/net/pinger.h"
#include "platform/netif/netif.h"
#include "setuptool/nethelper/net_helper_protocol.h"
#include "setuptool/nethelper/net_helper_rules.h"

namespace kd::nethelper {

namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

IP HostOf(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  return IP(static_cast<int>(host >> 24), static_cast<int>(host >> 16 & 0xFF), static_cast<int>(host >> 8 & 0xFF),
            static_cast<int>(host & 0xFF));
}

// Keeps echo requests kEchoSpacing apart, whoever sends the requests and however fast.
class EchoPacer {
 public:
  void WaitForTurn() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) std::this_thread::sleep_until(next_);
    next_ = std::max(now, next_) + kEchoSpacing;
  }

 private:
  std::chrono::steady_clock::time_point next_{};
};

class Service {
 public:
  Service(int out, int err) : out_(out), err_(err) {}
  // What this helper added and still holds goes with it.
  ~Service() {
    for (const Held& held : held_) netif::DeleteAddress(held.index, held.address, kTemporaryPrefix, held.label);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // False when the answer could not be written.
  bool Handle(std::string_view line) {
    const std::optional<Request> request = ParseRequest(line);
    if (!request) return Refuse(line, "does not read");
    std::string breach = RuleBreach(*request);
    if (breach.empty()) breach = StateBreach(*request);
    if (!breach.empty()) return Refuse(line, breach);
    if (request->verb == Verb::kAdd) return AddMarked(line, *request);
    return Answer(Do(*request));
  }

  bool Refuse(std::string_view line, std::string_view why) {
    // The refusal line is best effort: the answer is what the sender waits for.
    WriteAll(err_, "camseeder-net: refused \"" + EscapeControls(line) + "\": " + std::string(why) + "\n");
    return Answer(std::string(kRefused));
  }

 private:
  struct Held {
    int index;
    std::uint32_t address;
    std::string label;
  };

  static std::string Result(bool done) { return std::string(done ? kDone : kFailed); }

  static std::optional<std::string> LabelOf(int index) {
    const std::optional<netif::Link> link = netif::ReadLink(index);
    return link ? TemporaryAddressLabel(link->name) : std::nullopt;
  }

  // Another helper may have added between the count and this add: the later one takes its own back.
  bool AddMarked(std::string_view line, const Request& request) {
    const std::optional<std::string> label = LabelOf(request.index);
    if (!label) return Refuse(line, "no such link");
    if (!netif::AddAddress(request.index, request.address, request.prefix_length, *label)) {
      return Answer(Result(false));
    }
    const std::optional<std::size_t> marked = CountTemporaryAddresses();
    if (!marked || *marked > kMostTemporaryAddresses) {
      netif::DeleteAddress(request.index, request.address, request.prefix_length, *label);
      return Refuse(line, "too many addresses at once");
    }
    Hold({request.index, request.address, *label});
    return Answer(Result(true));
  }

  // Addresses deleted behind the helper's back need no deleting at its end: they make room when no more fit.
  void Hold(Held added) {
    if (held_.size() >= kMostTemporaryAddresses) {
      const auto present = netif::ReadAddresses().value_or(std::vector<netif::Address>{});
      std::erase_if(held_, [&](const Held& h) {
        return std::none_of(present.begin(), present.end(), [&](const netif::Address& a) {
          return a.index == h.index && a.local == h.address && a.label == h.label;
        });
      });
    }
    if (held_.size() < kMostTemporaryAddresses) held_.push_back(std::move(added));
  }

  bool DeleteMarked(const Request& request) {
    const std::optional<std::string> label = LabelOf(request.index);
    if (!label || !netif::DeleteAddress(request.index, request.address, request.prefix_length, *label)) return false;
    std::erase_if(held_, [&](const Held& h) { return h.index == request.index && h.address == request.address; });
    return true;
  }

  std::string Do(const Request& request) {
    switch (request.verb) {
      case Verb::kRights:
        return std::string(netif::MayChangeNetwork() ? kYes : kNo);
      case Verb::kAdd:
        break;  // AddMarked, which may still refuse
      case Verb::kDelete:
        return Result(DeleteMarked(request));
      case Verb::kForget: {
        netif::Neighbour neighbour;
        neighbour.index = request.index;
        neighbour.address = request.address;
        return Result(netif::DeleteNeighbour(neighbour));
      }
      case Verb::kPing:
        pacer_.WaitForTurn();
        try {
          return std::string(pinger_.Ping(HostOf(request.address), request.wait) ? kAnswered : kSilent);
        } catch (const PingUnavailable& e) {
          return std::string(kUnavailable) + ' ' + std::to_string(e.GetCode());
        }
    }
    return std::string(kRefused);
  }

  bool Answer(std::string answer) {
    answer += '\n';
    return WriteAll(out_, answer);
  }

  int out_;
  int err_;
  IcmpPinger pinger_;
  EchoPacer pacer_;
  std::vector<Held> held_;  // at most kMostTemporaryAddresses
};

}  // namespace

int ServeNetHelper(int in, int out, int err) {
  Service service(out, err);
  RequestReader reader;
  const RequestReader::Each each = [&service](std::string_view line, bool too_long) {
    return too_long ? service.Refuse(line, "longer than one request") : service.Handle(line);
  };
  for (;;) {
    const std::span<char> space = reader.Space();
    const ssize_t n = ::read(in, space.data(), space.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) return 0;
    if (!reader.Take(static_cast<std::size_t>(n), each)) return 1;
  }
}

bool KeepOnlyNetworkRights() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  static_assert(CAP_TO_INDEX(CAP_NET_ADMIN) == CAP_TO_INDEX(CAP_NET_RAW));
  const unsigned index = CAP_TO_INDEX(CAP_NET_ADMIN);
  const std::uint32_t kept = CAP_TO_MASK(CAP_NET_ADMIN) | CAP_TO_MASK(CAP_NET_RAW);
  for (unsigned i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    const std::uint32_t mask = i == index ? kept : 0;
    data[i].permitted &= mask;
    data[i].effective &= mask;
    data[i].inheritable = 0;
  }
  return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 && ::syscall(SYS_capset, &header, data) == 0;
}

bool DropInheritedReach() {
  return ::close_range(STDERR_FILENO + 1, ~0u, 0) == 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace kd::nethelper
