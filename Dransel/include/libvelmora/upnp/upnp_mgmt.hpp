// `upnp_mgmt`: the process's one UPnP manager. It owns the UPnP thread, the io_context
// that thread runs, the client object `upnp::upnp` (member `upnp`) (discovery and port mapping) and a
// record of every mapping request, and it takes each mapping result: a log line, and
// for a request on the engine's own UDP port the gateway's external address for the
// NAT detector and the statistics report "temporary" with the record
//   1|upnp_info|<external address>+<port>+<public address asked>+<external port
//   asked>+<NAT type>+<error value>
//
// Life of one run: start_upnp (engine start, before network I/O) makes the io_context
// and the thread and creates the client there; map_listen_ports (the start step after
// network I/O bound its ports) asks for the BitTorrent TCP and UDP listen ports;
// stop_upnp (engine stop) closes the client, gives the gateways' deletes up to 3 s on
// the engine clock, stops the io_context and joins the thread. A later start_upnp
// begins a fresh run. The thread also ends by itself once the client has nothing left
// to do (no gateway found); requests after that stay undone.
//
// Threads: start_upnp, map_listen_ports and stop_upnp on the engine's start and stop
// thread; add_port_mapping (through add_udp_mapping) from any thread, its work done on
// the UPnP thread; init_upnp, on_port_mapping and report_port_mapping_info run on the
// UPnP thread. The client object and `listen_sockets` belong to the UPnP thread.
//
// This header brings in Boost.Asio.
#pragma once

#include "libvelmora/utility/io_context_thread.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::upnp {

class upnp;

// One mapping request of the manager.
struct listen_socket {
    int protocol = 0;       // upnp::protocol_type: udp 1, tcp 2
    int local_port = 0;
    int external_port = 0;
    int mapping_index = -1;  // what add_mapping returned; -1: refused
    std::string public_ip;   // the NAT detector's public address; empty for the listen ports
};

class upnp_mgmt {
public:
    static upnp_mgmt* instance();

    upnp_mgmt() = default;
    virtual ~upnp_mgmt();
    upnp_mgmt(upnp_mgmt const&) = delete;
    upnp_mgmt& operator=(upnp_mgmt const&) = delete;

    // Makes the io_context, posts init_upnp onto it and starts the UPnP thread.
    void start_upnp();
    // Posts the two listen-port requests (TCP, then UDP) with the ports network I/O
    // bound; dropped when UPnP is not running.
    void map_listen_ports();
    // Closes the client, waits for its deletes (at most 3 s, engine clock), stops and
    // joins the thread. Nothing when not running.
    void stop_upnp();
    // Posts add_port_mapping(udp, ...) onto the UPnP thread; dropped when not running.
    void post_udp_mapping(std::string public_ip, int external_port, int local_port);

    // On the UPnP thread: creates and starts the client object.
    void init_upnp();
    // On the UPnP thread: the mapping index, or 0 when there is no client object.
    int add_port_mapping(int protocol, int external_port, int local_port, std::string public_ip);
    void delete_port_mapping(int mapping_index);
    // The client's result callback.
    void on_port_mapping(int mapping, boost::asio::ip::address const& external_ip, int port, int protocol,
                         boost::system::error_code const& error, int nat_transport);
    void report_port_mapping_info(boost::asio::ip::address const& external_ip, int port,
                                  boost::system::error_code const& error, listen_socket& record);

    static bool is_internal_ip(boost::asio::ip::address const& address);

    // For the UPnP thread (and tests that run the io_context themselves).
    std::shared_ptr<boost::asio::io_context> io_service;
    std::shared_ptr<libvelmora::upnp::upnp> upnp;
    std::list<listen_socket> listen_sockets;

private:
    void client_gone();

    std::unique_ptr<utility::io_context_thread> io_thread;
    // Guards io_service and io_thread against posts from other threads.
    std::mutex post_mutex_;
    // The client object of the run being stopped has been destroyed.
    std::mutex gone_mutex_;
    std::condition_variable gone_cv_;
    bool client_alive_ = false;
    // The client being closed (UPnP thread), for the stop to break what is left.
    std::weak_ptr<libvelmora::upnp::upnp> closing_client_;
    // Setting 207 enable_report_upnp_info, read at the run's first result (-1: not yet).
    int report_info_ = -1;
};

}  // namespace libvelmora::upnp
