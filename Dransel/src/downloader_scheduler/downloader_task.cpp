// The download task's states and their moves, construction and teardown, the
// task layer's calls (with their queue for calls made off the pass thread), start,
// stop and seeding, the per-second tick and the tracker and peer-exchange inputs.
#include "libvelmora/downloader_scheduler/downloader_task.hpp"

#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/downloader/downloader_global_rate_limit.hpp"
#include "libvelmora/downloader_scheduler/downloader_bit.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/downloader_scheduler/strategy_facade.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"
#include "libvelmora/peer/bt_protocol.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"
#include "libvelmora/utility/clock.hpp"

#include <boost/format.hpp>

#include <algorithm>

namespace libvelmora::downloader {
namespace {

constexpr int state_upload_log_id = 1554;
constexpr int manage_upload_log_id = 1557;

}  // namespace

// Slots 16 to 23 are weighted by powers of two: slot 16 counts once, 17 twice, up to 23 with 128.
// With 3 in slot 16 and 2 in slot 18 the sum is 3 + 8 = 11.
std::int32_t downloader_task_status::requests_sent() const {
    std::int32_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += counters[16 + i] << i;
    return sum;
}

// The same weighting over slots 24 to 31: 1 in slot 24 and 4 in slot 25 give 9.
std::int32_t downloader_task_status::requests_recv() const {
    std::int32_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += counters[24 + i] << i;
    return sum;
}

downloader_task::downloader_task(std::string const& info_hash, int task_type)
    : info_hash_(info_hash), task_type_(task_type) {
    max_download_peer_count_ = logger::config::lvalue_of(logger::config::max_download_peer_count, 18);
    flux_interval_s_ = logger::config::lvalue_of(logger::config::vod_taskflux_report_interval, 600);
    download_bucket_.set_token_generate_rate(download_limit_);
    upload_bucket_.set_token_generate_rate(upload_limit_);
    section_start_ = utility::run_time();
    pool_ = make_peers_pool(*this);
    // Registration comes last, so the manager gets a pool whose task already has its limits and
    // buckets set.
    manager().register_task(pool_);
}

downloader_task::~downloader_task() {
    // Held through the whole teardown, so that get_task_stats on another thread fails its try-lock
    // and returns false instead of reading a task being taken apart.
    std::lock_guard<std::recursive_mutex> teardown(teardown_mutex_);
    peer::bt_protocol::forget_task(info_hash_);
    // The last flux record is made while the pool, the facade and the bit array still exist.
    record_task_flux(flux_event_destroyed);
    // The pool must leave the manager before it is deleted, or the manager would be left with a
    // dangling pointer.
    manager().unregister_task(pool_);
    delete pool_;
    pool_ = nullptr;
    delete mgmt_facade_;
    mgmt_facade_ = nullptr;
    delete bit_array_;
    bit_array_ = nullptr;
}

downloader_interface_for_task* make_downloader_task(std::string const& info_hash, int task_type) {
    return new downloader_task(info_hash, task_type);
}

// ---- the task layer's calls ----------------------------------------------------------

void downloader_task::run_task_call(std::function<void()> call) {
    // Chooses where a call runs. Once a pass has run, calls from other threads are queued for the
    // next one, while the pass thread runs its own at once, ahead of what is queued. Before the
    // first pass the calling thread runs the call itself.
    std::unique_lock<std::mutex> lock(queue_mutex_);
    std::thread::id const me = std::this_thread::get_id();
    // A default thread id means that no pass has run yet.
    if (pass_thread_ != std::thread::id() && pass_thread_ != me) {
        queue_.push_back(std::move(call));
        return;
    }
    if (pass_thread_ == me) {
        // The lock is released before the call, because the call may come back into run_task_call
        // and this mutex is not recursive.
        lock.unlock();
        call();
        return;
    }
    // No pass has run yet: the call runs now and a first pass waits for it.
    ++applying_;
    // Here too the call runs unlocked; applying_ keeps a first pass out in the meantime. It is a
    // counter because several threads may be in this part at the same time.
    lock.unlock();
    call();
    lock.lock();
    --applying_;
    queue_cv_.notify_all();
}

// Makes the current thread the pass thread and runs the waiting calls in the order they arrived.
// Both update_task_status and do_run begin with it, so they work on a state that already includes
// those calls.
void downloader_task::enter_pass() {
    std::vector<std::function<void()>> calls;
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        queue_cv_.wait(lock, [this] { return applying_ == 0; });
        // Set under the same lock as the wait, so no other thread can begin a direct call between
        // the end of the wait and this line.
        pass_thread_ = std::this_thread::get_id();
        // The queue is moved out and run after the lock is gone. A call queued by another thread
        // meanwhile waits for the next enter_pass.
        calls.swap(queue_);
    }
    for (auto& call : calls) call();
}

void downloader_task::update_task_item(std::vector<download_info> const& items) {
    // The items are captured by value, since a queued call may run after the caller's vector is
    // gone.
    run_task_call([this, items] { apply_update_task_item(items); });
}

void downloader_task::manage(manage_cmd_t cmd) {
    run_task_call([this, cmd] { apply_manage(cmd); });
}

void downloader_task::set_download_begin_idx(std::uint32_t piece) {
    run_task_call([this, piece] {
        // The state is tested when the call runs, not when it was made, so a task stopped in
        // between ignores the position.
        if (state_.load() == state_downloading) set_max_read_buf_idx(piece);
    });
}

int downloader_task::download_torrent(std::wstring const& torrent_url) {
    // A task that is not idle refuses and returns its current state. A 0 means that the call was
    // passed on, not that the fetch has begun.
    int const state = state_.load();
    if (state != state_idle) return state;
    run_task_call([this, torrent_url] { apply_download_torrent(torrent_url); });
    return 0;
}

void downloader_task::init_task_param(std::uint64_t task_size, std::uint32_t piece_length,
                                      std::uint32_t metadata_size) {
    run_task_call([this, task_size, piece_length, metadata_size] {
        apply_init_task_param(task_size, piece_length, metadata_size);
    });
}

void downloader_task::apply_download_torrent(std::wstring const& torrent_url) {
    // Tested again because the state may have changed while the call was queued.
    if (state_.load() != state_idle) return;
    // The flag must be up before the move: transfer_state_to ends in transfer_state, which sends a
    // task in state_torrent without the flag straight back to idle.
    torrent_fetching_ = true;
    transfer_state_to(state_torrent);
    pool_->start_download_torrent(torrent_url);
}

// Takes the sizes once, in the idle state; a zero among them drops the call. The piece count is
// rounded up: 10,000,000 bytes in pieces of 1,048,576 make 10, the last one shorter.
void downloader_task::apply_init_task_param(std::uint64_t task_size, std::uint32_t piece_length,
                                            std::uint32_t metadata_size) {
    if (state_.load() != state_idle || task_size == 0 || piece_length == 0 || metadata_size == 0) return;
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]init_task_param|ih=%1%|task_size=%2%|piece_len=%3%|metadata_size=%4%|") %
                         short_ih(info_hash_, 4) % task_size % piece_length % metadata_size);
    task_size_.store(task_size);
    piece_len_.store(piece_length);
    // Before storage has been looked at, the whole task counts as left.
    left_.store(task_size);
    // BitTorrent links of this task take a bitfield as long as its own piece count needs.
    peer::bt_protocol::set_task_pieces(info_hash_,
                                       static_cast<std::int64_t>((task_size + piece_length - 1) / piece_length));
    pool_->update_task_param(piece_length, metadata_size);
    // Size and piece length are both set by now, so this moves the task from idle to inited.
    transfer_state();
}

void downloader_task::apply_manage(manage_cmd_t cmd) {
    // Other commands are dropped before the log and the dispatch request.
    if (cmd != manage_start && cmd != manage_stop) return;
    int const state = state_.load();
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]manage|ih=%1%|cmd=%2%|state=%3%|") %
                                     short_ih(info_hash_, 4) % int(cmd) % state);
    if (logger::upload_log::if_upload(manage_upload_log_id))
        logger::upload_log::record_log(manage_upload_log_id,
                                       boost::format("%1%|%2%|%3%") % short_ih(info_hash_, 4) % int(cmd) % state);
    if (cmd == manage_start) {
        if (state == state_ready) {
            // The move comes first because start_download branches on the state. If the progress
            // is already 1000, the move runs on to completed, and start_download then takes its
            // seeding branch.
            transfer_state_to(state_downloading);
            start_download(true);
        }
    } else if (state == state_downloading) {
        // Back to ready before the stop work, so the task no longer counts as downloading in
        // if_interest and if_add_act_peer while its records are cleared.
        transfer_state_to(state_ready);
        stop_download();
    } else if (state == state_torrent) {
        pool_->stop_task();
        // With the flag down, the transfer_state below takes the task from state_torrent to idle,
        // where a new fetch or init_task_param is accepted again.
        torrent_fetching_ = false;
        transfer_state();
    } else if (state == state_idle || state == state_inited) {
        // Before the task is ready there is no download to wind up, so the pool is stopped and the
        // state stays.
        pool_->stop_task();
    }
    // Reached for both commands, even if the state allowed no move.
    immediate_dispatch();
}

void downloader_task::get_debug_info(debug_info& info) {
    int peers = 0;
    int seeds = 0;
    pool_->get_global_peer_seed_num(peers, seeds);
    info.peer_count = peers;
    info.seed_count = seeds;
    info.candidate_count = pool_->get_tmp_peer_count(tmp_peer_all);
    info.active_count = pool_->get_act_peer_count(false);
}

void downloader_task::set_announce_entry(std::vector<utility::announce_entry> const& entries) {
    if (entries.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(announce_mutex_);
    // The first list is taken as it is. Later lists are merged into it by url.
    if (announces_.empty()) {
        announces_ = entries;
        return;
    }
    for (utility::announce_entry const& e : entries) {
        auto it = std::find_if(announces_.begin(), announces_.end(),
                               [&](utility::announce_entry const& a) { return a.url == e.url; });
        // A known url keeps its entry and gains the new origin bits, cut to the low four: 0x1 with
        // 0x4 gives 0x5.
        if (it != announces_.end()) it->origin = static_cast<std::uint8_t>((it->origin | e.origin) & 0x0F);
        else announces_.push_back(e);
    }
}

std::vector<utility::announce_entry> downloader_task::get_announce_entry() {
    std::lock_guard<std::recursive_mutex> lock(announce_mutex_);
    // A copy is returned, made under the lock, so the caller can walk it while set_announce_entry
    // changes the original.
    return announces_;
}

// ---- states ------------------------------------------------------------------------------

void downloader_task::set_state(int from, int to, bool manual) {
    // The state is stored before the logs, and a move to the same state is not logged.
    state_.store(to);
    if (from == to) return;
    char const* const how = manual ? "manual" : "auto";
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]transfer_state|%1%|ih=%2%|from=%3%|to=%4%|") % how %
                                     short_ih(info_hash_, 4) % from % to);
    if (logger::upload_log::if_upload(state_upload_log_id))
        logger::upload_log::record_log(state_upload_log_id,
                                       boost::format("%1%|%2%|%3%|%4%") % how % short_ih(info_hash_, 4) % from % to);
}

// Makes the moves that follow from the task's data, at most one step per call: a task that goes
// from idle to inited here needs another call to become ready. Ready has no case, so leaving it
// takes transfer_state_to.
void downloader_task::transfer_state() {
    int const state = state_.load();
    switch (state) {
    case state_idle:
        if (piece_len_.load() != 0 && task_size_.load() != 0) set_state(state, state_inited, false);
        break;
    case state_torrent:
        if (!torrent_fetching_) set_state(state, state_idle, false);
        break;
    case state_inited:
        // Both bitfields must have a size: the pieces held and the pieces wanted.
        if (have_.size() > 0 && bf_to_dld_.size() > 0) set_state(state, state_ready, false);
        break;
    case state_downloading:
        if (get_download_progress() == 1000) {
            set_state(state, state_completed, false);
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log, boost::format("[downloader]download finish|ih=%1%|time=%2%|bit_total=%3%|") %
                                             short_ih(info_hash_, 4) % utility::run_time() % have_.size());
            // Peak speeds are worth storing after a download of this run. A finished task
            // reloaded at the start moved nothing; it may come here on the task loader's
            // thread before its first pass, where the engine's meters are not to be read.
            if (downloaded_total_.load() > 0) global_info::get_instance()->serialization_download_upload_maxspeed();
            // The state is already completed here and the progress is 1000, so the flux is
            // recorded as finished, not stopped.
            notify_task_seed();
            reset_download_rates();
        }
        break;
    case state_completed:
        // If the progress falls below 1000 again, a finished task goes back to downloading and is
        // started anew.
        if (get_download_progress() < 1000) {
            set_state(state, state_downloading, false);
            start_download(true);
        }
        break;
    default:
        break;
    }
}

// Makes the three moves that are asked for by a call; other pairs return false and change nothing.
bool downloader_task::transfer_state_to(downloader_state to) {
    int const from = state_.load();
    bool const allowed = (to == state_torrent && from == state_idle) ||
                         (to == state_ready && from == state_downloading) ||
                         (to == state_downloading && from == state_ready);
    if (!allowed) return false;
    set_state(from, to, true);
    // The automatic step follows at once, so after a true result the state may already differ from
    // the one asked for.
    transfer_state();
    return true;
}

// ---- start, stop, seeding ------------------------------------------------------------------

int downloader_task::start_download(bool flag) {
    flux_timer_.restart();
    int const state = state_.load();
    if (state == state_downloading) {
        // A start opens a new section: its time, the peer traffic and the statistics begin from
        // zero before the pool dispatches.
        reset_task_section_cost_time();
        peer_traffic_.clear();
        statistic_.reset();
        return pool_->dispatch_start(flag);
    }
    if (state == state_completed) {
        int peers = 0;
        int seeds = 0;
        // A finished task asks for a scrape when enough of the whole file is held and the pool
        // answers -1 for its peer and seed numbers. The pool is not asked below the threshold.
        if (get_percent_of_whole_file() >= auto_seeding_threshold &&
            pool_->get_global_peer_seed_num(peers, seeds) == -1)
            pool_->scrape_task(true);
    }
    return 0;
}

int downloader_task::stop_download() {
    set_task_max_download_token(default_download_limit);
    // Must stay ahead of the clearing below, because it records the flux of the section that is
    // ending.
    notify_task_seed();
    peer_traffic_.clear();
    if (state_.load() >= state_ready) clear_imperfect_bits();
    statistic_.reset();
    reset_download_rates();
    return 0;
}

void downloader_task::notify_task_seed() {
    // Does nothing once the pool reports its dispatch as stopped, which keeps a repeated stop from
    // recording the flux and reporting again.
    if (pool_->get_dispatch_status() == dispatch_stopped) return;
    // The progress, not the state, decides between a finished and a stopped event.
    record_task_flux(get_download_progress() == 1000 ? flux_event_finished : flux_event_stopped);
    p2p::stop(info_hash_);
    bt::stop(info_hash_);
    pool_->p2p_report(true);
    pool_->update_seed();
    immediate_dispatch();
}

void downloader_task::immediate_dispatch() { manager().set_dispatch_task(); }

// ---- the pool's calls ----------------------------------------------------------------------

std::uint32_t downloader_task::update_task_status() {
    // Queued calls are applied first, so the status read next already reflects them.
    enter_pass();
    std::uint32_t const status = task::get_status(info_hash_);
    storage_status_.store(status);
    return status;
}

void downloader_task::do_run(downloader_task_status const& status) {
    // Picks up calls that were queued since update_task_status, even for a task that then returns
    // because it is not ready.
    enter_pass();
    if (state_.load() < state_ready) return;
    // Just these slots are copied straight from the counters. Slots 12, 13 and 15 are computed
    // below, and 2, 7, 10 and 14 are not written here.
    for (int k : {0, 1, 3, 4, 5, 6, 8, 9, 11}) status_block_[std::size_t(k)] = status.counters[std::size_t(k)];
    status_block_[12] = status.requests_recv();
    status_block_[13] = status.requests_sent();
    status_block_[15] = static_cast<std::int32_t>(global_info::get_instance()->get_spare_upload_peer_count());
    // Restarting the timer after the record makes the next interval count from this pass, so
    // intervals can run slightly long but do not pile up.
    if (flux_timer_.elapsed() > double(flux_interval_s_)) {
        record_task_flux(flux_event_periodic);
        flux_timer_.restart();
    }
    if (mgmt_facade_) mgmt_facade_->do_run();
    refresh_rates();
}

int downloader_task::on_downloaded_torrent(char const* data, int length, char const* server_address,
                                           std::string torrent_url, std::uint32_t size, task::torrent_dld_type how) {
    // A result that arrives after the fetch was stopped finds another state and is dropped with 0.
    if (state_.load() != state_torrent) return 0;
    torrent_fetching_ = false;
    // The task is idle again before the task layer hears of the torrent, so an init_task_param
    // made in answer is accepted.
    transfer_state();
    return task::on_downloaded_torrent(info_hash_, data, length, server_address, std::move(torrent_url), size, how);
}

int downloader_task::on_torrent_fail(int error, std::uint32_t received, char const* server_address,
                                     std::string torrent_url, std::uint32_t size) {
    // Failure takes the same way as success: a late one is dropped, and the task is idle before
    // the error is passed on, so a new fetch can begin.
    if (state_.load() != state_torrent) return 0;
    torrent_fetching_ = false;
    transfer_state();
    return task::on_torrent_fail(info_hash_, error, received, server_address, std::move(torrent_url), size);
}

int downloader_task::get_dynamic_max_download_peer_count() {
    return mgmt_facade_ ? mgmt_facade_->get_dynamic_max_download_peer_count() : 0;
}

bool downloader_task::get_task_stats(std::uint64_t& downloaded, std::uint64_t& uploaded, std::uint64_t& left) {
    // Tries the lock instead of waiting for it. On false the three outputs are untouched and the
    // task is being torn down or is held by another caller.
    std::unique_lock<std::recursive_mutex> teardown(teardown_mutex_, std::try_to_lock);
    if (!teardown.owns_lock()) return false;
    downloaded = downloaded_total_.load();
    uploaded = uploaded_total_.load();
    // Until the size is known, left keeps the caller's value rather than reading as 0, which would
    // look like a finished task.
    if (task_size_.load() != 0) left = left_.load();
    return true;
}

// ---- peers' inputs ---------------------------------------------------------------------------

void downloader_task::add_bt_pex_peer(std::vector<std::pair<std::uint32_t, std::uint16_t>> const& peers) {
    // A completed task has nothing more to fetch, so the listed peers are ignored.
    if (peers.empty() || state_.load() == state_completed) return;
    for (auto const& [ip, port] : peers) {
        utility::peer_info info;
        info.public_ip_ = ip;
        info.tcpport = port;
        // The peers go in as candidates marked with their source; no connection is made here.
        pool_->add_tmp_peer(info, utility::peer_link_node::source_pex);
    }
}

void downloader_task::add_dht_node(std::uint32_t ip, std::uint16_t port) { bt::add_node(ip, port); }

downloader_plugin* downloader_task::get_downloader_plugin(peer_plugin_type type) {
    return pool_->get_downloader_plugin(type);
}

int downloader_task::reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int status) {
    return pool_->reset_peer_link_status(peer_id, peer_type, status);
}

downloader_global_rate_limit& downloader_task::get_global_rate_limit_controller() {
    // The installed limit is looked up at each call, so one installed later takes over. Until then
    // the tasks share a single standalone object.
    if (downloader_global_rate_limit* const installed = manager().global_rate_limit()) return *installed;
    // No download manager made yet: the same token operations over the engine's
    // buckets, so a peer never reaches a null limit.
    static downloader_global_rate_limit standalone;
    return standalone;
}

int downloader_task::read(char* buffer, std::uint32_t piece, std::uint32_t offset, std::uint32_t length) {
    return task::read(info_hash_, buffer, piece, offset, length);
}

bool downloader_task::if_interest(peer::peer_interface* p) {
    // Interest needs the downloading state itself, whereas the upload and download checks below
    // accept states from ready onwards.
    if (state_.load() != state_downloading || !mgmt_facade_) return false;
    return mgmt_facade_->is_bit_interest(p);
}

bool downloader_task::if_upload(peer::peer_interface* p) {
    if (state_.load() < state_ready || !mgmt_facade_ || global_info::get_instance()->net_type() == 3) return false;
    return mgmt_facade_->if_upload(p);
}

int downloader_task::if_download(peer::peer_interface* p) {
    if (state_.load() < state_ready || !mgmt_facade_) return -1;
    // The peers read 0 as "download from it".
    return mgmt_facade_->if_download(p) ? 0 : -1;
}

bool downloader_task::if_join_new_peer() {
    // Tested first, because during a torrent fetch peers are needed although the task has no
    // pieces and is not ready.
    if (torrent_fetching_) return true;
    if (state_.load() < state_ready || !mgmt_facade_) return false;
    return mgmt_facade_->if_join_new_peer();
}

bool downloader_task::is_piece_alloc_unit() {
    if (state_.load() < state_ready || !mgmt_facade_) return false;
    return mgmt_facade_->is_piece_alloc_unit();
}

int downloader_task::get_slide_window_start() { return state_.load() < state_ready ? 0 : slide_window_start; }

std::uint32_t downloader_task::get_read_buf_idx() {
    if (state_.load() < state_ready || !mgmt_facade_) return 0;
    return mgmt_facade_->get_read_buf_idx();
}

void downloader_task::set_max_read_buf_idx(std::uint32_t piece) {
    // Without a facade the position is dropped, not kept for later.
    if (mgmt_facade_) mgmt_facade_->set_max_read_buf_idx(piece);
}

bool downloader_task::if_add_act_peer() {
    // Both are needed: the task's state can be downloading while the pool's dispatch is not
    // running.
    return state_.load() == state_downloading && pool_->get_dispatch_status() == dispatch_running;
}

}  // namespace libvelmora::downloader
