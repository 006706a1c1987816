// The scheduler's object for one BitTorrent task (`downloader_task`), keyed by its
// info-hash: its states and their moves, the piece maps built from the sub-file choice,
// the block path from the peers to piece storage and back as verified pieces, the rate
// meters and token buckets, and the "task_flux" statistics report. It implements the
// three views of a download task (peers, task layer, strategies); it owns its peers
// pool, its strategy front and its pieces pool.
//
// States (downloader_state): 0 idle, 1 metadata being fetched, 2 inited (size and
// piece length known), 3 ready (maps built), 4 downloading, 5 completed.
//
// Threads:
// - the peers pool's calls (process_writed_pieces, update_task_status, refresh_rates,
//   do_run) and the
//   peers' calls run on the engine's worker thread inside the download manager's pass;
// - the task layer's calls (downloader_interface_for_task: update_task_item, manage,
//   set_download_begin_idx, download_torrent, init_task_param) come from its callers
//   under the task container's lock: the worker thread (commands, the pass's own
//   metadata results) or the task loader's thread. A call made on the thread of the
//   task's last pass runs at once; a call from another thread is queued under a small
//   mutex and applied in order at the start of the task's next pass (spliced under the
//   mutex, applied after it). Before the task's first pass every call runs at once and
//   a starting pass waits until it has ended; such a call takes no lock a pass holds.
//   Calls still queued when the task is destroyed are dropped. So no task service is
//   ever called while this object holds a lock of its own;
// - get_task_stats comes from the BitTorrent service's thread: it only tries the
//   teardown lock and reads atomic copies;
// - the announce list has its own recursive lock (set_announce_entry from the task
//   layer, get_announce_entry from the pool);
// - the destructor runs under the teardown lock, on the task layer's thread.
#pragma once

#include "libvelmora/downloader/downloader_interface_for_peer.hpp"
#include "libvelmora/downloader/downloader_interface_for_task.hpp"
#include "libvelmora/downloader_scheduler/downloader_statistic.hpp"
#include "libvelmora/downloader/strategy_task.hpp"
#include "libvelmora/task/task_types.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/flux.hpp"
#include "libvelmora/utility/timer.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace libvelmora::downloader {

class peers_pool_interface;
class strategy_facade;

enum downloader_state : std::int32_t {
    state_idle = 0,
    state_torrent = 1,
    state_inited = 2,
    state_ready = 3,
    state_downloading = 4,
    state_completed = 5,
};

enum task_flux_event : std::int32_t {
    flux_event_paused = 0,
    flux_event_periodic = 1,
    flux_event_finished = 2,
    flux_event_stopped = 3,
    flux_event_destroyed = 4,
};

// The pool's per-pass peer figures: counter k is the number of active peers whose
// status bit k is set; bits 16-23 and 24-31 of a peer's word are its 8-bit counts of
// requests sent and received.
struct downloader_task_status {
    std::array<std::int32_t, 32> counters{};
    std::int32_t requests_sent() const;
    std::int32_t requests_recv() const;
};

class downloader_task : public downloader_interface_for_peer,
                        public downloader_interface_for_task,
                        public strategy_task {
public:
    static constexpr std::uint32_t default_download_limit = 104857600;  // B/s
    static constexpr std::uint32_t default_upload_limit = 2147483647;   // B/s
    static constexpr int auto_seeding_threshold = 900;                   // per mille held
    static constexpr int slide_window_start = 16;

    downloader_task(std::string const& info_hash, int task_type);
    ~downloader_task() override;
    downloader_task(downloader_task const&) = delete;
    downloader_task& operator=(downloader_task const&) = delete;

    // ---- downloader_interface_for_peer ----
    std::string const& get_infohash() const override { return info_hash_; }
    utility::bitfield const& get_bitfield() const override { return have_; }
    int read(char* buffer, std::uint32_t piece, std::uint32_t offset, std::uint32_t length) override;
    int write(peer::peer_interface* from, char const* data, std::uint32_t piece, std::uint32_t offset,
              std::uint32_t length) override;
    int write_block(peer::peer_interface* from, std::unique_ptr<char[]> block, std::uint32_t piece,
                    std::uint32_t offset, std::uint32_t length) override;
    int alloc_requests_to_peer(peer::peer_interface* to, std::uint32_t count) override;
    int return_request(peer::peer_interface* from, std::uint32_t piece, std::uint32_t offset,
                       std::uint32_t length) override;
    bool if_interest(peer::peer_interface* p) override;
    bool if_upload(peer::peer_interface* p) override;
    int if_download(peer::peer_interface* p) override;
    bool if_join_new_peer() override;
    bool if_have_bit(std::uint32_t piece) override;
    utility::token_bucket& get_token_bucket(token_type type) override;
    bool is_piece_alloc_unit() override;
    int get_slide_window_start() override;
    std::uint32_t get_task_max_download_token() override;
    int get_download_rate() override;
    std::uint32_t get_read_buf_idx() override;
    int reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int status) override;
    // The download manager's rate limit; before a manager is made, a standalone one
    // over the same engine buckets.
    downloader_global_rate_limit& get_global_rate_limit_controller() override;
    void change_peer_count(bool upload, int delta) override;
    void update_peer_flux(peer::peer_interface* p, std::uint32_t downloaded, std::uint32_t uploaded) override;
    void add_dht_node(std::uint32_t ip, std::uint16_t port) override;
    downloader_plugin* get_downloader_plugin(peer_plugin_type type) override;
    void add_bt_pex_peer(std::vector<std::pair<std::uint32_t, std::uint16_t>> const& peers) override;

    // ---- downloader_interface_for_task (queued when called off the pass thread) ----
    void update_task_item(std::vector<download_info> const& items) override;
    void manage(manage_cmd_t cmd) override;
    void set_download_begin_idx(std::uint32_t piece) override;
    void get_debug_info(debug_info& info) override;
    void set_announce_entry(std::vector<utility::announce_entry> const& entries) override;
    int get_download_rate(int sub_file) override;
    // The state when not idle (nothing done), else 0.
    int download_torrent(std::wstring const& torrent_url) override;
    void init_task_param(std::uint64_t task_size, std::uint32_t piece_length, std::uint32_t metadata_size) override;

    // ---- strategy_task ----
    piece_bit_map* get_bit_map() override;
    utility::bitfield const& get_bf_to_dld() const override { return bf_to_dld_; }
    int get_bit_total() override { return have_.size(); }
    bool is_the_last_piece(std::uint32_t piece) override;
    int get_download_progress() override;
    int get_download_peer_count() override { return status_block_[2]; }
    int get_upload_peer_count() override { return status_block_[10]; }
    int get_spare_upload_peer_count() override;
    int get_max_download_peer_count() override { return max_download_peer_count_; }
    int get_peers_download_rate() override;
    int get_upload_rate() override;
    void set_task_download_token(std::uint32_t bytes_per_second) override;
    bool is_upload_only() override { return state_.load() != state_downloading; }
    void limit_ms_download_token(std::uint32_t bytes_per_second) override;
    bool if_add_act_peer() override;
    std::uint32_t get_next_piece_to_dld(std::uint32_t start, std::uint32_t end) override;
    bool if_piece_need_download(std::uint32_t piece) override;
    downloader_bit_array* get_pieces_pool() override { return bit_array_; }
    std::uint32_t get_piece_len() override { return piece_len_.load(); }
    std::uint32_t get_piece_len(std::uint32_t piece) override;
    int get_max_download_rate() override;

    // ---- the task's own operations, in slot order ----
    virtual int get_task_type() const { return task_type_; }
    // record_task_section_cost_time: the first call of type 1, 2 or 3 keeps the time
    // since the section start; later calls and other types do nothing.
    virtual void record_task_section_cost_time(int type);
    // Keeps a media server's 32-bit value (the first field of its statistics record).
    virtual void record_ms_info(std::uint32_t value);
    virtual bool get_play_status() { return false; }
    virtual utility::token_bucket& get_task_download_token_bucket();
    virtual utility::token_bucket& get_task_upload_token_bucket() { return upload_bucket_; }
    virtual utility::token_bucket& get_ms_download_token_bucket() { return ms_bucket_; }
    virtual void change_upload_peer_count(int delta);
    virtual void change_download_peer_count(int delta);
    // A block at byte `position` of the content: type 1 media server, 2 ordinary peer.
    virtual void download_rate_add(std::uint64_t position, std::uint32_t length, int type);
    virtual void upload_rate_add(std::uint32_t length, int type);
    virtual void update_peer_fluxs(std::uint32_t ip, std::uint32_t location, std::uint32_t uploaded,
                                   std::uint32_t downloaded);
    virtual int start_download(bool flag);
    virtual int stop_download();
    virtual void immediate_dispatch();
    virtual void set_max_read_buf_idx(std::uint32_t piece);

    // ---- the peers pool's calls ----
    // Confirms the pieces piece storage has verified (the first call of a pool pass).
    void process_writed_pieces();
    // Stores and returns the storage status word.
    std::uint32_t update_task_status();
    // Brings the task's rate meters up to date (every pool pass, and the tick): the
    // rate getters only read them, so an idle task's rates decay through this.
    void refresh_rates();
    // The per-second tick.
    void do_run(downloader_task_status const& status);
    int on_downloaded_torrent(char const* data, int length, char const* server_address,
                              std::string torrent_url, std::uint32_t size, task::torrent_dld_type how);
    int on_torrent_fail(int error, std::uint32_t received, char const* server_address, std::string torrent_url,
                        std::uint32_t size);
    std::vector<utility::announce_entry> get_announce_entry();
    int get_dynamic_max_download_peer_count();
    void record_task_flux(task_flux_event event);
    void notify_task_seed();
    void reset_task_section_cost_time();

    // ---- reads ----
    // From the BitTorrent service's thread: false (nothing written) while the teardown
    // lock is busy; `left` is written only once the task size is known.
    bool get_task_stats(std::uint64_t& downloaded, std::uint64_t& uploaded, std::uint64_t& left);
    int get_state() const { return state_.load(); }
    std::uint32_t get_storage_status() const { return storage_status_.load(); }
    std::uint64_t get_task_size() const { return task_size_.load(); }
    int get_piece_count() const;
    int get_percent_of_whole_file() const;
    std::uint32_t get_first_chosen_piece() const;
    int get_piece_choosen() const { return piece_choosen_; }
    bool is_downloading_halted() const;
    // Why downloading is halted, as the diagnostic lines name it: "cache full" for the
    // storage status, "network down" when only the network type halts it.
    char const* halt_reason() const;
    // Whether the halt now (0 when not halted) differs from the one `noted` holds; notes
    // the halt now. Any thread.
    bool halt_changed(std::atomic<int>& noted) const;
    // Writes one diagnostic line when a halt of this downloading task begins (or its
    // reason changes), whether or not a peer asks for anything: a task started with no
    // route has no peer, and the two halt lines above would never be written. Called by
    // the pool's pass, on the pool worker.
    void note_halt();
    std::uint32_t get_task_max_download_limit() const { return download_limit_; }
    std::uint32_t get_task_upload_limit() const { return upload_limit_; }
    void set_task_max_download_token(std::uint32_t rate);
    void set_task_max_upload_token(std::uint32_t rate);
    downloader_statistic& get_stat() { return statistic_; }
    // The statistic of a chosen sub-file, or null.
    downloader_statistic* get_sub_stat(int sub_file);
    std::uint32_t get_slide_window_len();
    void clear_imperfect_bits();
    std::int64_t get_section_cost_time(int type) const;
    std::map<std::int64_t, std::pair<std::int32_t, std::int32_t>> const& peer_traffic() const { return peer_traffic_; }
    std::set<std::uint32_t> const& media_servers() const { return ms_set_; }
    std::array<std::int32_t, 32> const& task_status_block() const { return status_block_; }
    peers_pool_interface* pool() const { return pool_; }
    strategy_facade* facade() const { return mgmt_facade_; }
    // Pieces that failed verification with blocks of this address in them; a piece that
    // also held blocks of an address refused already counts against no one else.
    int get_failed_piece_count(std::uint32_t address) const;
    // A peer whose blocks made this many pieces fail verification is dropped and not
    // admitted again: one failure may come from a bad block of a stranger in the same
    // piece, three show the peer itself sends bad data.
    static constexpr int failed_pieces_refused = 3;

private:
    friend struct downloader_scheduler_peer;

    // The body of write and write_block: data holds the block's bytes, owned (when
    // set) the buffer handed over with them.
    int store_block(peer::peer_interface* from, char const* data, std::unique_ptr<char[]> owned, std::uint32_t piece,
                    std::uint32_t offset, std::uint32_t length);
    // Runs a task-layer call now or queues it for the next pass (see Threads above).
    void run_task_call(std::function<void()> call);
    // The start of a pass on this thread: applies the queued task-layer calls.
    void enter_pass();

    void apply_update_task_item(std::vector<download_info> const& items);
    void apply_manage(manage_cmd_t cmd);
    void apply_init_task_param(std::uint64_t task_size, std::uint32_t piece_length, std::uint32_t metadata_size);
    void apply_download_torrent(std::wstring const& torrent_url);

    void update_bitfields(std::vector<download_info> const& items);
    void update_sub_stats();
    // The task stopped downloading (finished or stopped): the download rates it reports
    // (the chosen sub-files' meters and the peers meter) drop to 0 at once instead of
    // decaying by a fifth a second from the last rate.
    void reset_download_rates();
    void transfer_state();
    bool transfer_state_to(downloader_state to);
    void set_state(int from, int to, bool manual);
    std::uint64_t held_bytes() const;

    std::string const info_hash_;
    int const task_type_;
    peers_pool_interface* pool_ = nullptr;
    strategy_facade* mgmt_facade_ = nullptr;
    downloader_bit_array* bit_array_ = nullptr;

    std::atomic<int> state_{state_idle};
    std::atomic<std::uint32_t> storage_status_{0};
    bool torrent_fetching_ = false;

    std::atomic<std::uint64_t> task_size_{0};
    std::atomic<std::uint32_t> piece_len_{0};
    int piece_choosen_ = 0;
    utility::bitfield have_;
    // have_'s count of set bits, for the download manager's dispatch, which reads it from
    // its own pass while a call that came before the task's first pass may still be
    // rebuilding have_ on the caller's thread.
    std::atomic<int> have_pieces_{0};
    utility::bitfield bf_to_dld_;
    std::vector<download_info> download_list_;
    bool list_sorted_ = false;  // entries in ascending, non-overlapping byte order

    std::vector<utility::announce_entry> announces_;
    std::recursive_mutex announce_mutex_;

    std::array<std::int32_t, 32> status_block_{};

    downloader_statistic statistic_;
    std::map<int, downloader_statistic> sub_stats_;
    utility::flux_statist peers_flux_;
    utility::token_bucket download_bucket_;
    utility::token_bucket halted_bucket_;
    // The halt each of the halt lines last named (0 none, 1 cache full, 2 network
    // down): a line is written when the halt begins or its reason changes, not on every
    // ask of a halted task (a pass asks many times a second).
    std::atomic<int> bucket_halt_noted_{0};
    std::atomic<int> alloc_halt_noted_{0};
    std::atomic<int> pass_halt_noted_{0};   // the same for note_halt
    utility::token_bucket ms_bucket_;
    utility::token_bucket upload_bucket_;
    std::uint32_t download_limit_ = default_download_limit;
    std::uint32_t upload_limit_ = default_upload_limit;
    std::map<std::int64_t, std::pair<std::int32_t, std::int32_t>> peer_traffic_;
    std::set<std::uint32_t> ms_set_;
    // Who wrote blocks into each piece not yet verified (IPv4 addresses, host order), and
    // how many pieces each address made fail.
    std::map<std::uint32_t, std::set<std::uint32_t>> piece_suppliers_;
    std::map<std::uint32_t, int> failed_pieces_;
    std::int64_t section_start_ = 0;
    std::array<bool, 3> section_done_{};
    std::array<std::int64_t, 3> section_cost_{};
    utility::timer flux_timer_;
    int flux_interval_s_ = 600;
    int max_download_peer_count_ = 18;

    // Copies for get_task_stats (written on the pass's thread).
    std::atomic<std::uint64_t> downloaded_total_{0};
    std::atomic<std::uint64_t> uploaded_total_{0};
    std::atomic<std::uint64_t> left_{0};

    std::recursive_mutex teardown_mutex_;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::vector<std::function<void()>> queue_;  // task-layer calls waiting for the next pass
    std::thread::id pass_thread_;
    int applying_ = 0;
};

// The maker the download manager installs behind init_downloader: a new download
// task for the raw info-hash and task type.
downloader_interface_for_task* make_downloader_task(std::string const& info_hash, int task_type);

}  // namespace libvelmora::downloader
