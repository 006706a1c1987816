// The tracker manager: request queueing by scheme, datagram routing by transaction
// id, torrents by info-hash, shut-down.
#include "libvelmora/bt_tracker/tracker_manager.hpp"

#include "tracker_log.hpp"
#include "libvelmora/bt_tracker/http_tracker_connection.hpp"
#include "libvelmora/bt_tracker/torrent.hpp"
#include "libvelmora/bt_tracker/tracker_connection.hpp"
#include "libvelmora/bt_tracker/tracker_host.hpp"
#include "libvelmora/bt_tracker/udp_tracker_connection.hpp"
#include "libvelmora/utility/error_code.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>

namespace libvelmora::bt {

tracker_manager::tracker_manager(boost::asio::io_context& ios) : m_host_resolver(ios), m_ios(ios) {}

tracker_manager::~tracker_manager() {
    // With true, even "stopped" announces are closed, because connections keep a reference to this
    // manager.
    abort_all_requests(true);
}

void tracker_manager::queue_request(tracker_request req, std::weak_ptr<request_callback> c) {
    if (req.num_want < 0) req.num_want = 0;
    // After shut-down only "stopped" announces may leave.
    if (m_abort && req.event != tracker_request::stopped) return;
    if (req.event == tracker_request::stopped) req.num_want = 0;

    std::string const& url = req.tracker_url;
    // A URL without a colon yields the whole string and so matches no scheme. The comparison below
    // is case-sensitive.
    std::string const protocol = url.substr(0, url.find(':'));

    if (protocol == "http") {
        auto con = std::make_shared<http_tracker_connection>(m_ios, *this, req, c);
        m_http_conns.push_back(con);
        con->start();
        return;
    }

    if (protocol == "udp") {
        auto con = std::make_shared<udp_tracker_connection>(m_ios, *this, req, c);
        // Filed under its transaction id before it starts, since incoming_packet can route a reply
        // only to a connection found in m_udp_conns.
        add_udp_connection(con);
        con->start();
        return;
    }

    // Every other scheme (https and "HTTP" included) is refused, after this handler.
    if (auto cb = c.lock()) {
        // The handler holds a strong reference to the requester and its own copy of the request,
        // so both outlast this call.
        boost::asio::post(m_ios, [cb, req] {
            cb->tracker_request_error(req, -1, utility::errors::unsupported_url_protocol, std::string(), 0);
        });
    }
}

// Compares addresses only and ignores a connection that is not listed, so closing twice does no
// harm. The erase may drop the last reference to the connection.
void tracker_manager::remove_request(tracker_connection const* c) {
    auto const i = std::find_if(m_http_conns.begin(), m_http_conns.end(),
                                [c](auto const& p) { return p.get() == c; });
    if (i != m_http_conns.end()) {
        m_http_conns.erase(i);
        return;
    }
    for (auto j = m_udp_conns.begin(); j != m_udp_conns.end(); ++j) {
        if (j->second.get() == c) {
            m_udp_conns.erase(j);
            return;
        }
    }
}

void tracker_manager::add_udp_connection(std::shared_ptr<udp_connection_base> c) {
    std::uint32_t const tid = c->transaction_id();
    m_udp_conns[tid] = std::move(c);
}

void tracker_manager::update_transaction_id(std::shared_ptr<udp_connection_base> c, std::uint64_t tid) {
    // Erases by the id the connection still reports, so this must run before the connection stores
    // its new one. Otherwise the old entry would stay and keep the connection alive. The by-value
    // pointer holds it between erase and insert.
    m_udp_conns.erase(c->transaction_id());
    m_udp_conns[std::uint32_t(tid)] = std::move(c);
}

// Returns true only if a connection took the datagram. Short data, an unknown action or an unknown
// transaction id gives false.
bool tracker_manager::incoming_packet(boost::asio::ip::udp::endpoint const& ep, array_view<char const> buf) {
    if (buf.size() < 8) {
        if (tracker_log_on())
            tracker_log(boost::format("incoming packet from %1%, not a UDP tracker message (%2% Bytes)|") %
                        print_endpoint(ep) % buf.size());
        return false;
    }

    array_view<char const> view = buf;
    std::uint32_t const action = std::uint32_t(detail::read_int32(view));
    // Reading the action as unsigned lets one comparison reject negative values too. A bencoded
    // message starting with "d" has 0x64 as its first byte, far above 3, and is turned away here.
    if (action > 3) return false;

    std::uint32_t const transaction = std::uint32_t(detail::read_int32(view));
    auto const i = m_udp_conns.find(transaction);
    if (i == m_udp_conns.end()) {
        if (tracker_log_on())
            tracker_log(boost::format("incoming UDP tracker packet from %1% has invalid transaction ID (%2%)|") %
                        print_endpoint(ep) % transaction);
        return false;
    }

    // The connection may remove itself while it handles the datagram.
    std::shared_ptr<udp_connection_base> const p = i->second;
    // Passes buf, not view: the connection parses the eight header bytes again itself.
    return p->on_receive(ep, buf);
}

int tracker_manager::send(boost::asio::ip::udp::endpoint const& ep, array_view<char const> buf,
                          boost::system::error_code&, int) {
    // The shared UDP socket carries IPv4 only.
    if (!ep.address().is_v4()) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ep.port());
    // to_uint gives the address in host byte order, while sockaddr_in needs network order, as it
    // does for the port.
    to.sin_addr.s_addr = htonl(ep.address().to_v4().to_uint());
    return get_tracker_host()->send(buf.data(), buf.size(), to, 0);
}

void tracker_manager::abort_all_requests(bool all) {
    // Set before the torrents abort, so that queue_request already refuses everything but their
    // "stopped" announces.
    m_abort = true;
    // Comes before the torrents abort, so lookups for the "stopped" announces they queue begin
    // after it.
    m_host_resolver.abort();

    // Copy first: aborting may queue "stopped" announces, which land in the lists.
    std::vector<std::shared_ptr<torrent>> torrents;
    torrents.reserve(m_torrents.size());
    for (auto const& t : m_torrents) torrents.push_back(t.second);
    for (auto const& t : torrents) t->abort();

    // Closing a connection leads to remove_request, which erases from the manager's own
    // containers, so the closing loops must not iterate over those. Collecting after the torrents
    // aborted also catches the announces just queued: they are closed if all is true and left to
    // finish if it is false.
    std::vector<std::shared_ptr<http_tracker_connection>> close_http;
    std::vector<std::shared_ptr<udp_connection_base>> close_udp;
    for (auto const& c : m_http_conns) {
        if (!all && c->tracker_req().event == tracker_request::stopped) continue;
        close_http.push_back(c);
    }
    for (auto const& c : m_udp_conns) {
        if (!all && c.second->tracker_req().event == tracker_request::stopped) continue;
        close_udp.push_back(c.second);
    }
    // The collected lists keep the connections alive while they close.
    for (auto const& c : close_http) c->close();
    for (auto const& c : close_udp) c->close();
}

void tracker_manager::resume() {
    // Every torrent left over was aborted with the shut-down: announcing starts afresh.
    m_torrents.clear();
    m_abort = false;
}

void tracker_manager::announce(utility::sha1_hash const& info_hash,
                               std::vector<utility::announce_entry> const& trackers) {
    auto const i = m_torrents.find(info_hash);
    if (i != m_torrents.end()) {
        std::shared_ptr<torrent> const t = i->second;
        // A known torrent only gains trackers here. It is neither replaced nor started again.
        for (auto const& e : trackers) t->add_tracker(e);
        return;
    }
    auto t = std::make_shared<torrent>(info_hash, m_ios, *this, trackers);
    // Filed before announcing starts, so find_torrent already knows the torrent during
    // start_announcing.
    m_torrents[info_hash] = t;
    t->start_announcing();
}

void tracker_manager::stop(utility::sha1_hash const& info_hash) {
    auto const i = m_torrents.find(info_hash);
    if (i == m_torrents.end()) return;
    std::shared_ptr<torrent> const t = i->second;
    t->abort();
    // Erases by key, so nothing depends on the iterator still being valid after abort(). The local
    // pointer keeps the torrent alive until the end.
    m_torrents.erase(info_hash);
}

std::shared_ptr<torrent> tracker_manager::find_torrent(utility::sha1_hash const& info_hash) const {
    auto const i = m_torrents.find(info_hash);
    return i == m_torrents.end() ? nullptr : i->second;
}

}  // namespace libvelmora::bt
