// The replaceable DHT host factory; without an installed one there is no DHT.
#include "libvelmora/bt_dht/dht_host.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::bt {
namespace {

utility::replaceable<dht_host_factory*> installed{{"bt/dht", "bt::set_dht_host_factory"}, nullptr};

}  // namespace

std::shared_ptr<dht_host> make_dht_host(boost::asio::io_context& ios, dht_sender send) {
    if (dht_host_factory* const f = installed.get()) return f->make(ios, std::move(send));
    return nullptr;
}

dht_host_factory* set_dht_host_factory(dht_host_factory* factory) { return installed.install(factory); }

}  // namespace libvelmora::bt
