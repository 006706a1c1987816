// The own peer network's facade calls and their replaceable implementation.
#include "libvelmora/p2p_facade/p2p_facade.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2p {
namespace {

// Nothing is started: no connector, no announce, no known port.
class idle_p2p_service final : public p2p_service {
public:
    // Callers get -1 for a connect order while this default is installed, so a refused order can
    // be told from an accepted one.
    int post_connect(utility::link_node_with_ih const&) override { return -1; }
    void stop(std::string const&) override {}
    std::uint16_t get_nat_public_port() override { return 0; }
};

// Defined before current, which holds its address: statics of one file are destroyed in reverse
// order, so the default outlives its holder.
idle_p2p_service idle_service;
utility::replaceable<p2p_service*> current{{"p2p", "p2p::set_p2p_service"}, &idle_service};

}  // namespace

int post_connect(utility::link_node_with_ih const& order) { return current->post_connect(order); }
void stop(std::string const& info_hash) { current->stop(info_hash); }
std::uint16_t get_nat_public_port() { return current->get_nat_public_port(); }
// idle_p2p_service overrides none of announce, scrape, report and remove, so under the default
// these four run the bodies of the base class p2p_service.
void announce(std::string const& info_hash) { current->announce(info_hash); }
void scrape(std::string const& info_hash) { current->scrape(info_hash); }
void report(std::string const& info_hash, std::uint32_t progress) { current->report(info_hash, progress); }
void remove(std::string const& info_hash) { current->remove(info_hash); }

p2p_service* set_p2p_service(p2p_service* service) {
    return current.install(service);
}

}  // namespace libvelmora::p2p
