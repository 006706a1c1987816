// The announce-only torrent: tier walk, request building, the tracker timer, replies,
// errors and the tracker list operations (rules in torrent.hpp).
#include "libvelmora/bt_tracker/torrent.hpp"

#include "tracker_log.hpp"
#include "libvelmora/bt_tracker/listen_port.hpp"
#include "libvelmora/bt_tracker/tracker_host.hpp"
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/utility/parse_url.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility/url_scrub.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <chrono>
#include <climits>

namespace libvelmora::bt {

using utility::announce_entry;
using utility::time_point;

namespace {

// Larger than any real tier, so until a working tracker sets the tier the test "tier > current"
// cannot end a walk.
constexpr int no_tier = INT_MAX;
// Fixed floor of the re-announce interval, seconds.
constexpr int min_reannounce_interval = 300;
// Sent as numwant, except with a stopped event, which asks for 0 peers.
constexpr std::int32_t peers_wanted = 200;
// Sent as "left" while the scheduler gives no size.
constexpr std::int64_t unknown_left = 16384;

time_point steady_now() { return utility::engine_clock::now(); }

time_point max_time() { return time_point::max(); }

char const* event_name(int event) {
    switch (event) {
        case tracker_request::stopped: return "stopped";
        case tracker_request::started: return "started";
        default: return "";
    }
}

bool is_udp_url(std::string const& url) { return url.compare(0, 6, "udp://") == 0; }

std::string host_of(std::string const& url) {
    boost::system::error_code ec;
    return std::get<2>(utility::parse_url_components(url, ec));
}

}  // namespace

// The setting is read on the first call and kept in a static, so a later change has no effect on
// the running process. announce_to_all_trackers works the same way.
bool announce_to_all_tiers() {
    static bool const value = logger::config::lvalue_of(logger::config::announce_to_all_tiers, 0) != 0;
    return value;
}

bool announce_to_all_trackers() {
    static bool const value = logger::config::lvalue_of(logger::config::announce_to_all_trackers, 0) != 0;
    return value;
}

// Sets up the list and a random key but sends nothing; announcing begins with start_announcing. It
// could not begin here, because queue_tracker_request needs shared_from_this, which does not work
// until a shared_ptr owns the object.
torrent::torrent(utility::sha1_hash const& info_hash, boost::asio::io_context& ios, tracker_manager& man,
                 std::vector<announce_entry> const& trackers)
    : m_tracker_timer(ios), m_info_hash(info_hash), m_tracker_manager(man), m_key(utility::random()) {
    // A URL listed twice would keep its second entry "updating" for good: keep the
    // first. The tier walk expects ascending tiers: sort stably.
    for (auto const& e : trackers) {
        bool const known = std::any_of(m_trackers.begin(), m_trackers.end(),
                                       [&](announce_entry const& k) { return k.url == e.url; });
        if (!known) m_trackers.push_back(e);
    }
    std::stable_sort(m_trackers.begin(), m_trackers.end(),
                     [](announce_entry const& a, announce_entry const& b) { return a.tier < b.tier; });
}

torrent::~torrent() = default;

// The flag must be set before the announce, since update_tracker_timer arms nothing while it is
// false. Passing none is enough: announce_with_tracker turns it into started for an entry whose
// started_sent is not set.
void torrent::start_announcing() {
    if (m_announcing) return;
    m_announcing = true;
    for (auto& t : m_trackers) t.reset();
    announce_with_tracker(tracker_request::none);
}

// Sends a final stopped event. m_announcing is cleared before that announce, so that the timer
// update at its end does not arm a new wait.
void torrent::stop_announcing() {
    if (!m_announcing) return;
    m_tracker_timer.cancel();
    m_announcing = false;
    time_point const now = steady_now();
    // Both times are pulled back to now, so an interval that is still running does not hold up the
    // stopped event.
    for (auto& t : m_trackers) {
        t.next_announce = now;
        t.min_announce = now;
    }
    announce_with_tracker(tracker_request::stopped);
}

// One-way: nothing here clears m_abort. It is set before stop_announcing, and from then on
// replies, errors and name lookups are dropped. If the torrent was not announcing, no stopped
// event goes out.
void torrent::abort() {
    if (m_abort) return;
    m_abort = true;
    stop_announcing();
}

// Fills one request with the data common to all trackers, then walks the list in tier order and
// queues a copy for the entries that are due. With the first tracker working and due and tiers 0,
// 0, 1, both settings off reaches just the first. If all three are, all_trackers alone reaches
// both of tier 0, and all_tiers alone reaches one per tier.
void torrent::announce_with_tracker(std::uint8_t e) {
    if (m_trackers.empty()) {
        if (tracker_log_on()) tracker_log(boost::format("*** announce: no trackers|"));
        return;
    }
    // After an abort no other event may go out, whatever the caller asked for.
    if (m_abort) e = tracker_request::stopped;

    tracker_request req;
    req.info_hash = m_info_hash;
    get_tracker_host()->get_task_stats(m_info_hash.to_string(), req.downloaded, req.uploaded, req.left);
    req.peer_id = global_info::get_instance()->local_peer_id();
    // A left of 0 would tell the tracker that the download is complete, so an unknown size is sent
    // as a small non-zero amount.
    if (req.left == -1) req.left = unknown_left;
    if (req.downloaded < 0) req.downloaded = 0;
    req.event = e;
    // Without an installed port source, kind 2 is port 9881.
    req.port = net_io::get_listen_port(2);
    req.num_want = e == tracker_request::stopped ? 0 : peers_wanted;

    time_point const now = steady_now();
    bool const all_tiers = announce_to_all_tiers();
    bool const all_trackers = announce_to_all_trackers();

    int tier = no_tier;
    bool sent = false;
    for (auto& ae : m_trackers) {
        if (tracker_log_on())
            tracker_log(boost::format("*** tracker: %1% [ tiers: %2% trackers: %3% i->tier: %4% tier: %5% "
                                      "working: %6% fails: %7% limit: %8% upd: %9% can: %10% sent: %11% ]|") %
                        utility::scrub_url(ae.url) % all_tiers % all_trackers % int(ae.tier) % tier %
                        ae.is_working() % int(ae.fail_counter) % int(ae.fail_limit) % bool(ae.updating) %
                        ae.can_announce(now, false) % sent);

        // The request object is reused in the loop, so the tracker id, URL, event and key have to
        // be set again for each entry that is sent. Otherwise one tracker would get the id or the
        // started event of the one before.
        req.tracker_id = ae.tracker_id;

        // One tracker per tier is enough in this mode: once a working one has been served, the
        // rest of its tier is passed over.
        if (all_tiers && !all_trackers && sent && ae.tier <= tier && tier != no_tier) continue;
        // Later tiers are fallbacks. They are reached while no working tracker has set the tier,
        // and cut off once one has been served.
        if (ae.tier > tier && sent && !all_tiers) break;
        // A failing tracker does not set the tier, so the walk goes on past it to find a working
        // one, even after a request to it was queued.
        if (ae.is_working()) {
            tier = ae.tier;
            sent = false;
        }
        // A working tracker that is not due yet still counts as served, which keeps the walk from
        // falling through to the next tier.
        if (!ae.can_announce(now, false)) {
            if (ae.is_working()) sent = true;
            continue;
        }

        req.tracker_url = ae.url;
        req.event = e;
        if (req.event == tracker_request::none && !ae.started_sent) req.event = tracker_request::started;
        req.key = tracker_key();

        if (tracker_log_on())
            tracker_log(boost::format("==> TRACKER REQUEST %1% event: %2% abort: %3%|") % utility::scrub_url(req.tracker_url) %
                        event_name(req.event) % m_abort);

        queue_tracker_request(req);
        // The entry stays marked until a reply or an error comes in. The 20 and 10 seconds are
        // provisional; a good reply overwrites them with the tracker's own intervals.
        ae.updating = true;
        ae.next_announce = now + std::chrono::seconds(20);
        ae.min_announce = now + std::chrono::seconds(10);
        sent = true;

        if (ae.is_working() && !all_trackers && !all_tiers) break;
    }

    update_tracker_timer(now);
}

// The manager gets a weak_ptr, so a queued request does not keep the torrent alive. If the torrent
// goes away first, the connection finds no requester and closes.
void torrent::queue_tracker_request(tracker_request const& req) {
    m_tracker_manager.queue_request(req, std::weak_ptr<request_callback>(shared_from_this()));
}

// Repeats the tier walk of announce_with_tracker without sending, to find the earliest time at
// which a tracker it would use falls due, and arms the one timer for it. The skip and break rules
// of the two walks belong together: change one and the timer may wake for trackers that are then
// not announced to.
void torrent::update_tracker_timer(time_point now) {
    if (!m_announcing) {
        if (tracker_log_on()) tracker_log(boost::format("*** update tracker timer: not announcing|"));
        return;
    }

    bool const all_tiers = announce_to_all_tiers();
    bool const all_trackers = announce_to_all_trackers();
    time_point next = max_time();
    int tier = no_tier;
    bool found = false;
    for (auto const& t : m_trackers) {
        if (tracker_log_on())
            tracker_log(boost::format("*** tracker: %1% [ tiers: %2% trackers: %3% found: %4% i->tier: %5% "
                                      "tier: %6% working: %7% fails: %8% limit: %9% upd: %10% ]|") %
                        utility::scrub_url(t.url) % all_tiers % all_trackers % found % int(t.tier) % tier %
                        t.is_working() % int(t.fail_counter) % int(t.fail_limit) % bool(t.updating));

        if (all_tiers && found && t.tier <= tier && tier != no_tier) continue;
        if (t.tier > tier && !all_tiers) break;
        if (t.is_working()) {
            tier = t.tier;
            found = false;
        }
        // A fail_limit of 0 means no limit. An entry that has used up its limit no longer wakes
        // the timer.
        if (t.fail_limit != 0 && t.fail_counter >= t.fail_limit) continue;
        // A request is already under way, and its reply or error will update the timer again, so
        // this entry adds no time of its own.
        if (t.updating) {
            found = true;
        } else {
            // Both times must have passed, so the later one counts: with next_announce in 1800
            // seconds and min_announce in 30, the entry is due in 1800.
            time_point const next_tracker_announce = std::max(t.next_announce, t.min_announce);
            if (next_tracker_announce < next && (!found || t.is_working())) next = next_tracker_announce;
        }
        if (t.is_working()) found = true;
        if (found && !all_tiers && !all_trackers) break;
    }

    // An overdue time is moved up to now and fires at once. If no entry gave a time, next is still
    // the maximum and the timer in effect sleeps until a later update.
    if (next <= now) next = now;

    if (tracker_log_on())
        tracker_log(boost::format("*** update tracker timer: next_announce < now %1% m_waiting_tracker: %2% "
                                  "next_announce_in: %3%|") %
                    (next <= now) % m_waiting_tracker %
                    utility::total_seconds(utility::saturating_difference(now, next)));

    // The pending wait already ends at the right moment, so cancelling and re-arming it would gain
    // nothing.
    if (m_waiting_tracker && m_tracker_timer.expiry() == next) return;

    m_waiting_tracker = true;
    m_tracker_timer.expires_at(next);
    // Re-arming aborts the earlier wait; its handler must not clear the flag of this one.
    std::uint64_t const generation = ++m_timer_generation;
    // The handler holds a weak_ptr, so a pending wait does not keep the torrent alive.
    m_tracker_timer.async_wait([self = weak_from_this(), generation](boost::system::error_code const& ec) {
        on_tracker_announce_disp(self, generation, ec);
    });
}

// The order of the tests matters. A handler from an earlier wait leaves before touching the flag,
// while a cancelled current wait, as after stop_announcing, clears it and then returns without
// announcing.
void torrent::on_tracker_announce_disp(std::weak_ptr<torrent> p, std::uint64_t generation,
                                       boost::system::error_code const& e) {
    std::shared_ptr<torrent> const t = p.lock();
    if (!t) return;
    if (generation != t->m_timer_generation) return;
    t->m_waiting_tracker = false;
    if (e) return;
    t->on_tracker_announce();
}

void torrent::on_tracker_announce() {
    if (m_abort) return;
    announce_with_tracker(tracker_request::none);
}

// Gives the minimum time when no wait is pending, because the expiry of an idle timer means
// nothing.
utility::time_point torrent::next_announce() const {
    return m_waiting_tracker ? m_tracker_timer.expiry() : utility::min_time();
}

// Matches by URL because entries may move or be replaced while a request is under way. The result
// is null if the tracker has left the list, and the pointer must not be used after the list is
// reordered or grows.
announce_entry* torrent::find_tracker(tracker_request const& r) {
    auto const i = std::find_if(m_trackers.begin(), m_trackers.end(),
                                [&](announce_entry const& ae) { return ae.url == r.tracker_url; });
    return i == m_trackers.end() ? nullptr : &*i;
}

// Stores the text and nothing more. The entry stays marked as updating, since the response or
// error that follows the warning settles it.
void torrent::tracker_warning(tracker_request const& req, std::string const& msg) {
    if (m_abort) return;
    if (announce_entry* ae = find_tracker(req)) ae->message = msg;
    if (tracker_log_on())
        tracker_log(boost::format("==> TRACKER WARNING %1% msg: %2%|") % utility::scrub_url(req.tracker_url) % msg);
}

void torrent::tracker_response(tracker_request const& req, boost::asio::ip::address const&,
                               std::list<boost::asio::ip::address> const&, bt::tracker_response const& resp) {
    if (m_abort) return;

    time_point const now = steady_now();
    // A tracker may ask for longer intervals but not for shorter ones: 60 becomes 300, while 1800
    // stays.
    int const interval = std::max(resp.interval, min_reannounce_interval);

    if (announce_entry* ae = find_tracker(req)) {
        if (resp.incomplete >= 0) ae->incomplete = resp.incomplete;
        if (resp.complete >= 0) ae->complete = resp.complete;
        if (resp.downloaded >= 0) ae->downloaded = resp.downloaded;
        // Set on the reply and not on sending, so the started event is repeated until a tracker
        // has accepted it.
        if (!ae->started_sent && req.event == tracker_request::started) ae->started_sent = true;
        ae->updating = false;
        ae->fail_counter = 0;
        ae->next_announce = now + std::chrono::seconds(interval);
        ae->min_announce = now + std::chrono::seconds(resp.min_interval);
        // Moving the entry to the front of its tier swaps list elements, so ae may now point at a
        // different tracker. The returned index finds the entry again. A reply without a tracker
        // id keeps the old one.
        int const idx = prioritize_tracker(int(ae - m_trackers.data()));
        announce_entry& moved = m_trackers[std::size_t(idx)];
        if (!resp.tracker_id.empty() && resp.tracker_id != moved.tracker_id) moved.tracker_id = resp.tracker_id;
    }

    update_tracker_timer(now);

    std::shared_ptr<torrent> const self = shared_from_this();
    // Peers from the dictionary form carry their address as text, possibly a host name, so they go
    // through the resolver and are reported one at a time as the lookups finish. The captured
    // shared_ptr keeps the torrent alive until then.
    for (auto const& p : resp.peers) {
        int const port = p.port;
        m_tracker_manager.host_resolver().async_resolve(
            p.ip, utility::resolver_interface::abortable,
            [self, port](boost::system::error_code const& ec, std::vector<boost::asio::ip::address> const& addrs) {
                self->on_peer_name_lookup(ec, addrs, port);
            });
    }

    // Compact peers need no lookup and go to the host in one call, which is made even when the
    // list is empty.
    std::vector<boost::asio::ip::tcp::endpoint> peers;
    peers.reserve(resp.compact_peers.size());
    for (auto const& p : resp.compact_peers) {
        boost::asio::ip::address_v4::bytes_type b{p.ip[0], p.ip[1], p.ip[2], p.ip[3]};
        peers.emplace_back(boost::asio::ip::address_v4(b), p.port);
    }
    get_tracker_host()->announce_return(m_info_hash.to_string(), peers, true);
}

void torrent::on_peer_name_lookup(boost::system::error_code const& e,
                                  std::vector<boost::asio::ip::address> const& host_list, int port) {
    if (e && tracker_log_on()) tracker_log(boost::format("peer name lookup error: %1%|") % e.message());
    if (e || m_abort || host_list.empty()) return;

    // The service host carries IPv4 peers only: the first IPv4 address, if any.
    auto const v4 = std::find_if(host_list.begin(), host_list.end(),
                                 [](boost::asio::ip::address const& a) { return a.is_v4(); });
    if (v4 == host_list.end()) return;
    std::vector<boost::asio::ip::tcp::endpoint> peers{
        boost::asio::ip::tcp::endpoint(*v4, std::uint16_t(port))};
    get_tracker_host()->announce_return(m_info_hash.to_string(), peers, true);
}

// Records the failure on the entry, moves it behind the others of its tier and announces again
// with the same event, so the walk meets the other trackers first and the event is not lost with
// the one that failed.
void torrent::tracker_request_error(tracker_request const& req, int response_code,
                                    boost::system::error_code const& ec, std::string const& msg,
                                    int retry_interval) {
    if (tracker_log_on())
        tracker_log(boost::format("*** tracker error: (%1%) (%2%) (%3%)|") % ec.value() % ec.message() % msg);
    if (m_abort) return;

    if (announce_entry* ae = find_tracker(req)) {
        ae->failed(retry_interval);
        ae->last_error = ec;
        ae->message = msg;
        if (tracker_log_on())
            tracker_log(boost::format("*** increment tracker fail count [%1%]|") % int(ae->fail_counter));
        // Gone: never announce to it again.
        if (response_code == 410) ae->fail_limit = 1;
        deprioritize_tracker(int(ae - m_trackers.data()));
    }

    announce_with_tracker(req.event);
    // Needed on its own when the list has become empty, because announce_with_tracker then returns
    // before it reaches its own timer update.
    update_tracker_timer(steady_now());
}

// Moves an entry step by step to the front of its tier and returns its new index, or -1 if the
// index is out of range. Tier borders are not crossed: with tiers 0, 1, 1, 1, index 3 ends at 1.
int torrent::prioritize_tracker(int index) {
    if (index < 0 || index >= int(m_trackers.size())) return -1;
    while (index > 0 && m_trackers[std::size_t(index)].tier == m_trackers[std::size_t(index) - 1].tier) {
        std::swap(m_trackers[std::size_t(index)], m_trackers[std::size_t(index) - 1]);
        --index;
    }
    return index;
}

// The counterpart of prioritize_tracker: moves the entry to the end of its tier, so with tiers 0,
// 0, 0, 1, index 0 ends at 2.
int torrent::deprioritize_tracker(int index) {
    if (index < 0 || index >= int(m_trackers.size())) return -1;
    while (index < int(m_trackers.size()) - 1 &&
           m_trackers[std::size_t(index)].tier == m_trackers[std::size_t(index) + 1].tier) {
        std::swap(m_trackers[std::size_t(index)], m_trackers[std::size_t(index) + 1]);
        ++index;
    }
    return index;
}

// Where a host is listed with a UDP URL after one of another scheme, the two change places, so UDP
// is tried first.
void torrent::prioritize_udp_trackers() {
    for (std::size_t i = 0; i < m_trackers.size(); ++i) {
        if (!is_udp_url(m_trackers[i].url)) continue;
        std::string const host = host_of(m_trackers[i].url);
        for (std::size_t j = 0; j < i; ++j) {
            if (is_udp_url(m_trackers[j].url)) continue;
            if (host_of(m_trackers[j].url) != host) continue;
            // Swapping the tiers before the entries leaves each tier number at its position, so
            // the list order by tier is unchanged. An HTTP entry in tier 0 and a UDP entry in tier
            // 2 end as UDP in tier 0 and HTTP in tier 2.
            std::swap(m_trackers[i].tier, m_trackers[j].tier);
            std::swap(m_trackers[i], m_trackers[j]);
            break;
        }
    }
}

// Returns false for a URL that is already listed, without announcing. A new one is placed after
// the last entry of its tier, which relies on the list being in ascending tier order, and an
// announce follows at once.
bool torrent::add_tracker(announce_entry const& url) {
    auto const known = std::find_if(m_trackers.begin(), m_trackers.end(),
                                    [&](announce_entry const& ae) { return ae.url == url.url; });
    if (known != m_trackers.end()) return false;
    auto const pos = std::upper_bound(m_trackers.begin(), m_trackers.end(), url,
                                      [](announce_entry const& a, announce_entry const& b) { return a.tier < b.tier; });
    m_trackers.insert(pos, url);
    announce_with_tracker(tracker_request::none);
    return true;
}

// Drops the old entries with their counters and times. A reply still under way for a URL that is
// no longer listed finds no entry in find_tracker, though its peers are still passed on. Entries
// with an empty URL are skipped, and an empty result sends nothing.
void torrent::replace_trackers(std::vector<announce_entry> const& urls) {
    m_trackers.clear();
    for (auto const& e : urls) {
        if (e.url.empty()) continue;
        m_trackers.push_back(e);
    }
    prioritize_udp_trackers();
    if (!m_trackers.empty()) announce_with_tracker(tracker_request::none);
}

}  // namespace libvelmora::bt
