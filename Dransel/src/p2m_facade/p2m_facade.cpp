// The media-server connector's facade call and its replaceable implementation.
#include "libvelmora/p2m_facade/p2m_facade.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2m {
namespace {

// Stands in until a service is installed: post_connect refuses with -1, and announce is left to
// the base class.
class idle_p2m_service final : public p2m_service {
public:
    int post_connect(utility::link_node_with_ih const&) override { return -1; }
};

idle_p2m_service idle_service;
// Starts out pointing at idle_service, so the calls below have an object to go to before
// set_p2m_service is used.
utility::replaceable<p2m_service*> installed{{"p2m", "p2m::set_p2m_service"}, &idle_service};

}  // namespace

int post_connect(utility::link_node_with_ih const& order) {
    return installed->post_connect(order);
}

void announce(std::string const& info_hash, int task_type) {
    installed->announce(info_hash, task_type);
}

p2m_service* set_p2m_service(p2m_service* service) {
    return installed.install(service);
}

}  // namespace libvelmora::p2m
