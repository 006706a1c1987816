// The TCP listener of the BitTorrent port: `poco_tcp_listen`. It binds the wildcard
// address with address reuse (only "address in use" moves on to the next port, at most
// 100 ports), listens with a backlog of 64, and serves every accepted connection from
// its own first-read state until 68 bytes form a BitTorrent handshake; then the
// connection becomes a poco_tcp_handler of type 1 and is handed over. A connection that
// closes, sends something else, or sends no handshake within setting 34
// handshake_timeout (15 s) is closed; at most 64 wait at once, and at most 4 of them
// from one address (more are closed at accept).
//
// Threads: the entry points run on the reactor thread; start_listen and stop on the
// owner's thread. Create it with create(): the reactor reaches it by weak reference.
// Include only where Poco is wanted.
#pragma once

#include "libvelmora/net_io/listener.hpp"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/StreamSocket.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace libvelmora::net_io {

class poco_socket_reactor;

inline constexpr std::size_t listener_max_pending = 64;
// One address may hold this many of the waiting slots: enough for a peer behind a NAT
// with a few clients, too few for one host to keep every slot busy and lock the others
// out while its connections wait out their handshake time.
inline constexpr std::size_t listener_max_pending_per_address = 4;
inline constexpr int listener_port_attempts = 100;

class poco_tcp_listen : public listener, public boost::enable_shared_from_this<poco_tcp_listen> {
public:
    static boost::shared_ptr<poco_tcp_listen> create(accept_hand_over on_avail);
    ~poco_tcp_listen() override;

    int start_listen(std::uint16_t& port) override;
    // Stops listening and closes every waiting connection.
    void stop();
    // Connections accepted that have not yet shown their handshake.
    std::size_t pending_count();

    void on_readable(Poco::Net::ReadableNotification* n);
    void on_data_readable(Poco::Net::ReadableNotification* n);
    // Every cycle for a waiting connection: closes it once its handshake time is over.
    void on_data_writable(Poco::Net::WritableNotification* n);

private:
    friend struct net_io_peer;

    explicit poco_tcp_listen(accept_hand_over on_avail);

    struct pending {
        Poco::Net::StreamSocket socket;
        std::string bytes;
        std::int64_t accepted_at = 0;  // utility::run_time
        std::string address;           // the remote's address text
    };
    void close_pending(Poco::Net::Socket const& s);
    void unwatch_pending(Poco::Net::Socket const& s);

    char recv_buf[listener_buffer_size];
    Poco::Net::ServerSocket server;
    bool listening = false;
    std::recursive_mutex mutex;  // pending_conn, server
    std::map<Poco::Net::SocketImpl*, pending> pending_conn;
    std::size_t refused = 0;  // connections closed at accept for want of a waiting slot
    std::unique_ptr<peer::protocol_interface> handshake_codec;
    boost::weak_ptr<poco_socket_reactor> reactor;
};

}  // namespace libvelmora::net_io
