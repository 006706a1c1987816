// A swarm for streaming tests and benchmarks that run the real download manager and
// scheduler: serving peers that hold a torrent's whole bytes and hand over the blocks
// the task asks them for once their latency on the engine clock has passed, the
// connection they stand on, and the BitTorrent service and peer-network connector
// that answer the pool's announce with candidates and its connection orders with
// connections, through the download manager's callbacks. Install a maker of serving
// peers with downloader::set_pool_peer_maker. Header-only; included by relative path.
//
// Threads: serving peers run on the engine's worker (the pool's pass); the services
// are called there and post to the manager's queues; the journal is read from any
// thread under its mutex.
#pragma once

#include "../downloader/doubles/fake_peer.hpp"

#include "base/Clock.hpp"
#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/downloader/downloader_interface_for_peer.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace play_swarm {

namespace dl = libvelmora::downloader;
namespace utility = libvelmora::utility;
using utility::peer_link_node;

// What the serving peers were asked, shared with the test's thread.
struct serve_journal {
    struct allocation {
        std::uint32_t piece;
        std::uint32_t read_idx;  // the task's read position when the request was given
    };
    std::mutex mutex;
    std::vector<allocation> allocations;  // every request a peer took, in order
    int delivered = 0;                    // blocks handed to the task

    std::size_t size() {
        std::lock_guard lock(mutex);
        return allocations.size();
    }
};

// A connected peer holding the whole local copy. Each pass of the pool it hands the
// task the blocks whose latency on the engine clock has passed (through the task's
// write path, as a real peer does with a piece message), then asks the task for
// requests up to its window.
class serving_peer final : public dl::testing::fake_peer {
public:
    // `content`: the torrent's bytes end to end (kept alive by the caller); `window`:
    // the requests it holds at most.
    serving_peer(dl::downloader_interface_for_peer* task, std::string_view content, std::uint32_t piece_len,
                 peer_link_node const& node, std::chrono::milliseconds latency, std::shared_ptr<serve_journal> journal,
                 std::uint32_t window = 2)
        : fake_peer(task->get_bitfield().size(), window), task_(task), content_(content), piece_len_(piece_len),
          latency_(latency), journal_(std::move(journal)) {
        have_all();
        link = node;
    }

    int do_run(int*, int) override {
        auto const now = platform::clock().now();
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            dl::testing::block_request const r = it->first;
            it = due_.erase(it);
            drop(r);
            std::uint64_t const at = std::uint64_t{r.piece} * piece_len_ + r.offset;
            task_->write(this, content_.data() + at, r.piece, r.offset, r.length);
            std::lock_guard lock(journal_->mutex);
            ++journal_->delivered;
        }
        int const free_slots = get_peer_properties(libvelmora::peer::property_free_req_slots);
        if (free_slots > 0) task_->alloc_requests_to_peer(this, static_cast<std::uint32_t>(free_slots));
        return 0;
    }
    int add_req(std::uint32_t piece, std::uint32_t offset, std::uint32_t length) override {
        int const rc = fake_peer::add_req(piece, offset, length);
        if (rc != 1) return rc;
        due_[{piece, offset, length}] = platform::clock().now() + latency_;
        std::lock_guard lock(journal_->mutex);
        journal_->allocations.push_back({piece, task_->get_read_buf_idx()});
        return rc;
    }
    void cancel_request(std::uint32_t piece, std::uint32_t offset, std::uint32_t length, int reason) override {
        fake_peer::cancel_request(piece, offset, length, reason);
        due_.erase({piece, offset, length});
    }

private:
    dl::downloader_interface_for_peer* task_;
    std::string_view content_;
    std::uint32_t piece_len_;
    std::chrono::milliseconds latency_;
    std::shared_ptr<serve_journal> journal_;
    std::map<dl::testing::block_request, platform::Clock::steady_time> due_;
};

// A connection that carries nothing: the serving peer stands for the whole link.
class quiet_connection final : public libvelmora::net_io::net_io_connection_handler {
public:
    int do_run() override { return 0; }
    int send_pkt(libvelmora::net_io::net_io_packet* pkt) override {
        delete pkt;
        return 0;
    }
    int recv_pkt(std::list<libvelmora::net_io::net_io_packet*>&) override { return 0; }
    int release() override { return 0; }
    int status() const override { return 0; }
    int build_connection(libvelmora::net_io::net_io_packet* pkt) override {
        delete pkt;
        return 0;
    }
};

// The BitTorrent service and the peer network's connector as the swarm: an announce
// is answered with `size` candidates (10.88.0.1, 10.88.0.2, ...: records only, never
// dialled), a connection order with a connection. Answers go to the download
// manager's callbacks, whose queues the next pass takes. Installs itself for its
// lifetime.
class swarm_services final : public libvelmora::bt::bt_service, public libvelmora::p2p::p2p_service {
public:
    explicit swarm_services(int size) : size_(size) {
        previous_bt_ = libvelmora::bt::set_bt_service(this);
        previous_p2p_ = libvelmora::p2p::set_p2p_service(this);
    }
    ~swarm_services() override {
        libvelmora::bt::set_bt_service(previous_bt_);
        libvelmora::p2p::set_p2p_service(previous_p2p_);
    }
    swarm_services(swarm_services const&) = delete;
    swarm_services& operator=(swarm_services const&) = delete;

    static std::uint32_t address(int i) { return (10u << 24) | (88u << 16) | std::uint32_t(1 + i); }

    // ---- bt_service ----
    void add_node(std::uint32_t, std::uint16_t) override {}
    void stop(std::string const&) override {}
    void announce(std::string const& info_hash, std::vector<utility::announce_entry> const&) override {
        libvelmora::announce_return_info info;
        info.ih = info_hash;
        info.origin_ = peer_link_node::source_bt_tracker;
        for (int i = 0; i < size_; ++i) {
            utility::peer_info p;
            p.public_ip_ = address(i);
            p.tcpport = 6881;
            info.peer_list.push_back(p);
        }
        dl::downloader_manager::instance()->announce_callback(info);
        ++announces;
    }
    // ---- p2p_service ----
    using libvelmora::p2p::p2p_service::announce;   // the p2p announce keeps its default
    int post_connect(utility::link_node_with_ih const& order) override {
        if (order.action == 0) return 0;  // stop the connectors: none run
        boost::shared_ptr<libvelmora::net_io::net_io_connection_handler> conn = boost::make_shared<quiet_connection>();
        dl::downloader_manager::instance()->connect_callback(new libvelmora::net_io::connectio_handle_msg(
            conn, order.node, order.info_hash, libvelmora::net_io::connectio_handle_msg::connect_succeeded));
        ++orders;
        return 0;
    }
    std::uint16_t get_nat_public_port() override { return 0; }

    std::atomic<int> announces{0};
    std::atomic<int> orders{0};

private:
    int size_;
    libvelmora::bt::bt_service* previous_bt_ = nullptr;
    libvelmora::p2p::p2p_service* previous_p2p_ = nullptr;
};

}  // namespace play_swarm
