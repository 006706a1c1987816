// The facade's implementations that lead its six calls to the engine's service host.
#include "libvelmora/bt_service/bt_service.hpp"

#include "libvelmora/bt_facade/bt_callback.hpp"
#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/bt_service/bt_service_manager.hpp"

namespace libvelmora::bt {
namespace {

// Holds no state and asks for the host at each call, so the host is built at first use and not
// during static initialisation.
class service_calls final : public bt_service {
public:
    void add_node(std::uint32_t address, std::uint16_t port) override {
        bt_service_manager::instance()->add_node(ipport{address, port});
    }
    void stop(std::string const& info_hash) override { bt_service_manager::instance()->stop(info_hash); }
    void announce(std::string const& info_hash, std::vector<utility::announce_entry> const& trackers) override {
        bt_service_manager::instance()->announce(info_hash, trackers);
    }
};

class service_control final : public bt_service_control {
public:
    void register_callback(callback_handler* handler) override {
        bt_service_manager::instance()->set_callback_handler(handler);
    }
    int start_service() override {
        bt_service_manager::instance()->start();
        // The host's start returns nothing, so 0 says only that the call was made.
        return 0;
    }
    void stop_service() override {
        bt_service_manager* const host = bt_service_manager::instance();
        // The thread is ended first, then release detaches the host from network I/O; a later
        // start attaches it again.
        host->stop();
        host->release();
    }
};

service_calls calls;
service_control control;

}  // namespace

// Has to run before a callback is registered: the idle default ignores the handler, and installing
// the control does not pass it on.
void install_bt_service() {
    set_bt_service(&calls);
    set_bt_service_control(&control);
}

}  // namespace libvelmora::bt
