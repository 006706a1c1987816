// The UPnP client's discovery half: SSDP search, root devices, description fetch and
// the control URL.
#include "libvelmora/upnp/upnp_client.hpp"

#include "upnp_log.hpp"

#include "libvelmora/upnp/xml_parse.hpp"
#include "libvelmora/utility/const_interval.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/http_connection.hpp"
#include "libvelmora/utility/http_parser.hpp"
#include "libvelmora/utility/time_units.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

namespace libvelmora::upnp {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

using detail::log;
using detail::log_on;
using detail::split;
using detail::split_url;

// The service types find_control_url accepts. They are compared whole, though without regard to
// case, so a version that is not listed does not match.
char const* const wan_service_urns[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

// Replaces `target` with the bytes lower-cased (ASCII "A" to "Z" only).
void copy_tolower(std::string& target, char const* p, int length) {
    target.assign(p, static_cast<std::size_t>(length));
    for (char& c : target) c = utility::to_lower(c);
}

// The lengths are compared first, which keeps the loop inside both strings; then both sides are
// lower-cased byte by byte.
bool equal_no_case(std::string const& a, char const* b) {
    std::size_t const n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (utility::to_lower(a[i]) != utility::to_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The innermost open element is at the back of the stack. With root, service, controlurl open,
// top_tags("service", "controlurl") is true: inner must be the current element and outer its
// direct parent. With fewer than two open elements there is no parent and the answer is false.
bool parse_state::top_tags(char const* outer, char const* inner) const {
    if (tag_stack.size() < 2) return false;
    auto i = tag_stack.rbegin();
    if (!equal_no_case(*i, inner)) return false;
    ++i;
    return equal_no_case(*i, outer);
}

// Called for each token of the description, with all memory between calls held in state. For a
// service element holding a listed servicetype and then a controlurl of "/ctl", the type sets
// service_type and in_service, the URL is stored as control_url, and the closing service tag
// clears in_service. A controlurl therefore counts only after the type of its own service was
// recognised.
void find_control_url(int kind, char const* text, int length, parse_state& state) {
    if (kind == start_tag) {
        std::string name;
        copy_tolower(name, text, length);
        // Names are stored lower-cased, which is what lets the plain comparisons with "service"
        // and "urlbase" below work for any spelling in the document.
        state.tag_stack.push_back(std::move(name));
    } else if (kind == end_tag) {
        // An end tag with nothing open is ignored; back() and pop_back() need a non-empty stack.
        if (state.tag_stack.empty()) return;
        // Tested before the pop, while the closing element is still on top. Without this reset the
        // controlurl of a following, unlisted service could be taken for the recognised one.
        if (state.in_service && state.tag_stack.back() == "service") state.in_service = false;
        state.tag_stack.pop_back();
    } else if (kind == xml_token::text) {
        if (state.tag_stack.empty()) return;
        std::string const token(text, static_cast<std::size_t>(length));
        if (!state.in_service && state.top_tags("service", "servicetype")) {
            // The first recognised service gives both the control URL and the service
            // type, so that SOAP requests name the service they are sent to.
            if (!state.control_url.empty()) return;
            // If a recognised service closes without giving a control URL, a later listed one
            // replaces service_type, so type and URL still come from the same service.
            for (char const* urn : wan_service_urns) {
                if (equal_no_case(token, urn)) {
                    state.service_type = token;
                    state.in_service = true;
                    return;
                }
            }
        } else if (state.control_url.empty() && state.in_service && state.top_tags("service", "controlurl") &&
                   length > 0 && text[0] != '\0') {
            state.control_url = token;
        } else if (state.tag_stack.back() == "urlbase") {
            state.url_base = token;
        }
    }
}

// Sets members only; no socket is opened until start. interfaces_updated begins at the earliest
// time, so the first reply always finds the interface list out of date and reads it.
upnp::upnp(asio::io_context& ios, callback_t callback, bool ignore_non_routers_)
    : mapping_callback(std::move(callback)),
      io_service(ios),
      resolver(ios),
      ssdp_socket(asio::ip::udp::endpoint(asio::ip::make_address_v4("239.255.255.250"), 1900)),
      broadcast_timer(ios),
      refresh_timer(ios),
      map_wait_timer(ios),
      ignore_non_routers(ignore_non_routers_),
      interfaces_updated(utility::min_time()) {}

upnp::~upnp() = default;

// Opens the SSDP socket and directs its replies to on_reply. It sends no search itself;
// discover_device does that.
void upnp::start() {
    error_code ec;
    auto me = self();
    ssdp_socket.open([me](asio::ip::udp::endpoint const& from, char* buffer, int size) { me->on_reply(from, buffer, size); },
                     io_service, ec, true);
    global_mappings.reserve(10);
}

void upnp::discover_device() {
    if (ssdp_socket.num_send_sockets() == 0) log("|No network interfaces to broadcast to|");
    discover_device_impl();
}

// Sends one search and sets the timer for the next step, so discovery runs as a loop between this
// method and resend_request.
void upnp::discover_device_impl() {
    error_code ec;
    ssdp_socket.send(search_request, search_request_size, ec, 0);
    if (ec) {
        log("|broadcast failed|error_code=|");
        // A failed send ends discovery: disable reports the mappings as failed, and no timer is
        // set to try again.
        disable(ec);
        return;
    }
    ++retry_count;
    // The wait grows with each search. A count that goes from 0 to 1 waits 2 seconds, the next
    // search 4, then 6.
    broadcast_timer.expires_after(std::chrono::seconds(2 * retry_count));
    auto me = self();
    broadcast_timer.async_wait([me](error_code const& e) { me->resend_request(e); });
    log("|broadcasting search for rootdevice|");
}

// Runs when the search timer ends. It either searches again, gives up because no device answered,
// or moves on to fetching descriptions. A cancelled wait arrives with an error and stops here,
// which is how disable breaks the loop.
void upnp::resend_request(error_code const& ec) {
    if (ec) return;
    if (closing) return;
    // With no device found, searching goes on up to max_searches. Once one is known it stops at
    // four searches, so counting from 0 the waits are 2 + 4 + 6 + 8 = 20 seconds before
    // descriptions are fetched, provided max_searches is at least 4.
    if (retry_count < max_searches && (devices.empty() || retry_count < 4)) {
        discover_device_impl();
        return;
    }
    if (devices.empty()) {
        disable(utility::errors::make_error_code(utility::errors::no_router));
        return;
    }
    for (rootdevice const& d : devices) {
        // Passes over devices whose control URL is known, whose connection is still open or which
        // failed earlier, so a description is not requested twice at once.
        if (!d.control_url.empty() || d.connection || d.disabled) continue;
        if (log_on()) log(boost::format("|resend_request|connecting=%1%|") % d.description_url);
        if (!fetch_description(d) && log_on())
            log(boost::format("|upnp connection failed|url=%1%|") % d.description_url);
    }
}

// True means the request was started, not that the description arrived; the result comes later in
// on_upnp_xml. The callback keeps the address of d, so the element must stay in place in devices
// while its connection can still call back.
bool upnp::fetch_description(rootdevice const& d) {
    try {
        auto me = self();
        rootdevice const* device = &d;
        d.connection = std::make_shared<utility::http_connection>(
            io_service, resolver,
            [me, device](error_code const& e, utility::http_parser const& p, char const*, int,
                         utility::http_connection& c) { me->on_upnp_xml(e, p, *device, c); },
            true, description_limit, utility::http_connection::connected_handler(),
            utility::http_connection::endpoint_filter());
        // No redirect is followed: the description comes from the address that was
        // checked against the SSDP sender, or not at all.
        d.connection->get(d.description_url, std::chrono::seconds(30), 1, 0, std::string(),
                          asio::ip::address_v4::any(), 0, std::string());
        return true;
    } catch (std::exception const& e) {
        // A throw while starting leaves no half-made connection behind, and the disabled mark
        // keeps resend_request from choosing this device again.
        logger::dump_failure(detail::upnp_log_module, "upnp description fetch", e);
        d.connection.reset();
        d.disabled = true;
        return false;
    }
}

// Passes a datagram through a series of tests, cheapest facts about the sender first, then its
// HTTP headers, then the location URL. A location not seen before becomes a new rootdevice. The
// description is not fetched here; that waits for resend_request.
void upnp::on_reply(asio::ip::udp::endpoint const& from, char const* buffer, int size) {
    auto const me = self();

    bool interfaces_failed = false;
    auto const now = utility::engine_clock::now();
    // The interface list is reused for 60 seconds, so a burst of replies does not read it again
    // for each datagram.
    if (now - std::chrono::seconds(60) > interfaces_updated) {
        error_code ec;
        interfaces = utility::enum_net_interfaces(io_service, ec);
        if (ec) {
            log("|receiving response|");
            interfaces_failed = true;
        }
        interfaces_updated = now;
    }
    if (!interfaces_failed && !utility::in_local_network(interfaces, from.address())) return;

    // Only a gateway of this host's routes (the default gateway, or a router of its
    // subnets that the table names) is asked to map ports; any other host of the LAN
    // that answers is no gateway of ours and gets no request at all.
    if (ignore_non_routers) {
        error_code ec;
        auto const routes = utility::enum_routes(io_service, ec);
        bool is_gateway = false;
        for (auto const& r : routes) {
            if (r.gateway == from.address()) is_gateway = true;
        }
        if (!is_gateway) {
            // Only a routing table that was read can rule a sender out. If reading it failed, the
            // reply is logged and carries on to the tests below.
            if (ec) {
                log("|failed to enumerate rotutes|");
            } else {
                if (log_on()) log(boost::format("|receiving response|SSDP response not router|size=%1%|") % routes.size());
                return;
            }
        }
    }

    utility::http_parser p(0);
    bool error = false;
    p.incoming(utility::buffer::const_interval(buffer, buffer + size), error);
    if (error) {
        log("|received malformed HTTP|");
        return;
    }
    // Two kinds of message pass: a 200 answer to a search, and a device's own notify announcement,
    // which is a request and has a method instead of a status.
    if (p.status_code() != 200 && p.method() != "notify") {
        if (log_on()) {
            if (!p.method().empty())
                log(boost::format("|received HTTP|method=%1%|") % p.method());
            else
                log(boost::format("|received HTTP|status=%1%|") % p.status_code());
        }
        return;
    }
    // A datagram holds the whole message and no further bytes follow, so unfinished headers cannot
    // be completed later.
    if (!p.header_finished()) {
        log("|incomplete HTTP packet|");
        return;
    }
    std::string const& location = p.header("location");
    if (location.empty()) {
        log("|HTTP header missing location|");
        return;
    }

    // Only description_url is filled in for the look-up, so the comparison used by devices must
    // rest on that field alone. That is also what allows host, port and path of a stored device to
    // change later.
    rootdevice key;
    key.description_url = location;
    if (devices.find(key) == devices.end()) {
        error_code ec;
        split_url const url = split(location, ec);
        if (ec) {
            if (log_on()) log(boost::format("|invalid URL|url=%1%|") % location);
            return;
        }
        if (url.protocol != "http") {
            if (log_on()) log(boost::format("|unsupported protocol|protocol=%1%|") % url.protocol);
            return;
        }
        if (url.port == 0) {
            log("|URL with port 0|");
            return;
        }
        // The engine fetches this URL and later posts to the device: take it only from
        // the device itself, so no other host or local program can point it elsewhere.
        error_code addr_ec;
        // The host must be a literal IPv4 address equal to the sender's. A host name fails the
        // conversion and is refused, so no name is resolved here.
        auto const host_address = asio::ip::make_address_v4(url.host, addr_ec);
        if (addr_ec || host_address != from.address() || host_address.is_loopback()) {
            if (log_on()) {
                error_code print_ec;
                log(boost::format("|location not on the sender|url=%1%|sender=%2%|") % location %
                    from.address().to_string(print_ec));
            }
            return;
        }
        log("|found rootdevice|");
        // Tested before the insertion, so devices holds at most max_devices entries. A known
        // location does not come this way and is still accepted when the list is full.
        if (static_cast<int>(devices.size()) >= max_devices) {
            log("|too many rootdevices|");
            return;
        }
        // One host announcing ever new locations gets a few description fetches, not
        // one per location.
        auto const on_host = std::count_if(devices.begin(), devices.end(),
                                           [&](rootdevice const& d) { return d.host == url.host; });
        if (on_host >= max_devices_per_host) {
            if (log_on()) log(boost::format("|too many rootdevices on one host|host=%1%|") % url.host);
            return;
        }
        key.host = url.host;
        key.port = url.port;
        key.path = url.path;
        // Gives the new device one entry for each global mapping, in the same order, so an index
        // means the same mapping in both lists. Freed slots with protocol none are copied too,
        // because skipping them would shift the later indexes.
        for (auto const& m : global_mappings) {
            mapping_t state;
            state.action = 1;
            state.protocol = m.protocol;
            state.external_port = m.external_port;
            state.local_port = m.local_port;
            key.mappings.push_back(state);
        }
        devices.insert(std::move(key));
    }

    // Runs for each accepted reply, including one from a device that was already known.
    try_map_upnp();

    if (ignore_non_routers) {
        // Setting the expiry again cancels a wait still pending, so a series of replies moves the
        // timer to one second after the last of them.
        map_wait_timer.expires_after(std::chrono::seconds(1));
        map_wait_timer.async_wait([me](error_code const& e) { me->map_timer(e); });
    }
}

// Receives the description requested by fetch_description, finds the control URL in it, resolves
// that to a full URL and opens a second connection to ask for the external address. Each failure
// on the way marks the device disabled, which takes it out of the choice in resend_request.
void upnp::on_upnp_xml(error_code const& ec, utility::http_parser const& parser, rootdevice const& d,
                       utility::http_connection& c) {
    auto const me = self();
    // Done before the result is looked at, so every early return below has already given up the
    // fetch connection and d.connection is free for the next one.
    detail::release_connection(io_service, d, c);

    // End of file is a normal finish, since an HTTP server may mark the end of the body by closing
    // the connection.
    if (ec && ec != asio::error::eof) {
        if (log_on()) log(boost::format("|error while fetching control url from: %1%|") % d.description_url);
        d.disabled = true;
        return;
    }
    if (!parser.header_finished()) {
        if (log_on())
            log(boost::format("|error while fetching control url from: %1% : incomplete HTTP message|") %
                d.description_url);
        d.disabled = true;
        return;
    }
    if (parser.status_code() != 200) {
        if (log_on())
            log(boost::format("|error while fetching control url from: %1%|status_code=%2%|") % d.description_url %
                parser.status_code());
        d.disabled = true;
        return;
    }

    parse_state s;
    auto const body = parser.get_body();
    xml_parse(body.start, body.end, [&s](int kind, char const* name, int name_len, char const*, int) {
        find_control_url(kind, name, name_len, s);
    });
    if (s.control_url.empty()) {
        if (log_on())
            log(boost::format("|could not find a port mapping interface in response from: %1%|") % d.description_url);
        d.disabled = true;
        return;
    }
    std::string const& control = s.control_url;
    std::string base = s.url_base;
    if (!base.empty() && control.compare(0, 7, "http://") != 0) {
        if (base.back() == '/' && control.front() == '/') base.pop_back();
        d.control_url = base + control;
    } else {
        d.control_url = control;
    }
    if (!d.control_url.empty() && d.control_url.front() == '/') {
        error_code ignored;
        split_url const desc = split(d.description_url, ignored);
        d.control_url = desc.protocol + "://" + desc.host + ":" + std::to_string(desc.port) + control;
    }
    if (log_on())
        log(boost::format("|found control URL|control_url=%1%|namesapce=%2%|url_base=%3%|response_from=%4%|") %
            d.control_url % s.service_type % s.url_base % d.description_url);

    error_code split_ec;
    split_url const url = split(d.control_url, split_ec);
    if (split_ec) {
        if (log_on()) log(boost::format("|failed to parse URL %1%|") % d.control_url);
        d.disabled = true;
        return;
    }
    // SOAP requests go only to the device that described itself (its location was
    // checked against the SSDP sender).
    if (url.host != d.host) {
        if (log_on()) log(boost::format("|control URL on another host|url=%1%|") % d.control_url);
        d.disabled = true;
        return;
    }
    // Only now is the device a gateway: a service URN is what makes add_mapping and
    // delete_mapping send to it.
    d.service_urn = s.service_type;
    // From here port and path name the control URL instead of the description; the host was just
    // found equal.
    d.host = url.host;
    d.port = url.port;
    d.path = url.path;

    rootdevice const* device = &d;
    // get_ip_address runs as the connected handler, so its request goes out only once the
    // connection stands, and the answer arrives in on_upnp_get_ip_address_response. Both callbacks
    // hold the address of d, as in fetch_description.
    d.connection = std::make_shared<utility::http_connection>(
        io_service, resolver,
        [me, device](error_code const& e, utility::http_parser const& p, char const* body, int size,
                     utility::http_connection& conn) { me->on_upnp_get_ip_address_response(e, p, body, size, *device, conn); },
        true, description_limit, [me, device](utility::http_connection&) { me->get_ip_address(*device); },
        utility::http_connection::endpoint_filter());
    // Only opens the connection, with a limit of 10 seconds; the connected handler given above
    // supplies the request.
    d.connection->start(d.host, d.port, std::chrono::seconds(10), 1, false, 0, asio::ip::address_v4::any(), 0);
}

// Ends port mapping for this object: reports each mapping still in use as failed with ec, then
// stops the timers and closes the socket. The index passed to the callback is the mapping's
// position in global_mappings.
void upnp::disable(error_code const& ec) {
    disabled = true;
    for (std::size_t i = 0; i < global_mappings.size(); ++i) {
        auto& m = global_mappings[i];
        // A slot already freed is not reported, so a second call to disable does not announce the
        // same failure twice.
        if (m.protocol == none) continue;
        int const protocol = m.protocol;
        // The slot is freed before the callback runs, with the protocol kept in a local for it. m
        // is not used after the callback, and the loop reads the size afresh each time.
        m.protocol = none;
        if (mapping_callback) mapping_callback(static_cast<int>(i), asio::ip::address_v4::any(), 0, protocol, ec);
    }
    // Waits still pending finish with an error, and resend_request returns on one, so no further
    // search is sent through the socket closed below.
    broadcast_timer.cancel();
    refresh_timer.cancel();
    map_wait_timer.cancel();
    ssdp_socket.close();
}

}  // namespace libvelmora::upnp
