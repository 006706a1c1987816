// The UPnP seam, its default (which maps nothing) and the manager's place behind it.
#include "libvelmora/upnp/upnp.hpp"

#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/upnp/upnp_mgmt.hpp"
#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::upnp {
namespace {

// Does nothing on every call, so the forwarding functions below can call through the pointer
// before install_upnp has run without testing for null.
class no_upnp final : public upnp_service {
public:
    void start_upnp() override {}
    void map_listen_ports() override {}
    void stop_upnp() override {}
    void add_udp_mapping(std::string const&, int, int) override {}
};

// Asks for the manager's instance on each call, so constructing this namespace-scope object does
// not touch the manager.
class managed_upnp final : public upnp_service {
public:
    void start_upnp() override { upnp_mgmt::instance()->start_upnp(); }
    void map_listen_ports() override { upnp_mgmt::instance()->map_listen_ports(); }
    void stop_upnp() override { upnp_mgmt::instance()->stop_upnp(); }
    void add_udp_mapping(std::string const& public_ip, int external_port, int local_port) override {
        upnp_mgmt::instance()->post_udp_mapping(public_ip, external_port, local_port);
    }
};

// Both objects are defined before the seam that points at them and have static storage, so neither
// pointer needs an owner.
no_upnp absent;
managed_upnp managed;
utility::replaceable<upnp_service*> service{{"upnp", "upnp::set_upnp_service"}, &absent};

}  // namespace

// This and the next three functions go to whichever service is installed at the moment of the
// call.
void start_upnp() { service->start_upnp(); }
void map_listen_ports() { service->map_listen_ports(); }
void stop_upnp() { service->stop_upnp(); }
void add_udp_mapping(std::string const& public_ip, int external_port, int local_port) {
    service->add_udp_mapping(public_ip, external_port, local_port);
}

upnp_service* set_upnp_service(upnp_service* next) { return service.install(next); }

// The NAT detector reaches add_udp_mapping through its own seam (it sits below this
// library).
void install_upnp() {
    // The service goes in before the detector's hook, so a mapping request arriving through the
    // hook meets the manager and is not dropped by no_upnp.
    set_upnp_service(&managed);
    p2p::set_udp_mapping_request(&add_udp_mapping);
}

}  // namespace libvelmora::upnp
