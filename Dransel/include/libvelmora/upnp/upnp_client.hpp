// `upnp`: the UPnP client object. This file holds its discovery half: the SSDP search
// for root devices on the local network (M-SEARCH to 239.255.255.250:1900, unicast
// answers and NOTIFY announcements), one record per device, the fetch of each
// device's description and the search in it for the control URL of a WAN connection
// service (WANIPConnection:1 or :2, WANPPPConnection:1). A device whose control URL is
// known goes to the mapping half (`try_map_upnp`, `map_timer`, the first SOAP
// connection opened by `on_upnp_xml`).
//
// Threads: everything runs on the one thread that runs the io_context given to the
// constructor (the constructor too); the object has no lock. It is always held by a
// shared pointer and every handler it binds holds one, so it outlives its operations.
//
// This header brings in Boost.Asio.
#pragma once

#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/broadcast_socket.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"
#include "libvelmora/utility/resolver.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace libvelmora::utility {
class http_connection;
class http_parser;
}  // namespace libvelmora::utility

namespace libvelmora::upnp {

// Protocol of a mapping; `none` marks a free slot of the mapping table.
enum protocol_type : int { none = 0, udp = 1, tcp = 2 };

// One entry of the object's mapping table; its position is the mapping index.
struct global_mapping_t {
    int protocol = none;
    int external_port = 0;
    int local_port = 0;
};

// The state of one mapping index on one gateway.
struct mapping_t {
    utility::engine_clock::time_point expires{};
    int action = 0;   // pending work: 0 none, 1 add, 2 delete
    int local_port = 0;
    int external_port = 0;
    int protocol = none;
    int failures = 0;
};

// A UPnP root device found by SSDP. Identified and ordered by `description_url`
// alone; the other fields change while the device sits in the object's set.
struct rootdevice {
    std::string description_url;
    mutable std::string control_url;    // absolute; empty until the description was scanned
    mutable std::string service_urn;    // the service type as the description wrote it; empty until found
    mutable std::vector<mapping_t> mappings;
    mutable std::string host;           // of description_url, then of control_url
    mutable int port = 0;
    mutable std::string path;
    mutable boost::asio::ip::address external_ip = boost::asio::ip::address_v4();
    mutable int lease_duration = 0;
    mutable bool disabled = false;      // given up: never fetched again
    mutable bool non_router = false;    // its SSDP message came from no route's gateway
    mutable std::shared_ptr<utility::http_connection> connection;   // the one open connection

    bool operator<(rootdevice const& rhs) const { return description_url < rhs.description_url; }
};

// The state of one scan of a description document.
struct parse_state {
    bool in_service = false;            // inside a recognised WAN connection service
    std::list<std::string> tag_stack;   // open element names, lower-cased, innermost last
    std::string control_url;            // the first control URL inside a recognised service
    std::string service_type;           // the service type of that same service
    std::string url_base;               // the latest URLBase text

    // The innermost open name is `inner` and the one below it `outer` (ASCII case ignored).
    bool top_tags(char const* outer, char const* inner) const;
};

// The xml_parse callback that scans a device description (kind, text, length).
void find_control_url(int kind, char const* text, int length, parse_state& state);

class upnp : public std::enable_shared_from_this<upnp> {
public:
    // (mapping index, address, port, protocol, error), on the object's thread.
    using callback_t = std::function<void(int, boost::asio::ip::address const&, int, int,
                                          boost::system::error_code const&)>;

    // The exact SSDP search, sent as it is (100 bytes, no terminating NUL).
    static constexpr char search_request[] =
        "M-SEARCH * HTTP/1.1\r\n"
        "HOST: 239.255.255.250:1900\r\n"
        "ST:upnp:rootdevice\r\n"
        "MAN:\"ssdp:discover\"\r\n"
        "MX:3\r\n"
        "\r\n"
        "\r\n";
    static constexpr int search_request_size = sizeof(search_request) - 1;

    static constexpr int max_devices = 50;
    static constexpr int max_searches = 12;
    static constexpr int description_limit = 2 * 1024 * 1024;

    upnp(boost::asio::io_context& ios, callback_t callback, bool ignore_non_routers);
    ~upnp();
    upnp(upnp const&) = delete;
    upnp& operator=(upnp const&) = delete;

    // Opens the SSDP socket set (receive handler on_reply).
    void start();
    // Starts the search.
    void discover_device();
    std::shared_ptr<upnp> self() { return shared_from_this(); }
    // Gives the whole object up: reports every mapping failed with `ec`, stops the
    // timers and closes the SSDP sockets.
    void disable(boost::system::error_code const& ec);

    // Every SSDP datagram received (search answers and announcements).
    void on_reply(boost::asio::ip::udp::endpoint const& from, char const* buffer, int size);
    // broadcast_timer's handler: the next search, or the description fetches.
    void resend_request(boost::system::error_code const& ec);
    // The completion of a description fetch.
    void on_upnp_xml(boost::system::error_code const& ec, utility::http_parser const& parser, rootdevice const& d,
                     utility::http_connection& c);

    // Hand-over points into the mapping half.
    void try_map_upnp(bool timer);
    void map_timer(boost::system::error_code const& ec);
    void get_ip_address(rootdevice const& d);
    void on_upnp_get_ip_address_response(boost::system::error_code const& ec, utility::http_parser const& parser,
                                          rootdevice const& d, utility::http_connection& c);

    // The object's data, read by its owner on the same thread.
    std::vector<global_mapping_t> global_mappings;
    std::set<rootdevice> devices;
    callback_t mapping_callback;
    int retry_count = 0;

private:
    void discover_device_impl();

public:
    boost::asio::io_context& io_service;
    utility::resolver resolver;
    utility::broadcast_socket ssdp_socket;
    utility::engine_timer broadcast_timer;
    utility::engine_timer refresh_timer;
    utility::engine_timer map_wait_timer;
    bool disabled = false;
    bool closing = false;
    bool ignore_non_routers;
    std::vector<utility::ip_interface> interfaces;
    utility::engine_clock::time_point interfaces_updated;
};

}  // namespace libvelmora::upnp
