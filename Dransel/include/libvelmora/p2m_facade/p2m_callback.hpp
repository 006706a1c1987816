// The media-server directory service ("p2m", the tuner client) as the download manager
// drives it: its start record (`p2m::init_info`), the callback interface it answers
// through (`p2m::callback_handler`) and register_callback / start_service /
// stop_service. The three calls go to one replaceable implementation
// (`p2m_service_control`); until the service installs its own, the default one keeps
// the registered handler and starts and stops nothing (callback_of_service tells the
// handler whichever implementation holds). Tests install a recording implementation.
//
// Threads: the three calls run on the engine's start and stop thread (the download
// manager's init and release); the service calls its handler from its own thread.
// Installing is safe from any thread.
#pragma once

#include "libvelmora/utility/service_control.hpp"

#include <cstdint>

namespace libvelmora {
struct announce_return_info;
}
namespace libvelmora::net_io {
struct connectio_handle_msg;
}

namespace libvelmora::p2m {

struct init_info {
    std::uint32_t local_ip = 0;     // the local IPv4 address, network byte order
    std::uint16_t udp_port = 0;     // the engine's shared UDP port
};

// Implemented by the download manager. Slots: destructor, announce_callback,
// connect_callback.
class callback_handler {
public:
    virtual ~callback_handler() = default;
    // Media servers found for a task (origin 1).
    virtual void announce_callback(announce_return_info const& info) = 0;
    // A connection result built with new; the handler owns it from the call on.
    virtual void connect_callback(net_io::connectio_handle_msg* msg) = 0;
};

using p2m_service_control = utility::service_control_interface<callback_handler, init_info>;

void register_callback(callback_handler* handler);
int start_service(init_info const& info);
void stop_service();
// The handler the installed implementation holds (null before a registration).
callback_handler* callback_of_service();

// Installs the implementation (null: back to the default one); returns the previous
// one (null when the default was installed). The caller keeps it alive while installed.
p2m_service_control* set_p2m_service_control(p2m_service_control* control);

}  // namespace libvelmora::p2m
