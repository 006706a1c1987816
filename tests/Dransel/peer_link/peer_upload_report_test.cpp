// The peer report through the real reporter to a request recorder on 127.0.0.1, and a
// whole upload to a real aria2c leecher on loopback. Each test runs in a process of its
// own (fresh settings store and reporter).
//   - Released peers: one "/vnoV/peer" request each for peers that ran a tick (kinds
//     3, 2 and 1, the 13 fields in order), none for a peer released before its first
//     tick, which still gives back its requests and its upload count; a BitTorrent
//     peer id holding 00, "&", CR and LF arrives in one valid request line and decodes
//     to the same 20 bytes.
//   - An active bt_peer over the engine's TCP transmit, holding a two-file torrent
//     through the scripted task, dials aria2c (listening on 127.0.0.4, empty folder, no
//     tracker) and serves it until aria2c exits 0; the files aria2c wrote equal the
//     source by sha1sum, and the release sends one report. A missing aria2c fails.
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "libvelmora/utility/url.hpp"

#include "../logger/fresh_process.hpp"
#include "../peer/doubles/bt_dial.hpp"
#include "download_test_support.hpp"
#include "support/BtSeeders.hpp"
#include "support/LoopbackServer.hpp"
#include "support/P2pNatDouble.hpp"
#include "support/RawHttp.hpp"
#include "support/RequestRecorder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

extern char** environ;

namespace libvelmora::peer::testing {
namespace {

using namespace std::chrono_literals;

std::string decoded_value(std::string const& target) {
    auto const at = target.find("&value=");
    if (at == std::string::npos) return {};
    return utility::url_decode(target.substr(at + 7));
}

std::vector<std::string> split(std::string const& s, std::size_t max_fields) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (out.size() + 1 < max_fields) {
        auto const bar = s.find('|', from);
        if (bar == std::string::npos) break;
        out.push_back(s.substr(from, bar - from));
        from = bar + 1;
    }
    out.push_back(s.substr(from));
    return out;
}

// Writes the settings that name the recorder as the statistics server.
void name_recorder(support::RequestRecorder const& recorder) {
    std::string const documents = std::string(std::getenv("HOME")) + "/Documents";
    std::filesystem::create_directories(documents);
    std::ofstream(documents + "/kxkernel.ini")
        << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port=" << recorder.port() << "\n";
}

utility::peer_link_node node_of(int type, bool media_server = false) {
    utility::peer_link_node n;
    n.peer_type = static_cast<utility::peer_link_node::peer_type_t>(type);
    n.public_ip_ = 0x7F000002u;
    n.tcpport = 6881;
    n.source = utility::peer_link_node::source_bt_tracker;
    n.set_peer_super_node(media_server);
    return n;
}

// A world on the virtual clock with a running reporter.
class peer_upload_report : public ::testing::Test {
protected:
    void start() {
        recorder = std::make_unique<support::RequestRecorder>();
        name_recorder(*recorder);
        clock = new platform::VirtualClock();  // outlives every thread that sleeps on it
        platform::setClock(clock);
        utility::run_time();
        clock->advance(200s);
        peer_link_peer::reset_settings();
        reporter::report_init();
        clock->waitForSleepers(1);
    }
    void TearDown() override {
        if (clock == nullptr) return;
        auto done = std::async(std::launch::async, [] { reporter::report_release(); });
        while (done.wait_for(1ms) != std::future_status::ready) clock->advance(100ms);
    }
    // Lets the reporter run, then waits for n recorded requests.
    std::vector<std::string> recorded(std::size_t n) {
        for (int t = 0; t < 5; ++t) {
            clock->advance(100ms);
            clock->waitForSleepers(1);
        }
        return recorder->waitForRequests(n);
    }

    static void tick(peer_common& p, link_end& e) {
        p.do_run(nullptr, 0);
        while (e.pending() > 0) e.do_run();
    }

    support::TempHome home;
    std::unique_ptr<support::RequestRecorder> recorder;
    platform::VirtualClock* clock = nullptr;
};

TEST_F(peer_upload_report, OneReportPerPeerThatRanWithItsFieldsInOrder) {
    RUN_IN_FRESH_PROCESS();
    start();
    support::ScopedNat nat(3, htonl(0x0A000001));
    scripted_task task(10);
    task.have_all();
    task.serve(std::string(10 * 32768, 'd'));
    task.fill_all_buckets();

    // Released before its first tick: no report, but its request and its upload count
    // go back to the task.
    link_pair quiet(protocol_p2p);
    auto* never_ran = new zel_peer(peer_mode_active, quiet.a, &task, node_of(0));
    never_ran->set_ctl_cmd(1, 0);
    ASSERT_EQ(never_ran->add_req(1, 0, 16384), 1);
    ASSERT_EQ(task.uploading_peers, 1);
    never_ran->release();
    EXPECT_EQ(task.uploading_peers, 0);
    ASSERT_EQ(task.returned.size(), 1u);
    EXPECT_EQ(quiet.a->releases, 1);

    // A BitTorrent peer whose id holds bytes a request line must never carry raw.
    std::string const odd_id = std::string("-XX0001-\0&\r\n", 12) + "abcdefgh";
    ASSERT_EQ(odd_id.size(), 20u);
    link_pair bl(protocol_bt);
    remote_end r(*bl.b);
    auto* bt = new bt_peer(peer_mode_active, bl.a, &task, node_of(2));
    tick(*bt, *bl.a);
    r.send(with_payload(10, bt_handshake_bytes(task.info_hash, odd_id)));
    tick(*bt, *bl.a);
    r.send(message(2));
    tick(*bt, *bl.a);
    fill_tokens(peer_link_peer::get_upload_bucket(*bt));
    peer_node req(6);
    req.set_index(2);
    req.set_begin(0);
    req.set_length(16384);
    r.send(std::move(req));
    tick(*bt, *bl.a);
    tick(*bt, *bl.a);
    clock->advance(3500ms);
    bt->close(17);
    std::string const bt_value = bt->peer_report_value();
    bt->release();

    link_pair zl(protocol_p2p);
    auto* zel = new zel_peer(peer_mode_active, zl.a, &task, node_of(0));
    tick(*zel, *zl.a);
    zel->release();
    link_pair ml(protocol_p2p);
    auto* ms = new zel_peer(peer_mode_active, ml.a, &task, node_of(1, true));
    tick(*ms, *ml.a);
    ms->release();

    auto const requests = recorded(3);
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> kinds;
    for (auto const& req_text : requests) {
        std::string const target = support::requestTarget(req_text);
        ASSERT_EQ(target.rfind("/vnoV/peer?rprotocol=1&", 0), 0u) << req_text;
        auto const f = split(decoded_value(target), 13);
        ASSERT_EQ(f.size(), 13u) << target;
        kinds.push_back(f[10]);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"3", "2", "1"}));

    // The BitTorrent peer's request: one line, every byte of the target printable.
    std::string const first_line = requests[0].substr(0, requests[0].find("\r\n"));
    EXPECT_EQ(std::count(first_line.begin(), first_line.end(), ' '), 2) << first_line;
    std::string const target = support::requestTarget(requests[0]);
    for (unsigned char c : target) EXPECT_GT(c, 0x20) << "raw byte in the request target";
    std::string const value = decoded_value(target);
    EXPECT_EQ(value, bt_value);
    auto const f = split(value, 13);
    EXPECT_EQ(f[0], "1");
    EXPECT_EQ(f[1], "10.0.0.1");
    EXPECT_EQ(f[2], std::string(40, '1'));
    EXPECT_EQ(f[3], "2130706434");
    EXPECT_EQ(f[4], "3");
    EXPECT_EQ(f[8], "16");  // KiB uploaded
    EXPECT_EQ(f[7], "0");
    EXPECT_EQ(f[9], "17");
    EXPECT_EQ(f[11], "4");
    EXPECT_EQ(f[12], odd_id);

    // An own-protocol peer's id goes as 40 hex digits.
    auto const zf = split(decoded_value(support::requestTarget(requests[1])), 13);
    EXPECT_EQ(zf[12], utility::id2string(std::string(20, '\0')));
}

// ---- a whole upload to aria2c -------------------------------------------------------------

// aria2c leeching the torrent into an empty folder, listening on `address` with no
// tracker and no DHT, exiting once it holds everything. Stopped by its pid at the end.
class aria2_leecher {
public:
    aria2_leecher(support::TestTorrent const& torrent, std::string address) : address_(std::move(address)) {
        port_ = support::freeTcpPort(address_);
        std::vector<std::string> args = {
            "aria2c", "--no-conf=true", "--dir=" + dir_.file("out"), "--enable-dht=false", "--enable-dht6=false",
            "--enable-peer-exchange=false", "--bt-enable-lpd=false", "--disable-ipv6=true",
            "--listen-port=" + std::to_string(port_), "--interface=" + address_, "--bt-external-ip=" + address_,
            "--bt-exclude-tracker=*", "--seed-time=0", "--file-allocation=none", "--summary-interval=0",
            "--console-log-level=warn", "--log=" + dir_.file("aria2.log"), "--log-level=notice",
            "--stop-with-process=" + std::to_string(::getpid()), torrent.torrentPath()};
        std::filesystem::create_directories(dir_.file("out"));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, dir_.file("aria2.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int const rc = posix_spawnp(&pid_, "aria2c", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) throw std::runtime_error("aria2c could not be started (scripts/setup.sh installs it)");
        auto const end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && !exited()) {
            if (log().find("listening on TCP port") != std::string::npos) return;
            std::this_thread::sleep_for(20ms);
        }
        throw std::runtime_error("aria2c leecher did not start:\n" + log());
    }
    ~aria2_leecher() {
        if (!exited()) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    aria2_leecher(aria2_leecher const&) = delete;
    aria2_leecher& operator=(aria2_leecher const&) = delete;

    // True once it ended (its status in exit_status()).
    bool exited() {
        if (done_) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
            status_ = st;
        }
        return done_;
    }
    int exit_status() const { return done_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    std::string const& address() const { return address_; }
    int port() const { return port_; }
    std::string out_dir() const { return dir_.file("out"); }
    std::string log() const {
        std::string all;
        for (char const* name : {"aria2.out", "aria2.log"}) {
            std::ifstream in(dir_.file(name), std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

private:
    support::TempDir dir_;
    std::string address_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
};

std::string leecher_file_sha1(std::string const& path) {
    int rc = 0;
    std::string const out = support::runCommand("sha1sum '" + path + "' 2>&1", &rc);
    return rc == 0 ? out.substr(0, 40) : "sha1sum failed: " + out;
}

TEST(peer_upload_live, ServesAWholeTorrentToAria2Leecher) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    support::RequestRecorder recorder;
    name_recorder(recorder);
    reporter::report_init();

    support::TestTorrent::Options o;
    o.name = "two";
    o.pieceLengthExponent = 18;
    o.files = {{"part1.bin", 2500000}, {"part2.bin", (4u << 20) - 2500000}};
    o.seed = 11;
    support::TestTorrent torrent(o);
    boost::system::error_code ec;
    utility::torrent_info const info(torrent.torrentPath(), ec);
    ASSERT_TRUE(info.is_valid()) << ec.message();

    std::unique_ptr<aria2_leecher> leecher;
    try {
        leecher = std::make_unique<aria2_leecher>(torrent, "127.0.0.4");
    } catch (std::exception const& ex) {
        FAIL() << ex.what();
    }

    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x44};
    global_info::get_instance()->build_peerid(mac, 6, 4322, 1, 2, 0, 0, false);
    reactor_run run;
    scripted_task task(info);
    task.have_all();
    ASSERT_TRUE(task.serve_files({torrent.contentPath() + "/part1.bin", torrent.contentPath() + "/part2.bin"}));
    std::string why;
    auto const start = std::chrono::steady_clock::now();
    auto const deadline = start + 240s;
    auto conn = dial_bt(leecher->address(), leecher->port(), deadline, why);
    ASSERT_TRUE(conn) << why << "\n" << leecher->log();
    auto* peer = new bt_peer(peer_mode_active, conn, &task, bt_node(leecher->address(), leecher->port()));
    peer->set_piece_len(static_cast<std::uint32_t>(info.piece_length()));
    while (!leecher->exited() && std::chrono::steady_clock::now() < deadline) {
        task.fill_all_buckets();
        fill_tokens(peer_link_peer::get_upload_bucket(*peer));
        if (peer->do_run(nullptr, 0) < 0) break;
        std::this_thread::sleep_for(20ms);
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // aria2c closes the link once done: wait for its exit when the loop ended first.
    for (int i = 0; i < 500 && !leecher->exited(); ++i) std::this_thread::sleep_for(20ms);
    int const state = peer_link_peer::get_download_state(*peer);
    std::uint64_t const sent = peer->get_upload_bytes();
    peer->release();
    ASSERT_TRUE(leecher->exited()) << "state " << state << ", sent " << sent << "\n" << leecher->log();
    ASSERT_EQ(leecher->exit_status(), 0) << leecher->log();
    std::printf("served %llu bytes in %.1f s (%.2f MiB/s)\n", static_cast<unsigned long long>(sent), seconds,
                sent / seconds / (1 << 20));
    for (char const* name : {"part1.bin", "part2.bin"})
        EXPECT_EQ(leecher_file_sha1(leecher->out_dir() + "/two/" + name), leecher_file_sha1(torrent.contentPath() + "/" + name))
            << name;

    auto const requests = recorder.waitForRequests(1, 10s);
    ASSERT_EQ(requests.size(), 1u);
    std::string const target = support::requestTarget(requests[0]);
    EXPECT_EQ(target.rfind("/vnoV/peer?", 0), 0u);
    auto const f = split(decoded_value(target), 13);
    ASSERT_EQ(f.size(), 13u) << target;
    EXPECT_EQ(f[10], "3");
    EXPECT_EQ(f[2], utility::id2string(torrent.infoHash()));
    EXPECT_GE(std::stoull(f[8]), (4u << 20) / 1024);
    // The release lets the worker send whatever is still queued before it stops; the
    // recorder serves connections in arrival order, so a marker sent after the release
    // is recorded behind any second report.
    reporter::report_release();
    support::rawRoundTrip(static_cast<std::uint16_t>(recorder.port()),
                          "GET /marker HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto const all = recorder.waitForRequests(2, 60s);
    ASSERT_EQ(all.size(), 2u) << "exactly one report";
    EXPECT_EQ(support::requestTarget(all[1]), "/marker");
}

}  // namespace
}  // namespace libvelmora::peer::testing
