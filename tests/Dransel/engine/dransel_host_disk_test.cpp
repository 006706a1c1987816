// dransel-host downloading torrents from real peers on loopback (opentracker on
// 127.0.0.1 with the info-hashes whitelisted, aria2c seeders announcing there) while
// the disk works against it, driven through "/command" as the interface layer drives
// it:
//   same_name      two torrents whose files have one name, chosen into one folder and
//                  started together, twenty times: each task gets a file of its own
//                  (content.bin and content.1.bin) holding its bytes, and /play of each
//                  task serves its own bytes.
//   folder_gone... the save folder removed mid-download, made read-only, or on a tmpfs
//                  that fills up: the task shows the file error (7) or disk full (2),
//                  never 1000, and stops asking for data; started again by the user once
//                  the folder can be written, it finishes with the source's bytes.
//   folder_guard   the engine's folder moved away mid-download: the task stops, from the
//                  first answer that carries its file error (7) it reads stopped (1282)
//                  with no speed, as a stop by the user does, and so it stays.
//   no_route       in a network namespace without a default route the host takes the
//                  network as down: a started task reports it (error 11) and stays at
//                  0 until the network is up, then finishes.
// The host's exit status is checked at each stop (a sanitizer report makes it non-zero).
#include "engine_home.hpp"
#include "host_process.hpp"

#include "libvelmora/engine/velmora_service.hpp"

#include "support/BtSeeders.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/OpenTracker.hpp"
#include "support/RawHttp.hpp"
#include "support/ScopedMount.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_test::host_process;
using engine_test::json_int;
using engine_test::quoted;
using engine_test::wait_until;

// Command 4 parameters: the global download limit (bytes per second, 0 none), the
// network type, the free memory in KiB (the piece cache may use a fifth of it).
constexpr int global_download_limit = 0;
constexpr int global_net_type = 3;
constexpr int global_free_memory_kib = 5;
// Manage command ids.
constexpr int manage_start = 1;
constexpr int manage_delete_keep_files = 4;
constexpr int manage_choose_files = 8;

// What a query says about one task.
struct task_view {
    long long progress = -1;
    long long speed = -1;
    long long last_error = -1;
    long long status = -1;   // task_status: 1281 running, 1282 stopped
};

// dransel-host under the test program's HOME, whose settings allow tracker peers on
// 127.x as the BitTorrent milestone runs it. Sharing the HOME, this process makes the
// host's tokens itself with the same key table (as the interface layer does).
class bt_host {
public:
    bt_host() : home_(engine_test::engine_home()) {
        fs::create_directories(home_ + "/Documents");
        support::writeFile(home_ + "/Documents/kxkernel.ini",
                           "[deployment]\nallow_loopback_peers=1\nstatistics_host=\n");
    }
    ~bt_host() {
        if (host_) host_->stop(SIGKILL);
    }

    // Starts the host and tells it what the interface layer tells it at its start; with
    // `network` false the network type is left to the host's own report of the route.
    void start(bool network = true) {
        host_ = std::make_unique<host_process>(home_);
        port_ = host_->port();
        ASSERT_NE(port_, 0) << host_->output();
        if (network) ASSERT_TRUE(set_global(global_net_type, 1));
        ASSERT_TRUE(set_global(global_free_memory_kib, 1 << 20));
    }
    // Stops it with SIGTERM; its exit status (0 when it ended cleanly).
    int stop() {
        int const status = host_->stop(SIGTERM);
        return status;
    }
    std::string output() const { return host_ ? host_->output() : std::string(); }

    std::string command(std::string const& json) { return post(json, token()); }
    std::string post(std::string const& json, std::string const& token) {
        return engine_test::host_post(port_, json, token);
    }
    // A fresh token: the server takes each token once.
    static std::string token() { return ::get_web_server_token(); }

    bool set_global(int key, long long value) {
        std::string const reply = command("{\"cmd\":4,\"param\":{\"global_params\":[{\"key_id\":" +
                                          std::to_string(key) + ",\"value\":" + std::to_string(value) + "}]}}");
        return json_int(reply, "status") == 0;
    }
    // Adds a local torrent file (type 10); its info-hash (40 upper-case hex), or "".
    std::string add_torrent(std::string const& path) {
        std::string const reply =
            command("{\"cmd\":1,\"param\":{\"task_list\":[{\"task_type\":10,\"url\":" + quoted(path) + ",\"type\":0}]}}");
        std::smatch m;
        if (json_int(reply, "error_code") != 0 ||
            !std::regex_search(reply, m, std::regex("\"infohash\":\\s*\"([0-9A-Fa-f]{40})\"")))
            return {};
        return m[1].str();
    }
    static std::string manage_json(std::string const& hash, int key, std::string const& save = {},
                                   std::vector<std::string> const& files = {}) {
        std::string json = "{\"cmd\":3,\"param\":{\"infohash\":\"" + hash + "\",\"key_id\":" + std::to_string(key);
        if (!files.empty()) {
            json += ",\"save_path\":" + quoted(save) + ",\"file_list\":[";
            for (std::size_t i = 0; i < files.size(); ++i) json += (i ? "," : "") + quoted(files[i]);
            json += "]";
        }
        return json + "}}";
    }
    // A manage command; its error code (-1 when the road failed).
    int manage(std::string const& hash, int key, std::string const& save = {},
               std::vector<std::string> const& files = {}) {
        return static_cast<int>(json_int(command(manage_json(hash, key, save, files)), "error_code"));
    }
    // The task's files as a query names them, with their per-mille progress.
    std::vector<std::pair<std::string, long long>> files(std::string const& hash) {
        std::string const reply = command("{\"cmd\":2,\"param\":{\"mode\":347,\"file_mode\":5,\"infohash_list\":"
                                          "[{\"infohash\":\"" + hash + "\"}]}}");
        std::vector<std::pair<std::string, long long>> out;
        std::regex const name("\"file_name\":\\s*\"([^\"]*)\"");
        for (auto i = std::sregex_iterator(reply.begin(), reply.end(), name); i != std::sregex_iterator(); ++i) {
            // The object's progress, wherever in the object it stands.
            std::size_t const open = reply.rfind('{', std::size_t(i->position()));
            std::size_t const close = reply.find('}', std::size_t(i->position()));
            std::string const object = reply.substr(open, close - open);
            out.emplace_back((*i)[1].str(), json_int(object, "file_progress"));
        }
        return out;
    }
    task_view query(std::string const& hash) {
        std::string const reply = command("{\"cmd\":2,\"param\":{\"mode\":347,\"file_mode\":0,\"infohash_list\":"
                                          "[{\"infohash\":\"" + hash + "\"}]}}");
        return {json_int(reply, "download_progress"), json_int(reply, "download_speed"),
                json_int(reply, "last_error"), json_int(reply, "task_status")};
    }
    // The bytes /play serves of the task's file (the whole file in one range).
    std::string play(std::string const& hash, std::string const& name, std::size_t size) {
        std::string const answer = support::rawRoundTrip(
            static_cast<std::uint16_t>(port_),
            "GET /play?infohash=" + hash + "&file_name=" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Range: bytes=0-" + std::to_string(size - 1) + "\r\nConnection: close\r\n\r\n");
        std::size_t const at = answer.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : answer.substr(at + 4);
    }

private:
    std::string home_;
    std::unique_ptr<host_process> host_;
    int port_ = 0;
};

// A torrent announcing to the tracker, whitelisted there, seeded by aria2c on its own
// loopback address; ready once the tracker lists the seeder.
struct seeded_torrent {
    seeded_torrent(support::OpenTracker& tracker, std::string const& address, unsigned seed, std::size_t bytes)
        : seeded_torrent(tracker, address, options(tracker, seed, bytes)) {}
    seeded_torrent(support::OpenTracker& tracker, std::string const& address, support::TestTorrent::Options const& o)
        : torrent(o) {
        unsigned const seed = o.seed;
        tracker.allow(torrent.infoHashHex());
        seeder = std::make_unique<support::Aria2Seeder>(torrent, address, support::SeederAnnounce{tracker.announceUrl(), 2});
        // The compact peer entry of the seeder in an announce reply.
        std::string const entry = {char(127), char(0), char(0), char(std::stoi(address.substr(address.rfind('.') + 1))),
                                   char(seeder->port() >> 8), char(seeder->port() & 0xFF)};
        std::string const probe = "&peer_id=-PY0001-0000000000" + std::to_string(10 + seed) +
                                  "&port=9&uploaded=0&downloaded=0&left=1&compact=1&numwant=50";
        listed = wait_until(
            [&] {
                bool const found = tracker.rawAnnounce(torrent.infoHashHex(), probe).find(entry) != std::string::npos;
                tracker.rawAnnounce(torrent.infoHashHex(), probe + "&event=stopped");
                return found;
            },
            30s);
    }
    static support::TestTorrent::Options options(support::OpenTracker& tracker, unsigned seed, std::size_t bytes) {
        support::TestTorrent::Options o;
        o.name = "content.bin";
        o.bytes = bytes;
        o.seed = seed;
        o.announceUrl = tracker.announceUrl();
        return o;
    }
    support::TestTorrent torrent;
    std::unique_ptr<support::Aria2Seeder> seeder;
    bool listed = false;
};

// ---- same name --------------------------------------------------------------------------

TEST(same_name, TwoTorrentsStartedTogetherEachKeepTheirOwnFile) {
    support::OpenTracker tracker;
    seeded_torrent a(tracker, "127.0.0.2", 1, 300000);
    seeded_torrent b(tracker, "127.0.0.3", 2, 300000);
    ASSERT_TRUE(a.listed && b.listed) << tracker.log();
    support::TempDir saves;
    bt_host host;
    ASSERT_NO_FATAL_FAILURE(host.start());

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string const save = saves.path() + "/save" + std::to_string(round);
        fs::create_directories(save);
        std::string const ha = host.add_torrent(a.torrent.torrentPath());
        std::string const hb = host.add_torrent(b.torrent.torrentPath());
        ASSERT_FALSE(ha.empty() || hb.empty()) << host.output();
        // Both choices, then both starts in one batch of the message pipe: their
        // commands are in flight at once.
        // The two of a pair, sent at once, differ (bt_host::token).
        std::vector<std::string> tokens;
        for (int i = 0; i < 4; ++i) tokens.push_back(host.token());
        std::vector<std::string> const commands = {
            bt_host::manage_json(ha, manage_choose_files, save, {"content.bin"}),
            bt_host::manage_json(hb, manage_choose_files, save, {"content.bin"}),
            bt_host::manage_json(ha, manage_start), bt_host::manage_json(hb, manage_start)};
        for (int pair = 0; pair < 2; ++pair) {
            std::string replies[2];
            std::thread first([&] { replies[0] = host.post(commands[2 * pair], tokens[2 * pair]); });
            replies[1] = host.post(commands[2 * pair + 1], tokens[2 * pair + 1]);
            first.join();
            EXPECT_EQ(json_int(replies[0], "error_code"), 0) << replies[0];
            EXPECT_EQ(json_int(replies[1], "error_code"), 0) << replies[1];
        }
        ASSERT_TRUE(wait_until([&] { return host.query(ha).progress == 1000 && host.query(hb).progress == 1000; }, 120s))
            << "progress " << host.query(ha).progress << " and " << host.query(hb).progress;
        EXPECT_EQ(host.query(ha).last_error, 0);
        EXPECT_EQ(host.query(hb).last_error, 0);

        // Two files, each holding one torrent's bytes; each task plays its own.
        std::string const first = support::readFile(save + "/content.bin");
        std::string const second = support::readFile(save + "/content.1.bin");
        bool const a_first = first == a.torrent.content() && second == b.torrent.content();
        bool const b_first = first == b.torrent.content() && second == a.torrent.content();
        EXPECT_TRUE(a_first || b_first) << "content.bin " << first.size() << " bytes, content.1.bin "
                                        << second.size() << " bytes";
        EXPECT_TRUE(host.play(ha, "content.bin", a.torrent.content().size()) == a.torrent.content())
            << "the first task plays other bytes";
        EXPECT_TRUE(host.play(hb, "content.bin", b.torrent.content().size()) == b.torrent.content())
            << "the second task plays other bytes";
        std::size_t files = 0;
        for (auto const& e : fs::directory_iterator(save)) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 2u);

        EXPECT_EQ(host.manage(ha, manage_delete_keep_files), 0);
        EXPECT_EQ(host.manage(hb, manage_delete_keep_files), 0);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(host.stop(), 0) << host.output();
}

// ---- a choice of an empty file ---------------------------------------------------------

// A nested torrent of which only the empty file is chosen: the file is made, it is
// whole (1000 per mille) and so is the task, while nothing else is fetched.
TEST(empty_file_choice, OnlyAnEmptyFileChosenIsWholeAndSoIsTheTask) {
    support::OpenTracker tracker;
    support::TestTorrent::Options o;
    o.name = "nested";
    o.files = {{"a.bin", 70000}, {"sub/b.bin", 50000}, {"sub/deeper/c.bin", 40000}, {"sub/empty.txt", 0},
               {"z.bin", 30000}};
    o.seed = 11;
    o.announceUrl = tracker.announceUrl();
    seeded_torrent seeded(tracker, "127.0.0.2", o);
    ASSERT_TRUE(seeded.listed) << tracker.log();
    support::TempDir dir;
    std::string const save = dir.path() + "/save";
    fs::create_directories(save);

    bt_host host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    std::string const hash = host.add_torrent(seeded.torrent.torrentPath());
    ASSERT_FALSE(hash.empty()) << host.output();
    std::string empty;
    for (auto const& [name, progress] : host.files(hash))
        if (name.size() >= 9 && name.compare(name.size() - 9, 9, "empty.txt") == 0) empty = name;
    ASSERT_FALSE(empty.empty()) << "no empty.txt among the files";
    ASSERT_EQ(host.manage(hash, manage_choose_files, save, {empty}), 0);
    ASSERT_EQ(host.manage(hash, manage_start), 0);

    ASSERT_TRUE(wait_until([&] { return host.query(hash).progress == 1000; }, 60s))
        << "progress " << host.query(hash).progress << ", error " << host.query(hash).last_error;
    EXPECT_EQ(host.query(hash).last_error, 0);
    long long file_progress = -1;
    for (auto const& [name, progress] : host.files(hash))
        if (name == empty) file_progress = progress;
    EXPECT_EQ(file_progress, 1000);
    bool made = false;
    for (auto const& f : fs::recursive_directory_iterator(save))
        if (f.path().filename() == "empty.txt") made = f.is_regular_file() && fs::file_size(f.path()) == 0;
    EXPECT_TRUE(made) << "empty.txt was not made under " << save;
    EXPECT_EQ(host.manage(hash, manage_delete_keep_files), 0);
    EXPECT_EQ(host.stop(), 0) << host.output();
}

// ---- no route ---------------------------------------------------------------------------

// In a network namespace with only loopback (no default route) the host reports the
// network as down, and a started torrent task cannot move although its seeder on
// loopback is listed: the query says why (last_error 11) while the progress stays 0.
// Once the network is up (as a route would make it) the reason goes and the task
// finishes.
TEST(no_route, AStartedTaskSaysTheNetworkIsDownAndGoesOnOnceItIsUp) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    support::OpenTracker tracker;
    seeded_torrent seeded(tracker, "127.0.0.2", 12, 256 * 1024);
    ASSERT_TRUE(seeded.listed) << tracker.log();
    support::TempDir dir;
    std::string const save = dir.path() + "/save";
    fs::create_directories(save);

    bt_host host;
    ASSERT_NO_FATAL_FAILURE(host.start(false));
    std::string const hash = host.add_torrent(seeded.torrent.torrentPath());
    ASSERT_FALSE(hash.empty()) << host.output();
    ASSERT_EQ(host.manage(hash, manage_choose_files, save, {"content.bin"}), 0);
    ASSERT_EQ(host.manage(hash, manage_start), 0);
    // The host's first report of the route reaches the engine after its start.
    ASSERT_TRUE(wait_until([&] { return host.query(hash).last_error == 11; }, 30s))
        << "error " << host.query(hash).last_error;
    EXPECT_EQ(host.query(hash).progress, 0);

    ASSERT_TRUE(host.set_global(global_net_type, 1));
    EXPECT_EQ(host.query(hash).last_error, 0);
    ASSERT_TRUE(wait_until([&] { return host.query(hash).progress == 1000; }, 90s))
        << "progress " << host.query(hash).progress << ", error " << host.query(hash).last_error;
    EXPECT_EQ(host.stop(), 0) << host.output();
}

// A torrent of `size` bytes seeded on 127.0.0.2 that the tracker names, and a save
// folder for a host to download it into.
struct seeded_download {
    support::OpenTracker tracker;
    seeded_torrent seeded;
    support::TempDir dir;
    std::string const save = dir.path() + "/save";
    seeded_download(unsigned seed, std::size_t size) : seeded(tracker, "127.0.0.2", seed, size) {
        fs::create_directories(save);
    }
};

// Once the tracker names the seeder, starts the host and in it a download of the
// torrent's one file into the save folder under the global limit; `hash` gets the
// task's info-hash.
void start_limited_download(bt_host& host, seeded_download& download, long long limit, std::string& hash) {
    ASSERT_TRUE(download.seeded.listed) << download.tracker.log();
    seeded_torrent const& seeded = download.seeded;
    std::string const& save = download.save;
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_TRUE(host.set_global(global_download_limit, limit));
    hash = host.add_torrent(seeded.torrent.torrentPath());
    ASSERT_FALSE(hash.empty()) << host.output();
    ASSERT_EQ(host.manage(hash, manage_choose_files, save, {"content.bin"}), 0);
    ASSERT_EQ(host.manage(hash, manage_start), 0);
}

// Waits (two minutes at most) until the task reports an error or has finished; `seen`
// gets each answer, the one that said so last.
bool wait_for_error_or_end(bt_host& host, std::string const& hash, task_view& seen) {
    return wait_until(
        [&] {
            seen = host.query(hash);
            return seen.last_error > 0 || seen.progress == 1000;
        },
        120s);
}

// ---- disk faults ------------------------------------------------------------------------

enum class disk_fault { folder_gone, read_only, disk_full };

struct disk_case {
    disk_fault fault;
    long long error;   // the task's last_error while the fault lasts
};

void PrintTo(disk_case const& c, std::ostream* os) { *os << "error " << c.error; }

class disk_faults : public ::testing::TestWithParam<disk_case> {};

TEST_P(disk_faults, StopsTheTaskUntilTheUserStartsItAgain) {
    disk_case const c = GetParam();
    // 512 pieces of 32 KiB: more than a minute at the limit (the engine keeps somewhat
    // above it).
    constexpr std::size_t size = 16u << 20;
    constexpr long long limit = 128 * 1024;
    seeded_download download(7, size);
    std::unique_ptr<support::ScopedMount> mount;
    if (c.fault == disk_fault::read_only) mount = support::ScopedMount::readOnly(download.save);
    if (c.fault == disk_fault::disk_full) mount = support::ScopedMount::tmpfs(download.save, "512k");
    if (c.fault != disk_fault::folder_gone && !mount) GTEST_SKIP() << "cannot mount here (needs root)";

    bt_host host;
    // Slow enough that the fault meets a running download and that a task still asking
    // for data after it would be seen doing so.
    std::string hash;
    ASSERT_NO_FATAL_FAILURE(start_limited_download(host, download, limit, hash));

    if (c.fault == disk_fault::folder_gone) {
        ASSERT_TRUE(wait_until([&] { return host.query(hash).progress > 0; }, 60s)) << "no piece recorded";
        fs::remove_all(download.save);
    }
    // The fault shows as the task's error, never as a finished download.
    task_view seen;
    ASSERT_TRUE(wait_for_error_or_end(host, hash, seen))
        << "progress " << seen.progress << ", error " << seen.last_error;
    EXPECT_EQ(seen.last_error, c.error);
    EXPECT_LT(seen.progress, 1000);
    // It asks for nothing more: the blocks in flight arrive, then its smoothed rate
    // (four fifths of it kept each second) falls below an eighth of the limit within
    // about a dozen seconds, where a download going on would hold it near the limit
    // for the rest of the torrent, a minute and more.
    EXPECT_TRUE(wait_until([&] { return host.query(hash).speed < limit / 8; }, 30s))
        << "still downloading at " << host.query(hash).speed << " B/s";
    seen = host.query(hash);
    EXPECT_EQ(seen.last_error, c.error);
    EXPECT_LT(seen.progress, 1000);
    if (c.fault == disk_fault::folder_gone) {
        EXPECT_FALSE(fs::exists(download.save)) << "the removed folder was made again";
    }

    // The user mends the folder and starts the task again: it finishes with the bytes.
    if (c.fault == disk_fault::read_only) mount->release();
    if (c.fault == disk_fault::disk_full) ASSERT_TRUE(mount->resize("32m"));
    ASSERT_TRUE(host.set_global(global_download_limit, 0));
    ASSERT_EQ(host.manage(hash, manage_start), 0);
    ASSERT_TRUE(wait_until([&] { return host.query(hash).progress == 1000; }, 120s))
        << "progress " << host.query(hash).progress << ", error " << host.query(hash).last_error;
    EXPECT_EQ(host.query(hash).last_error, 0);
    EXPECT_TRUE(support::readFile(download.save + "/content.bin") == download.seeded.torrent.content())
        << "content.bin differs";
    EXPECT_EQ(host.manage(hash, manage_delete_keep_files), 0);
    EXPECT_EQ(host.stop(), 0) << host.output();
}

INSTANTIATE_TEST_SUITE_P(hostile_disk, disk_faults,
                         ::testing::Values(disk_case{disk_fault::folder_gone, 7}, disk_case{disk_fault::read_only, 7},
                                           disk_case{disk_fault::disk_full, 2}),
                         [](::testing::TestParamInfo<disk_case> const& info) {
                             switch (info.param.fault) {
                             case disk_fault::folder_gone: return std::string("folder_gone");
                             case disk_fault::read_only: return std::string("read_only");
                             default: return std::string("disk_full");
                             }
                         });

// The engine folder of the test program's HOME, moved aside on move() and put back when
// this goes: declared before the host, so the host has stopped by then, and the next
// test has its folder even when a check here ended the test early.
struct engine_folder_moved_aside {
    std::string const folder = engine_test::engine_home() + "/Documents/kxkernel";
    bool moved = false;
    void move() {
        fs::rename(folder, folder + ".old");
        moved = true;
    }
    ~engine_folder_moved_aside() {
        std::error_code error;
        if (moved) fs::rename(folder + ".old", folder, error);
        if (error) ADD_FAILURE() << "the engine folder was not put back: " << error.message();
    }
};

// The engine's folder moved away while a torrent downloads: storage refuses the task's
// writes (the engine folder guard), and the task reads stopped with no speed from the
// first answer that carries its file error, as a stop by the user would, not running
// with its rate fading for half a minute; later answers agree.
TEST(folder_guard, ATorrentTheFolderGuardStopsReportsStoppedWithItsError) {
    constexpr std::size_t size = 16u << 20;
    constexpr long long limit = 128 * 1024;
    seeded_download download(9, size);
    engine_folder_moved_aside aside;
    bt_host host;
    std::string hash;
    ASSERT_NO_FATAL_FAILURE(start_limited_download(host, download, limit, hash));
    task_view seen;
    ASSERT_TRUE(wait_until(
        [&] {
            seen = host.query(hash);
            return seen.progress > 0 && seen.speed > 0;
        },
        60s))
        << "no download under way: progress " << seen.progress;
    EXPECT_EQ(seen.status, 1281);

    aside.move();
    ASSERT_TRUE(wait_for_error_or_end(host, hash, seen))
        << "progress " << seen.progress << ", error " << seen.last_error;
    EXPECT_EQ(seen.last_error, 7);
    EXPECT_EQ(seen.status, 1282);
    EXPECT_EQ(seen.speed, 0);
    // Every answer of the next two seconds agrees, not only one at their end.
    EXPECT_FALSE(wait_until(
        [&] {
            seen = host.query(hash);
            return seen.last_error != 7 || seen.status != 1282 || seen.speed != 0 || seen.progress >= 1000;
        },
        2s))
        << "an answer differs";
    EXPECT_EQ(seen.last_error, 7);
    EXPECT_EQ(seen.status, 1282);
    EXPECT_EQ(seen.speed, 0);
    EXPECT_LT(seen.progress, 1000);
    EXPECT_EQ(host.stop(), 0) << host.output();
}

// The file error outlives a restart of the host: the task's record keeps it, so the
// task does not come back as a quiet stopped task with no error. The user's start
// clears it (the task then finishes with the source's bytes), and the next restart
// shows no error.
TEST(disk_fault_restart, TheFileErrorStaysAfterARestartUntilTheUserStartsTheTask) {
    constexpr std::size_t size = 4u << 20;
    constexpr long long limit = 128 * 1024;
    seeded_download download(9, size);

    bt_host host;
    std::string hash;
    ASSERT_NO_FATAL_FAILURE(start_limited_download(host, download, limit, hash));
    ASSERT_TRUE(wait_until([&] { return host.query(hash).progress > 0; }, 60s)) << "no piece recorded";
    fs::remove_all(download.save);
    ASSERT_TRUE(wait_until([&] { return host.query(hash).last_error > 0; }, 120s))
        << "progress " << host.query(hash).progress;
    ASSERT_EQ(host.query(hash).last_error, 7);

    // Each start loads the task from its record; the query answers once it is loaded.
    auto restart = [&] {
        EXPECT_EQ(host.stop(), 0) << host.output();
        host.start();
        task_view seen;
        EXPECT_TRUE(wait_until(
            [&] {
                seen = host.query(hash);
                return seen.progress >= 0;
            },
            60s))
            << "the task did not load";
        return seen;
    };
    task_view const reloaded = restart();
    EXPECT_EQ(reloaded.last_error, 7) << "progress " << reloaded.progress;
    EXPECT_LT(reloaded.progress, 1000);

    ASSERT_TRUE(host.set_global(global_download_limit, 0));
    ASSERT_EQ(host.manage(hash, manage_start), 0);
    ASSERT_TRUE(wait_until([&] { return host.query(hash).progress == 1000; }, 120s))
        << "progress " << host.query(hash).progress << ", error " << host.query(hash).last_error;
    EXPECT_EQ(host.query(hash).last_error, 0);
    EXPECT_TRUE(support::readFile(download.save + "/content.bin") == download.seeded.torrent.content())
        << "content.bin differs";

    task_view const finished = restart();
    EXPECT_EQ(finished.last_error, 0);
    EXPECT_EQ(finished.progress, 1000);
    EXPECT_EQ(host.manage(hash, manage_delete_keep_files), 0);
    EXPECT_EQ(host.stop(), 0) << host.output();
}

}  // namespace
