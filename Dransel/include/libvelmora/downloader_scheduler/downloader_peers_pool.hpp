// The peers pool of one download task (`downloader_peers_pool`): the task's active
// peers (owned peer objects, in the order they were added) and candidate peers (the
// candidate set), its dispatch status, the swarm counts the trackers report, the
// outcome of its connection attempts, and the timers of its periodic work: the pass
// (peers run, strategies at most once a second), announces to the BitTorrent service
// (5 s apart, 300 s once a DHT candidate came), the own network's tracker and the
// tuner, scrapes 600 s apart, progress reports and the connection statistics report.
//
// Peer objects come from one replaceable maker (`set_pool_peer_maker`); the engine's
// start installs the peer layer's `create_peer`, and without it the default makes none
// and every connection is refused.
//
// The pool owns the task's two BitTorrent extension plug-ins (get_downloader_plugin:
// 0 peer exchange, 1 metadata), created with it, metadata first. The pass rebuilds the
// peer-exchange message and, while the task waits for its metadata, runs the metadata
// plug-in; the plug-in's two results (the torrent, or its failure) come back through
// `metadata_result_sink` on the worker, inside that pass or a peer's run, and go on to
// the task layer with no lock of the pool or the manager held.
//
// Threads: every operation runs on the engine's worker thread inside the download
// manager's pass (or its dispatch and the task's commands applied there). The pool
// takes no lock; the services it calls queue their work for their own threads and
// answer through the manager's queues. Installing the peer maker is safe from any
// thread; a connection being added uses the old or the new maker.
#pragma once

#include <atomic>
#include "libvelmora/downloader/downloader_task_pri_key.hpp"
#include "libvelmora/downloader_scheduler/downloader_metadata_plugin.hpp"
#include "libvelmora/downloader_scheduler/downloader_peer_resources.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/task/task_types.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/timer.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace libvelmora::downloader {

class downloader_interface_for_peer;
class downloader_pex_plugin;
struct downloader_task_status;

// Makes the peer object of an established connection (mode 1 ours, 2 the remote's) for
// the task; null when it cannot (an unknown peer type). The pool owns the result and
// ends it with its release().
using pool_peer_maker = std::function<peer::peer_interface*(
    peer::peer_mode_type mode, boost::shared_ptr<net_io::net_io_connection_handler> const& conn,
    downloader_interface_for_peer* task, utility::peer_link_node const& node)>;

// Installs the maker (an empty one restores the default that makes none); returns the
// previous one.
pool_peer_maker set_pool_peer_maker(pool_peer_maker maker);

// True when the peer's link record has the node's peer id and node index.
bool peerid_match_node(peer::peer_interface* peer, utility::peer_link_node const* node);

class downloader_peers_pool : public peers_pool_interface {
public:
    // How the pool paces its work (seconds of the engine clock).
    static constexpr double task_run_interval = 1.0;
    static constexpr double stat_log_interval = 8.0;
    static constexpr double bt_reannounce_interval = 5.0;
    static constexpr double bt_reannounce_after_dht_interval = 300.0;
    static constexpr double scrape_interval = 600.0;
    static constexpr double tuner_retry_interval = 30.0;
    // The most a connection statistics record grows to before it is sent.
    static constexpr std::size_t conn_statistic_record_limit = 800;

    explicit downloader_peers_pool(downloader_task& task);
    ~downloader_peers_pool() override;
    downloader_peers_pool(downloader_peers_pool const&) = delete;
    downloader_peers_pool& operator=(downloader_peers_pool const&) = delete;

    // ---- strategy_peer ----
    act_peer_list& get_act_peers() override { return act_peers_; }
    int max_links() const override;
    int get_act_peer_count(bool media_servers_only) const override;
    int get_tmp_peer_count(tmp_peer_type type) const override;
    int get_post_connect_count() const override { return post_connect_count_; }
    int get_global_peer_seed_num(int& peer_num, int& seed_num) const override;
    int post_connect(int count, utility::peer_link_node::peer_type_t type) override;

    // ---- active and candidate peers ----
    std::string const& get_infohash() const override { return info_hash_; }
    std::string const& infohash_id() const { return info_hash_; }
    int add_tmp_peer(utility::peer_info const& info, utility::peer_link_node::peer_source source) override;
    int add_act_peer(utility::peer_link_node const& node,
                     boost::shared_ptr<net_io::net_io_connection_handler> const& conn, int mode) override;
    bool is_peer_id_in_act_peer_list(utility::peer_link_node const* node) const;
    // Empties the active list: each peer's node back to the candidates first (give_back,
    // at the front with insert_front), then closed with reason 14 and released.
    void clear_act_peers(bool give_back, bool insert_front);
    void clear_all_peers();
    int on_io_error(utility::peer_link_node const& node, bool from_attempt, bool update_time, bool insert_front);
    int reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int status) override;
    downloader_plugin* get_downloader_plugin(peer_plugin_type type) override;
    // The candidate refresh of a pass: BitTorrent announce when candidates run low, the
    // tuner asked again 30 s after an empty answer.
    void update_temp_peers();
    downloader_peer_resources& peer_resources() { return peer_resources_; }

    // ---- the pass and network I/O ----
    int do_run() override;
    int exec_net_io(downloader_task_status& status);
    int broadcast_have(std::uint32_t piece) override;
    void post_connec_for_meta();
    void notify_net_state_change(int type) override;
    void refuse_peer_address(std::uint32_t address) override;
    void set_task_download_token(std::uint32_t bytes_per_second);
    int get_upload_peer_count();

    // ---- dispatch, announces and scrapes ----
    bool is_support_p2p_task(bool check_upload) const;
    int get_dispatch_status() const override { return dispatch_status_; }
    int dispatch_status() const { return dispatch_status_; }
    int set_dispatch_status(int status);
    int dispatch_start(bool announce) override;
    int dispatch_pause() override;
    void stop_task() override;
    int imp_stop();
    void bt_announce();
    void p2m_announce();
    void p2p_announce();
    int scrape_task(bool force) override;
    int tracker_return(announce_return_info const& info) override;
    int set_global_peer_seed_num(int peer_num, int seed_num) override;
    void update_seed() override;
    int p2p_report(bool force) override;
    void update_task_param(std::uint32_t piece_len, std::uint32_t metadata_size) override;
    int start_download_torrent(std::wstring const& torrent_url) override;
    int on_downloaded_torrent(char const* data, int length, char const* server_address, std::string torrent_url,
                              std::uint32_t size, task::torrent_dld_type how);
    int on_torrent_fail(int error, std::uint32_t received, char const* server_address, std::string torrent_url,
                        std::uint32_t size);
    downloader_metadata_plugin& metadata_plugin() { return *metadata_plugin_; }
    downloader_pex_plugin& pex_plugin() { return *pex_plugin_; }

    // ---- connection statistics ----
    void report_conn_statistic() override;
    std::map<std::uint64_t, std::pair<int, int>> const& conn_statistic() const { return conn_statistic_; }

    // ---- priority (the manager's dispatch) ----
    int get_run_priority() const override { return task_pri_key_.run_pri; }
    downloader_task* get_downloader_task() const override { return task_; }
    downloader_task_pri_key& get_task_pri() override { return task_pri_key_; }
    void set_task_pri(downloader_task_pri_key const& key) override { task_pri_key_ = key; }
    bool is_upload_allowed() const override { return task_pri_key_.upload_allowed; }

    int net_state() const { return net_state_; }
    int bt_announce_mark() const { return bt_announce_mark_; }
    bool tuner_retry_pending() const { return tuner_retry_pending_; }
    std::uint32_t reported_progress() const { return reported_progress_; }

private:
    std::string short_hash() const;
    // The metadata plug-in's results (on the worker), passed on to the pool's own
    // torrent results.
    class metadata_results final : public metadata_result_sink {
    public:
        explicit metadata_results(downloader_peers_pool& pool) : pool_(pool) {}
        void on_downloaded_torrent(char const* data, int length, char const* server_address, std::string const& url,
                                   std::uint32_t size, int type) override;
        void on_torrent_fail(int error, std::uint32_t received, char const* server_address, std::string const& url,
                             std::uint32_t size) override;

    private:
        downloader_peers_pool& pool_;
    };

    downloader_task* task_;
    std::string info_hash_;
    downloader_peer_resources peer_resources_;
    act_peer_list act_peers_;
    downloader_task_pri_key task_pri_key_;
    int global_peer_num_ = 0;
    int global_seed_num_ = 0;
    int post_connect_count_ = 0;
    // Written by the task layer's calls (a start or pause), read by the download
    // manager's dispatch on the pass thread.
    std::atomic<int> dispatch_status_{dispatch_stopped};
    bool seed_num_known_ = false;
    utility::bitfield have_broadcast_;
    std::uint32_t reported_progress_ = 0;
    int net_state_;
    utility::timer task_run_timer_;
    utility::timer scrape_timer_;
    utility::timer stat_log_timer_;
    bool tuner_retry_pending_ = false;
    utility::timer tuner_retry_timer_;
    metadata_results metadata_results_{*this};
    std::unique_ptr<downloader_pex_plugin> pex_plugin_;
    std::unique_ptr<downloader_metadata_plugin> metadata_plugin_;
    int bt_announce_mark_ = 0;  // 0 never announced, 1 announced, 2 a DHT candidate came since
    utility::timer bt_announce_timer_;
    // Outcome of our connection attempts by connection key: (connected, failed).
    std::map<std::uint64_t, std::pair<int, int>> conn_statistic_;
};

// A maker of real pools for set_peers_pool_maker.
peers_pool_interface* make_downloader_peers_pool(downloader_task& task);

}  // namespace libvelmora::downloader
