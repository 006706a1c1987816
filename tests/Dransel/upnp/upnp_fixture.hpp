// Shared pieces of the UPnP client tests: a client object on a test io_context and
// the SSDP answers the tests send it.
#pragma once

#include "libvelmora/upnp/upnp_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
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

}  // namespace upnp_test
