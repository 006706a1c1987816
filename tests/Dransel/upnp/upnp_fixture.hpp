// Shared pieces of the UPnP client tests: a client object on a test io_context and
// the SSDP answers the tests send it.
#pragma once

#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/utility/http_connection.hpp"

#include "support/IoRun.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <vector>
#include <string>

namespace upnp_test {

// A search answer of status 200 naming `location`.
inline std::string search_answer(std::string const& location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nUSN: uuid:1::upnp:rootdevice\r\n"
           "EXT:\r\nSERVER: Linux UPnP/1.1 test/1.0\r\nLOCATION: " +
           location + "\r\n\r\n";
}

inline boost::asio::ip::udp::endpoint sender(char const* address, unsigned short port = 1900) {
    return {boost::asio::ip::make_address_v4(address), port};
}

inline void deliver(libvelmora::upnp::upnp& u, boost::asio::ip::udp::endpoint const& from, std::string const& datagram) {
    u.on_reply(from, datagram.data(), static_cast<int>(datagram.size()));
}

// A started client object on its own io_context, recording its result callbacks. At
// the end it gives the object up and closes its connections, which releases the
// handlers that hold the object.
struct client {
    explicit client(bool ignore_non_routers = true) {
        u = std::make_shared<libvelmora::upnp::upnp>(
            io,
            [this](int index, boost::asio::ip::address const& a, int port, int protocol, boost::system::error_code const& ec) {
                results.push_back({index, a.to_string(), port, protocol, ec});
            },
            ignore_non_routers);
        u->start();
    }
    ~client() {
        if (!u->disabled) u->disable(boost::system::error_code());
        for (auto const& d : u->devices) {
            if (d.connection) d.connection->close();
            d.connection.reset();
        }
        support::runFor(io, std::chrono::milliseconds(20));
    }
    struct result {
        int index;
        std::string address;
        int port, protocol;
        boost::system::error_code ec;
    };
    boost::asio::io_context io;
    std::shared_ptr<libvelmora::upnp::upnp> u;
    std::vector<result> results;
};

}  // namespace upnp_test
