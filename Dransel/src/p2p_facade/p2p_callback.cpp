// The peer-network service's start, stop and callback registration as the download manager
// calls them, with their replaceable implementation and the default that only keeps
// the handler.
#include "libvelmora/p2p_facade/p2p_callback.hpp"

#include <atomic>

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2p {
namespace {

// The service is not built into this engine yet: keep the handler, start nothing.
class idle_control final : public p2p_service_control {
public:
    void register_callback(callback_handler* handler) override { handler_.store(handler, std::memory_order_release); }
    int start_service(init_info const&) override { return 0; }
    void stop_service() override {}
    callback_handler* registered_handler() override { return handler_.load(std::memory_order_acquire); }

private:
    std::atomic<callback_handler*> handler_{nullptr};
};

idle_control idle;
utility::replaceable<p2p_service_control*> control{{"p2p", "p2p::set_p2p_service_control"}, &idle};

}  // namespace

void register_callback(callback_handler* handler) { control->register_callback(handler); }

int start_service(init_info const& info) { return control->start_service(info); }

void stop_service() { control->stop_service(); }

callback_handler* callback_of_service() { return control->registered_handler(); }

p2p_service_control* set_p2p_service_control(p2p_service_control* c) {
    return control.install(c);
}

}  // namespace libvelmora::p2p
