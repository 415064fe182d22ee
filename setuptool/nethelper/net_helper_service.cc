#include "setuptool/nethelper/net_helper_service.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/if_addr.h>
#include <poll.h>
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

#include "adapters/net/pinger.h"
#include "foundation/control_characters.h"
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

// An address this helper added, as the kernel keeps it. Another helper's at the same place (added after this
// one's ran out) has another creation time.
struct Held {
  int index;
  std::uint32_t address;  // network order
  int prefix_length;
  std::string label;
  std::uint32_t created;
};

bool IsAt(const netif::Address& a, int index, std::uint32_t address, int prefix_length, std::string_view label) {
  return a.index == index && a.local == address && a.prefix_length == prefix_length && a.label == label;
}

bool IsHeld(const netif::Address& a, const Held& held) {
  return IsAt(a, held.index, held.address, held.prefix_length, held.label) && a.created == held.created;
}

// Whether `other` is another address of the link and network of `a`, which the kernel lists behind it.
bool SharesNetwork(const netif::Address& a, const netif::Address& other) {
  const std::uint32_t mask = a.prefix_length <= 0 ? 0 : htonl(~std::uint32_t{0} << (32 - a.prefix_length));
  return other.index == a.index && other.local != a.local && other.prefix_length == a.prefix_length &&
         (other.local & mask) == (a.local & mask) && (other.flags & IFA_F_SECONDARY) != 0;
}

constexpr std::uint32_t kLifetime = static_cast<std::uint32_t>(kAddressLifetime.count());

class Service {
 public:
  Service(int out, int err) : out_(out), err_(err) {}
  // What this helper added and still holds goes with it.
  ~Service() {
    for (const Held& held : held_) Delete(held);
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
    if (request->verb == Verb::kAdd) return Add(line, *request);
    if (request->verb == Verb::kDelete) return DeleteRequested(line, *request);
    return Answer(Do(*request));
  }

  bool Refuse(std::string_view line, std::string_view why) {
    // The refusal line is best effort: the answer is what the sender waits for.
    WriteAll(err_, "camseeder-net: refused \"" + EscapeControls(line) + "\": " + std::string(why) + "\n");
    return Answer(std::string(kRefused));
  }

  // Gives every address still held its lifetime again and drops those that are gone.
  void Renew() {
    for (auto held = held_.begin(); held != held_.end();) held = Keep(*held) ? std::next(held) : held_.erase(held);
  }

 private:
  static std::string Result(bool done) { return std::string(done ? kDone : kFailed); }

  static std::optional<std::string> LabelOf(int index) {
    const std::optional<netif::Link> link = netif::ReadLink(index);
    return link ? TemporaryAddressLabel(link->name) : std::nullopt;
  }

  // The new address's creation time; nothing when the kernel refused it.
  static std::optional<std::uint32_t> AddOwn(int index, std::uint32_t address, int prefix_length,
                                             const std::string& label) {
    if (!netif::AddAddress(index, address, prefix_length, label, kLifetime)) return std::nullopt;
    for (const netif::Address& a : netif::ReadAddresses().value_or(std::vector<netif::Address>{})) {
      if (IsAt(a, index, address, prefix_length, label)) return a.created;
    }
    return std::nullopt;
  }

  // Renews an address still held, first moving it behind the others of its network when it is the first and
  // an address not of a helper's follows it. False when it is gone. Read afresh for each: moving one changes
  // which address is the first of its network.
  static bool Keep(Held& held) {
    const auto present = netif::ReadAddresses();
    if (!present) return true;
    const auto own = std::find_if(present->begin(), present->end(), [&](const auto& a) { return IsHeld(a, held); });
    if (own == present->end()) return false;
    const bool first_of_others =
        (own->flags & IFA_F_SECONDARY) == 0 && std::any_of(present->begin(), present->end(), [&](const auto& a) {
          return SharesNetwork(*own, a) && a.label != held.label;
        });
    if (!first_of_others) {
      netif::RenewAddress(held.index, held.address, held.prefix_length, held.label, kLifetime);
      return true;
    }
    if (!Delete(held)) return true;
    const std::optional<std::uint32_t> created = AddOwn(held.index, held.address, held.prefix_length, held.label);
    if (!created) return false;
    held.created = *created;
    return true;
  }

  // Deletes a held address that is still the one this helper added. When it is the first of its network
  // and others follow it, the link promotes one of them for the moment, so none goes with it.
  static bool Delete(const Held& held) {
    const std::vector<netif::Address> present = netif::ReadAddresses().value_or(std::vector<netif::Address>{});
    const auto own = std::find_if(present.begin(), present.end(), [&](const auto& a) { return IsHeld(a, held); });
    if (own == present.end()) return false;
    const bool first =
        (own->flags & IFA_F_SECONDARY) == 0 &&
        std::any_of(present.begin(), present.end(), [&](const auto& a) { return SharesNetwork(*own, a); });
    const std::optional<bool> promoted = first ? netif::ReadPromoteSecondaries(held.index) : std::optional<bool>(true);
    if (!promoted || (!*promoted && !netif::SetPromoteSecondaries(held.index, true))) return false;
    const bool deleted = netif::DeleteAddress(held.index, held.address, held.prefix_length, held.label);
    if (!*promoted) netif::SetPromoteSecondaries(held.index, false);
    return deleted;
  }

  bool Add(std::string_view line, const Request& request) {
    const std::optional<std::string> label = LabelOf(request.index);
    if (!label) return Refuse(line, "no such link");
    Renew();
    if (held_.size() >= kMostTemporaryAddresses) {
      return Refuse(line, "holds " + std::to_string(held_.size()) + " addresses already");
    }
    const std::optional<std::uint32_t> created = AddOwn(request.index, request.address, request.prefix_length, *label);
    if (!created) return Answer(Result(false));
    held_.push_back({request.index, request.address, request.prefix_length, *label, *created});
    return Answer(Result(true));
  }

  bool DeleteRequested(std::string_view line, const Request& request) {
    const auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
      return h.index == request.index && h.address == request.address && h.prefix_length == request.prefix_length;
    });
    if (held == held_.end()) return Refuse(line, "not an address this helper added");
    const bool deleted = Delete(*held);
    // Deleted or gone: it is no longer this helper's to delete.
    held_.erase(held);
    return Answer(Result(deleted));
  }

  std::string Do(const Request& request) {
    switch (request.verb) {
      case Verb::kRights:
        return std::string(netif::MayChangeNetwork() ? kYes : kNo);
      case Verb::kAdd:
      case Verb::kDelete:
        break;  // Add and DeleteRequested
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
  auto renewal = std::chrono::steady_clock::now() + kRenewalInterval;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= renewal) {
      service.Renew();
      renewal = now + kRenewalInterval;
    }
    pollfd entry{in, POLLIN, 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(renewal - now);
    const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 1;
    if (ready == 0) continue;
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
