// The UPnP client's mapping half: the mapping table, the SOAP requests to each gateway
// (GetExternalIPAddress, AddPortMapping, DeletePortMapping) and their replies, the two
// reply scanners and the "UPnP error" category. The request layout is written down in
// upnp_client.hpp.
#include "libvelmora/upnp/upnp_client.hpp"

#include "upnp_log.hpp"

#include "libvelmora/upnp/xml_parse.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/http_parser.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility/socket_type.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>

namespace libvelmora::upnp {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using detail::log;
using detail::log_on;

// What is still to be sent for an entry in a device's table, not what has been done: update_map
// resets it to action_none once the request is opened, so an entry whose request is in flight
// carries action_none.
enum action_t : int { action_none = 0, action_add = 1, action_delete = 2 };

// Also bounds a connection for which post wrote no request: nothing but this time-out ends it.
constexpr int soap_timeout_s = 10;

struct error_code_t {
    int code;
    char const* msg;
};

// Sorted by code (searched by bisection).
constexpr error_code_t error_codes[] = {
    {0, "no error"},
    {402, "Invalid Arguments"},
    {501, "Action Failed"},
    {714, "The specified value does not exist in the array"},
    {715, "The source IP address cannot be wild-carded"},
    {716, "The external port cannot be wild-carded"},
    {718, "The port mapping entry specified conflicts with a mapping assigned previously to another client"},
    {724, "Internal and External port values must be the same"},
    {725, "The NAT implementation only supports permanent lease times on port mappings"},
    {726, "RemoteHost must be a wildcard and cannot be a specific IP address or DNS name"},
    {727, "ExternalPort must be a wildcard and cannot be a specific port "},
};

// Whatever is not udp counts as TCP, so callers must have ruled out none before.
char const* protocol_name(int protocol) { return protocol == udp ? "UDP" : "TCP"; }

// The decimal integer at the start of the text (leading white space skipped, an
// optional sign); 0 when there are no digits. Never reads past `length`.
int read_int(char const* p, int length) {
    int i = 0;
    while (i < length && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == '\f' || p[i] == '\v'))
        ++i;
    // Only one sign is taken; after it the digits must follow at once, so "- 5" gives 0.
    bool negative = false;
    if (i < length && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    long long v = 0;
    for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i) {
        v = v * 10 + (p[i] - '0');
        // Clamping at each digit keeps v small enough for the next multiplication however long the
        // digit run is: 2147483650 becomes 2147483647, and a further digit clamps again. Since v
        // never exceeds that maximum, its negation fits an int too.
        if (v > std::numeric_limits<int>::max()) v = std::numeric_limits<int>::max();
    }
    return static_cast<int>(negative ? -v : v);
}

// Tokens come as pointer and length with no terminating null to rely on, so the lengths are
// compared first and memcmp reads no further than the token. The match is exact and
// case-sensitive.
bool is_name(char const* text, int length, char const* name) {
    return static_cast<std::size_t>(length) == std::strlen(name) && std::memcmp(text, name, std::strlen(name)) == 0;
}

// A missing content type is accepted. Otherwise one of the four types must occur somewhere in the
// value, so parameters after it, such as a charset, do no harm. The comparison is case-sensitive.
bool content_type_ok(std::string const& ct) {
    if (ct.empty()) return true;
    for (char const* t : {"text/xml", "text/soap+xml", "application/xml", "application/soap+xml"})
        if (ct.find(t) != std::string::npos) return true;
    return false;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative, compare below 0x20
// and be taken for a control byte. Bytes from 0x80 up pass. The range up to 0x20 includes CR, LF
// and the space, which delimit the parts of a request.
bool unsafe_in_request(char ch) {
    auto const c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7f;
}

// A request line or header must not be split by what the gateway's description named.
bool safe_in_request(std::string const& s) { return std::none_of(s.begin(), s.end(), unsafe_in_request); }

// The control path as the request line carries it: control bytes, spaces and DEL
// percent-encoded.
std::string request_path(std::string const& path) {
    if (path.empty()) return "/";   // a control URL without a path names the root
    std::string out;
    for (char ch : path) {
        if (!unsafe_in_request(ch)) {
            out += ch;
            continue;
        }
        // Four bytes hold the percent sign, two hex digits and the terminating null. A space,
        // 0x20, becomes %20, so "/a b" goes out as "/a%20b". A percent sign already in the path is
        // left as it is, so an encoded path is not encoded twice.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
        out += buf;
    }
    return out;
}

// Feeds each token of the reply to one of the scanners below, leaving out the last two arguments
// xml_parse hands over. With a null or empty body the state keeps its initial values, which
// callers read as "nothing found".
template <class State, class Callback>
void scan(char const* body, int size, State& s, Callback callback) {
    if (body == nullptr || size <= 0) return;
    xml_parse(body, body + size,
              [&](int kind, char const* name, int name_len, char const*, int) { callback(kind, name, name_len, s); });
}

}  // namespace

// --- the error category -------------------------------------------------------------

char const* upnp_error_category::name() const noexcept { return "UPnP error"; }

// The bisection returns the first entry not below ev, which need not be ev itself: 600 lands on
// 714. Hence the equality test, without which an unlisted code would get its neighbour's text. New
// entries must keep the table in ascending order.
std::string upnp_error_category::message(int ev) const {
    auto const* const end = std::end(error_codes);
    auto const* const e =
        std::lower_bound(std::begin(error_codes), end, ev, [](error_code_t const& a, int v) { return a.code < v; });
    if (e != end && e->code == ev) return e->msg;
    char buf[64];
    std::snprintf(buf, sizeof buf, "unknown UPnP error (%d)", ev);
    return buf;
}

// The condition stays in this category with the same number, so a UPnP code does not compare equal
// to a generic errno condition that happens to share its value.
boost::system::error_condition upnp_error_category::default_error_condition(int ev) const noexcept {
    return {ev, *this};
}

// Error codes compare their categories by identity, so everyone must use this one object. As a
// function-local static it is built on first use, and that is thread-safe.
boost::system::error_category const& get_upnp_category() {
    static upnp_error_category const category;
    return category;
}

boost::system::error_code upnp_errors::make_error_code(int code) { return {code, get_upnp_category()}; }

// --- the reply scanners -------------------------------------------------------------

void find_error_code(int kind, char const* text, int length, error_code_parse_state& s) {
    // The first code found is final: once done is set, later tokens change nothing.
    if (s.done) return;
    // The scan takes two steps. The start tag raises a flag, and the next text token after it
    // supplies the number. Text that arrives before the tag is ignored.
    if (kind == start_tag && is_name(text, length, "errorCode")) {
        s.in_error_code = true;
    } else if (kind == xml_token::text && s.in_error_code) {
        s.error_code = read_int(text, length);
        s.done = true;
    }
}

void find_ip_address(int kind, char const* text, int length, ip_address_parse_state& s) {
    // The error scan runs first and shares the done flag, so whichever of the two values comes
    // first in the reply ends the scan. A fault reply therefore leaves ip_address empty. The text
    // is stored as found; on_upnp_get_ip_address_response checks whether it is an address.
    find_error_code(kind, text, length, s);
    if (s.done) return;
    if (kind == start_tag && is_name(text, length, "NewExternalIPAddress")) {
        s.in_ip_address = true;
    } else if (kind == xml_token::text && s.in_ip_address) {
        s.ip_address.assign(text, static_cast<std::size_t>(length));
        s.done = true;
    }
}

// --- the table ----------------------------------------------------------------------

int upnp::add_mapping(protocol_type protocol, int external_port, int local_port) {
    // Port 0 is refused before anything is logged or stored. The return value -1 means that no
    // mapping was made; any other value is the index by which delete_mapping, get_mapping and the
    // callback know the mapping.
    if (external_port == 0) return -1;
    if (log_on())
        log(boost::format("|adding port map|protocol=%1%|external_port=%2%|local_port=%3%|") % static_cast<int>(protocol) %
            external_port % local_port);
    if (disabled) return -1;

    // A slot whose protocol is none is reused before the table grows, so an index can come to
    // stand for a different mapping later on. The table never shrinks here, which keeps the
    // indices of other mappings valid.
    auto free_slot = std::find_if(global_mappings.begin(), global_mappings.end(),
                                  [](global_mapping_t const& m) { return m.protocol == none; });
    // The insertion may reallocate the table, so the iterator it returns has to replace the old
    // one.
    if (free_slot == global_mappings.end()) free_slot = global_mappings.insert(global_mappings.end(), global_mapping_t{});
    free_slot->protocol = protocol;
    free_slot->external_port = external_port;
    free_slot->local_port = local_port;
    int const index = static_cast<int>(free_slot - global_mappings.begin());

    for (rootdevice const& d : devices) {
        // A device's table runs parallel to global_mappings, with the same index for the same
        // mapping, but may be shorter until it is needed.
        if (static_cast<int>(d.mappings.size()) <= index) d.mappings.resize(static_cast<std::size_t>(index) + 1);
        mapping_t& m = d.mappings[static_cast<std::size_t>(index)];
        m.action = action_add;
        m.protocol = protocol;
        m.external_port = external_port;
        m.local_port = local_port;
        // Without a service URN no request can be composed yet. The entry then just stays marked
        // action_add, to be picked up when a walk over this device's table reaches it.
        if (!d.service_urn.empty()) update_map(d, index);
    }
    return index;
}

void upnp::delete_mapping(int mapping) {
    if (mapping < 0 || mapping >= num_mappings()) return;
    global_mapping_t const& g = global_mappings[static_cast<std::size_t>(mapping)];
    if (log_on())
        log(boost::format("|deleting port map|protocol=%1%|external_port=%2%|local_port=%3%|") % g.protocol %
            g.external_port % g.local_port);
    if (g.protocol == none) return;
    // Marks the mapping for deletion on each device whose table reaches that far. An add that is
    // still waiting is overwritten by the delete, and a busy device gets to it through next once
    // its current reply is in.
    for (rootdevice const& d : devices) {
        if (static_cast<int>(d.mappings.size()) <= mapping) continue;
        d.mappings[static_cast<std::size_t>(mapping)].action = action_delete;
        if (!d.service_urn.empty()) update_map(d, mapping);
    }
}

// On false the three output arguments are left untouched, so callers must check the result before
// using them.
bool upnp::get_mapping(int index, int& local_port, int& external_port, int& protocol) const {
    if (index < 0 || index >= num_mappings()) return false;
    global_mapping_t const& g = global_mappings[static_cast<std::size_t>(index)];
    if (g.protocol == none) return false;
    local_port = g.local_port;
    external_port = g.external_port;
    protocol = g.protocol;
    return true;
}

// --- one device, one request at a time -----------------------------------------------

void upnp::update_map(rootdevice const& d, int i) {
    // A device handles one request at a time. If one is running, nothing is lost: the entry keeps
    // its action, and the reply handler calls next, which finds it.
    if (d.connection) return;
    if (i < 0 || i >= static_cast<int>(d.mappings.size())) return;
    mapping_t& m = d.mappings[static_cast<std::size_t>(i)];
    if (m.action == action_none || m.protocol == none) {
        if (log_on()) log(boost::format("|mapping %1% does not need updating, skipping|") % i);
        // An entry with protocol none may still carry an action. It must be cleared before next is
        // called, as next looks for entries with an action and would come back to this one without
        // end.
        m.action = action_none;
        next(d, i);
        return;
    }
    if (log_on()) log(boost::format("|connecting to %1%|") % d.host);
    if (m.action == action_add) {
        // Ends retries that the conflict limit in on_upnp_map_response does not cover. A gateway
        // that answers each add with "only permanent leases" raises failures by one each time;
        // after the sixth such reply the count is 6 and the mapping is dropped here.
        if (m.failures > 5) {
            m.action = action_none;
            next(d, i);
            return;
        }
        open_mapping_request(d, i, true);
    } else if (m.action == action_delete) {
        open_mapping_request(d, i, false);
    }
    // Cleared as soon as the request is opened, so that the walk does not send it twice. A reply
    // that calls for another try sets action_add again.
    m.action = action_none;
}

void upnp::open_mapping_request(rootdevice const& d, int i, bool add) {
    // The handlers hold a shared reference, so the client outlives the request. As the client's
    // device in turn owns the connection that stores these handlers, the two keep each other alive
    // until the connection is released. The device is held as a plain pointer, so its entry must
    // stay in place while a request runs.
    auto me = self();
    rootdevice const* device = &d;
    utility::http_connection::completion_handler done;
    utility::http_connection::connected_handler connected;
    if (add) {
        done = [me, device, i](error_code const& e, utility::http_parser const& p, char const* body, int size,
                               utility::http_connection& c) { me->on_upnp_map_response(e, p, body, size, *device, i, c); };
        // The request is composed only after connecting, because an add has to name the local
        // address of the connected socket. A delete needs no such address and ignores the
        // connection.
        connected = [me, device, i](utility::http_connection& c) { me->create_port_mapping(c, *device, i); };
    } else {
        done = [me, device, i](error_code const& e, utility::http_parser const& p, char const* body, int size,
                               utility::http_connection& c) { me->on_upnp_unmap_response(e, p, body, size, *device, i, c); };
        connected = [me, device, i](utility::http_connection&) { me->delete_port_mapping(*device, i); };
    }
    // The connection must be stored in the device before it starts: update_map takes it as the
    // busy mark, post writes into its buffer, and release_connection compares against it.
    d.connection = std::make_shared<utility::http_connection>(io_service, resolver, done, true, description_limit,
                                                              connected, utility::http_connection::endpoint_filter());
    // A redirect would carry the request to a host nobody checked: none is followed.
    d.connection->start(d.host, d.port, std::chrono::seconds(soap_timeout_s), 1, false, 0, asio::ip::address_v4::any(),
                        0);
}

// Carries on the walk after entry i. With three mappings, 0 leads to 1 and 1 to 2; after 2 the
// table is searched from the start for entries that were marked while the device was busy. The
// walk ends when none has an action left. update_map and next call each other, so skipped entries
// are passed without returning to the io_context.
void upnp::next(rootdevice const& d, int i) {
    if (i < num_mappings() - 1) {
        update_map(d, i + 1);
        return;
    }
    auto const pending = std::find_if(d.mappings.begin(), d.mappings.end(),
                                      [](mapping_t const& m) { return m.action != action_none; });
    if (pending != d.mappings.end()) update_map(d, static_cast<int>(pending - d.mappings.begin()));
}

// --- the requests -------------------------------------------------------------------

void upnp::post(rootdevice const& d, std::string const& body, char const* action) {
    if (!d.connection) return;
    if (!safe_in_request(d.host) || !safe_in_request(d.service_urn)) {
        // Nothing is sent; the connection's time-out ends the request.
        if (log_on()) log(boost::format("|control URL not fit for a request|url=%1%|") % d.control_url);
        return;
    }
    std::string& request = d.connection->request_buffer;
    request = "POST " + request_path(d.path) + " HTTP/1.1\r\n";
    request += "Host: " + d.host + ":" + std::to_string(static_cast<unsigned>(d.port)) + "\r\n";
    request += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
    // Counts the bytes of the body alone, so the body must be complete before the headers are
    // written.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Soapaction: \"" + d.service_urn + "#" + action + "\"\r\n";
    request += "\r\n";
    request += body;
    log("|sending|");
}

namespace {

// The action name appears in the opening and the closing element and again in the Soapaction
// header that post writes, so callers must pass the same name to both. The arguments are elements
// already built.
std::string envelope(std::string const& action, std::string const& urn, std::string const& arguments) {
    return "<?xml version=\"1.0\"?>\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<s:Body><u:" +
           action + " xmlns:u=\"" + urn + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
}

std::string element(char const* name, std::string const& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

}  // namespace

void upnp::create_port_mapping(utility::http_connection& c, rootdevice const& d, int i) {
    // The device may have lost its connection before the connected handler ran; there is then no
    // buffer to write to.
    if (!d.connection) {
        if (log_on()) log(boost::format("|mapping %1% aborted|") % i);
        return;
    }
    mapping_t const& m = d.mappings[static_cast<std::size_t>(i)];
    error_code ignored;
    // The local end of this very connection is the address under which the gateway reaches this
    // host, which picks the right one on a machine with several interfaces. If the query fails,
    // the address comes out as 0.0.0.0.
    std::string const local = c.socket().local_endpoint(ignored).address().to_string(ignored);
    char const* const proto = protocol_name(m.protocol);
    // The empty remote host is the wildcard, so the mapping holds for traffic from any sender. The
    // lease duration belongs to the device, not to the mapping: once a gateway has insisted on
    // permanent leases it is 0 for each later add.
    std::string const args = element("NewRemoteHost", "") + element("NewExternalPort", std::to_string(m.external_port)) +
                             element("NewProtocol", proto) + element("NewInternalPort", std::to_string(m.local_port)) +
                             element("NewInternalClient", local) + element("NewEnabled", "1") +
                             element("NewPortMappingDescription", std::string("KxKernel ") + proto) +
                             element("NewLeaseDuration", std::to_string(d.lease_duration));
    post(d, envelope("AddPortMapping", d.service_urn, args), "AddPortMapping");
}

void upnp::delete_port_mapping(rootdevice const& d, int i) {
    if (!d.connection) {
        if (log_on()) log(boost::format("|unmapping %1% aborted|") % i);
        return;
    }
    // Port and protocol come from the device's own entry, not from global_mappings: after a
    // conflict the port in use on this gateway may be a random one, and the delete must name the
    // port that was really mapped.
    mapping_t const& m = d.mappings[static_cast<std::size_t>(i)];
    std::string const args = element("NewRemoteHost", "") + element("NewExternalPort", std::to_string(m.external_port)) +
                             element("NewProtocol", protocol_name(m.protocol));
    post(d, envelope("DeletePortMapping", d.service_urn, args), "DeletePortMapping");
}

// The action takes no arguments, so the body is an empty action element. As with the other
// requests, the device's connection must already exist.
void upnp::get_ip_address(rootdevice const& d) {
    if (!d.connection) {
        log("|getting external IP address|");
        return;
    }
    post(d, envelope("GetExternalIPAddress", d.service_urn, std::string()), "GetExternalIPAddress");
}

// --- the replies --------------------------------------------------------------------

void upnp::on_upnp_map_response(error_code const& ec, utility::http_parser const& parser, char const* body, int size,
                                rootdevice const& d, int i, utility::http_connection& c) {
    // Releasing the connection gives up handlers that hold the client, so this reference keeps the
    // client alive until the function returns. The release has to come first: update_map does
    // nothing while the device still has a connection, so neither a retry nor next would get
    // anywhere.
    auto const me = self();
    detail::release_connection(io_service, d, c);

    // End of file is the usual way for a reply to end when the gateway closes the connection, so
    // it does not count as a failure. With any other error the device is marked disabled, which
    // makes try_map_upnp pass over it, and the walk over its mappings is not continued.
    if (ec && ec != asio::error::eof) {
        log("|error while adding port map|");
        d.disabled = true;
        return;
    }
    if (closing) {
        // The reply is dropped, but the deletes that close() marked on this device
        // wait for it to be idle: move on to them.
        next(d, i);
        return;
    }
    if (!parser.header_finished()) {
        log("|error while adding port map: incomplete http message|");
        next(d, i);
        return;
    }
    std::string const& ct = parser.header("content-type");
    if (!content_type_ok(ct)) {
        if (log_on())
            log(boost::format("|error while adding port map: invalid content-type, %1%. Expected text/xml or "
                              "application/soap+xml|") %
                ct);
        next(d, i);
        return;
    }

    // An error code of -1 after the scan means that the reply held no errorCode element.
    error_code_parse_state s;
    scan(body, size, s, find_error_code);
    if (s.error_code != -1 && log_on()) log(boost::format("|error while adding port map, code: %1%|") % s.error_code);

    mapping_t& m = d.mappings[static_cast<std::size_t>(i)];
    if (s.error_code == upnp_errors::only_permanent_leases_supported) {
        // Retries the same mapping with a permanent lease.
        d.lease_duration = 0;
        m.action = action_add;
        ++m.failures;
        update_map(d, i);
        return;
    }
    // With failures starting at 0, the first four conflict replies each lead to a new try, with
    // the count going from 0 to 4. The fifth is not retried and is reported as an error below.
    if ((s.error_code == upnp_errors::port_mapping_conflict || s.error_code == upnp_errors::action_failed) &&
        m.failures < 4) {
        // Only this device's entry gets the new port; global_mappings keeps the one that was asked
        // for, so the port may differ between gateways. The callback on success passes the port
        // really mapped.
        m.external_port = conflict_port_base + static_cast<int>(utility::randint(conflict_port_span));
        m.action = action_add;
        ++m.failures;
        update_map(d, i);
        return;
    }
    if (s.error_code != -1) return_error(i, s.error_code);

    if (log_on()) log(boost::format("|map response: %1%|") % std::string(body != nullptr ? body : "", size > 0 ? size : 0));

    if (s.error_code == -1) {
        if (parser.status_code() != 200) {
            // A refusal without a UPnP code is a failure all the same: report its status.
            report_failure(i, error_code(parser.status_code(), utility::get_http_category()));
        } else {
            // The address is the one learnt from this device by the earlier GetExternalIPAddress
            // request, and stays unspecified if that gave none. Setting failures back to 0 gives a
            // later add of this entry its full number of retries.
            if (mapping_callback) mapping_callback(i, d.external_ip, m.external_port, m.protocol, error_code());
            m.expires = utility::engine_clock::time_point::max();
            m.failures = 0;
        }
    }
    next(d, i);
}

void upnp::on_upnp_unmap_response(error_code const& ec, utility::http_parser const& parser, char const* body, int size,
                                  rootdevice const& d, int i, utility::http_connection& c) {
    auto const me = self();
    detail::release_connection(io_service, d, c);

    if (ec && ec != asio::error::eof)
        log("|error while deleting portmap|");
    else if (!parser.header_finished())
        log("|error while deleting portmap: incomplete http message|");
    else if (parser.status_code() != 200) {
        if (log_on()) log(boost::format("|error while deleting portmap|status_code=%1%|") % parser.status_code());
    } else if (log_on())
        log(boost::format("|unmap response: %1%|") % std::string(body != nullptr ? body : "", size > 0 ? size : 0));

    error_code_parse_state s;
    if (parser.header_finished()) scan(body, size, s, find_error_code);

    // A status other than 200 takes precedence over an errorCode in the body, so such a reply is
    // reported under the HTTP category. on_upnp_map_response does it the other way round and looks
    // at the UPnP code first.
    error_code const result = parser.status_code() != 200
                                  ? error_code(parser.status_code(), utility::get_http_category())
                                  : upnp_errors::make_error_code(s.error_code);
    report_failure(i, result);
    // The entry is given up whatever the gateway answered, so a failed delete is not repeated:
    // update_map skips entries with protocol none.
    if (i < static_cast<int>(d.mappings.size())) d.mappings[static_cast<std::size_t>(i)].protocol = none;
    next(d, i);
}

void upnp::on_upnp_get_ip_address_response(error_code const& ec, utility::http_parser const& parser, char const* body,
                                           int size, rootdevice const& d, utility::http_connection& c) {
    auto const me = self();
    detail::release_connection(io_service, d, c);
    if (closing) return;

    if (ec && ec != asio::error::eof) {
        log("|error while getting external IP address|");
    } else if (!parser.header_finished()) {
        log("|error while getting external IP address: incomplete http message|");
    } else if (parser.status_code() != 200) {
        if (log_on()) log(boost::format("|error while getting external IP address|status_code=%1%|") % parser.status_code());
    } else {
        std::string const text(body != nullptr ? body : "", size > 0 ? size : 0);
        if (log_on()) log(boost::format("|get external IP address response: %1%|") % text);
        ip_address_parse_state s;
        scan(body, size, s, find_ip_address);
        if (s.error_code != -1 && log_on())
            log(boost::format("|error while getting external IP address, code: %1%|") % s.error_code);
        if (!s.ip_address.empty()) {
            if (log_on()) log(boost::format("|got router external IP address %1%|") % s.ip_address);
            error_code parse_ec;  // a text that is no address gives the unspecified address
            d.external_ip = asio::ip::make_address(s.ip_address, parse_ec);
            if (parse_ec) d.external_ip = asio::ip::address();
        } else {
            log("|failed to find external IP address in response|");
        }
    }
    // The walk over the mappings starts here even when no address was found, since a mapping can
    // be added without knowing it. Adds that had been waiting for this device are sent from this
    // point on.
    if (num_mappings() > 0) update_map(d, 0);
}

void upnp::return_error(int mapping, int code) { report_failure(mapping, upnp_errors::make_error_code(code)); }

void upnp::report_failure(int mapping, error_code const& ec) {
    int const protocol =
        mapping >= 0 && mapping < num_mappings() ? global_mappings[static_cast<std::size_t>(mapping)].protocol : none;
    if (mapping_callback) mapping_callback(mapping, asio::ip::address_v4::any(), 0, protocol, ec);
}

// --- descriptions, and the end ------------------------------------------------------

void upnp::try_map_upnp() {
    for (rootdevice const& d : devices) {
        // Skips devices whose control URL is already known, those with a request running and those
        // marked disabled. It can therefore be called repeatedly without fetching a description
        // twice at once.
        if (!d.control_url.empty() || d.connection || d.disabled) continue;
        if (log_on()) log(boost::format("|connecting to url=%1%|") % d.description_url);
        if (!fetch_description(d) && log_on())
            log(boost::format("|connection fail to url=%1%|") % d.description_url);
    }
}

void upnp::map_timer(error_code const& ec) {
    // A cancelled timer calls its handler with an error. The closing flag catches the other case,
    // where the timer had already expired and its handler was queued when close cancelled it.
    if (ec || closing) return;
    try_map_upnp();
}

void upnp::close() {
    refresh_timer.cancel();
    broadcast_timer.cancel();
    map_wait_timer.cancel();
    closing = true;
    ssdp_socket.close();

    for (rootdevice const& d : devices) {
        if (d.control_url.empty()) continue;
        for (std::size_t j = 0; j < d.mappings.size(); ++j) {
            mapping_t& m = d.mappings[j];
            if (m.protocol == none) continue;
            // An add that still has its mark has not been sent, so it is simply dropped. An add in
            // flight has action_none by now and falls through to the delete, which goes out after
            // its reply because on_upnp_map_response calls next even while closing.
            if (m.action == action_add) {
                m.action = action_none;
                continue;
            }
            m.action = action_delete;
            if (j < global_mappings.size()) global_mappings[j].protocol = none;
        }
        // Starts the deletes on an idle device, one after the other. On a busy one update_map
        // returns at once.
        if (num_mappings() > 0) update_map(d, 0);
    }
}

}  // namespace libvelmora::upnp
