// The BitTorrent service (DHT host and tracker client) as the download manager drives
// it: the callback interface the service answers through (`bt::callback_handler`), and
// register_callback / start_service / stop_service. The three calls go to one
// replaceable implementation (`bt_service_control`); until the service installs its
// own, the default one starts and stops nothing. The facade remembers the handler of
// the last registration (callback_of_service), whichever implementation took it.
// Tests install a recording implementation.
//
// Threads: register_callback, start_service and stop_service run on the engine's start
// and stop thread (the download manager's init and release). The service calls its
// handler from its own I/O thread. Installing is safe from any thread.
#pragma once

#include <string>

namespace libvelmora {
struct announce_return_info;
}

namespace libvelmora::bt {

// Implemented by the download manager. Slots: destructor, announce_callback,
// get_task_stats.
class callback_handler {
public:
    virtual ~callback_handler() = default;
    // Peers found by the DHT (origin 2) or a tracker (origin 4).
    virtual void announce_callback(announce_return_info const& info) = 0;
    // Before a tracker announce: bytes downloaded, uploaded and left of the task
    // (20 raw bytes); values it cannot answer are left as they are.
    virtual void get_task_stats(std::string const& info_hash, long& downloaded, long& uploaded, long& left) = 0;
};

class bt_service_control {
public:
    virtual ~bt_service_control() = default;
    virtual void register_callback(callback_handler* handler) = 0;
    virtual int start_service() = 0;
    virtual void stop_service() = 0;
};

void register_callback(callback_handler* handler);
int start_service();
void stop_service();
// The handler of the last register_callback (null before one).
callback_handler* callback_of_service();

// Installs the implementation (null: back to the default one); returns the previous
// one (null when the default was installed). The caller keeps it alive while installed.
bt_service_control* set_bt_service_control(bt_service_control* control);

}  // namespace libvelmora::bt
