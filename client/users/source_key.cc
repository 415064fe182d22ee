#include "client/users/source_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace kd {

std::string SourceKey(std::string_view address) {
  // A link-local address carries its interface ("fe80::1%eth0"): the /64 is of that link.
  const std::size_t percent = address.find('%');
  const std::string_view scope = percent == std::string_view::npos ? std::string_view() : address.substr(percent);
  const std::string text(address.substr(0, std::min(percent, std::size_t{INET6_ADDRSTRLEN})));
  in6_addr v6{};
  if (text.size() >= INET6_ADDRSTRLEN || inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return std::string(address.substr(0, INET6_ADDRSTRLEN));
  }
  std::array<char, INET6_ADDRSTRLEN> shown{};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, &v6.s6_addr[12], shown.data(), shown.size());
    return shown.data();
  }
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
  inet_ntop(AF_INET6, &v6, shown.data(), shown.size());
  return std::string(shown.data()) + "/64" + std::string(scope.substr(0, 16));
}

}  // namespace kd
