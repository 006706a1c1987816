// The BitTorrent service's start, stop and callback registration as the download manager
// calls them, with their replaceable implementation, the idle default and the handler
// of the last registration.
#include "libvelmora/bt_facade/bt_callback.hpp"

#include <atomic>

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::bt {
namespace {

// Until the service installs its own implementation: start and stop nothing.
class idle_control final : public bt_service_control {
public:
    void register_callback(callback_handler*) override {}
    int start_service() override { return 0; }
    void stop_service() override {}
};

idle_control idle;
utility::replaceable<bt_service_control*> control{{"bt", "bt::set_bt_service_control"}, &idle};
// The handler of the last registration, whichever implementation took it.
std::atomic<callback_handler*> registered{nullptr};

}  // namespace

void register_callback(callback_handler* handler) {
    registered.store(handler, std::memory_order_release);
    control->register_callback(handler);
}

int start_service() { return control->start_service(); }

void stop_service() { control->stop_service(); }

callback_handler* callback_of_service() { return registered.load(std::memory_order_acquire); }

bt_service_control* set_bt_service_control(bt_service_control* c) {
    return control.install(c);
}

}  // namespace libvelmora::bt
