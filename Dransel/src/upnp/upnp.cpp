// The UPnP seam and its default, which maps nothing.
#include "libvelmora/upnp/upnp.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::upnp {
namespace {

class no_upnp final : public upnp_service {
public:
    void start_upnp() override {}
    void stop_upnp() override {}
};

no_upnp absent;
utility::replaceable<upnp_service*> service{{"upnp", "upnp::set_upnp_service"}, &absent};

}  // namespace

void start_upnp() { service->start_upnp(); }
void stop_upnp() { service->stop_upnp(); }

upnp_service* set_upnp_service(upnp_service* next) { return service.install(next); }

}  // namespace libvelmora::upnp
