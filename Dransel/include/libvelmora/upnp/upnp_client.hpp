// `upnp`: the UPnP client object. Its discovery half (upnp_client.cpp): the SSDP
// search for root devices on the local network (M-SEARCH to 239.255.255.250:1900,
// unicast answers and NOTIFY announcements), one record per device, the fetch of each
// device's description and the search in it for the control URL of a WAN connection
// service (WANIPConnection:1 or :2, WANPPPConnection:1). Its mapping half
// (upnp_mapping.cpp): the table of wanted port mappings, applied to every gateway
// whose control URL is known with the SOAP actions GetExternalIPAddress (first),
// AddPortMapping and DeletePortMapping, one request at a time per gateway, mapping by
// mapping; each outcome goes to the result callback.
//
// SOAP request (HTTP/1.1 POST to the control URL; lines end CR LF):
//   POST <path> HTTP/1.1
//   Host: <host>:<port>
//   Content-Type: text/xml; charset="utf-8"
//   Content-Length: <body bytes>
//   Soapaction: "<service URN>#<action>"
//   <empty line>
//   <?xml version="1.0"?>\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"
//   s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:<action>
//   xmlns:u="<service URN>"><Arg>value</Arg>...</u:<action>></s:Body></s:Envelope>
// (the body is one line after the declaration). Arguments, in order:
//   AddPortMapping: NewRemoteHost (empty), NewExternalPort, NewProtocol ("UDP"/"TCP"),
//     NewInternalPort, NewInternalClient (the connection's local address), NewEnabled
//     (1), NewPortMappingDescription ("KxKernel UDP"/"KxKernel TCP"), NewLeaseDuration
//   DeletePortMapping: NewRemoteHost (empty), NewExternalPort, NewProtocol
//   GetExternalIPAddress: none
// A reply's UPnP error is the text of its first element named exactly "errorCode"; the
// external address that of its first "NewExternalIPAddress".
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

// "UPnP error": the error codes of the Internet Gateway Device's WAN connection
// services (message(718) is the standard's text, an unknown code reads
// "unknown UPnP error (<code>)").
class upnp_error_category : public boost::system::error_category {
public:
    char const* name() const noexcept override;
    std::string message(int ev) const override;
    boost::system::error_condition default_error_condition(int ev) const noexcept override;
};

boost::system::error_category const& get_upnp_category();

namespace upnp_errors {
enum error_code_enum : int {
    no_error = 0,
    invalid_argument = 402,
    action_failed = 501,
    value_not_in_array = 714,
    source_ip_cannot_be_wildcarded = 715,
    external_port_cannot_be_wildcarded = 716,
    port_mapping_conflict = 718,
    internal_port_must_match_external = 724,
    only_permanent_leases_supported = 725,
    remote_host_must_be_wildcard = 726,
    external_port_must_be_wildcard = 727,
};
// (code, get_upnp_category()).
boost::system::error_code make_error_code(int code);
}  // namespace upnp_errors

// The two scanners of SOAP replies (xml_parse callbacks over (kind, text, length)).
struct error_code_parse_state {
    bool in_error_code = false;
    bool done = false;
    int error_code = -1;  // -1: no code found
};
struct ip_address_parse_state : error_code_parse_state {
    bool in_ip_address = false;
    std::string ip_address;
};
void find_error_code(int kind, char const* text, int length, error_code_parse_state& state);
void find_ip_address(int kind, char const* text, int length, ip_address_parse_state& state);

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
    // Most devices (locations) of one host: its description fetches and SOAP
    // sequences stay few however many locations it announces.
    static constexpr int max_devices_per_host = 6;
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

    // The mapping half. add_mapping returns the mapping index, or -1 when the external
    // port is 0 or the object is disabled; the index is sent to every gateway that has
    // a service URN, and to every gateway found later.
    int add_mapping(protocol_type protocol, int external_port, int local_port);
    // Asks every gateway to delete the mapping (an index outside the table is ignored);
    // the table keeps the entry.
    void delete_mapping(int mapping);
    // The table entry when the index holds a mapping; outputs untouched otherwise.
    bool get_mapping(int index, int& local_port, int& external_port, int& protocol) const;
    // The table's size, free slots included.
    int num_mappings() const { return static_cast<int>(global_mappings.size()); }
    // Stops searching, frees the table and deletes on every gateway each mapping that
    // was sent (adds never sent are dropped); each delete is reported.
    void close();

    // Fetches the description of every device without a control URL that is ready.
    void try_map_upnp();
    // map_wait_timer's handler.
    void map_timer(boost::system::error_code const& ec);
    // Connect handler of the first SOAP connection: GetExternalIPAddress.
    void get_ip_address(rootdevice const& d);
    void on_upnp_get_ip_address_response(boost::system::error_code const& ec, utility::http_parser const& parser,
                                          char const* body, int size, rootdevice const& d,
                                          utility::http_connection& c);

    // Performs the pending action of mapping i on device d (nothing while d is busy).
    void update_map(rootdevice const& d, int i);
    // Moves device d on after mapping i.
    void next(rootdevice const& d, int i);
    void create_port_mapping(utility::http_connection& c, rootdevice const& d, int i);
    void delete_port_mapping(rootdevice const& d, int i);
    // Writes the whole SOAP request into the send buffer of d's connection.
    void post(rootdevice const& d, std::string const& body, char const* action);
    void on_upnp_map_response(boost::system::error_code const& ec, utility::http_parser const& parser,
                              char const* body, int size, rootdevice const& d, int i, utility::http_connection& c);
    void on_upnp_unmap_response(boost::system::error_code const& ec, utility::http_parser const& parser,
                                char const* body, int size, rootdevice const& d, int i,
                                utility::http_connection& c);
    // Reports the UPnP error `code` for the mapping (address 0.0.0.0, port 0).
    void return_error(int mapping, int code);

    // Conflict retries pick 40000 + a random number below 10000.
    static constexpr int conflict_port_base = 40000;
    static constexpr int conflict_port_span = 10000;

    // The object's data, read by its owner on the same thread.
    std::vector<global_mapping_t> global_mappings;
    std::set<rootdevice> devices;
    callback_t mapping_callback;
    int retry_count = 0;

private:
    void discover_device_impl();
    // Starts the GET of d's description; false (and d disabled) when that throws.
    bool fetch_description(rootdevice const& d);
    // Opens d's SOAP connection for mapping i (add or delete).
    void open_mapping_request(rootdevice const& d, int i, bool add);
    // Reports a failed mapping with `ec` (address 0.0.0.0, port 0, the table's protocol).
    void report_failure(int mapping, boost::system::error_code const& ec);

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
