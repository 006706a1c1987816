// The peers pool's active and candidate peers (construction, connections added and
// refused, the connection-attempt counts, clearing) and its pass: the task's verified
// pieces, the peers' network I/O, the metadata phase's connections, the strategies at
// most once a second, have announcements and network type changes.
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"

#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/downloader_pex_plugin.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/peer_choice_settings.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/replaceable.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace libvelmora::downloader {
namespace {

// Moves a peer through its life in one task: a candidate held by peer_resources_, a connection
// attempt, an active peer in act_peers_, and back to candidate or gone. do_run drives this pass by
// pass, while finished attempts and incoming connections enter through add_act_peer.
// post_connect_count_ ties the two ends together: post_connect raises it for attempts started and
// add_act_peer lowers it as results arrive. dispatch_status_, net_state_ and the task's state
// decide which steps of a pass are done. Peers in act_peers_ belong to the pool, so a peer taken
// off the list has to be released.
constexpr int add_act_peer_log_id = 22;
// Close reason of a peer whose address the task refuses (its blocks kept failing).
constexpr int close_refused_address = 31;
constexpr int transfer_log_id = 412;

// Setting `enable_broadcast_have` (default 1), watched: a settings refresh updates it.
std::atomic<int>& enable_broadcast_have() {
    static std::atomic<int> value{1};
    static std::once_flag once;
    // The settings receive the address of value, so it has to outlive this call, which the
    // function static gives. call_once keeps that registration to one time even if several threads
    // make the first call together.
    std::call_once(once, [] {
        value.store(logger::config::lvalue_of(logger::config::enable_broadcast_have, 1, &value));
    });
    return value;
}

// Setting `peer_num_for_meta_min` (default 30): peers wanted while the metadata is fetched.
int peer_num_for_meta_min() {
    // Read on the first call and kept, so a later change of the setting has no effect on a running
    // engine.
    static int const value = logger::config::lvalue_of(logger::config::peer_num_for_meta_min, 30);
    return value;
}

// Empty by default: no peer objects (the engine installs peer::create_peer).
utility::replaceable<pool_peer_maker> peer_maker{{"downloader", "downloader::set_pool_peer_maker"}, {}};

// Dotted text of a host-order address.
std::string dotted(std::uint32_t host_order) {
    // in_addr holds network order, hence the htonl: 0x7F000001 gives 127.0.0.1.
    in_addr a{};
    a.s_addr = htonl(host_order);
    return utility::ip2string(a);
}

}  // namespace

pool_peer_maker set_pool_peer_maker(pool_peer_maker maker) { return peer_maker.install(std::move(maker)); }

// Both the peer id and match_node have to agree, so an equal id alone does not make two peers the
// same. A null peer or node matches nothing.
bool peerid_match_node(peer::peer_interface* peer, utility::peer_link_node const* node) {
    if (!peer || !node) return false;
    utility::peer_link_node const& own = peer->get_link_node();
    return own.peer_id == node->peer_id && match_node(own, *node);
}

// The pool is created with new and handed over as a raw pointer, so the caller becomes its owner.
peers_pool_interface* make_downloader_peers_pool(downloader_task& task) { return new downloader_peers_pool(task); }

// The pool keeps a plain pointer to the task, which therefore has to outlive it. The metadata
// plug-in gets metadata_results_ as its sink, and that sink forwards a fetched torrent or a
// failure back into this pool.
downloader_peers_pool::downloader_peers_pool(downloader_task& task)
    : task_(&task), info_hash_(task.get_infohash()), net_state_(global_info::get_instance()->net_type()) {
    peer_resources_.set_hashid(info_hash_);
    metadata_plugin_ = std::make_unique<downloader_metadata_plugin>(info_hash_, &metadata_results_);
    pex_plugin_ = std::make_unique<downloader_pex_plugin>(this);
}

downloader_peers_pool::~downloader_peers_pool() {
    // With network type 2 both calls are skipped; notify_net_state_change has already stopped the
    // two sources when it switched to that type.
    if (is_support_p2p_task(false)) {
        p2p::remove(info_hash_);
        bt::stop(info_hash_);
    }
    clear_all_peers();
    // The peers are gone, so no extension holds a plug-in any more. Destroying the
    // metadata plug-in aborts and joins a fetch still running.
    pex_plugin_.reset();
    metadata_plugin_.reset();
}

std::string downloader_peers_pool::short_hash() const { return short_ih(info_hash_, 4); }

int downloader_peers_pool::max_links() const {
    int const links = static_cast<int>(global_info::get_instance()->get_max_link());
    // Progress counts in thousandths, so 1000 is a complete task, which gets half the links,
    // rounded down: a limit of 25 becomes 12.
    return task_->get_download_progress() == 1000 ? links >> 1 : links;
}

int downloader_peers_pool::get_act_peer_count(bool media_servers_only) const {
    if (!media_servers_only) return static_cast<int>(act_peers_.size());
    return static_cast<int>(
        std::count_if(act_peers_.begin(), act_peers_.end(), [](peer::peer_interface* p) { return p->is_media_server(); }));
}

int downloader_peers_pool::get_tmp_peer_count(tmp_peer_type type) const { return peer_resources_.get_tmp_peer_count(type); }

// Only attempts really started are counted, which may be fewer than asked for. The count goes down
// again in add_act_peer when a result comes in with mode 0 or 1, so attempts started around this
// method would upset the balance.
int downloader_peers_pool::post_connect(int count, utility::peer_link_node::peer_type_t type) {
    int const started = peer_resources_.post_connect(count, type);
    if (started > 0) post_connect_count_ += started;
    return started;
}

int downloader_peers_pool::add_tmp_peer(utility::peer_info const& info, utility::peer_link_node::peer_source source) {
    task_->record_task_section_cost_time(1);
    // Mark 2 makes bt_announce wait for its after-DHT interval instead of the ordinary one. It is
    // set before the candidate is added, whatever add_tmp_peer then answers.
    if (source == utility::peer_link_node::source_dht) bt_announce_mark_ = 2;
    return peer_resources_.add_tmp_peer(info, source);
}

bool downloader_peers_pool::is_peer_id_in_act_peer_list(utility::peer_link_node const* node) const {
    return std::any_of(act_peers_.begin(), act_peers_.end(),
                       [node](peer::peer_interface* p) { return peerid_match_node(p, node); });
}

// Takes the result of a connection attempt or a connection from outside. Mode 0 never yields an
// active peer and goes straight back to the peer resources; the other modes pass the refusal
// checks before a peer object is made. Returns 0 once the peer is in act_peers_ and -1 when it is
// turned down; for mode 0 or a stopped pool the answer is that of on_io_error.
int downloader_peers_pool::add_act_peer(utility::peer_link_node const& node,
                                        boost::shared_ptr<net_io::net_io_connection_handler> const& conn, int mode) {
    bool const connected = static_cast<bool>(conn);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]add_act_peer|pubip=%1%|localip=%2%|tcpport=%3%|udpport=%4%|"
                                               "nat=%5%|location=%6%|mode=%7%|supernode=%8%|ih=%9%|") %
                                     dotted(node.public_ip_) % dotted(node.localip) % node.tcpport % node.udpport %
                                     node.nat % node.location % mode % (node.super_node ? 1 : 0) % short_hash());
    if (logger::upload_log::if_upload(add_act_peer_log_id))
        logger::upload_log::record_log(add_act_peer_log_id,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%") % node.public_ip_ %
                                           node.localip % node.tcpport % node.udpport % node.nat % node.location % mode %
                                           (node.super_node ? 1 : 0) % short_hash());

    // imp_stop and update_seed set the count to 0 while attempts may still be under way. The test
    // for a count above 0 keeps their late results from driving it negative, and leaves them out
    // of the statistics too. In the pair, first counts the connected attempts and second the
    // failed ones.
    if ((mode == 0 || mode == 1) && post_connect_count_ > 0) {
        --post_connect_count_;
        auto& counts = conn_statistic_[utility::get_peer_conn_idx(node)];
        if (connected)
            ++counts.first;
        else
            ++counts.second;
    }
    // Comes after the counting, so that a failed attempt still settles its place in
    // post_connect_count_. The last argument puts a node that did connect at the front of the
    // candidates, while a failed one gets no such preference.
    if (mode == 0 || dispatch_status_ == dispatch_stopped) return on_io_error(node, true, false, connected);

    utility::peer_id const own(global_info::get_instance()->get_global_peer_id(), utility::peer_id::size);
    if (node.peer_id == own) {
        // A link to this engine itself, or to another engine that drew the same id: the
        // line says why the connection went, as nothing else would.
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]add_act_peer|own peer id, dropped|pubip=%1%|"
                                                   "tcpport=%2%|udpport=%3%|mode=%4%|ih=%5%|") %
                                         dotted(node.public_ip_) % node.tcpport % node.udpport % mode % short_hash());
        return -1;
    }
    if (peer_resources_.is_refused(node.public_ip_)) {
        // A mode 1 node came from an attempt of the pool, so the peer resources are told that the
        // attempt is over. A passive peer was not taken from them and is just dropped.
        if (mode == 1) on_io_error(node, true, false, false);
        return -1;
    }
    // A peer that dialled in from this machine's loopback network is held to the rule
    // for candidates named there: refused unless loopback peers are allowed, so a local
    // program cannot join a task the engine would never dial it for.
    if (mode == peer::peer_mode_passive && (node.public_ip_ >> 24) == 127 && !settings::allow_loopback_peers()) {
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]add_act_peer|loopback_refused|pubip=%1%|ih=%2%|") %
                                         dotted(node.public_ip_) % short_hash());
        return -1;
    }
    // Two links to one peer can arise when both sides dial each other. The one already in the list
    // stays and the newcomer is turned down.
    if (is_peer_id_in_act_peer_list(&node)) {
        if (mode == 1) on_io_error(node, true, false, false);
        return -1;
    }

    pool_peer_maker const maker = peer_maker.get();
    // Without an installed maker no peer object can be built, so the connection is turned down.
    if (!maker || (mode != peer::peer_mode_active && mode != peer::peer_mode_passive)) return -1;
    peer::peer_interface* const p = maker(static_cast<peer::peer_mode_type>(mode), conn, task_, node);
    if (!p) return -1;
    // The piece length is 0 until the task knows it. Peers added before that receive it later
    // through update_task_param.
    if (task_->get_piece_len() > 0) p->set_piece_len(task_->get_piece_len());
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]add_act_peer|size=%1%|peer=%2%|origin=%3%|ih=%4%|") %
                                     act_peers_.size() % get_peer_address_str(p) % static_cast<int>(node.source) %
                                     short_hash());
    try {
        act_peers_.push_back(p);
    } catch (std::bad_alloc const&) {
        p->release();
        return -1;
    }
    task_->record_task_section_cost_time(2);
    return 0;
}

// The address is recorded before the peers are closed, so a new connection from it is already
// turned down by add_act_peer. Closed peers stay in act_peers_ here, which keeps the loop valid;
// exec_net_io takes a peer out once its do_run returns a negative value.
void downloader_peers_pool::refuse_peer_address(std::uint32_t address) {
    peer_resources_.refuse_address(address);
    for (peer::peer_interface* p : act_peers_)
        if (p->get_link_node().public_ip_ == address) p->close(close_refused_address);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]refuse_peer_address|addr=%1%|ih=%2%|") % dotted(address) %
                                     short_hash());
}

// With give_back the nodes return to the candidates, and insert_front decides at which end;
// without it they are forgotten.
void downloader_peers_pool::clear_act_peers(bool give_back, bool insert_front) {
    while (!act_peers_.empty()) {
        peer::peer_interface* const p = act_peers_.front();
        // The node is read from the peer, so this has to come before the release.
        if (give_back) on_io_error(p->get_link_node(), false, false, insert_front);
        // The peer leaves the list before it is closed and released, so act_peers_ never holds a
        // pointer to a released peer. Taking the front anew in each round also means no iterator
        // has to survive the calls.
        act_peers_.pop_front();
        p->close(14);
        p->release();
    }
}

void downloader_peers_pool::clear_all_peers() {
    // Nothing is given back, because the candidates are cleared right after.
    clear_act_peers(false, false);
    peer_resources_.clear_all_node();
}

int downloader_peers_pool::on_io_error(utility::peer_link_node const& node, bool from_attempt, bool update_time,
                                       bool insert_front) {
    return peer_resources_.on_io_error(node, from_attempt, update_time, insert_front);
}

int downloader_peers_pool::reset_peer_link_status(std::string const& peer_id, std::int32_t peer_type, int status) {
    utility::peer_id const id(peer_id.data(), static_cast<unsigned>(peer_id.size()));
    return peer_resources_.reset_linknodes_status(id, peer_type, status);
}

// The pointer is only lent: the pool keeps ownership, and the plug-ins live until its destructor
// has cleared the peers. Other types give null.
downloader_plugin* downloader_peers_pool::get_downloader_plugin(peer_plugin_type type) {
    switch (type) {
    case peer_plugin_pex: return pex_plugin_.get();
    case peer_plugin_metadata: return metadata_plugin_.get();
    default: return nullptr;
    }
}

void downloader_peers_pool::update_temp_peers() {
    // Asks for more peers once the ordinary candidates no longer outnumber the attempts under way:
    // with 5 attempts, 5 candidates trigger it and 6 do not. This may hold on many passes in a
    // row, and bt_announce does its own pacing.
    if (get_tmp_peer_count(tmp_peer_normal) <= post_connect_count_) bt_announce();
    // tracker_return sets the flag after an empty answer from the tuner. It is cleared before
    // asking, so one empty answer leads to at most one retry, and none if media servers have
    // turned up in the meantime.
    if (tuner_retry_pending_ && tuner_retry_timer_.elapsed() > tuner_retry_interval) {
        tuner_retry_pending_ = false;
        if (get_tmp_peer_count(tmp_peer_media_server) == 0) p2m_announce();
    }
}

// ---- the pass ----

int downloader_peers_pool::do_run() {
    // These four steps come before the dispatch check, so written pieces, task status and rates
    // are still brought up to date while the pool is stopped.
    task_->process_writed_pieces();
    task_->update_task_status();
    task_->note_halt();
    task_->refresh_rates();
    if (dispatch_status_ == dispatch_stopped) {
        // A stop that leaves peers connected, such as the one in on_downloaded_torrent, is
        // finished here: the peers are closed and their nodes go to the front of the candidates,
        // ready for a restart.
        if (!act_peers_.empty()) clear_act_peers(true, true);
        return 0;
    }
    update_temp_peers();
    pex_plugin_->do_run();
    downloader_task_status status;
    // Runs the peers first, since the status it fills is what the strategies receive further down
    // in the same pass.
    exec_net_io(status);
    int const state = task_->get_state();
    // While the metadata is still being fetched, the pass only looks for peers and runs the
    // plug-in; strategies and progress reports are left out.
    if (state == state_torrent) {
        post_connec_for_meta();
        metadata_plugin_->do_run();
        return 0;
    }
    if (state >= state_ready && net_state_ != 3) {
        int const active = get_act_peer_count(false);
        int const candidates = get_tmp_peer_count(tmp_peer_all);
        // With candidates waiting and no active peer the strategies run at once, on every such
        // pass, because there is nothing to download from. Otherwise they wait until
        // task_run_interval has passed.
        if ((candidates > 0 && active < 1) || task_run_timer_.elapsed() > task_run_interval) {
            task_->do_run(status);
            peer_resources_.set_act_peer_num(active);
            task_run_timer_.restart();
        }
        // Called on each pass that gets here; p2p_report itself keeps quiet until the progress has
        // moved far enough.
        p2p_report(false);
    }
    return 0;
}

// Runs each active peer once and removes those that fail. One array of 32 counters is handed to
// all of them and ends up in status for the strategies.
int downloader_peers_pool::exec_net_io(downloader_task_status& status) {
    std::array<std::int32_t, 32> counters{};
    for (auto it = act_peers_.begin(); it != act_peers_.end();) {
        peer::peer_interface* const p = *it;
        int const rc = p->do_run(counters.data(), static_cast<int>(counters.size()));
        if (rc >= 0) {
            ++it;
            continue;
        }
        // Only peers the engine dialled go back to the candidates. One that connected from outside
        // is released without being kept.
        if (p->get_peer_properties(peer::property_peer_mode) == peer::peer_mode_active) {
            peer::peer_kernel_info info;
            p->get_kernel_info(info);
            // 0x100000 is 1,048,576 bytes. A media server that delivered more than that has proved
            // useful and is put at the front, to be tried again early.
            bool const insert_front = info.download_bytes > 0x100000 && p->is_media_server();
            on_io_error(p->get_link_node(), false, false, insert_front);
            if (logger::if_dump(kernel_log))
                logger::dump(kernel_log, boost::format("[downloader]exec_net_io|io error|ih=%1%|rc=%2%|peer=%3%|"
                                                       "insert_front=%4%|") %
                                             short_hash() % rc % get_peer_address_str(p) % (insert_front ? 1 : 0));
        }
        // erase gives the next valid position, so the loop goes on from there without a step of
        // its own. The release follows it, when the list no longer refers to the peer.
        it = act_peers_.erase(it);
        p->release();
    }

    // The figures are recorded only with at least 3 peers and a rate above 1024, and no more often
    // than stat_log_interval allows, since this runs on every pass.
    if (act_peers_.size() >= 3 && task_->get_download_rate() > 1024 && stat_log_timer_.elapsed() > stat_log_interval) {
        stat_log_timer_.restart();
        global_info* const g = global_info::get_instance();
        if (logger::upload_log::if_upload(transfer_log_id))
            logger::upload_log::record_log(transfer_log_id,
                                           boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%|%8%|%9%") % short_hash() %
                                               task_->get_download_rate() % task_->get_max_download_rate() %
                                               get_tmp_peer_count(tmp_peer_all) % act_peers_.size() %
                                               task_->get_download_peer_count() %
                                               task_->get_task_max_download_token() % g->get_max_down_token() %
                                               g->get_speed_limit_type());
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log,
                         boost::format("[downloader]exec_net_io|ih=%1%|task_rate=%2%|peers_size=%3%|"
                                       "unchoke_peer_size=%4%|max_download_peer_count=%5%|task_down_token=%6%|"
                                       "global_down_token=%7%|limit_type=%8%|tmp_peer_count=%9%|") %
                             short_hash() % task_->get_download_rate() % act_peers_.size() %
                             task_->get_download_peer_count() % task_->get_dynamic_max_download_peer_count() %
                             task_->get_task_max_download_token() % g->get_max_down_token() %
                             g->get_speed_limit_type() % get_tmp_peer_count(tmp_peer_all));
    }
    status.counters = counters;
    return 0;
}

// Tells the active peers about a piece once. The bit set afterwards silences repeats until
// imp_stop or update_seed clears the map.
int downloader_peers_pool::broadcast_have(std::uint32_t piece) {
    if (!is_support_p2p_task(false) || dispatch_status_ == dispatch_stopped) return 0;
    int const total = task_->get_bit_total();
    // The pieces come from the task itself; an index past its count is dropped.
    if (piece >= static_cast<std::uint32_t>(total)) return 0;
    if (enable_broadcast_have().load() == 0) return 0;
    // The map is sized on first use because the number of pieces is not known when the pool is
    // constructed.
    if (have_broadcast_.size() == 0) {
        have_broadcast_.resize(total);
        have_broadcast_.clear_all();
    }
    if (!have_broadcast_.get_bit(static_cast<int>(piece))) {
        for (peer::peer_interface* p : act_peers_) p->broadcast_have(piece);
        have_broadcast_.set_bit(static_cast<int>(piece));
    }
    return 0;
}

// Attempts under way count as if connected, or each pass would start a full batch again. At the
// default of 30, with 8 peers and 4 attempts, 18 are missing and 15 are requested; if all 15
// start, the next pass requests the last 3. Network types 2 and 3 start none.
void downloader_peers_pool::post_connec_for_meta() {
    if (net_state_ == 3 || net_state_ == 2) return;
    int const wanted = peer_num_for_meta_min();
    int const have = static_cast<int>(act_peers_.size()) + post_connect_count_;
    if (have >= wanted) return;
    post_connect(std::min(wanted - have, 15), utility::peer_link_node::type_bt_peer);
}

void downloader_peers_pool::notify_net_state_change(int type) {
    // Stored first, because p2p_report and p2p_announce below consult it through
    // is_support_p2p_task and would otherwise act on the old type.
    net_state_ = type;
    if (type == 1) {
        p2p_report(true);
        p2p_announce();
        p2m_announce();
    } else if (type == 2) {
        // Called directly rather than behind is_support_p2p_task, which already answers false for
        // type 2. The p2m source does not depend on that check, so it can still be asked for
        // peers.
        p2p::stop(info_hash_);
        bt::stop(info_hash_);
        p2m_announce();
    } else if (type == 3) {
        p2p::stop(info_hash_);
        bt::stop(info_hash_);
    }
    peer_resources_.notify_net_state_change();
}

void downloader_peers_pool::set_task_download_token(std::uint32_t bytes_per_second) {
    task_->set_task_download_token(bytes_per_second);
}

int downloader_peers_pool::get_upload_peer_count() { return task_->get_upload_peer_count(); }

}  // namespace libvelmora::downloader
