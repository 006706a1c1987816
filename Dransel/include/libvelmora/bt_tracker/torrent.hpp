// The announce-only torrent: one per info-hash that the BitTorrent service announces.
// It keeps the tracker list with its tiers (BEP 12), decides which trackers to
// announce to and when (BEP 3 "started" / "stopped"), fills each request with the
// scheduler's byte counts, and hands the peers of each reply to the service host.
//
// Rules beyond the BEPs: trackers inside a tier keep their order (no shuffling); a
// tracker that answers moves to the front of its tier, one that fails to the back;
// settings 192 (announce_to_all_tiers) and 193 (announce_to_all_trackers), read once
// per process, widen an announce; 200 peers are asked for (0 with "stopped"); the
// announce interval has a floor of 300 s; no "completed" is ever sent; a response
// code 410 silences a tracker for good; an aborted torrent ignores every reply.
//
// The constructor drops repeated URLs (the first stays) and sorts the list stably by
// tier, so the tier walk sees ascending tiers. The announce key is a random 32-bit
// number per torrent.
//
// Threads: everything runs on the BitTorrent service's io_context thread; no locks.
// Owned by a shared pointer (the manager's map); the timer and queued requests hold
// weak references, peer-name lookups a strong one.
#pragma once

#include "libvelmora/bt_tracker/tracker_types.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"
#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility/time_units.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::bt {

class tracker_manager;

// Settings 192 and 193, each read once per process on first use.
bool announce_to_all_tiers();
bool announce_to_all_trackers();

class torrent : public request_callback, public std::enable_shared_from_this<torrent> {
public:
    torrent(utility::sha1_hash const& info_hash, boost::asio::io_context& ios, tracker_manager& man,
            std::vector<utility::announce_entry> const& trackers);
    ~torrent() override;

    // Resets every tracker (all due, next announce a "started") and announces.
    void start_announcing();
    // Cancels the timer, makes every tracker due and sends "stopped" by the walk.
    void stop_announcing();
    // Once: marks the torrent aborted and stops announcing. Afterwards every announce
    // is a "stopped" and replies, warnings, errors and peer lookups are ignored.
    void abort();

    // Selects trackers by the tier walk and sends them announces with `event`.
    void announce_with_tracker(std::uint8_t event = tracker_request::none);

    // Adds a tracker after every tracker of a lower or equal tier; false (nothing
    // changes) when its URL is already listed.
    bool add_tracker(utility::announce_entry const& url);
    // Replaces the list (entries with an empty URL left out), UDP trackers first.
    void replace_trackers(std::vector<utility::announce_entry> const& urls);
    // The first entry with the request's URL (exact bytes), or null.
    utility::announce_entry* find_tracker(tracker_request const& r);
    // Moves an entry to the front / back of its run of equal tiers; its new index, or
    // -1 (nothing changes) for an index at or past the end.
    int prioritize_tracker(int index);
    int deprioritize_tracker(int index);
    // Swaps each "udp://" tracker with the first earlier non-UDP tracker of its host.
    void prioritize_udp_trackers();

    // The armed timer's expiry while a wait is pending, else min_time().
    utility::time_point next_announce() const;
    std::uint32_t tracker_key() const { return m_key; }
    // The torrent never sends scrapes.
    void scrape_tracker(int idx, bool user_triggered) {}

    std::vector<utility::announce_entry> const& trackers() const { return m_trackers; }
    utility::sha1_hash const& info_hash() const { return m_info_hash; }
    bool is_announcing() const { return m_announcing; }
    bool is_aborted() const { return m_abort; }

    // request_callback
    void tracker_warning(tracker_request const& req, std::string const& msg) override;
    void tracker_scrape_response(tracker_request const& req, int complete, int incomplete, int downloaded,
                                 int downloaders) override {}
    void tracker_response(tracker_request const& req, boost::asio::ip::address const& tracker_ip,
                          std::list<boost::asio::ip::address> const& ip_list,
                          bt::tracker_response const& resp) override;
    void tracker_request_error(tracker_request const& req, int response_code, boost::system::error_code const& ec,
                               std::string const& msg, int retry_interval) override;

private:
    void update_tracker_timer(utility::time_point now);
    // `generation` tells the current wait from one that a re-arm aborted.
    static void on_tracker_announce_disp(std::weak_ptr<torrent> p, std::uint64_t generation,
                                         boost::system::error_code const& e);
    void on_tracker_announce();
    void on_peer_name_lookup(boost::system::error_code const& e,
                             std::vector<boost::asio::ip::address> const& host_list, int port);
    void queue_tracker_request(tracker_request const& req);

    utility::engine_timer m_tracker_timer;
    std::vector<utility::announce_entry> m_trackers;
    utility::sha1_hash m_info_hash;
    bool m_announcing = false;
    bool m_waiting_tracker = false;
    tracker_manager& m_tracker_manager;
    bool m_abort = false;
    std::uint32_t m_key = 0;
    std::uint64_t m_timer_generation = 0;
};

}  // namespace libvelmora::bt
