// The download manager's service callbacks (they only queue, each queue under its own
// mutex), the pass's three steps that splice a queue out and hand its results to the
// admitted pools, and the BitTorrent service's statistics question.
#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include "manager_log.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/utility/address.hpp"

#include <arpa/inet.h>

#include <utility>

namespace libvelmora::downloader {

// ---- callbacks (service threads) ---------------------------------------------------------------

void downloader_manager::announce_callback(announce_return_info const& info) {
    // Runs on a service thread, so it only logs and queues; the pool is looked up later, in
    // process_announce_resps.
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel,
                     boost::format("[downloader]announce_callback|ih=%1%|peer_num=%2%|seed_num_=%3%|origin_=%4%|"
                                   "peer_list_len=%5%|") %
                         short_ih(info.ih, 4) % info.peer_num % info.seed_num_ % int(info.origin_) %
                         info.peer_list.size());
    // The record, with its whole peer list, is copied before the lock is taken. Under the mutex
    // there is only a move, which keeps the worker's splice from waiting on a long copy.
    announce_return_info copy(info);
    {
        std::lock_guard<std::recursive_mutex> lock(announce_mutex_);
        announce_resps_.push_back(std::move(copy));
    }
    // Woken after the lock's scope has ended, so the worker does not wake only to wait for this
    // mutex.
    thread_pool::wake_current();
}

// Queues the counts in the same way for process_scrape_resps. An unknown hash is not noticed here;
// it is dropped when the worker finds no pool for it.
void downloader_manager::scrape_callback(std::string const& info_hash, int peer_num, int seed_num) {
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel,
                     boost::format("[downloader]scrape_callback|ih=%1%|peer_num=%2%|seed_num_=%3%|") %
                         short_ih(info_hash, 4) % peer_num % seed_num);
    task_scrape_resp_t resp{info_hash, peer_num, seed_num};
    {
        std::lock_guard<std::recursive_mutex> lock(scrape_mutex_);
        scrape_resps_.push_back(std::move(resp));
    }
    thread_pool::wake_current();
}

// Takes ownership of msg, so the caller must not delete it afterwards. A null message is logged
// and ignored.
void downloader_manager::connect_callback(net_io::connectio_handle_msg* msg) {
    if (!msg) {
        if (logger::if_dump(manager_log::kernel))
            logger::dump(manager_log::kernel, boost::format("[downloader]connect_callback|msg is null|"));
        return;
    }
    // Owned before anything else happens, so the record is freed even if the logging throws. The
    // raw msg stays usable below because owned is moved into the queue only after its last use.
    std::shared_ptr<net_io::connectio_handle_msg> owned(msg);
    if (logger::if_dump(manager_log::kernel))
        logger::dump(manager_log::kernel,
                     boost::format("[downloader]connect_callback|handler=%1%|ih=%2%|type=%3%|peer_ip=%4%|") %
                         static_cast<void const*>(msg->connection.get()) % short_ih(msg->info_hash, 4) % msg->type %
                         utility::ip2string(htonl(msg->node.public_ip_)));
    {
        std::lock_guard<std::recursive_mutex> lock(connect_mutex_);
        connect_resps_.push_back(std::move(owned));
    }
    thread_pool::wake_current();
}

// The three numbers are both input and output: they keep the caller's values when the hash is
// unknown, the pool has no task or the task declines to answer.
void downloader_manager::get_task_stats(std::string const& info_hash, long& downloaded, long& uploaded, long& left) {
    // Under the registry lock, so the pool and its task cannot be unregistered (their
    // destructor waits for the lock) while the task answers; the task only tries its
    // own teardown lock and reads atomics, so this never waits on a pass.
    std::lock_guard<std::recursive_mutex> lock(tasks_mutex_);
    auto const it = tasks_.find(info_hash);
    if (it == tasks_.end()) return;
    downloader_task* const task = it->second->get_downloader_task();
    if (!task) return;
    // The task fills 64-bit copies, and they are written back only on success, so a refused answer
    // cannot leave the caller with half-changed numbers.
    std::uint64_t d = static_cast<std::uint64_t>(downloaded);
    std::uint64_t u = static_cast<std::uint64_t>(uploaded);
    std::uint64_t l = static_cast<std::uint64_t>(left);
    if (!task->get_task_stats(d, u, l)) return;
    downloaded = static_cast<long>(d);
    uploaded = static_cast<long>(u);
    left = static_cast<long>(l);
}

// ---- the pass's steps (worker) -----------------------------------------------------------------

int downloader_manager::process_announce_resps() {
    // Hands each queued announce result to its pool, in order of arrival. Results whose pool is no
    // longer registered are dropped.
    std::list<announce_return_info> work;
    {
        std::lock_guard<std::recursive_mutex> lock(announce_mutex_);
        // Splicing relinks the whole list in constant time, so the mutex is held only briefly.
        // Results that arrive while work is handled stay in announce_resps_ for the next pass.
        work.splice(work.end(), announce_resps_);
    }
    for (announce_return_info const& info : work)
        if (peers_pool_interface* const pool = get_obj(info.ih)) pool->tracker_return(info);
    return 0;
}

// Stores the scraped peer and seed counts in the matching pool, using the same splice as the
// announce step so that no pool is called under scrape_mutex_.
int downloader_manager::process_scrape_resps() {
    std::list<task_scrape_resp_t> work;
    {
        std::lock_guard<std::recursive_mutex> lock(scrape_mutex_);
        work.splice(work.end(), scrape_resps_);
    }
    for (task_scrape_resp_t const& resp : work) {
        peers_pool_interface* const pool = get_obj(resp.ih);
        if (!pool) continue;
        pool->set_global_peer_seed_num(resp.peer_num, resp.seed_num);
        if (logger::if_dump(manager_log::kernel))
            logger::dump(manager_log::kernel,
                         boost::format("[downloader]process_scrape_resps|ih=%1%|peer_num=%2%|seed_num=%3%|") %
                             short_ih(resp.ih, 4) % resp.peer_num % resp.seed_num);
    }
    return 0;
}

namespace {

// Called before the peer is handed over, so the line shows the record as it arrived, with
// connect_count not yet raised.
void log_connect(char const* what, net_io::connectio_handle_msg const& msg, peers_pool_interface* pool) {
    if (!logger::if_dump(manager_log::kernel)) return;
    logger::dump(manager_log::kernel,
                 boost::format("[downloader]process_connect_resps(%1%)|pubip=%2%|port=%3%|handle=%4%|type=%5%|"
                               "imp=%6%|ih=%7%|") %
                     what % utility::ip2string(htonl(msg.node.public_ip_)) % msg.node.tcpport %
                     static_cast<void const*>(msg.connection.get()) % msg.type % static_cast<void const*>(pool) %
                     short_ih(msg.info_hash, 4));
}

}  // namespace

// Sorts each finished connection into one of three outcomes: an incoming peer taken or dropped, an
// outgoing success taken, or anything else reported to the pool as a failure.
int downloader_manager::process_connect_resps() {
    std::list<std::shared_ptr<net_io::connectio_handle_msg>> work;
    {
        std::lock_guard<std::recursive_mutex> lock(connect_mutex_);
        work.splice(work.end(), connect_resps_);
    }
    for (auto const& msg : work) {
        peers_pool_interface* const pool = get_obj(msg->info_hash);
        if (!pool) continue;  // dropped: the connection closes with the record
        // Read anew for each record, since an add_act_peer call earlier in this loop may have used
        // up the last free link.
        int const act = pool->get_act_peer_count(false);
        int const max = pool->max_links();
        if (msg->type == net_io::connectio_handle_msg::accepted) {
            // An incoming peer needs both a spare upload place and a free link. Otherwise it is
            // dropped without telling the pool, which never asked for it; with act 50 and max 50,
            // for instance, its connection goes when work is destroyed.
            if (global_info::get_instance()->get_spare_upload_peer_count() != 0 && act < max) {
                log_connect("passive_peer", *msg, pool);
                pool->add_act_peer(msg->node, msg->connection, net_io::connectio_handle_msg::accepted);
                if (msg->node.transport == 1) global_info::get_instance()->udpt_passive_connect_succ_add(1);
            }
        } else if (msg->type == net_io::connectio_handle_msg::connect_succeeded && act < max) {
            log_connect("ok", *msg, pool);
            // Raised before the hand-over, so that the pool receives the node with this connection
            // already counted.
            ++msg->node.connect_count;
            pool->add_act_peer(msg->node, msg->connection, net_io::connectio_handle_msg::connect_succeeded);
        } else {
            // A failed attempt, or a success while the task is full: handed back as failed.
            log_connect("fail", *msg, pool);
            // A connection is present when the attempt succeeded but the task was full. It still
            // counts as a connect, although the pool is told connect_failed; an attempt without a
            // connection leaves the count alone.
            if (msg->connection) ++msg->node.connect_count;
            pool->add_act_peer(msg->node, msg->connection, net_io::connectio_handle_msg::connect_failed);
        }
    }
    return 0;  // `work` releases every record; connections no peer took close
}

}  // namespace libvelmora::downloader
