// UDP tracker connection: lookup, connect, announce and scrape over the shared UDP
// socket, reply checks, deadlines and failover between addresses, and the
// process-wide connection-id cache (datagram layouts in udp_tracker_connection.hpp).
#include "libvelmora/bt_tracker/udp_tracker_connection.hpp"

#include "tracker_log.hpp"
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/parse_url.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility/resolver_interface.hpp"
#include "libvelmora/utility/url_scrub.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <list>
#include <tuple>

namespace libvelmora::bt {

namespace errors = utility::errors;
using boost::asio::ip::udp;

// Keyed by address without the port, so connections to different ports of one address share an
// entry.
std::map<boost::asio::ip::address, udp_tracker_connection::connection_cache_entry>
    udp_tracker_connection::m_connection_cache;
// Guards m_connection_cache. send_udp_announce and send_udp_scrape read the cache without locking,
// so their callers must hold this mutex. It is not recursive, and locking it again inside them
// would deadlock.
std::mutex udp_tracker_connection::m_cache_mutex;

namespace {

// The announce's URL data option carries at most this many bytes of path and query.
constexpr std::size_t max_url_option = 255;

std::string ih_text(tracker_request const& req) { return utility::id2string(req.info_hash.to_string()); }

}  // namespace

udp_tracker_connection::udp_tracker_connection(boost::asio::io_context& ios, tracker_manager& man,
                                               tracker_request const& req, std::weak_ptr<request_callback> c)
    : udp_connection_base(man, req, ios, std::move(c)) {
    update_transaction_id();
}

// Draws until the id is nonzero, because zero in m_tid marks a connection that has no id yet.
void udp_tracker_connection::update_transaction_id() {
    std::uint32_t tid = 0;
    while (tid == 0) tid = utility::random();
    // The first id is filed by the manager itself.
    if (m_tid != 0) m_man.update_transaction_id(shared_from_this(), tid);
    // Stored only after the manager has refiled the connection, since the manager looks up the old
    // entry by the current id.
    m_tid = tid;
}

void udp_tracker_connection::arm_deadlines() {
    bool const stopping = tracker_req().event == tracker_request::stopped;
    // Both clocks restart on every call, so each address tried after a failure gets a full set of
    // deadlines. A "stopped" announce has its own completion limit but shares the receive limit.
    set_timeout(stopping ? stop_tracker_timeout : tracker_completion_timeout, tracker_receive_timeout);
}

void udp_tracker_connection::start() {
    boost::system::error_code ec;
    std::string protocol, auth, path;
    int port = -1;
    std::tie(protocol, auth, m_host_name, port, path) = utility::parse_url_components(tracker_req().tracker_url, ec);
    if (port == -1) port = protocol == "http" ? 80 : 443;
    if (ec) {
        // No other address to try: the plain failure report.
        tracker_connection::fail(ec, -1, "", 0, 0);
        return;
    }

    bool const stopping = tracker_req().event == tracker_request::stopped;
    // The lookup handler owns this reference, so the connection outlives the lookup even if the
    // manager drops it meanwhile.
    auto self = shared_from_this();
    m_man.host_resolver().async_resolve(
        m_host_name,
        stopping ? utility::resolver_interface::cache_any_age : utility::resolver_interface::abortable,
        [self, port](boost::system::error_code const& e, std::vector<boost::asio::ip::address> const& addresses) {
            self->name_lookup(e, addresses, port);
        });

    if (tracker_log_on())
        tracker_log(boost::format("*** UDP_TRACKER [ initiating name lookup: %1% ]|") % m_host_name);

    // Armed while the lookup is under way, so the deadlines cover name resolution as well as the
    // exchange of datagrams.
    arm_deadlines();
}

void udp_tracker_connection::close() {
    // The lookup handler, start_announce, the send methods and on_receive all test this flag, so
    // work already queued when the connection closes ends without sending anything.
    m_abort = true;
    udp_connection_base::close();
}

void udp_tracker_connection::name_lookup(boost::system::error_code const& ec,
                                         std::vector<boost::asio::ip::address> const& addresses, int port) {
    if (m_abort) return;
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec || addresses.empty()) {
        fail(ec, -1, "", 0, 0);
        return;
    }

    if (tracker_log_on()) tracker_log(boost::format("*** UDP_TRACKER [ name lookup successful ]|"));

    if (cancelled()) {
        fail(errors::torrent_aborted, -1, "", 0, 0);
        return;
    }

    // A finished lookup counts as progress: the receive limit now runs from here, while the
    // completion limit still runs from the start.
    restart_read_timeout();

    // The shared socket carries IPv4 only: other addresses are never tried.
    for (auto const& a : addresses)
        if (a.is_v4()) m_tracker_endpoints.emplace_back(a, std::uint16_t(port));
    if (m_tracker_endpoints.empty()) {
        fail(boost::system::error_code(), -1, "", 0, 0);
        return;
    }

    m_target_endpoint = pick_target_endpoint();
    start_announce();
}

// The list must not be empty, which both callers check first. As fail erases each address that
// failed, the front is the next untried one in resolver order.
udp::endpoint udp_tracker_connection::pick_target_endpoint() const { return m_tracker_endpoints.front(); }

// Goes straight to the announce or scrape if a connection id for the address is cached and
// unexpired. Otherwise it sends a connect, and on_connect_response carries on from there.
void udp_tracker_connection::start_announce() {
    if (m_abort) return;

    // A tracker at the any-address would make every sender acceptable: such an
    // address fails at once.
    if (utility::is_any(m_target_endpoint.address())) {
        fail(errors::timed_out, -1, "", 0, 0);
        return;
    }

    {
        // The lock stays held through the sends below, which read the cache entry. The enclosing
        // block releases it before send_udp_connect, which does not use the cache.
        std::unique_lock lock(m_cache_mutex);
        auto const i = m_connection_cache.find(m_target_endpoint.address());
        if (i != m_connection_cache.end()) {
            // An entry whose expiry equals the current time already counts as expired. It is
            // erased, and a new id is requested.
            if (utility::engine_clock::now() < i->second.expiry) {
                if (tracker_req().kind & tracker_request::scrape_request)
                    send_udp_scrape();
                else
                    send_udp_announce();
                return;
            }
            m_connection_cache.erase(i);
        }
    }
    send_udp_connect();
}

void udp_tracker_connection::send_udp_connect() {
    if (m_abort) {
        if (tracker_log_on()) tracker_log(boost::format("==> UDP_TRACKER_CONNECT [ skipped, m_abort ]|"));
        return;
    }

    // Exactly the datagram: 8 bytes of protocol id, 4 of action and 4 of transaction id. The whole
    // array is sent.
    char buf[16];
    array_view<char> view(buf);
    detail::write_uint32(protocol_id_high, view);
    detail::write_uint32(protocol_id_low, view);
    detail::write_int32(0, view);  // action: connect
    detail::write_uint32(m_tid, view);

    boost::system::error_code ec;
    // Neither the result nor ec is examined. A datagram that never left looks like one that got no
    // answer, and the deadlines deal with both.
    m_man.send(m_target_endpoint, array_view<char const>(buf), ec, 0);

    if (tracker_log_on())
        tracker_log(boost::format("==> UDP_TRACKER_CONNECT [ to: %1% ih: %2% connection_id: %3% transaction_id: "
                                  "%4%]|") %
                    print_endpoint(m_target_endpoint) % ih_text(tracker_req()) %
                    ((std::uint64_t(protocol_id_high) << 32) | protocol_id_low) % m_tid);

    // on_receive compares the reply's action with this value and picks the response handler by it,
    // so every send method has to set it.
    m_action = 0;
}

// The caller must hold m_cache_mutex. Without a cached connection id for the target, nothing is
// sent and m_action stays as it was.
void udp_tracker_connection::send_udp_announce() {
    if (m_abort) return;
    auto const i = m_connection_cache.find(m_target_endpoint.address());
    if (i == m_connection_cache.end()) return;

    tracker_request const& req = tracker_req();
    // Ample room: the fixed fields take 98 bytes and the URL option at most 2 + 255, so 355 bytes
    // is the largest announce.
    char buf[800];
    array_view<char> out(buf);
    detail::write_int64(i->second.connection_id, out);
    detail::write_int32(1, out);  // action: announce
    detail::write_uint32(m_tid, out);
    for (unsigned char b : req.info_hash) detail::write_uint8(b, out);
    for (std::size_t k = 0; k < utility::peer_id::size; ++k) detail::write_uint8(std::uint8_t(req.peer_id.data()[k]), out);
    bool const counters = req.send_counters;
    // With send_counters off the three counters go out as zero. They cannot be left out, because
    // the fields sit at fixed offsets.
    detail::write_int64(counters ? req.downloaded : 0, out);
    detail::write_int64(counters ? req.left : 0, out);
    detail::write_int64(counters ? req.uploaded : 0, out);
    detail::write_int32(req.event, out);
    detail::write_int32(0, out);  // IP address: always the sender's
    detail::write_int32(std::int32_t(req.key), out);
    detail::write_int32(req.num_want, out);
    detail::write_uint16(req.port, out);

    boost::system::error_code ec;
    std::string request_string = std::get<4>(utility::parse_url_components(req.tracker_url, ec));
    if (ec) request_string.clear();
    if (!request_string.empty()) {
        // The option's length field is a single byte, so a 300-byte path is cut to 255. Uncut, the
        // cast below would write 44 as the length and misdescribe the data.
        if (request_string.size() > max_url_option) request_string.resize(max_url_option);
        detail::write_uint8(2, out);  // URL data option
        detail::write_uint8(std::uint8_t(request_string.size()), out);
        detail::write_string(request_string, out);
    }

    if (tracker_log_on()) tracker_log(boost::format("==> UDP_TRACKER_ANNOUNCE [%1%]|") % ih_text(req));

    boost::system::error_code send_ec;
    // out.size() is the space still unused, so the difference is the number of bytes written.
    // Without a URL option that is 800 - 702 = 98, and with a 9-byte path it is 109.
    m_man.send(m_target_endpoint, array_view<char const>(buf, int(sizeof(buf)) - out.size()), send_ec, 0);
    m_action = 1;
}

// Like send_udp_announce, needs m_cache_mutex held and a cached id.
void udp_tracker_connection::send_udp_scrape() {
    if (m_abort) return;
    auto const i = m_connection_cache.find(m_target_endpoint.address());
    if (i == m_connection_cache.end()) return;

    // Holds 8 bytes of connection id, 4 of action, 4 of transaction id and the 20-byte info-hash,
    // with nothing left over.
    char buf[36];
    array_view<char> out(buf);
    detail::write_int64(i->second.connection_id, out);
    detail::write_int32(2, out);  // action: scrape
    detail::write_uint32(m_tid, out);
    for (unsigned char b : tracker_req().info_hash) detail::write_uint8(b, out);

    boost::system::error_code ec;
    m_man.send(m_target_endpoint, array_view<char const>(buf), ec, 0);
    m_action = 2;
}

bool udp_tracker_connection::on_receive(udp::endpoint const& ep, array_view<char const> buf) {
    if (m_action == 3) {
        if (tracker_log_on()) tracker_log(boost::format("<== UDP_TRACKER [ m_action == error ]|"));
        return false;
    }
    if (m_abort) {
        if (tracker_log_on()) tracker_log(boost::format("<== UDP_TRACKER [ aborted]|"));
        return false;
    }
    // Only the target itself may answer (never "anyone" for a 0.0.0.0 target: such a
    // target is never contacted).
    if (ep != m_target_endpoint) {
        if (tracker_log_on())
            tracker_log(boost::format("<== UDP_TRACKER [ unexpected source IP: %1% expected: %2% ]|") %
                        print_endpoint(ep) % print_endpoint(m_target_endpoint));
        return false;
    }

    if (tracker_log_on()) tracker_log(boost::format("<== UDP_TRACKER_PACKET [ size: %1% ]|") % buf.size());

    if (buf.size() < 8) return false;

    array_view<char const> view = buf;
    std::int32_t const action = detail::read_int32(view);
    std::uint32_t const transaction = std::uint32_t(detail::read_int32(view));

    if (tracker_log_on()) tracker_log(boost::format("*** UDP_TRACKER_PACKET [ action: %d ]|") % action);

    if (transaction != m_tid) {
        if (tracker_log_on())
            tracker_log(boost::format("*** UDP_TRACKER_PACKET [ tid: %1% ]|") % std::int32_t(transaction));
        return false;
    }

    // Tested before the comparison with m_action, since a tracker may answer any request with an
    // error. The two reads have moved view past the header, so what remains is the message, empty
    // for an 8-byte datagram.
    if (action == 3) {
        fail(errors::tracker_failure, -1, std::string(view.data(), std::size_t(view.size())), 0, 0);
        return true;
    }

    if (action != m_action) {
        if (tracker_log_on())
            tracker_log(boost::format("*** UDP_TRACKER_PACKET [ unexpected action: %1% expected: %2% ]|") % action %
                        int(m_action));
        return false;
    }

    restart_read_timeout();
    if (tracker_log_on()) tracker_log(boost::format("*** UDP_TRACKER_RESPONSE [ tid: %1% ]|") % m_tid);

    switch (m_action) {
        case 0: return on_connect_response(buf);
        case 1: return on_announce_response(buf);
        case 2: return on_scrape_response(buf);
        default: return false;
    }
}

// A reply under 16 bytes is ignored: the connection keeps its id and target and goes on waiting
// for a usable reply or a deadline.
bool udp_tracker_connection::on_connect_response(array_view<char const> buf) {
    if (buf.size() < 16) return false;

    restart_read_timeout();
    // The request that follows carries a fresh id; the manager routes only that one.
    update_transaction_id();

    array_view<char const> view = buf.cut_first(8);
    std::int64_t const connection_id = detail::read_int64(view);

    // Held until the method returns, because the sends at the end read the entry written here.
    std::lock_guard lock(m_cache_mutex);
    // Creates the entry or overwrites the one another connection stored for the same address.
    connection_cache_entry& entry = m_connection_cache[m_target_endpoint.address()];
    entry.connection_id = connection_id;
    entry.expiry = utility::engine_clock::now() + std::chrono::seconds(udp_tracker_token_expiry);

    if (tracker_log_on())
        tracker_log(boost::format("<== UDP_TRACKER_CONNECT_RESPONSE [ cid: %1% ]|") % std::uint64_t(connection_id));

    if (tracker_req().kind & tracker_request::scrape_request)
        send_udp_scrape();
    else
        send_udp_announce();
    return true;
}

bool udp_tracker_connection::on_announce_response(array_view<char const> buf) {
    if (buf.size() < 20) return false;

    restart_read_timeout();

    array_view<char const> view = buf.cut_first(8);
    bt::tracker_response resp;
    resp.interval = detail::read_int32(view);
    // The UDP reply has no field for a minimum interval, so a fixed value is filled in.
    resp.min_interval = 60;
    // The announce reply gives incomplete before complete. The scrape reply puts complete first.
    resp.incomplete = detail::read_int32(view);
    resp.complete = detail::read_int32(view);

    // After the 20 fixed bytes each peer takes 6: 4 of address and 2 of port. A 38-byte reply
    // leaves 18, thus three peers, while a 40-byte one leaves 20 and is rejected.
    int const rest = buf.size() - 20;
    if (rest % 6 != 0) {
        fail(errors::invalid_tracker_response_length, -1, "", 0, 0);
        return false;
    }

    if (tracker_log_on())
        tracker_log(boost::format("<== UDP_TRACKER_RESPONSE [ url: %1% ]|") %
                    utility::scrub_url(tracker_req().tracker_url));

    std::shared_ptr<request_callback> const cb = requester();
    // With the requester gone there is nobody to receive the peers, so the connection just closes.
    // The datagram still counts as handled.
    if (!cb) {
        close();
        return true;
    }

    resp.compact_peers.reserve(std::size_t(rest / 6));
    while (view.size() >= 6) {
        ipv4_peer_entry e;
        // Address bytes are copied in the order received, while read_uint16 decodes the port into
        // a number.
        for (int k = 0; k < 4; ++k) e.ip[k] = static_cast<unsigned char>(view[k]);
        view = view.cut_first(4);
        e.port = detail::read_uint16(view);
        resp.compact_peers.push_back(e);
    }

    std::list<boost::asio::ip::address> ip_list;
    // fail has removed the addresses that did not work, so the list holds the current target and
    // those not yet tried.
    for (auto const& ep : m_tracker_endpoints) ip_list.push_back(ep.address());

    cb->tracker_response(tracker_req(), m_target_endpoint.address(), ip_list, resp);
    // This removes the connection from the manager. The reference held by incoming_packet keeps
    // the object alive until the call has returned.
    close();
    return true;
}

bool udp_tracker_connection::on_scrape_response(array_view<char const> buf) {
    restart_read_timeout();
    if (buf.size() < 20) {
        // Unlike a short connect or announce reply, a short scrape reply counts as a failure and
        // moves on to the next address, if there is one.
        fail(errors::invalid_tracker_response_length, -1, "", 0, 0);
        return true;
    }

    array_view<char const> view = buf.cut_first(8);
    int const complete = detail::read_int32(view);
    int const downloaded = detail::read_int32(view);
    int const incomplete = detail::read_int32(view);

    std::shared_ptr<request_callback> const cb = requester();
    // The callback takes its counts in another order than the wire. A reply holding 5, 40, 2 is
    // passed on as complete 5, incomplete 2, downloaded 40.
    if (cb) cb->tracker_scrape_response(tracker_req(), complete, incomplete, downloaded, -1);
    close();
    return true;
}

void udp_tracker_connection::on_timeout(boost::system::error_code const& ec) {
    // A wait that a newer set_timeout superseded: the newer one stays armed.
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
        fail(ec, -1, "", 0, 0);
        return;
    }
    if (tracker_log_on())
        tracker_log(boost::format("*** UDP_TRACKER [ timed out url: %1% ip: %2%]|") %
                    utility::scrub_url(tracker_req().tracker_url) % print_endpoint(m_target_endpoint));
    // Running out of time gives up only the current address. The requester hears of it once no
    // other is left.
    fail(errors::timed_out, -1, "", 0, 0);
}

// Drops the current target and tries the next address, reporting only when none remains. With A
// and B resolved, a failure at A moves on to B, and a failure at B is then reported with B's
// error. If the lookup itself failed, the list is empty and the report follows at once.
void udp_tracker_connection::fail(boost::system::error_code const& ec, int code, std::string const& msg,
                                  int interval, int min_interval) {
    auto const i = std::find(m_tracker_endpoints.begin(), m_tracker_endpoints.end(), m_target_endpoint);
    if (i != m_tracker_endpoints.end()) m_tracker_endpoints.erase(i);

    if (m_tracker_endpoints.empty()) {
        // As tracker_connection::fail, keeping the tracker's message whole (it may
        // hold zero bytes).
        boost::asio::post(get_io_service(), [self = shared_from_this(), ec, code, msg, interval, min_interval] {
            self->fail_impl(ec, code, msg, interval, min_interval);
        });
        return;
    }

    if (tracker_log_on())
        tracker_log(boost::format("*** UDP_TRACKER [ host: %1% ip: %2% | error: %3% error_code: %4% ]|") %
                    m_host_name % print_endpoint(m_target_endpoint) % ec.message() % ec.value());

    m_target_endpoint = pick_target_endpoint();

    if (tracker_log_on())
        tracker_log(boost::format("*** UDP_TRACKER trying next IP [ host: %1% ip: %2% ]|") % m_host_name %
                    print_endpoint(m_target_endpoint));

    // Posted rather than called, because start_announce may itself call fail, and a run of
    // unusable addresses would otherwise nest the two. The captured pointer keeps the connection
    // alive until then.
    boost::asio::post(get_io_service(), [self = shared_from_this()] { self->start_announce(); });
    // Needed after a timeout, when the timer has fired and no wait is pending. After other
    // failures it supersedes the old wait, whose operation_aborted on_timeout ignores.
    arm_deadlines();
}

}  // namespace libvelmora::bt
