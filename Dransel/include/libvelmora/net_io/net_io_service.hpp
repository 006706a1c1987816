// The network I/O service as the rest of the engine sees it: start and stop it, read
// its three listening ports, and join its shared UDP port with an observer.
//
// Threads: start_service and stop_service run on the engine's start-up / shut-down
// thread; get_listen_port and attach2net_subject may be called from any thread.
#pragma once

namespace libvelmora::net_io {

class net_io_observer;

// Starts the socket reactor, the connection manager (UDP sockets, subject, listeners,
// passive-connection thread) and the udpt layer. Returns the udpt layer's start result.
int start_service();
// Stops the connection manager's thread, the reactor and the udpt layer, then destroys
// the connection manager.
void stop_service();
// Registers the observer on the shared UDP ports: 0, or -1 when its id is taken (or
// the service is not running).
int attach2net_subject(net_io_observer* observer);
// kind 0: the engine's own UDP port, 1: the BitTorrent UDP port, 2: the BitTorrent TCP
// port (the ports actually bound once the service has started; 9699, 9881, 9881
// before), any other kind 0.
int get_listen_port(int kind);

}  // namespace libvelmora::net_io
