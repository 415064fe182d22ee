#include "setuptool/nethelper/net_helper_service.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "foundation/control_characters.h"
#include "platform/net/pinger.h"
#include "platform/netif/netif.h"
#include "setuptool/nethelper/net_helper_protocol.h"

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

// Why the link of `index` may not be changed; empty when it exists, is up and is not the loopback.
std::string LinkBreach(int index) {
  const std::optional<netif::Link> link = netif::ReadLink(index);
  if (!link) return "no such link";
  if ((link->flags & IFF_LOOPBACK) != 0) return "the loopback link";
  if ((link->flags & IFF_UP) == 0) return "the link is down";
  return {};
}

class Service {
 public:
  Service(int out, int err) : out_(out), err_(err) {}

  // False when the answer could not be written.
  bool Handle(std::string_view line) {
    const std::optional<Request> request = ParseRequest(line);
    if (!request) return Refuse(line, "does not read");
    std::string breach = RuleBreach(*request);
    if (breach.empty() && request->verb != Verb::kRights && request->verb != Verb::kPing) {
      breach = LinkBreach(request->index);
    }
    if (!breach.empty()) return Refuse(line, breach);
    return Answer(Do(*request));
  }

  bool Refuse(std::string_view line, std::string_view why) {
    // The refusal line is best effort: the answer is what the sender waits for.
    WriteAll(err_, "camseeder-net: refused \"" + EscapeControls(line) + "\": " + std::string(why) + "\n");
    return Answer(std::string(kRefused));
  }

 private:
  std::string Do(const Request& request) {
    const auto result = [](bool done) { return std::string(done ? kDone : kFailed); };
    switch (request.verb) {
      case Verb::kRights:
        return std::string(netif::MayChangeNetwork() ? kYes : kNo);
      case Verb::kAdd:
        return result(netif::AddAddress(request.index, request.address, request.prefix_length));
      case Verb::kDelete:
        return result(netif::DeleteAddress(request.index, request.address, request.prefix_length));
      case Verb::kForget: {
        netif::Neighbour neighbour;
        neighbour.index = request.index;
        neighbour.address = request.address;
        return result(netif::DeleteNeighbour(neighbour));
      }
      case Verb::kPing:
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

}  // namespace kd::nethelper
