// The DHT settings record (layout in dht_settings.hpp).
#include "libvelmora/bt_dht/dht_settings.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/utility/address.hpp"

namespace libvelmora::bt {

namespace dht_detail {

bool read_restrict_routing_ips() {
    return logger::config::lvalue_of(logger::config::restrict_routing_ips, 1) > 0;
}

}  // namespace dht_detail

dht_settings::dht_settings() {
    // Read at the first construction in the process and kept: the routing table's
    // address rules must not change under a running table.
    static bool const restrict_ips = dht_detail::read_restrict_routing_ips();
    restrict_routing_ips = restrict_ips;
}

bool is_node_address_usable(dht_settings const& settings, boost::asio::ip::udp::endpoint const& ep) {
    if (!ep.address().is_v4()) return false;
    std::uint32_t const ip = ep.address().to_v4().to_uint();
    if (!utility::is_dialable(ip, ep.port())) return false;
    boost::asio::ip::udp::endpoint const& own = settings.own_endpoint;
    if (own.port() == 0 || ep.port() != own.port()) return true;
    if (!own.address().is_unspecified()) return ep.address() != own.address();
    return !utility::is_own_machine_address(ip);
}

}  // namespace libvelmora::bt
