// The replaceable maker of the download tasks' peers pools and the idle pool it makes
// until the real pool is installed.
#include "libvelmora/downloader/scheduler/peers_pool_interface.hpp"

#include "libvelmora/downloader/scheduler/downloader_task.hpp"

#include <mutex>
#include <utility>

namespace libvelmora::downloader {
namespace {

// No peers and no services: keeps the dispatch status the task sets.
class idle_peers_pool final : public peers_pool_interface {
public:
    explicit idle_peers_pool(downloader_task& task) : task_(task), info_hash_(task.get_infohash()) {}

    act_peer_list& get_act_peers() override { return peers_; }
    int max_links() const override { return 0; }
    int get_act_peer_count(bool) const override { return 0; }
    int get_tmp_peer_count(tmp_peer_type) const override { return 0; }
    int get_post_connect_count() const override { return 0; }
    int get_global_peer_seed_num(int& peer_num, int& seed_num) const override {
        peer_num = 0;
        seed_num = 0;
        return -1;
    }
    int post_connect(int, utility::peer_link_node::peer_type_t) override { return 0; }

    std::string const& get_infohash() const override { return info_hash_; }
    int do_run() override { return 0; }
    int get_dispatch_status() const override { return status_; }
    int dispatch_start(bool) override {
        status_ = dispatch_running;
        return 0;
    }
    int dispatch_pause() override {
        status_ = dispatch_stopped;
        return 0;
    }
    void stop_task() override { status_ = dispatch_stopped; }
    int start_download_torrent(std::wstring const&) override { return dispatch_start(true); }
    void update_task_param(std::uint32_t, std::uint32_t) override {}
    int add_tmp_peer(utility::peer_info const&, utility::peer_link_node::peer_source) override { return 2; }
    downloader_plugin* get_downloader_plugin(peer_plugin_type) override { return nullptr; }
    int reset_peer_link_status(std::string const&, std::int32_t, int) override { return 0; }
    int get_run_priority() const override { return pri_key_.run_pri; }
    downloader_task* get_downloader_task() const override { return &task_; }
    downloader_task_pri_key& get_task_pri() override { return pri_key_; }
    void set_task_pri(downloader_task_pri_key const& key) override { pri_key_ = key; }
    bool is_upload_allowed() const override { return false; }
    int scrape_task(bool) override { return 0; }
    int p2p_report(bool) override { return 0; }
    void update_seed() override {}
    int broadcast_have(std::uint32_t) override { return 0; }
    void report_conn_statistic() override {}
    int tracker_return(announce_return_info const&) override { return 0; }
    int set_global_peer_seed_num(int, int) override { return 0; }
    // Takes no peers: every connection is handed back (and closes with the record).
    int add_act_peer(utility::peer_link_node const&, boost::shared_ptr<net_io::net_io_connection_handler> const&,
                     int) override {
        return -1;
    }
    void notify_net_state_change(int) override {}

private:
    downloader_task& task_;
    std::string info_hash_;
    downloader_task_pri_key pri_key_;
    act_peer_list peers_;
    int status_ = dispatch_stopped;
};

std::mutex& maker_mutex() {
    static std::mutex m;
    return m;
}

peers_pool_maker& current_maker() {
    static peers_pool_maker maker;
    return maker;
}

}  // namespace

peers_pool_interface* make_peers_pool(downloader_task& task) {
    peers_pool_maker maker;
    {
        std::lock_guard<std::mutex> lock(maker_mutex());
        maker = current_maker();
    }
    peers_pool_interface* pool = maker ? maker(task) : nullptr;
    return pool ? pool : new idle_peers_pool(task);
}

peers_pool_maker set_peers_pool_maker(peers_pool_maker maker) {
    std::lock_guard<std::mutex> lock(maker_mutex());
    return std::exchange(current_maker(), std::move(maker));
}

}  // namespace libvelmora::downloader
