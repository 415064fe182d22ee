#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/net_addresses.h"
#include "setuptool/host_network.h"
#include "setuptool/phantom_ips.h"

namespace kd {

namespace Network {

// One local adapter address of the PC with its mask and the adapter's hardware address.
struct Addr {
  IP address;
  IP mask;
  Ethernet mac;
};

}  // namespace Network

// Whether the dotted address is one of the temporary addresses `phantom_ips` added and still holds; a text
// that is no dotted address matches none.
bool IsTemporaryAddress(const PhantomIps& phantom_ips, std::string_view dotted);

// The adapters' addresses in list order, each adapter's in its order, without the temporary ones (those
// `phantom_ips` holds and another helper's); nothing when the list cannot be read.
std::vector<Network::Addr> ReadAdapterAddresses(HostNetwork& network, const PhantomIps& phantom_ips);

// "<host> @ <address> [<mask>], ..." over the entries whose address text does not begin with '0'.
std::string HostSummary(std::string_view host_name, const std::vector<Network::Addr>& addresses);

// "<address>  <MAC>".
std::string AdapterLine(const Network::Addr& address);

// Deletes every neighbour (ARP) entry of the address, permanent ones too, reading the table again after
// each deletion. True when a matching entry could not be deleted.
bool ForgetArpEntries(HostNetwork& network, const IP& address);

}  // namespace kd
