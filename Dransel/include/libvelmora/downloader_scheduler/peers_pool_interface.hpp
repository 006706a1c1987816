// The peers pool of a download task as the task, the task priority and the download
// manager call it (`peers_pool_interface`): the abstract base of the pool that keeps
// the task's candidate and active peers. The task makes its pool through one
// replaceable maker; without one installed it gets the real pool
// (downloader_peers_pool). Tests install a recording pool.
//
// The pool's pass (do_run) calls the task's process_writed_pieces, update_task_status
// and refresh_rates first, then, unless its dispatch status is 1282, runs its peers
// and the task's do_run at most once a second.
//
// Threads: every operation runs on the engine's worker thread inside the download
// manager's pass, except the task's own calls from the task layer (start, stop, metadata
// fetch), which the task makes where it applies them. Installing a maker is safe from
// any thread; a task being made uses the old or the new maker.
#pragma once

#include "libvelmora/downloader/downloader_task_pri_key.hpp"
#include "libvelmora/downloader/downloader_types.hpp"
#include "libvelmora/downloader_scheduler/strategy_peer.hpp"
#include "libvelmora/global_info/peer_records.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace libvelmora {
struct announce_return_info;
}
namespace libvelmora::net_io {
class net_io_connection_handler;
}

namespace libvelmora::downloader {

class downloader_task;

// A pool's dispatch status.
enum dispatch_status_t : int {
    dispatch_running = 1281,
    dispatch_stopped = 1282,  // stopped or paused; a pool starts stopped
};

class peers_pool_interface : public strategy_peer {
public:
    // The task's info-hash, 20 raw bytes.
    virtual std::string const& get_infohash() const = 0;
    // One pass of the pool (the download manager's call).
    virtual int do_run() = 0;
    virtual int get_dispatch_status() const = 0;
    // Starts dispatching; the pool's answer.
    virtual int dispatch_start(bool flag) = 0;
    // Pauses the task; makes a flux report with event 0.
    virtual int dispatch_pause() = 0;
    // Stops the metadata fetch, sets status 1282, stops the announce and drops all peers.
    virtual void stop_task() = 0;
    // Starts the metadata plug-in on the URL and dispatching.
    virtual int start_download_torrent(std::wstring const& torrent_url) = 0;
    virtual void update_task_param(std::uint32_t piece_len, std::uint32_t metadata_size) = 0;
    // A candidate peer; the candidate set's answer.
    virtual int add_tmp_peer(utility::peer_info const& info, utility::peer_link_node::peer_source source) = 0;
    virtual downloader_plugin* get_downloader_plugin(peer_plugin_type type) = 0;
    virtual int reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int status) = 0;
    // The run priority of the pool's key (its run_pri).
    virtual int get_run_priority() const = 0;
    // The download task that made this pool (the task priority classifies it).
    virtual downloader_task* get_downloader_task() const = 0;
    // The pool's run priority key: the initial key until the task priority copies one
    // in; the dispatch reads its flags and sets its upload_allowed.
    virtual downloader_task_pri_key& get_task_pri() = 0;
    // Copies every field of the key into the pool's key (run_pri and upload_allowed too).
    virtual void set_task_pri(downloader_task_pri_key const& key) = 0;
    // The dispatch has allowed the task to use spare upload peers.
    virtual bool is_upload_allowed() const = 0;
    // With true asks the peer tracker for a scrape at once.
    virtual int scrape_task(bool now) = 0;
    // Reports the task's share of the content to the peer tracker.
    virtual int p2p_report(bool force) = 0;
    // Closes the peers that hold the whole content and drops all candidates.
    virtual void update_seed() = 0;
    // Announces a new piece to the active peers.
    virtual int broadcast_have(std::uint32_t piece) = 0;
    // Sends the pool's connection statistics.
    virtual void report_conn_statistic() = 0;

    // ---- the download manager's hand-overs (its pass, worker thread) ----
    // One source's announce answer for the task; 0.
    virtual int tracker_return(announce_return_info const& info) = 0;
    // The trackers' peer and seed counts of a scrape: 0, or -1 when they contradict
    // each other (fewer peers than seeds, both non-zero) and nothing changed.
    virtual int set_global_peer_seed_num(int peer_num, int seed_num) = 0;
    // A connection result: mode 0 an attempt of ours failed (conn may be set when the
    // pool was full), 1 an attempt of ours succeeded, 2 the peer connected to us (one
    // from 127.0.0.0/8 is refused unless deployment.allow_loopback_peers, as candidates
    // on that network are). 0 when a peer was added, -1 when refused, else the candidate
    // set's answer.
    virtual int add_act_peer(utility::peer_link_node const& node,
                             boost::shared_ptr<net_io::net_io_connection_handler> const& conn, int mode) = 0;
    // The engine's network type changed (1 up, 2 peer-to-peer off, 3 down).
    virtual void notify_net_state_change(int type) = 0;
    // Closes every peer of this IPv4 address (host order) and admits none from it again,
    // candidate or incoming, for as long as the pool lives.
    virtual void refuse_peer_address(std::uint32_t address) {}
};

// Makes the peers pool of a task; the task owns and deletes the result, which must
// not be null.
using peers_pool_maker = std::function<peers_pool_interface*(downloader_task& task)>;

// A pool from the installed maker (the real pool when none is installed).
peers_pool_interface* make_peers_pool(downloader_task& task);
// A seam (utility/replaceable.hpp) that only tests set, to give tasks a pool of their
// own; the product always makes the real pool. Installs the maker (an empty one
// restores the real pool) and returns the previous one.
peers_pool_maker set_peers_pool_maker(peers_pool_maker maker);

}  // namespace libvelmora::downloader
