// A recording peers pool for the download task's tests (`peers_pool_interface`): it
// keeps the dispatch status the task sets, holds peers the test owns as its active
// list, answers scripted counts, records every call of the task, and runs a pass in
// the real pool's order (the task's process_writed_pieces and update_task_status, then,
// unless stopped, the task's tick at most once a second of the engine clock).
// `installer` makes every new download task get one; the test reaches it through
// `last` or `pools`. It also records what the download manager hands it (announce
// answers, scrape counts, connections, network changes) and counts its passes.
// Header-only.
//
// Threads: a pool runs on the thread that drives its passes; the installer's list is
// guarded by its own mutex (tasks may be made on a loader thread).
#pragma once

#include "fake_pool_view.hpp"

#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/clock.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::downloader::testing {

class fake_peers_pool : public peers_pool_interface {
public:
    explicit fake_peers_pool(downloader_task& t) : task(t), info_hash_(t.get_infohash()) {}

    // One pass as the real pool runs it; `status` is the peers' figures for the tick.
    void pass(downloader_task_status const& status = {}) {
        task.process_writed_pieces();
        task.update_task_status();
        if (dispatch_status == dispatch_stopped) return;
        std::int64_t const now = utility::run_time();
        if (last_tick < 0 || now - last_tick >= 1000) {
            last_tick = now;
            task.do_run(status);
        }
    }

    // ---- strategy_peer ----
    act_peer_list& get_act_peers() override { return peers; }
    int max_links() const override { return links; }
    int get_act_peer_count(bool media_servers_only) const override {
        return count_act_peers(peers, media_servers_only);
    }
    int get_tmp_peer_count(tmp_peer_type type) const override {
        if (type == tmp_peer_normal) return candidates;
        if (type == tmp_peer_media_server) return ms_candidates;
        return candidates + ms_candidates;
    }
    int get_post_connect_count() const override { return 0; }
    int get_global_peer_seed_num(int& peer_num, int& seed_num) const override {
        peer_num = swarm_peers;
        seed_num = swarm_seeds;
        return swarm_known ? 0 : -1;
    }
    int post_connect(int, utility::peer_link_node::peer_type_t) override { return 0; }

    // ---- peers_pool_interface ----
    std::string const& get_infohash() const override { return info_hash_; }
    int do_run() override {
        pass();
        runs.fetch_add(1, std::memory_order_release);
        return 0;
    }
    int get_dispatch_status() const override { return dispatch_status; }
    int dispatch_start(bool flag) override {
        dispatch_starts.push_back(flag);
        dispatch_status = dispatch_running;
        return 0;
    }
    int dispatch_pause() override {
        ++pauses;
        dispatch_status = dispatch_stopped;
        return 0;
    }
    void stop_task() override {
        ++stop_tasks;
        dispatch_status = dispatch_stopped;
    }
    int start_download_torrent(std::wstring const& url) override {
        torrent_urls.push_back(url);
        return dispatch_start(true);
    }
    void update_task_param(std::uint32_t piece_len, std::uint32_t metadata_size) override {
        task_params.emplace_back(piece_len, metadata_size);
    }
    int add_tmp_peer(utility::peer_info const& info, utility::peer_link_node::peer_source source) override {
        tmp_peers.emplace_back(info, source);
        return 0;
    }
    downloader_plugin* get_downloader_plugin(peer_plugin_type) override { return nullptr; }
    int reset_peer_link_status(std::string const&, std::int32_t, int) override { return 0; }
    int get_run_priority() const override { return pri_key.run_pri; }
    downloader_task* get_downloader_task() const override { return &task; }
    downloader_task_pri_key& get_task_pri() override { return pri_key; }
    void set_task_pri(downloader_task_pri_key const& key) override {
        ++pri_sets;
        pri_key = key;
    }
    bool is_upload_allowed() const override { return upload_allowed; }
    int scrape_task(bool now) override {
        scrapes.push_back(now);
        return 0;
    }
    int p2p_report(bool force) override {
        p2p_reports.push_back(force);
        return 0;
    }
    void update_seed() override { ++seed_updates; }
    int broadcast_have(std::uint32_t piece) override {
        haves.push_back(piece);
        return 0;
    }
    void report_conn_statistic() override { ++conn_reports; }
    int tracker_return(announce_return_info const& info) override {
        tracker_returns.push_back(info);
        return 0;
    }
    // Takes the counts as they come (the real pool smooths them) and asks for a
    // dispatch, as the real pool does on its first counts.
    int set_global_peer_seed_num(int peer_num, int seed_num) override {
        seed_counts.emplace_back(peer_num, seed_num);
        if (peer_num < seed_num && peer_num != 0 && seed_num != 0) return -1;
        swarm_peers = peer_num;
        swarm_seeds = seed_num;
        swarm_known = true;
        manager().set_dispatch_task();
        return 0;
    }
    int add_act_peer(utility::peer_link_node const& node,
                     boost::shared_ptr<net_io::net_io_connection_handler> const& conn, int mode) override {
        act_peer_calls.push_back({node, conn, mode});
        return 0;
    }
    void notify_net_state_change(int type) override { net_changes.push_back(type); }

    downloader_task& task;
    act_peer_list peers;
    int links = 100;
    int candidates = 0;
    int ms_candidates = 0;
    int swarm_peers = 0;
    int swarm_seeds = 0;
    bool swarm_known = false;
    bool upload_allowed = false;
    downloader_task_pri_key pri_key;  // the pool's run priority key
    int pri_sets = 0;                 // set_task_pri calls
    int dispatch_status = dispatch_stopped;
    std::int64_t last_tick = -1;

    std::vector<bool> dispatch_starts;
    int pauses = 0;
    int stop_tasks = 0;
    std::vector<std::wstring> torrent_urls;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> task_params;
    std::vector<std::pair<utility::peer_info, utility::peer_link_node::peer_source>> tmp_peers;
    std::vector<bool> scrapes;
    std::vector<bool> p2p_reports;
    int seed_updates = 0;
    std::vector<std::uint32_t> haves;
    int conn_reports = 0;
    struct act_peer_call {
        utility::peer_link_node node;
        boost::shared_ptr<net_io::net_io_connection_handler> conn;  // kept: the peer's reference
        int mode;
    };
    std::vector<announce_return_info> tracker_returns;
    std::vector<std::pair<int, int>> seed_counts;
    std::vector<act_peer_call> act_peer_calls;
    std::vector<int> net_changes;
    // Passes run so far; a test on another thread waits on it before reading the pool.
    std::atomic<int> runs{0};

private:
    std::string info_hash_;
};

// Installs a maker of fake pools for its lifetime.
class fake_pool_installer {
public:
    fake_pool_installer() {
        previous_ = set_peers_pool_maker([this](downloader_task& t) {
            auto* p = new fake_peers_pool(t);
            std::lock_guard<std::mutex> lock(mutex_);
            made_.push_back(p);
            return p;
        });
    }
    ~fake_pool_installer() { set_peers_pool_maker(std::move(previous_)); }
    fake_pool_installer(fake_pool_installer const&) = delete;
    fake_pool_installer& operator=(fake_pool_installer const&) = delete;

    // The pool of that task (pools live as long as their task).
    static fake_peers_pool& of(downloader_task& t) { return static_cast<fake_peers_pool&>(*t.pool()); }
    std::size_t made() {
        std::lock_guard<std::mutex> lock(mutex_);
        return made_.size();
    }

private:
    std::mutex mutex_;
    std::vector<fake_peers_pool*> made_;
    peers_pool_maker previous_;
};

}  // namespace libvelmora::downloader::testing
