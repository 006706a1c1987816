// The BitTorrent service's facade calls and their replaceable implementation.
#include "libvelmora/bt_facade/bt_facade.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::bt {
namespace {

utility::replaceable<bt_service*> installed{{"bt", "bt::set_bt_service"}, nullptr};

}  // namespace

// Without an installed service the calls are dropped.
void add_node(std::uint32_t address, std::uint16_t port) {
    if (bt_service* const s = installed.get()) s->add_node(address, port);
}

void add_node(ipport const& node) { add_node(node.ip, node.port); }

void stop(std::string const& info_hash) {
    if (bt_service* const s = installed.get()) s->stop(info_hash);
}

void announce(std::string const& info_hash, std::vector<utility::announce_entry> const& trackers) {
    if (bt_service* const s = installed.get()) s->announce(info_hash, trackers);
}

bt_service* set_bt_service(bt_service* service) {
    return installed.install(service);
}

}  // namespace libvelmora::bt
