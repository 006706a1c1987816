// Puts the BitTorrent service host behind the BitTorrent facade: after
// install_bt_service the facade's register_callback, start_service, stop_service,
// announce, stop and add_node reach bt_service_manager::instance() (stop_service is
// the host's stop, then its release). The engine installs it at start; programs that
// never start the engine keep the facade's idle default.
//
// Threads: any thread; the host is made at the first forwarded call.
#pragma once

namespace libvelmora::bt {

void install_bt_service();

}  // namespace libvelmora::bt
