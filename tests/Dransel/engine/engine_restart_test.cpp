// The engine started and stopped many times in one process: every start serves /hello,
// and after every stop no engine thread is left, with every kind of engine thread
// running at the stop (the diagnostic log's writer, the settings thread with its remote
// settings download blocked on a server that never answers, an HTTP task whose
// transfer is blocked the same way, and the BitTorrent service). After the second start
// a torrent task announces to a real tracker (opentracker) and downloads its file from
// the aria2c seeder the tracker names: the BitTorrent service runs again after a stop.
#include "libvelmora/engine/velmora_service.hpp"

#include "engine_home.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/download_ini_file.hpp"
#include "libvelmora/logger/profile.hpp"
#include "support/downloader_scheduler_peer.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility/url.hpp"

#include "support/BtSeeders.hpp"
#include "support/OpenTracker.hpp"
#include "support/RawHttp.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace config = libvelmora::logger::config;

// A loopback server that accepts connections and never answers; they stay open until
// it is destroyed. Its accept thread belongs to the test, not the engine.
class silent_server {
public:
    silent_server() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;   // the kernel picks the port
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listen_, 64), 0);
        socklen_t length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    ~silent_server() {
        std::uint64_t const one = 1;
        EXPECT_EQ(::write(wake_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        thread_.join();
        for (int fd : accepted_) ::close(fd);
        ::close(listen_);
        ::close(wake_);
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return count_.load(); }

    // Waits (real time, bounded) until more than `n` connections came in.
    bool wait_for_more_than(int n) const {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count_.load() <= n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    void run() {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int const fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            accepted_.push_back(fd);   // this thread only, until the join
            ++count_;
        }
    }

    int listen_ = -1;
    int wake_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> count_{0};
    std::vector<int> accepted_;
    std::thread thread_;
};

std::string round_trip(int port, std::string const& request) {
    return support::rawRoundTrip(static_cast<std::uint16_t>(port), request);
}

int restart_status_of(std::string const& answer) {
    return answer.size() < 12 ? 0 : std::atoi(answer.substr(9, 3).c_str());
}

int restart_command(int port, std::string const& json) {
    return restart_status_of(engine_test::command_answer(port, json));
}

// The first whole number after `"key":` in a JSON text, -1 when there is none.
long long restart_number(std::string const& json, std::string const& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":\\s*(-?[0-9]+)"))) return -1;
    return std::stoll(m[1].str());
}

std::string restart_file_bytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The info-hash text the add command expects for a URL task: its SHA-1, upper-case hex.
std::string upper_hex_sha1(std::string const& text) {
    libvelmora::utility::hasher h(text.data(), static_cast<int>(text.size()));
    return libvelmora::utility::id2string(h.final().to_string());
}

TEST(engine_restart, TwentyStartsServeAndEveryStopEndsEveryEngineThread) {
    engine_test::engine_home();
    silent_server silent;
    std::string const url = "http://127.0.0.1:" + std::to_string(silent.port());

    // The diagnostic log writes (kernel switch on); the remote settings download goes to
    // the silent server and, with an hour's time-out, can only end by the teardown.
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.settings_url", url + "/qrupdate/INI/config_update_tiko.txt");
    config::lvalue(config::enable_kernel_dump, 1);
    config::lvalue(config::force_check_web_token, 1);
    libvelmora::logger::download_ini_file::instance()->set_timeout(std::chrono::hours(1));

    // A tracker that lists an aria2c seeder of a small torrent, and peers on loopback
    // allowed, for the torrent task of the second start.
    support::OpenTracker tracker;
    support::TestTorrent::Options made;
    made.announceUrl = tracker.announceUrl();
    support::TestTorrent torrent(made);
    tracker.allow(torrent.infoHashHex());
    support::Aria2Seeder seeder(torrent, "127.0.0.2", {tracker.announceUrl(), 2});
    store.setString("deployment.allow_loopback_peers", "1");
    libvelmora::downloader::downloader_scheduler_peer::reset_cached_settings();
    std::string const bt_save = engine_test::engine_home() + "/bt_save";

    std::size_t const baseline = engine_test::thread_count();
    std::string const task_url = url + "/never.bin";
    std::string const hash = upper_hex_sha1(task_url);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int const seen = silent.connections();
        ASSERT_EQ(initialize_velmora_service(engine_test::loopback_init()), 0);
        int const port = engine_test::wait_for_web_server_port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(restart_status_of(round_trip(port, "GET /hello?ver=1.0.1.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                             "Connection: close\r\n\r\n")),
                  200);
        if (round == 0) {
            // Add and start an HTTP task; later starts reload and restart it from its record.
            ASSERT_EQ(restart_command(port, R"({"cmd":1,"param":{"task_list":[{"task_type":2,"url":")" + task_url +
                                        R"(","infohash":")" + hash + R"(","save_path":")" +
                                        engine_test::engine_home() + R"(/save","type":0}]}})"),
                      200);
            ASSERT_EQ(restart_command(port, R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":1}})"), 200);
        }
        if (round == 1) {
            // The network is up and memory is free (as the interface layer reports
            // them); then the torrent is added, its file chosen and the task started.
            ASSERT_EQ(restart_command(port, R"({"cmd":4,"param":{"global_params":[{"key_id":3,"value":1},)"
                                            R"({"key_id":5,"value":1048576}]}})"),
                      200);
            std::string const added =
                engine_test::command_reply(port, R"({"cmd":1,"param":{"task_list":[{"task_type":10,"url":")" +
                                        torrent.torrentPath() + R"(","type":0}]}})");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(added, m, std::regex("\"infohash\":\\s*\"([0-9A-Fa-f]{40})\""))) << added;
            std::string const bt_hash = m[1].str();
            ASSERT_EQ(restart_number(added, "error_code"), 0) << added;
            ASSERT_EQ(restart_number(engine_test::command_reply(port, R"({"cmd":3,"param":{"infohash":")" + bt_hash +
                                                             R"(","key_id":8,"save_path":")" + bt_save +
                                                             R"(","file_list":[")" + torrent.name() + R"("]}})"),
                                     "error_code"),
                      0);
            ASSERT_EQ(restart_number(engine_test::command_reply(port, R"({"cmd":3,"param":{"infohash":")" + bt_hash +
                                                             R"(","key_id":1}})"),
                                     "error_code"),
                      0);
            // The task announces to the tracker, learns the seeder and downloads the
            // whole file (bounded in real time: the seeder's pace is its own).
            std::string const query = R"({"cmd":2,"param":{"mode":1,"file_mode":0,"infohash_list":[{"infohash":")" +
                                      bt_hash + R"("}]}})";
            auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            long long progress = -1;
            while (progress != 1000 && std::chrono::steady_clock::now() < end) {
                progress = restart_number(engine_test::command_reply(port, query), "download_progress");
                if (progress != 1000) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_EQ(progress, 1000) << "the torrent task did not download after the second start\n"
                                      << seeder.log();
            EXPECT_TRUE(restart_file_bytes(bt_save + "/" + torrent.name()) == torrent.content())
                << "the downloaded file differs from the seeder's";
        }
        // The task's transfer (and, in the first round, the settings download) is
        // connected and waiting when the stop comes.
        ASSERT_TRUE(silent.wait_for_more_than(round == 0 ? seen + 1 : seen));

        ASSERT_EQ(release_velmora_service(), 0);
        EXPECT_TRUE(engine_test::wait_for_thread_count(baseline)) << engine_test::thread_names();
        EXPECT_EQ(get_web_server_port(), 0);
    }
}

}  // namespace
