// The task layer across SIGKILL: a driver program (tests/programs/task_driver) runs the
// task layer and piece storage with an HTTP task fed by a throttled loopback nginx and
// a local-torrent task whose blocks the driver feeds in the scheduler's place. The test
// kills it at seeded random moments, checks what it left on disk, and starts it again,
// until a last run finishes both downloads.
//
// After every kill: each task's record reads back (from its file or its backup copy),
// every piece the torrent task's record marks as done matches the torrent's piece hash
// in the file the next start will use, and the HTTP file holds a prefix of the served
// file. After every start: every task loads, and the torrent task comes back running
// with the progress its record held. At the end: both files equal their sources.
//
// The HTTP task gathers small pieces of the body before it writes them: a kill while
// bytes it has received wait in memory loses them, and the next start must fetch them
// again from the file's size (nginx logs the Range of every request).
#include "libvelmora/task/task_interface_for_engine.hpp"

#include "libvelmora/task/persist_op.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace libvelmora;

constexpr std::uint64_t http_size = (3ull << 20) + 777;      // served at 1 MiB/s
constexpr std::uint64_t torrent_size = (3ull << 20) + 4321;  // 64 KiB pieces: 49 of them
constexpr int kill_rounds = 6;
constexpr auto line_limit = std::chrono::seconds(30);

std::string bytes_of(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_random(std::string const& path, std::uint64_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    support::writeFile(path, bytes);
}

std::string sha1_hex(std::string const& bytes) {
    Poco::SHA1Engine sha;
    sha.update(bytes);
    return Poco::DigestEngine::digestToHex(sha.digest());
}

std::string sha1_raw(char const* data, std::size_t size) {
    Poco::SHA1Engine sha;
    sha.update(data, size);
    auto const& digest = sha.digest();
    return std::string(digest.begin(), digest.end());
}

// The complete lines a run has written so far (a line cut by the kill is left out).
std::vector<std::string> lines_of(std::string const& path) {
    std::string const text = bytes_of(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The value after "name=" in a line, or -1.
long field(std::string const& line, std::string const& name) {
    std::size_t const at = line.find(" " + name + "=");
    if (at == std::string::npos) return -1;
    return std::strtol(line.c_str() + at + name.size() + 2, nullptr, 10);
}

std::string text_field(std::string const& line, std::string const& name) {
    std::size_t const at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    std::size_t const begin = at + name.size() + 2;
    return line.substr(begin, line.find(' ', begin) - begin);
}

bool starts_with(std::string const& line, std::string const& prefix) { return line.rfind(prefix, 0) == 0; }

// What the torrent task's record holds after a kill.
struct torrent_record_state {
    int progress = 0;        // per mille of marked pieces
    int marked = 0;
    int pieces = 0;
};

class task_entry_process : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(www());
        fs::create_directories(source_dir());
        fs::create_directories(home());
        fs::create_directories(save() + "/http");
        fs::create_directories(save() + "/bt");
        write_random(www() + "/movie.bin", http_size, 0xC0FFEE);
        write_random(source_dir() + "/data.bin", torrent_size, 0xBADC0DE);
        int code = -1;
        support::runCommand("mktorrent -d -l 16 -a http://127.0.0.1:1/announce -o " + torrent() + " " +
                                source_dir() + "/data.bin 2>&1",
                            &code);
        ASSERT_EQ(code, 0) << "mktorrent failed";
        info_ = std::make_unique<utility::torrent_info>(utility::string2wstring(torrent()));
        ASSERT_TRUE(info_->is_valid());
        ASSERT_EQ(info_->num_pieces(), 49);
        bt_hex_ = utility::id2string(
            std::string(reinterpret_cast<char const*>(info_->info_hash().data()), 20));
        nginx_ = std::make_unique<support::NginxServer>(
            www(), "sendfile off; limit_rate 1m; access_log " + ranges_log() + " ranges;",
            "log_format ranges '$http_range|$status';");
        http_url_ = nginx_->url("/movie.bin");
        http_hex_ = sha1_hex(http_url_);
        for (auto& c : http_hex_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

        char const* seed_text = std::getenv("TASK_DRIVER_SEED");
        seed_ = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 20261213u;
    }

    std::string www() const { return work_.path() + "/www"; }
    std::string source_dir() const { return work_.path() + "/source"; }
    std::string home() const { return work_.path() + "/home"; }
    std::string save() const { return work_.path() + "/save"; }
    std::string torrent() const { return work_.path() + "/data.torrent"; }
    std::string control() const { return home() + "/Documents//kxkernel//control//"; }
    std::string ranges_log() const { return work_.path() + "/ranges.log"; }
    std::string http_file() const { return save() + "/http/movie.bin"; }

    std::unique_ptr<support::ChildProcess> start_driver(int run, bool first,
                                                        std::vector<std::string> const& extra = {}) {
        log_ = work_.file("run-" + std::to_string(run) + ".log");
        std::vector<std::string> argv{TASK_DRIVER_PATH, home(), save(), http_url_, torrent(),
                                      source_dir() + "/data.bin"};
        if (first) argv.push_back("--first");
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<support::ChildProcess>(argv, log_);
    }

    // Waits (polling every 2 ms, bounded) until `count` lines satisfy `match`; the
    // matching line, or nullopt when the limit passed or the driver ended first.
    std::optional<std::string> wait_line(support::ChildProcess& driver,
                                         std::function<bool(std::string const&)> const& match, int count = 1) {
        auto const end = std::chrono::steady_clock::now() + line_limit;
        while (std::chrono::steady_clock::now() < end) {
            int seen = 0;
            for (auto const& line : lines_of(log_))
                if (match(line) && ++seen >= count) return line;
            if (!driver.running()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    void kill_now(support::ChildProcess& driver) {
        ::kill(driver.pid(), SIGKILL);
        driver.stop();   // reaps it
    }

    // The run's output for a failure message: every line but the per-pass ones, and
    // the last few of those.
    std::string run_log() const {
        std::string out;
        std::vector<std::string> passes;
        for (auto const& line : lines_of(log_)) {
            if (starts_with(line, "progress ") || starts_with(line, "verdict ")) {
                passes.push_back(line);
                continue;
            }
            out += line + "\n";
        }
        for (std::size_t i = passes.size() > 5 ? passes.size() - 5 : 0; i < passes.size(); ++i)
            out += passes[i] + "\n";
        return out;
    }

    // Reads a record the way the loader does (its file, else its backup copy).
    std::optional<task::persist_op> read_record(std::string const& hex) {
        task::persist_op record;
        record.set_file_path(control() + hex + ".dat");
        if (!record.read()) return std::nullopt;
        return record;
    }

    // Both records read back; every piece the torrent record marks matches its hash in
    // the file the next start opens; the HTTP file is a prefix of the served one.
    torrent_record_state check_disk() {
        torrent_record_state state;
        state.pieces = info_->num_pieces();

        auto const http = read_record(http_hex_);
        EXPECT_TRUE(http.has_value()) << "the HTTP task's record is lost";
        if (http) {
            EXPECT_EQ(http->get<std::int32_t>("type"), 2);
        }

        auto const bt = read_record(bt_hex_);
        EXPECT_TRUE(bt.has_value()) << "the torrent task's record is lost";
        if (bt) {
            EXPECT_EQ(bt->get<std::int32_t>("type"), 10);
            check_marked_pieces(*bt, state);
        }

        std::string const served = bytes_of(www() + "/movie.bin");
        std::string const got = bytes_of(save() + "/http/movie.bin");
        EXPECT_LE(got.size(), served.size());
        EXPECT_TRUE(served.compare(0, got.size(), got) == 0) << "the HTTP file is not a prefix of the served file";
        return state;
    }

    void check_marked_pieces(task::persist_op const& record, torrent_record_state& state) {
        std::vector<task::persist_op> files;
        if (!record.get("files", files)) return;   // no file chosen yet
        auto const piece_len = record.get<std::uint32_t>("piece");
        ASSERT_EQ(piece_len, static_cast<std::uint32_t>(info_->piece_length()));
        auto const folder = record.get<std::string>("m_path");
        int total_bits = 0;
        for (auto const& file : files) {
            auto bf = file.get<std::string>("bf");
            auto const bits = file.get<std::int32_t>("bits");
            auto const offset = file.get<std::uint64_t>("offset");
            auto const name = file.get<std::string>("name");
            std::string raw;
            ASSERT_TRUE(utility::string2hex(bf, raw)) << "bad \"bf\" " << bf;
            utility::bitfield marks(raw.data(), bits);
            total_bits += bits;
            state.marked += marks.count();
            // The next start reads the sub-file under its temporary name while that file
            // exists, else under its final name (storage names it final as it writes the
            // last piece, which may be before the record has every piece).
            std::string const temporary = folder + "/" + name + ".qv!";
            std::string const path = fs::exists(temporary) ? temporary : folder + "/" + name;
            std::string const data = bytes_of(path);
            for (int bit = 0; bit < bits; ++bit) {
                if (!marks.get_bit(bit)) continue;
                std::uint64_t const piece = offset / piece_len + static_cast<std::uint64_t>(bit);
                std::uint64_t const begin = piece * piece_len - offset;
                std::uint64_t const size =
                    std::min<std::uint64_t>(piece_len, static_cast<std::uint64_t>(info_->total_size()) - piece * piece_len);
                bool const present = begin + size <= data.size();
                std::string const digest = present ? sha1_raw(data.data() + begin, size) : std::string();
                EXPECT_TRUE(present && digest == std::string(info_->hash_for_piece_ptr(static_cast<int>(piece)), 20))
                    << "piece " << piece << " is marked in the record but its bytes are not in " << path
                    << " (file size " << data.size() << ")";
            }
        }
        state.progress = total_bits == 0 ? 0 : state.marked * 1000 / total_bits;
    }

    // The first run's commands: both adds and the three manage commands answered 0.
    void check_first_run_commands() {
        int commands = 0;
        for (auto const& line : lines_of(log_)) {
            if (!starts_with(line, "added ") && !starts_with(line, "manage ")) continue;
            ++commands;
            EXPECT_EQ(field(line, "code"), 0) << line;
        }
        EXPECT_EQ(commands, 5) << run_log();
    }

    // After a start: both tasks loaded, the torrent task running with the progress its
    // record held before the start. Only when the run got as far as loading.
    void check_loaded(torrent_record_state const& before) {
        std::vector<std::string> tasks;
        bool loaded = false;
        for (auto const& line : lines_of(log_)) {
            if (starts_with(line, "loaded ")) loaded = true;
            if (starts_with(line, "task ")) tasks.push_back(line);
        }
        if (!loaded) return;
        ASSERT_EQ(tasks.size(), 2u) << run_log();
        EXPECT_NE(tasks[0], tasks[1]);
        for (auto const& line : tasks) {
            std::string const key = text_field(line, "key");
            EXPECT_TRUE(key == http_hex_ || key == bt_hex_) << line;
            EXPECT_EQ(field(line, "state"), 1281) << line;
            if (key == bt_hex_) {
                EXPECT_EQ(field(line, "progress"), before.progress) << line;
            }
        }
    }

    support::TempDir work_;
    std::unique_ptr<utility::torrent_info> info_;
    std::unique_ptr<support::NginxServer> nginx_;
    std::string http_url_, http_hex_, bt_hex_;
    std::string log_;
    std::uint64_t seed_ = 0;
};

bool is_progress(std::string const& line) { return starts_with(line, "progress "); }

std::uint64_t size_or_zero(std::string const& path) {
    std::error_code error;
    auto const size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// The kill lands while the HTTP task holds received bytes that are not yet in its file
// (the received size the driver prints reaches further than the file's size). The next
// start asks for the rest from the file's size exactly, and the file ends equal to the
// served one. A write that lands between the look and the kill spoils a round; another
// round is tried then.
TEST_F(task_entry_process, HttpBytesGatheredAtKillAreFetchedAgainFromTheFileSize) {
    constexpr int attempts = 5;
    std::optional<std::uint64_t> lost_at;   // the file's size after a kill that lost gathered bytes
    for (int run = 0; run < attempts && !lost_at; ++run) {
        SCOPED_TRACE("attempt " + std::to_string(run));
        auto driver = start_driver(run, run == 0);
        ASSERT_TRUE(wait_line(*driver, [](std::string const& l) { return l == "ready"; })) << run_log();
        std::uint64_t received = 0;   // at least this much has reached the task
        auto const ahead = [&](std::string const& line) {
            if (!is_progress(line)) return false;
            long const per_mille = field(line, "http");
            long const got = field(line, "received");
            if (per_mille < 0 || per_mille >= 1000 || got <= 0) return false;
            received = static_cast<std::uint64_t>(got);
            std::uint64_t const on_disk = size_or_zero(http_file());
            return on_disk > 0 && received > on_disk;
        };
        // The newest progress line is looked at again on every pass, as the file grows.
        std::optional<std::string> seen;
        auto const end = std::chrono::steady_clock::now() + line_limit;
        while (!seen && driver->running() && std::chrono::steady_clock::now() < end) {
            auto const lines = lines_of(log_);
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                if (!is_progress(*it)) continue;
                if (ahead(*it)) seen = *it;
                break;
            }
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(seen.has_value()) << "the task's received bytes never ran ahead of its file\n" << run_log();
        kill_now(*driver);
        check_disk();
        ASSERT_FALSE(HasFailure()) << run_log();
        std::uint64_t const on_disk = size_or_zero(http_file());
        if (on_disk < received) lost_at = on_disk;
    }
    ASSERT_TRUE(lost_at.has_value()) << "no kill landed while received bytes were gathered";

    auto driver = start_driver(attempts, false);
    auto const done = wait_line(*driver, [](std::string const& l) { return l == "driver exit"; });
    ASSERT_TRUE(done.has_value()) << run_log();
    driver->stop();
    EXPECT_EQ(sha1_hex(bytes_of(http_file())), sha1_hex(bytes_of(www() + "/movie.bin")));
    // nginx writes a request's line when it ends: the last request, which finished the
    // file, is there; it asked for the rest from the size the kill left.
    std::string const range = "bytes=" + std::to_string(*lost_at) + "-|206";
    bool asked = false;
    for (auto const& line : lines_of(ranges_log())) asked = asked || line == range;
    EXPECT_TRUE(asked) << "no request for " << range << " in\n" << bytes_of(ranges_log());
}

TEST_F(task_entry_process, TasksSurviveKillNineAndFinish) {
    SCOPED_TRACE("seed " + std::to_string(seed_) + " (set TASK_DRIVER_SEED to repeat another)");
    std::mt19937 random(static_cast<std::uint32_t>(seed_));
    torrent_record_state state;

    for (int round = 0; round < kill_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto driver = start_driver(round, round == 0);
        // The first run must add both tasks before it may die; later runs die anywhere:
        // while starting and loading, or after some passes of feeding. The last round
        // waits for the torrent's last missing piece, when the sub-file completes.
        int const kind = std::uniform_int_distribution<int>(0, 4)(random);
        int const passes = std::uniform_int_distribution<int>(0, 10)(random);
        // Near the end the wait spans the write-out of the last piece (the file thread
        // runs every 100 ms) and its report back to the task.
        int const jitter_ms = std::uniform_int_distribution<int>(0, round == kill_rounds - 1 ? 150 : 40)(random);
        std::optional<std::string> trigger;
        if (round == kill_rounds - 1) {
            trigger = wait_line(*driver, [](std::string const& l) {
                return (is_progress(l) && field(l, "left") <= 1 && field(l, "fed") >= 1) || l == "complete";
            });
        } else if (round > 0 && kind == 0) {
            trigger = wait_line(*driver, [](std::string const& l) { return starts_with(l, "driver start"); });
        } else {
            ASSERT_TRUE(wait_line(*driver, [](std::string const& l) { return l == "ready"; })) << run_log();
            trigger = wait_line(*driver, is_progress, passes + 1);
        }
        ASSERT_TRUE(trigger.has_value()) << run_log();
        std::this_thread::sleep_for(std::chrono::milliseconds(jitter_ms));
        kill_now(*driver);
        if (round == 0) check_first_run_commands();
        if (round > 0) check_loaded(state);
        state = check_disk();
        if (HasFailure()) {
            ADD_FAILURE() << "driver output:\n" << run_log();
            return;
        }
    }

    // The last run loads everything once more and finishes both downloads.
    auto driver = start_driver(kill_rounds, false);
    auto const done = wait_line(*driver, [](std::string const& l) { return l == "driver exit"; });
    ASSERT_TRUE(done.has_value()) << run_log();
    driver->stop();
    check_loaded(state);
    check_disk();
    EXPECT_EQ(sha1_hex(bytes_of(save() + "/http/movie.bin")), sha1_hex(bytes_of(www() + "/movie.bin")));
    // The HTTP task's one file: none made by an earlier run left behind.
    std::vector<std::string> http_files;
    for (auto const& entry : fs::directory_iterator(save() + "/http")) http_files.push_back(entry.path().filename());
    EXPECT_EQ(http_files, std::vector<std::string>{"movie.bin"});
    EXPECT_TRUE(bytes_of(save() + "/bt/data.bin") == bytes_of(source_dir() + "/data.bin"))
        << "the torrent's file differs from its source";
    EXPECT_FALSE(fs::exists(save() + "/bt/data.bin.qv!"));
    if (HasFailure()) ADD_FAILURE() << "driver output:\n" << run_log();
}

// The file is complete and already named final while its record lacks the last piece:
// the driver kills itself when storage hands out that piece's verdict, before the task
// records it. The next start must find the recorded pieces, keep the task running and
// finish it.
TEST_F(task_entry_process, CompletedFileSurvivesKillBeforeItsLastPieceIsRecorded) {
    torrent_record_state state;
    {
        auto driver = start_driver(0, true, {"--kill-at-last-verdict", "--pieces-per-pass", "4"});
        ASSERT_TRUE(wait_line(*driver, [](std::string const& l) { return starts_with(l, "killed at verdict"); }))
            << run_log();
        auto const end = std::chrono::steady_clock::now() + line_limit;
        while (driver->running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(driver->running());
        check_first_run_commands();
        state = check_disk();
    }
    ASSERT_LT(state.marked, state.pieces);
    EXPECT_TRUE(fs::exists(save() + "/bt/data.bin"));
    EXPECT_FALSE(fs::exists(save() + "/bt/data.bin.qv!"));

    auto driver = start_driver(1, false);
    ASSERT_TRUE(wait_line(*driver, [](std::string const& l) { return l == "ready"; })) << run_log();
    check_loaded(state);
    ASSERT_FALSE(HasFailure()) << run_log();
    auto const done = wait_line(*driver, [](std::string const& l) { return l == "driver exit"; });
    ASSERT_TRUE(done.has_value()) << run_log();
    driver->stop();
    check_disk();
    EXPECT_TRUE(bytes_of(save() + "/bt/data.bin") == bytes_of(source_dir() + "/data.bin"))
        << "the torrent's file differs from its source";
    EXPECT_EQ(sha1_hex(bytes_of(save() + "/http/movie.bin")), sha1_hex(bytes_of(www() + "/movie.bin")));
    if (HasFailure()) ADD_FAILURE() << "driver output:\n" << run_log();
}

}  // namespace
