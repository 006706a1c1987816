// The peers pool's dispatch (start, pause, stop), its announces to the three peer
// sources with their pacing, scrapes, tracker answers and the smoothed swarm counts,
// the seed switch, progress reports, torrent results, and the connection statistics
// report ("temporary").
//
// Connection statistics record (the report's value), text:
//   "3|conn_statistic" then, per entry in key order, "|S+N+A+C+F": the source, the NAT
//   type, the public IPv4 address as one unsigned decimal number (host order), the
//   connected count and the failed count. A record stops growing once it passes 800
//   characters; the rest goes in further reports.
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"

#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/p2m_facade/p2m_facade.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include <boost/format.hpp>

namespace libvelmora::downloader {
namespace {

// Switches a task's peer traffic on and off and decides when the outside sources are asked for
// peers. dispatch_start sends the announces and then marks the pool as running; pausing or
// stopping marks it stopped before the peers are cleared. Answers come back through
// tracker_return, which turns them into candidates, swarm counts or a retry for update_temp_peers.
// bt_announce_mark_ and the timers hold the pacing, so callers may ask often. Results of the
// metadata fetch also stop the dispatch before they are passed to the task.
constexpr int dispatch_log_id = 419;
constexpr int start_log_id = 401;
constexpr int status_log_id = 143;

}  // namespace

// Network type 2 rules out p2p work; type 3 does not, so callers that must stay quiet there test
// net_state_ themselves. With check_upload, an upload limit of 0 is a refusal as well.
bool downloader_peers_pool::is_support_p2p_task(bool check_upload) const {
    if (check_upload && global_info::get_instance()->get_max_up_token() == 0) return false;
    return net_state_ != 2;
}

int downloader_peers_pool::set_dispatch_status(int status) {
    if (logger::upload_log::if_upload(status_log_id))
        logger::upload_log::record_log(status_log_id,
                                       boost::format("%1%|%2%|%3%") % short_hash() % dispatch_status_.load() % status);
    // Assigned after the log record, which shows the old status next to the new one.
    dispatch_status_ = status;
    return 0;
}

// The announces check the task's state for themselves, so with announce set only the sources that
// fit that state are asked. While the task is in state_torrent that is bt alone.
int downloader_peers_pool::dispatch_start(bool announce) {
    if (logger::upload_log::if_upload(dispatch_log_id))
        logger::upload_log::record_log(dispatch_log_id, boost::format("%1%|%2%") % int(dispatch_running) % short_hash());
    peer_resources_.force_to_peer();
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]dispatch_start|task starts|ih=%1%|") % short_hash());
    if (logger::upload_log::if_upload(start_log_id))
        logger::upload_log::record_log(start_log_id, boost::format("%1%") % short_hash());
    if (announce) {
        bt_announce();
        p2p_announce();
        p2m_announce();
    }
    set_dispatch_status(dispatch_running);
    // Has to follow the status change, because p2p_report returns at once while the pool is
    // stopped. It is forced, so the current progress goes out even if it has hardly moved.
    p2p_report(true);
    return 0;
}

int downloader_peers_pool::dispatch_pause() {
    if (logger::upload_log::if_upload(dispatch_log_id))
        logger::upload_log::record_log(dispatch_log_id, boost::format("%1%|%2%") % int(dispatch_stopped) % short_hash());
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]dispatch_pause|ih=%1%|task_state=%2%|") % short_hash() %
                                     task_->get_state());
    // Recorded before imp_stop closes the peers.
    task_->record_task_flux(flux_event_paused);
    // Marked stopped before the clearing, so a connection that comes in afterwards is handed to
    // on_io_error by add_act_peer instead of becoming an active peer.
    set_dispatch_status(dispatch_stopped);
    imp_stop();
    return 0;
}

// Takes the task off the sources and forgets its peers and pacing, so that a later start begins
// afresh. The stop order carries only the info hash and action 0, with an empty node. The p2m side
// is told whatever the network type, the p2p and bt sides only where p2p is supported.
int downloader_peers_pool::imp_stop() {
    utility::link_node_with_ih stop_order(utility::peer_link_node(), info_hash_);
    stop_order.action = 0;
    p2m::post_connect(stop_order);
    // Mark 0 lets the next bt_announce go out without waiting for an interval.
    bt_announce_mark_ = 0;
    // Attempts may still be under way. With the count at 0, add_act_peer no longer counts their
    // results.
    post_connect_count_ = 0;
    clear_all_peers();
    if (is_support_p2p_task(false)) {
        p2p::post_connect(stop_order);
        p2p::remove(info_hash_);
        bt::stop(info_hash_);
        // Progress is measured from 0 again, so after a restart an unforced report goes out from
        // 100 thousandths on.
        reported_progress_ = 0;
        have_broadcast_.clear_all();
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]imp_stop|ptv remove|%1%|") % short_hash());
    }
    return 0;
}

// The metadata fetch is stopped first, before the dispatch status changes and the peers are
// cleared. Unlike imp_stop, this leaves the announce mark, the attempt count and the reported
// progress as they are.
void downloader_peers_pool::stop_task() {
    metadata_plugin_->stop();
    set_dispatch_status(dispatch_stopped);
    if (is_support_p2p_task(false)) bt::stop(info_hash_);
    clear_all_peers();
}

// Paces itself by the mark. 0 means announce now, 1 means wait bt_reannounce_interval since the
// last announce, and 2, set by add_tmp_peer when a DHT peer arrives, means wait
// bt_reannounce_after_dht_interval. It also works in state_torrent, since peers are needed to
// fetch the metadata.
void downloader_peers_pool::bt_announce() {
    int const state = task_->get_state();
    if (!is_support_p2p_task(false) || (state != state_torrent && state != state_downloading)) return;
    double const since = bt_announce_timer_.elapsed();
    bool const due = bt_announce_mark_ == 0 || (bt_announce_mark_ == 1 && since > bt_reannounce_interval) ||
                     (bt_announce_mark_ == 2 && since > bt_reannounce_after_dht_interval);
    if (!due) return;
    // Mark and timer are set together. Left at 0, the mark would let an announce out on every pass
    // that is short of candidates.
    bt_announce_mark_ = 1;
    bt_announce_timer_.restart();
    bt::announce(info_hash_, task_->get_announce_entry());
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]bt announce|ih=%1%|time=%2%|") % short_hash() % utility::time_string());
}

// There is no network type check here, which is why notify_net_state_change can still use it for
// type 2. Nor is there any pacing: each call made while downloading sends an announce.
void downloader_peers_pool::p2m_announce() {
    if (task_->get_state() != state_downloading) return;
    p2m::announce(info_hash_, task_->get_task_type());
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]p2m announce|ih=%1%|time=%2%|") % short_hash() % utility::time_string());
}

void downloader_peers_pool::p2p_announce() {
    if (!is_support_p2p_task(false) || task_->get_state() != state_downloading) return;
    p2p::announce(info_hash_);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]p2p announce|ih=%1%|time=%2%|") % short_hash() % utility::time_string());
}

// A forced scrape goes out at once and leaves the timer alone, so it does not put off the next
// regular one.
int downloader_peers_pool::scrape_task(bool force) {
    if (!force) {
        if (scrape_timer_.elapsed() <= scrape_interval) return 0;
        scrape_timer_.restart();
    }
    p2p::scrape(info_hash_);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]scrape_task|ih=%1%|") % short_hash());
    return 0;
}

int downloader_peers_pool::tracker_return(announce_return_info const& info) {
    if (task_->get_state() == state_completed) return 0;
    if (info.peer_list.empty()) {
        // Only the tuner gets a retry, and only while no media server candidate is known.
        // Restarting the timer counts the wait from this answer; update_temp_peers does the
        // asking.
        if (info.origin_ == utility::peer_link_node::source_tuner && get_tmp_peer_count(tmp_peer_media_server) == 0) {
            tuner_retry_pending_ = true;
            tuner_retry_timer_.restart();
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log, boost::format("[downloader]tracker_return|empty peer list from tuner|ih=%1%|"
                                                       "time=%2%|") %
                                             short_hash() % utility::time_string());
        }
        return 0;
    }
    // The answer's origin goes along with each peer, so a list from the DHT also moves bt_announce
    // to its after-DHT interval.
    for (utility::peer_info const& p : info.peer_list) add_tmp_peer(p, info.origin_);
    // Only this source's numbers enter the swarm counts. An answer from elsewhere just marks them
    // as known, so get_global_peer_seed_num then reports success with whatever is stored, possibly
    // 0.
    if (info.origin_ == utility::peer_link_node::source_zel_tracker)
        set_global_peer_seed_num(info.peer_num, info.seed_num_);
    else
        seed_num_known_ = true;
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]tracker_return|size=%1%|hash=%2%|from=%3%|") %
                                     info.peer_list.size() % short_hash() % static_cast<int>(info.origin_));
    return 0;
}

int downloader_peers_pool::set_global_peer_seed_num(int peer_num, int seed_num) {
    // Seeds are taken to be part of the peers, so 5 peers with 8 seeds is rejected and nothing
    // changes. A 0 on either side is let through.
    if (peer_num < seed_num && peer_num != 0 && seed_num != 0) return -1;
    seed_num_known_ = true;
    // A stored 0 is replaced outright. As long as it stays 0, further answers come this way and
    // the manager is called again.
    if (global_peer_num_ == 0) {
        global_peer_num_ = peer_num;
        manager().set_dispatch_task();
    } else {
        // Moves halfway to the new number to damp jumps: 100 stored and 40 reported gives 100 +
        // (-60) / 2 = 70. The division drops the fraction, so a difference of 1 changes nothing.
        global_peer_num_ += (peer_num - global_peer_num_) / 2;
    }
    if (global_seed_num_ == 0)
        global_seed_num_ = seed_num;
    else
        global_seed_num_ += (seed_num - global_seed_num_) / 2;
    return 0;
}

// Both numbers are filled in even when the result is -1, which means that no source has answered
// with peers or accepted counts yet.
int downloader_peers_pool::get_global_peer_seed_num(int& peer_num, int& seed_num) const {
    peer_num = global_peer_num_;
    seed_num = global_seed_num_;
    return seed_num_known_ ? 0 : -1;
}

void downloader_peers_pool::update_seed() {
    for (peer::peer_interface* p : act_peers_) {
        peer::peer_kernel_info info;
        p->get_kernel_info(info);
        // 1000 thousandths means the peer has the whole file, so it has nothing left to fetch from
        // a task that is now seeding. close leaves the peer in the list, which keeps this loop
        // valid.
        if (info.have_percent == 1000) p->close(15);
    }
    // The candidates, the announce mark, the attempt count and the have map all belong to the
    // download that has ended, so they start again from nothing.
    peer_resources_.clear_all_node();
    bt_announce_mark_ = 0;
    post_connect_count_ = 0;
    have_broadcast_.clear_all();
}

// Sends the progress only after a real change. It stays silent while the task has no piece count,
// as before the metadata arrives, and while the pool is stopped.
int downloader_peers_pool::p2p_report(bool force) {
    if (!is_support_p2p_task(false) || task_->get_bit_total() == 0 || dispatch_status_ == dispatch_stopped) return 0;
    int const progress_value = task_->get_percent_of_whole_file();
    std::uint32_t const progress = progress_value > 0 ? static_cast<std::uint32_t>(progress_value) : 0;
    // With 200 reported last, 200 to 299 stays silent and 300 is sent. A drop to 150 is sent as
    // well, so the other side does not keep a number that is too high.
    if (!force && progress >= reported_progress_ && progress < reported_progress_ + 100) return 0;
    p2p::report(info_hash_, progress);
    reported_progress_ = progress;
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]p2p_report|ih=%1%|progress=%2%|") % short_hash() % progress);
    return 0;
}

void downloader_peers_pool::update_task_param(std::uint32_t piece_len, std::uint32_t metadata_size) {
    metadata_plugin_->set_metadata_size(static_cast<int>(metadata_size), false);
    // Peers that connected before the piece length was known were added without it, and get it
    // here.
    for (peer::peer_interface* p : act_peers_) p->set_piece_len(piece_len);
}

// The metadata plug-in fetches the torrent by URL (when there is one) on its own thread
// and collects the info dictionary from the peers meanwhile.
int downloader_peers_pool::start_download_torrent(std::wstring const& torrent_url) {
    // Clears the pacing before dispatch_start announces, so the bt announce does not have to wait
    // for an interval left from earlier.
    bt_announce_mark_ = 0;
    metadata_plugin_->start(torrent_url);
    dispatch_start(true);
    return 0;
}

int downloader_peers_pool::on_downloaded_torrent(char const* data, int length, char const* server_address,
                                                 std::string torrent_url, std::uint32_t size,
                                                 task::torrent_dld_type how) {
    // Only a task still waiting for its torrent accepts the result, so one that arrives after the
    // task has moved on is dropped.
    if (task_->get_state() != state_torrent) return 0;
    // Stopped before the task takes over the data. The active peers are not closed here; if the
    // status is still stopped at the next pass, do_run gives them back to the candidates.
    set_dispatch_status(dispatch_stopped);
    return task_->on_downloaded_torrent(data, length, server_address, std::move(torrent_url), size, how);
}

// Mirrors on_downloaded_torrent: ignored outside state_torrent, and the dispatch is stopped before
// the task hears of the failure.
int downloader_peers_pool::on_torrent_fail(int error, std::uint32_t received, char const* server_address,
                                           std::string torrent_url, std::uint32_t size) {
    if (task_->get_state() != state_torrent) return 0;
    set_dispatch_status(dispatch_stopped);
    return task_->on_torrent_fail(error, received, server_address, std::move(torrent_url), size);
}

void downloader_peers_pool::metadata_results::on_downloaded_torrent(char const* data, int length,
                                                                   char const* server_address, std::string const& url,
                                                                   std::uint32_t size, int type) {
    // The plug-in passes the kind of download as a plain int, so it is turned back into the task's
    // enum here. The pool's return value is not passed on.
    pool_.on_downloaded_torrent(data, length, server_address, url, size, static_cast<task::torrent_dld_type>(type));
}

void downloader_peers_pool::metadata_results::on_torrent_fail(int error, std::uint32_t received,
                                                             char const* server_address, std::string const& url,
                                                             std::uint32_t size) {
    pool_.on_torrent_fail(error, received, server_address, url, size);
}

// ---- connection statistics ----

void downloader_peers_pool::report_conn_statistic() {
    // Entries are erased as they are written, so each is reported once and the map is empty at the
    // end. The fixed start of a record is only 16 characters, so at least one entry fits and the
    // loop always moves on.
    while (!conn_statistic_.empty()) {
        std::string record = "3|conn_statistic";
        auto it = conn_statistic_.begin();
        // The size is tested before an entry is added, so a record can pass the limit by one entry
        // but never cuts one in two.
        while (it != conn_statistic_.end() && record.size() <= conn_statistic_record_limit) {
            // The key packs three values: the source in the low 16 bits, the NAT type in the next
            // 16 and the address in the high 32. Key 0x0A00000100030002 with 4 connected and 1
            // failed becomes "|2+3+167772161+4+1".
            std::uint64_t const key = it->first;
            record += (boost::format("|%1%+%2%+%3%+%4%+%5%") % static_cast<std::uint16_t>(key & 0xFFFF) %
                       static_cast<std::uint16_t>((key >> 16) & 0xFFFF) % static_cast<std::uint32_t>(key >> 32) %
                       it->second.first % it->second.second)
                          .str();
            it = conn_statistic_.erase(it);
        }
        std::string const path = reporter::report_query("temporary", record, reporter::report_buffer_long);
        reporter::report(path.c_str());
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log,
                         boost::format("[downloader]report_conn_statistic|infohash=%1%|%2%|") % short_hash() % record);
    }
}

}  // namespace libvelmora::downloader
