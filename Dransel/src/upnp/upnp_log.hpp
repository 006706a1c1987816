// What both halves of the UPnP client share: the diagnostic log of module 33
// ("[upnp component]", switched by setting 166 enable_upnp_dump), the split of a
// device URL into host, port and path, and the end of a device's connection.
#pragma once

#include "libvelmora/logger/log.hpp"
#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/utility/http_connection.hpp"
#include "libvelmora/utility/parse_url.hpp"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <tuple>

namespace libvelmora::upnp::detail {

inline constexpr int upnp_log_module = 33;

inline bool log_on() { return logger::if_dump(upnp_log_module); }
inline void log(boost::format const& f) { logger::dump(upnp_log_module, f); }
inline void log(char const* line) {
    if (log_on()) log(boost::format("%1%") % line);
}

// A URL's parts; no port: 80 for http, else 443.
struct split_url {
    std::string protocol;
    std::string host;
    int port = -1;
    std::string path;
};

inline split_url split(std::string const& url, boost::system::error_code& ec) {
    split_url out;
    std::string auth;
    std::tie(out.protocol, auth, out.host, out.port, out.path) = utility::parse_url_components(url, ec);
    if (out.port == -1) out.port = out.protocol == "http" ? 80 : 443;
    return out;
}

// When `c` is d's connection (the answer is the device's current request): closes it
// and makes the device idle. The connection is still inside its own handler, so the
// last reference to it is dropped on the next turn of the io_context.
inline void release_connection(boost::asio::io_context& ios, rootdevice const& d, utility::http_connection& c) {
    if (d.connection.get() != &c) return;
    c.close();
    boost::asio::post(ios, [hold = std::move(d.connection)] {});
    d.connection.reset();
}

}  // namespace libvelmora::upnp::detail
