// The DHT settings record (layout in dht_settings.hpp).
#include "libvelmora/bt_dht/dht_settings.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"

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

}  // namespace libvelmora::bt
