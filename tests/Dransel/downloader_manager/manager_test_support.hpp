// Common pieces of the download manager's tests: a fresh global_info on a virtual clock
// under a temporary HOME, a manager of the test's own (installed as the scheduler's
// hooks) over fake pools, real download tasks in a chosen state, a fake connection
// that counts its release and its end, and recording controls of the three services.
// Header-only.
//
// Threads: the fixture runs on the test's thread, which also runs the passes; the
// fake connection's counters are atomics (records may die on any thread).
#pragma once

#include "../downloader/doubles/fake_peers_pool.hpp"

#include "libvelmora/bt_facade/bt_callback.hpp"
#include "libvelmora/downloader/download_info.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "support/downloader_scheduler_peer.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/p2m_facade/p2m_callback.hpp"
#include "libvelmora/p2p_facade/p2p_callback.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/clock.hpp"

#include "base/Clock.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::downloader::testing {

// A 20-byte info-hash whose first byte is `n` (so map order follows n).
inline std::string ih_of(int n) {
    std::string ih(20, '\x5a');
    ih[0] = static_cast<char>(n);
    return ih;
}

// A connection nobody drives: counts release() calls and destructions.
class fake_connection final : public net_io::net_io_connection_handler {
public:
    struct counters {
        std::atomic<int> released{0};
        std::atomic<int> destroyed{0};
    };
    explicit fake_connection(std::shared_ptr<counters> c) : counters_(std::move(c)) {}
    ~fake_connection() override { ++counters_->destroyed; }
    int do_run() override { return 0; }
    int send_pkt(net_io::net_io_packet* pkt) override {
        delete pkt;
        return 0;
    }
    int recv_pkt(std::list<net_io::net_io_packet*>&) override { return 0; }
    int release() override {
        ++counters_->released;
        return 0;
    }
    int status() const override { return 0; }
    int build_connection(net_io::net_io_packet* pkt) override {
        delete pkt;
        return 0;
    }

private:
    std::shared_ptr<counters> counters_;
};

// A connection result of `type` for the info-hash, holding a fake connection (none
// when `with_connection` is false).
inline net_io::connectio_handle_msg* connect_result(std::string const& ih, int type,
                                                    std::shared_ptr<fake_connection::counters> const& c,
                                                    bool with_connection = true, std::uint32_t ip = 0x0A000001) {
    utility::peer_link_node node;
    node.public_ip_ = ip;
    node.tcpport = 6881;
    boost::shared_ptr<net_io::net_io_connection_handler> conn;
    if (with_connection) conn.reset(new fake_connection(c));
    return new net_io::connectio_handle_msg(conn, node, ih, type);
}

// Records the manager's registration, start and stop of the three services, in order.
class recording_service_controls {
public:
    recording_service_controls() {
        previous_bt_ = bt::set_bt_service_control(&bt_);
        previous_p2m_ = p2m::set_p2m_service_control(&p2m_);
        previous_p2p_ = p2p::set_p2p_service_control(&p2p_);
    }
    ~recording_service_controls() {
        bt::set_bt_service_control(previous_bt_);
        p2m::set_p2m_service_control(previous_p2m_);
        p2p::set_p2p_service_control(previous_p2p_);
    }
    recording_service_controls(recording_service_controls const&) = delete;
    recording_service_controls& operator=(recording_service_controls const&) = delete;

    std::vector<std::string> calls;  // "p2m.register", "p2m.start", ... in order
    p2m::init_info p2m_info;
    p2p::init_info p2p_info;
    bt::callback_handler* bt_handler = nullptr;
    p2m::callback_handler* p2m_handler = nullptr;
    p2p::callback_handler* p2p_handler = nullptr;

private:
    struct bt_control final : bt::bt_service_control {
        explicit bt_control(recording_service_controls& r) : owner(r) {}
        void register_callback(bt::callback_handler* h) override {
            owner.bt_handler = h;
            owner.calls.emplace_back("bt.register");
        }
        int start_service() override {
            owner.calls.emplace_back("bt.start");
            return 0;
        }
        void stop_service() override { owner.calls.emplace_back("bt.stop"); }
        recording_service_controls& owner;
    };
    struct p2m_control final : p2m::p2m_service_control {
        explicit p2m_control(recording_service_controls& r) : owner(r) {}
        void register_callback(p2m::callback_handler* h) override {
            owner.p2m_handler = h;
            owner.calls.emplace_back("p2m.register");
        }
        int start_service(p2m::init_info const& info) override {
            owner.p2m_info = info;
            owner.calls.emplace_back("p2m.start");
            return 0;
        }
        void stop_service() override { owner.calls.emplace_back("p2m.stop"); }
        recording_service_controls& owner;
    };
    struct p2p_control final : p2p::p2p_service_control {
        explicit p2p_control(recording_service_controls& r) : owner(r) {}
        void register_callback(p2p::callback_handler* h) override {
            owner.p2p_handler = h;
            owner.calls.emplace_back("p2p.register");
        }
        int start_service(p2p::init_info const& info) override {
            owner.p2p_info = info;
            owner.calls.emplace_back("p2p.start");
            return 0;
        }
        void stop_service() override { owner.calls.emplace_back("p2p.stop"); }
        recording_service_controls& owner;
    };

    bt_control bt_{*this};
    p2m_control p2m_{*this};
    p2p_control p2p_{*this};
    bt::bt_service_control* previous_bt_ = nullptr;
    p2m::p2m_service_control* previous_p2m_ = nullptr;
    p2p::p2p_service_control* previous_p2p_ = nullptr;
};

// A piece map of n bits with the first `held` bits set.
inline std::shared_ptr<utility::bitfield const> held_map(int n, int held) {
    auto b = std::make_shared<utility::bitfield>(n);
    for (int i = 0; i < held; ++i) b->set_bit(i);
    return b;
}

// The fixture: a fresh global_info (network type 1) on a virtual clock, fake pools, a
// manager of the test's own. Tasks made by `task` live until the fixture ends or
// `drop` removes them; they die before the manager.
class manager_test : public ::testing::Test {
protected:
    manager_test() {
        global_info::release();
        utility::run_time();
        clock.advance(std::chrono::seconds(10));
        downloader_scheduler_peer::reset_cached_settings();
        global_info::get_instance()->update_net_type(1);
        manager = std::make_unique<downloader_manager>();
    }
    ~manager_test() override {
        tasks.clear();
        manager.reset();
        for (auto const& [id, value] : restore) logger::config::lvalue(id, value);
        downloader_scheduler_peer::reset_cached_settings();
        global_info::release();
    }

    // A download task of the info-hash in a state: 0 idle, 3 ready, 4 downloading,
    // 5 completed (10 pieces, `held` of them held for states 3 and 4).
    downloader_task& task(std::string const& ih, int state, int held = 0) {
        auto t = std::make_unique<downloader_task>(ih, 10);
        if (state >= state_ready) {
            t->init_task_param(640, 64, 100);
            t->update_task_item({download_info(0, 1281, 0, 640, held_map(10, state == state_completed ? 10 : held))});
            if (state >= state_downloading) t->manage(manage_start);
        }
        EXPECT_EQ(t->get_state(), state);
        tasks.push_back(std::move(t));
        return *tasks.back();
    }
    static fake_peers_pool& pool(downloader_task& t) { return fake_pool_installer::of(t); }
    void drop(downloader_task& t) {
        tasks.remove_if([&](std::unique_ptr<downloader_task> const& p) { return p.get() == &t; });
    }
    void set_setting(int id, int value, int def) {
        restore.emplace_back(id, def);
        logger::config::lvalue(id, value);
    }
    void advance_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }

    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::vector<std::pair<int, int>> restore;
    fake_pool_installer pools;
    std::unique_ptr<downloader_manager> manager;
    std::list<std::unique_ptr<downloader_task>> tasks;
};

}  // namespace libvelmora::downloader::testing
