// dransel-host with its "deployment" keys naming a task tracker stand-in on 127.0.0.2:
// a torrent task added and started through "/command" is announced there (over UDP
// and over TCP, the task's info-hash in the request), and the peers of the reply
// become the task's candidates of source 0, as the kernel's diagnostic log
// ("kxkernel.diagnose") shows them: the scheduler takes the list from origin 0 and
// adds each peer to its candidate set. The stand-in's peers sit on 127.0.4.x, where
// nothing listens, so the engine's attempts to reach them stay on loopback.
#include "engine_home.hpp"
#include "host_process.hpp"
#include "../p2p/tas_fixture.hpp"

#include "libvelmora/engine/velmora_service.hpp"

#include "support/BtSeeders.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_test::host_process;
using engine_test::json_int;
using engine_test::quoted;
using engine_test::wait_until;

// The raw 20 bytes of a 40-digit hex info-hash.
std::string raw_hash(std::string const& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(task_tracker_host, AnnouncedTaskGetsTheTrackersPeersAsCandidatesOfSourceZero) {
    // Three peers on 127.0.4.0-2 (local addresses 127.0.5.x), none a media server.
    std::string const peers =
        tas_test::peers_reply(3, R"(,"plain_ids":true,"public_base":"127.0.4.0","local_base":"127.0.5.0")");
    tas_test::tracker_standin tracker(
        tas_test::script({tas_test::answer({peers})}, {tas_test::answer({peers})}), "127.0.0.2");

    // The host shares this process's HOME, so the tokens made here are the ones its
    // server accepts; the kernel's diagnostic log is on.
    std::string const home = engine_test::engine_home();
    fs::create_directories(home + "/Documents");
    support::writeFile(home + "/Documents/kxkernel.ini",
                       "[participation]\nenable_upnp=0\nenable_kernel_dump=1\n"
                       "[deployment]\ndht_routers=\nstatistics_host=\ntask_tracker_1=127.0.0.2\n"
                       "task_tracker_port_1=" + std::to_string(tracker.port()) + "\n");
    std::string const diagnose = home + "/Documents/kxkernel.diagnose";

    // A private torrent (no DHT, no peer exchange) without a BitTorrent tracker.
    support::TestTorrent::Options made;
    made.privateTorrent = true;
    made.seed = 11;
    support::TestTorrent torrent(made);
    support::TempDir save;

    host_process host(home);
    int const port = host.port();
    ASSERT_NE(port, 0) << host.output();
    auto command = [&](std::string const& json) { return engine_test::host_post(port, json, ::get_web_server_token()); };
    // The network is up and memory is free, as the interface layer reports them.
    ASSERT_EQ(json_int(command(R"({"cmd":4,"param":{"global_params":[{"key_id":3,"value":1},{"key_id":5,"value":1048576}]}})"),
                       "status"),
              0);
    std::string const added = command(R"({"cmd":1,"param":{"task_list":[{"task_type":10,"url":)" +
                                      quoted(torrent.torrentPath()) + R"(,"type":0}]}})");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(added, m, std::regex("\"infohash\":\\s*\"([0-9A-Fa-f]{40})\""))) << added;
    std::string const hash = m[1].str();
    ASSERT_EQ(json_int(command(R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":8,"save_path":)" +
                               quoted(save.path()) + R"(,"file_list":[)" + quoted(torrent.name()) + "]}}"),
                       "error_code"),
              0);
    ASSERT_EQ(json_int(command(R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":1}})"), "error_code"), 0);

    // The stand-in gets the task's announce over both transports.
    std::string const ih = raw_hash(hash);
    auto announced_over = [&](std::string const& transport) {
        for (auto const& r : tracker.requests())
            if (r.rfind(transport + ":", 0) == 0 && r.find(ih) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return announced_over("udp") && announced_over("tcp"); }, 60s))
        << tracker.log() << host.output();

    // The scheduler names a task by the first two bytes of its info-hash.
    std::string const short_ih = hash.substr(0, 4);
    std::regex const taken("\\[downloader\\]tracker_return\\|size=3\\|hash=" + short_ih + "\\|from=0\\|",
                           std::regex::icase);
    auto added_line = [&](int i) {
        return std::regex("\\[downloader\\]add_temp_peer\\|[^\\n]*\\|pubip=127\\.0\\.4\\." + std::to_string(i) +
                              "\\|[^\\n]*\\|tcpport=" + std::to_string(1000 + i) +
                              "\\|[^\\n]*\\|origin=0\\|[^\\n]*\\|nRet=0\\|ih=" + short_ih + "\\|",
                          std::regex::icase);
    };
    auto candidates = [&] {
        std::string const log = support::readFile(diagnose);
        if (!std::regex_search(log, taken)) return false;
        for (int i = 0; i < 3; ++i)
            if (!std::regex_search(log, added_line(i))) return false;
        return true;
    };
    EXPECT_TRUE(wait_until(candidates, 60s)) << support::readFile(diagnose).substr(0, 20000);

    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

}  // namespace
