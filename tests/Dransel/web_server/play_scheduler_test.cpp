// Streaming over "/play?" from a local-torrent task that the real scheduler downloads:
// the task layer with piece storage and its file thread, the download manager and the
// message pipe on the thread pool, the task's real download task and peers pool, and
// the local web server, all on a virtual engine clock. The BitTorrent service answers
// the pool's announce with twenty candidates and the peer network's connector answers
// each connection order with a connection, both through the manager's callbacks; the
// pool makes a serving peer of each, which hands over the blocks it is asked for from
// the local copy once its latency on the engine clock has passed. Each test runs in a
// process of its own (the reporter's statistics server is read once per process).
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include "../logger/fresh_process.hpp"
#include "../task/bt_torrent_fixture.hpp"
#include "play_engine.hpp"
#include "play_swarm.hpp"

#include "base/Clock.hpp"
#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/msg_pipe_records/command_records.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"
#include "libvelmora/task/task_interface_for_msg_pipe.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Named (not anonymous): the test program is built as one unity source.
namespace play_scheduler_tests {

namespace dl = libvelmora::downloader;
namespace task = libvelmora::task;
namespace msg_pipe = libvelmora::msg_pipe;
namespace utility = libvelmora::utility;
namespace web = libvelmora::web_server;
using utility::peer_link_node;
using namespace std::chrono_literals;

constexpr std::uint32_t piece_len = 32768;
constexpr int swarm_size = 20;
using play_swarm::serve_journal;
using play_swarm::serving_peer;
using play_swarm::swarm_services;

std::string sha1_of(std::string const& path) {
    int rc = -1;
    std::string const out = support::runCommand("sha1sum < '" + path + "'", &rc);
    return rc == 0 ? out : std::string("(sha1sum failed)");
}

class play_scheduler : public ::testing::Test {
protected:
    // Everything below runs in the test's own process (after RUN_IN_FRESH_PROCESS).
    void start() {
        std::string const documents = std::string(std::getenv("HOME")) + "/Documents";
        std::filesystem::create_directories(documents);
        // Stalls and replies are bounded in engine time; the clock runs about ten times
        // faster than real time here, so the bounds are raised well past the test's own.
        std::ofstream(documents + "/kxkernel.ini")
            << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port=" << recorder_.port()
            << "\nplay_stall_ms=36000000\nweb_reply_wait_ms=36000000\n";
        clock_ = new platform::VirtualClock();  // outlives every thread that sleeps on it
        platform::setClock(clock_);
        utility::run_time();
        clock_->advance(100s);
        libvelmora::reporter::report_init();

        clip_ = bt_test::random_bytes(100 * piece_len + 1234, 31);
        extra_ = bt_test::random_bytes(5 * piece_len + 77, 32);
        whole_ = clip_ + extra_;
        torrent_ = dir_.file("swarm.torrent");
        ASSERT_TRUE(bt_test::make_torrent(dir_.file("src"), "Top", {{"clip.bin", clip_}, {"extra.bin", extra_}},
                                          torrent_, 15));

        libvelmora::global_info::get_instance()->set_local_ip(0x0A000001);
        ASSERT_EQ(engine_.start_services(1, [this](auto const& done) { return pump_until(done); }), "");
        port_ = engine_.port();

        // The production path: the manager on the pool's worker, init_downloader making
        // real download tasks; only the peer objects are the test's.
        previous_maker_ = dl::set_downloader_maker(&dl::init_downloader_task);
        previous_peer_maker_ = dl::set_pool_peer_maker(
            [this](libvelmora::peer::peer_mode_type, boost::shared_ptr<libvelmora::net_io::net_io_connection_handler> const&,
                   dl::downloader_interface_for_peer* t, peer_link_node const& node) -> libvelmora::peer::peer_interface* {
                std::lock_guard lock(peers_mutex_);
                // Latencies from 1.5 s to 3.4 s of engine time: a slow swarm, so a seek
                // lands on pieces nobody has fetched yet.
                auto const latency = std::chrono::milliseconds(1500 + 100 * int(peers_.size() % swarm_size));
                peers_.push_back(std::make_unique<serving_peer>(t, whole_, piece_len, node, latency, journal_));
                return peers_.back().get();
            });
        installed_ = true;

        ASSERT_EQ(engine_.add_torrent(torrent_), 0);
        key_ = engine_.key();
        engine_.start_pool(dl::get_instance());
        ASSERT_EQ(engine_.start_task({L"clip.bin", L"extra.bin"}, utility::UTF8toWSTRING(dir_.file("media"))), 0);
    }

    void TearDown() override {
        if (clock_ == nullptr) return;
        engine_.stop([this](std::function<void()> f) { settle(std::move(f)); });
        settle([] { libvelmora::reporter::report_release(); });
        if (installed_) {
            dl::set_pool_peer_maker(std::move(previous_peer_maker_));
            dl::set_downloader_maker(std::move(previous_maker_));
        }
    }

    // Moves the engine clock on in 5 ms steps (about ten times real time) until `done`
    // holds; false after `limit` of real time.
    bool pump_until(std::function<bool()> const& done, std::chrono::seconds limit = 120s) {
        return play_engine::poll_until(done, limit, [this] {
            clock_->advance(5ms);
            std::this_thread::sleep_for(500us);
        });
    }
    // Runs `f` on another thread while the clock moves (its waits follow the clock).
    void settle(std::function<void()> f) {
        auto done = std::async(std::launch::async, std::move(f));
        pump_until([&] { return done.wait_for(0ms) == std::future_status::ready; });
        done.get();
    }
    // Runs a shell command while the clock moves; its output.
    std::string run(std::string const& command) {
        auto out = std::async(std::launch::async, [command] {
            int rc = -1;
            std::string text = support::runCommand(command, &rc);
            return std::make_pair(rc, text);
        });
        EXPECT_TRUE(pump_until([&] { return out.wait_for(0ms) == std::future_status::ready; })) << command;
        auto const [rc, text] = out.get();
        EXPECT_EQ(rc, 0) << command << "\n" << text;
        return text;
    }

    // Runs `f` inside one of the worker's passes, where the message pipe runs a query
    // command (the task's rate meters belong to that thread), moving the clock until it
    // has run. The pass holds the pool's lock, so unregistering waits for it to end.
    void on_worker(std::function<void()> f) {
        struct one_call final : libvelmora::thread_resource {
            std::function<void()> call;
            std::atomic<bool> done{false};
            int init() override { return 0; }
            int do_run() override {
                if (!done.load()) {
                    call();
                    done.store(true);
                }
                return 0;
            }
            int release() override { return 0; }
        } once;
        once.call = std::move(f);
        // Both wait for the pool's lock, which a pass holds across pauses that follow the
        // clock: they run on another thread while this one moves the clock.
        auto* pool = libvelmora::thread_pool::instance();
        settle([&] { pool->register_obj(&once, libvelmora::thread_priority_normal); });
        EXPECT_TRUE(pump_until([&] { return once.done.load(); })) << "the worker ran no pass";
        settle([&] { pool->unregister_obj(&once); });
    }
    msg_pipe::task_info task_entry() {
        msg_pipe::query_task_info query = engine_.query();
        if (engine_.started())
            on_worker([&] { task::get_task_info(&query); });
        else
            task::get_task_info(&query);
        return query.task_info_list.empty() ? msg_pipe::task_info{} : query.task_info_list.front();
    }
    std::string play_url(std::wstring const& name) {
        for (auto const& f : task_entry().file_list)
            if (f.file_name.find(name) != std::wstring::npos) return utility::WSTRINGtoUTF8(f.play_url);
        return {};
    }
    std::size_t peer_count() {
        std::lock_guard lock(peers_mutex_);
        return peers_.size();
    }
    std::vector<std::string> report_targets() {
        std::vector<std::string> out;
        for (auto const& r : recorder_.requests()) out.push_back(support::requestTarget(r));
        return out;
    }

    support::TempHome home_;
    support::TempDir dir_;
    support::RequestRecorder recorder_{200};
    platform::VirtualClock* clock_ = nullptr;
    swarm_services services_{swarm_size};
    std::shared_ptr<serve_journal> journal_ = std::make_shared<serve_journal>();
    std::mutex peers_mutex_;
    std::vector<std::unique_ptr<serving_peer>> peers_;  // made on the worker; the pool releases, the test owns
    std::string clip_, extra_, whole_, torrent_, key_;  // whole_: the torrent's bytes end to end
    std::uint16_t port_ = 0;
    dl::downloader_maker previous_maker_;
    dl::pool_peer_maker previous_peer_maker_;
    bool installed_ = false;
    play_engine::local_torrent_engine engine_;
};

TEST_F(play_scheduler, SlicesSeekAndWholeFilesFromTwentyPeersWithStatisticsAfterEachFluxReport) {
    RUN_IN_FRESH_PROCESS();
    start();
    ASSERT_FALSE(HasFatalFailure());
    std::string const url = play_url(L"clip.bin");
    ASSERT_EQ(url, "http://127.0.0.1:" + std::to_string(port_) + "/play?infohash=" + utility::id2string(key_) +
                       "&file_name=clip.bin");

    // The first slice arrives from the swarm the announce brought.
    std::string const out = dir_.file("slice.bin");
    run("curl -sf --max-time 120 --range 0-99999 -o '" + out + "' '" + url + "'");
    EXPECT_TRUE(support::readFile(out) == clip_.substr(0, 100000));
    EXPECT_GE(services_.announces.load(), 1);
    // Every candidate becomes one peer, and no more.
    EXPECT_TRUE(pump_until([&] { return peer_count() >= std::size_t(swarm_size); }, 60s));
    EXPECT_EQ(peer_count(), std::size_t(swarm_size));

    // A seek near the end of the clip: once the task's read position is there, the
    // first piece newly given to a peer lies at or after it, inside the clip.
    std::uint64_t const seek = clip_.size() - 3 * piece_len - 100;
    auto const seek_piece = static_cast<std::uint32_t>(seek / piece_len);
    auto const last_clip_piece = static_cast<std::uint32_t>((clip_.size() - 1) / piece_len);
    std::size_t const mark = journal_->size();
    run("curl -sf --max-time 120 --range " + std::to_string(seek) + "- -o '" + out + "' '" + url + "'");
    EXPECT_TRUE(support::readFile(out) == clip_.substr(seek));
    EXPECT_LT(task_entry().download_progress, 1000) << "the tail came before the rest";
    {
        std::lock_guard lock(journal_->mutex);
        auto const& a = journal_->allocations;
        std::set<std::uint32_t> before;
        std::size_t i = 0;
        for (; i < a.size() && (i < mark || a[i].read_idx < seek_piece); ++i) before.insert(a[i].piece);
        ASSERT_LT(i, a.size()) << "no request was given at the new read position";
        for (; i < a.size() && before.count(a[i].piece); ++i) {
        }
        ASSERT_LT(i, a.size());
        EXPECT_GE(a[i].piece, seek_piece);
        EXPECT_LE(a[i].piece, last_clip_piece);
        // Meaningful only if the download had not come near the seek point by itself
        // (the clip's last piece, which extra.bin begins in, may come early for it).
        auto const reached = before.lower_bound(last_clip_piece);
        ASSERT_NE(reached, before.begin());
        std::string asked;
        for (std::uint32_t p : before) asked += " " + std::to_string(p);
        EXPECT_LT(*std::prev(reached), seek_piece) << "the download had reached the seek point before the seek:" << asked;
    }

    // The rest arrives: both files end with the source's bytes, and the whole clip
    // plays back the same.
    ASSERT_TRUE(pump_until([&] { return task_entry().download_progress == 1000; })) << task_entry().download_progress;
    std::string const media = dir_.file("media");
    ASSERT_TRUE(pump_until([&] {
        return std::filesystem::exists(media + "/clip.bin") && std::filesystem::exists(media + "/extra.bin") &&
               sha1_of(media + "/extra.bin") == sha1_of(dir_.file("src") + "/Top/extra.bin");
    }));
    EXPECT_EQ(sha1_of(media + "/clip.bin"), sha1_of(dir_.file("src") + "/Top/clip.bin"));
    EXPECT_EQ(sha1_of(media + "/extra.bin"), sha1_of(dir_.file("src") + "/Top/extra.bin"));
    EXPECT_EQ(run("curl -sf --max-time 120 '" + url + "' | sha1sum"), sha1_of(dir_.file("src") + "/Top/clip.bin"));

    // The task's "task_flux" reports (the manager's own reports aside) are each followed
    // by its connection statistics while it has some: the first lists each of the
    // twenty connections of ours once, as made.
    auto const flux_and_statistics = [&] {
        std::vector<std::string> out;
        for (auto const& t : report_targets())
            if (t.rfind("/vnoV/task_flux?", 0) == 0 || t.rfind("/vnoV/temporary?", 0) == 0) out.push_back(t);
        return out;
    };
    ASSERT_TRUE(pump_until([&] { return flux_and_statistics().size() >= 2; }, 30s));
    auto const targets = flux_and_statistics();
    ASSERT_EQ(targets[0].rfind("/vnoV/task_flux?rprotocol=1&", 0), 0u) << targets[0];
    ASSERT_EQ(targets[1].rfind("/vnoV/temporary?rprotocol=1&", 0), 0u) << targets[1];
    for (std::size_t i = 1; i < targets.size(); ++i) {
        if (targets[i].rfind("/vnoV/temporary?", 0) != 0) continue;
        // A long record is split over several reports.
        EXPECT_TRUE(targets[i - 1].rfind("/vnoV/task_flux?", 0) == 0 ||
                    targets[i - 1].rfind("/vnoV/temporary?", 0) == 0)
            << i;
    }
    std::string const value = utility::url_decode(targets[1].substr(targets[1].find("&value=") + 7));
    std::string expected = "3|conn_statistic";
    for (int i = 0; i < swarm_size; ++i) expected += "|4+0+" + std::to_string(swarm_services::address(i)) + "+1+0";
    EXPECT_EQ(value, expected);
}

}  // namespace play_scheduler_tests
