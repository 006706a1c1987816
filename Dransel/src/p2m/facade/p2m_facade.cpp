// The media-server connector's facade call and its replaceable implementation.
#include "libvelmora/p2m/facade/p2m_facade.hpp"

#include <atomic>

namespace libvelmora::p2m {
namespace {

// Stands in while no service is installed: orders are refused with -1.
class idle_p2m_service final : public p2m_service {
public:
    int post_connect(utility::link_node_with_ih const&) override { return -1; }
};

idle_p2m_service idle_service;
std::atomic<p2m_service*> installed{nullptr};

}  // namespace

int post_connect(utility::link_node_with_ih const& order) {
    p2m_service* const s = installed.load(std::memory_order_acquire);
    return s ? s->post_connect(order) : idle_service.post_connect(order);
}

// Without an installed service the announcement is dropped silently.
void announce(std::string const& info_hash, int task_type) {
    p2m_service* const s = installed.load(std::memory_order_acquire);
    if (s) s->announce(info_hash, task_type);
}

// Returns the previous service so a caller can put it back; null uninstalls. The acquire loads
// above pair with this exchange, and neither service is deleted here.
p2m_service* set_p2m_service(p2m_service* service) {
    return installed.exchange(service, std::memory_order_acq_rel);
}

}  // namespace libvelmora::p2m
