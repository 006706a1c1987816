// The peer-network service ("p2p": own trackers, peer tracker, connectors) as the
// download manager drives it: its start record (`p2p::init_info`), the callback
// interface it answers through (`p2p::callback_handler`) and register_callback /
// start_service / stop_service. The three calls go to one replaceable implementation
// (`p2p_service_control`); until the service installs its own, the default one keeps
// the registered handler (callback_of_service) and starts and stops nothing. Tests
// install a recording implementation.
//
// Threads: the three calls run on the engine's start and stop thread (the download
// manager's init and release); the service calls its handler from its own thread
// (accepted connections relayed from the connection manager's thread). Installing is
// safe from any thread.
#pragma once

#include "libvelmora/utility/service_control.hpp"

#include <cstdint>
#include <string>

namespace libvelmora {
struct announce_return_info;
}
namespace libvelmora::net_io {
struct connectio_handle_msg;
}

namespace libvelmora::p2p {

struct init_info {
    std::string peer_id;            // the own 20-byte peer id
    std::string kernel_version;     // the engine version text
    std::string ui_version;         // the user interface's version text
    std::uint32_t local_ip = 0;     // the local IPv4 address, network byte order
    std::uint16_t udp_port = 0;     // the engine's shared UDP port
    int client_type = 0;
};

// Implemented by the download manager. Slots: destructor, announce_callback,
// scrape_callback, connect_callback.
class callback_handler {
public:
    virtual ~callback_handler() = default;
    // Peers from the own trackers (origin 0).
    virtual void announce_callback(announce_return_info const& info) = 0;
    // The own trackers' peer and seed counts of a task (20 raw bytes).
    virtual void scrape_callback(std::string const& info_hash, int peer_num, int seed_num) = 0;
    // A connection result built with new; the handler owns it from the call on.
    virtual void connect_callback(net_io::connectio_handle_msg* msg) = 0;
};

using p2p_service_control = utility::service_control_interface<callback_handler, init_info>;

void register_callback(callback_handler* handler);
int start_service(init_info const& info);
void stop_service();
// The handler the installed implementation holds (null before a registration).
callback_handler* callback_of_service();

// Installs the implementation (null: back to the default one); returns the previous
// one (null when the default was installed). The caller keeps it alive while installed.
p2p_service_control* set_p2p_service_control(p2p_service_control* control);

}  // namespace libvelmora::p2p
