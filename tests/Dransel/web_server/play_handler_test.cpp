// The "/play?" handler on the real local web server and the real message pipe: the
// pipe's task bridges serve a file in a temp folder whose bytes "arrive" when the test
// says so; a pump thread drives the pipe as the engine's worker does.
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "support/TempDir.hpp"
#include "support/msg_pipe_peer.hpp"

#include "play_test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora::web_server;
namespace msg_pipe = libvelmora::msg_pipe;
namespace utility = libvelmora::utility;
using namespace std::chrono_literals;

// The most workers the server's play lane grows to.
constexpr int play_lane_workers = 16;

constexpr char hash_hex[] = "0123456789abcdef0123456789ABCDEF01234567";

bool wait_until(std::function<bool()> const& pred, std::chrono::milliseconds limit = 5000ms) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void set_deployment(std::string const& key, std::string const& value) {
    auto& store = libvelmora::logger::profile::profile_instance();
    if (value.empty())
        store.remove("deployment." + key);
    else
        store.setString("deployment." + key, value);
}

struct read_call {
    std::uint64_t offset;
    std::uint32_t length;
    bool operator==(read_call const&) const = default;
};

// The web server and a task stand-in behind the pipe's bridges: one task (hash_hex)
// whose every file name maps to one temp file, readable up to `available_` bytes.
class PlayServer : public ::testing::Test {
protected:
    void SetUp() override {
        set_deployment("web_reply_wait_ms", "");
        set_deployment("play_stall_ms", "");
        raw_hash_ = utility::string2id(hash_hex);
        msg_pipe::task_bridges bridges;
        bridges.get_subfile_size = [this](std::string const& hash, std::wstring const& name) -> std::int64_t {
            std::lock_guard lock(mutex_);
            ++size_calls_;
            last_name_ = name;
            return hash == raw_hash_ ? size_ : -1;
        };
        bridges.read = [this](std::string const& hash, std::wstring const&, std::uint64_t offset,
                              std::uint32_t length, char* buffer) -> int {
            {
                std::lock_guard lock(mutex_);
                reads_.push_back({offset, length});
            }
            if (hash != raw_hash_) return -2;
            if (offset + length > available_.load()) {
                ++refusals_;
                return -1;
            }
            return ::pread(fd_, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length) ? 0
                                                                                                          : -2;
        };
        bridges.set_play_status = [this](std::string const& hash, std::wstring const&, bool playing) {
            std::lock_guard lock(mutex_);
            if (hash == raw_hash_) events_.push_back(playing);
        };
        msg_pipe::message_pipe::instance()->set_task_bridges(std::move(bridges));

        libvelmora::global_info::get_instance()->set_web_server_http_port(0);
        web_server_init();
        ASSERT_TRUE(wait_until([] { return web_server_mgmt::instance()->port() != 0; }));
        port_ = web_server_mgmt::instance()->port();
        start_pump();
    }

    void TearDown() override {
        stop_pump();
        web_server_release();
        play_test::drain_pipe();
        msg_pipe::message_pipe::instance()->set_task_bridges({});
        if (fd_ >= 0) ::close(fd_);
        set_deployment("web_reply_wait_ms", "");
        set_deployment("play_stall_ms", "");
    }

    // A file of `size` random bytes, of which `available` can be read for now.
    void make_file(std::size_t size, std::optional<std::size_t> available = std::nullopt) {
        std::mt19937 rng(static_cast<unsigned>(size));
        content_.resize(size);
        for (auto& c : content_) c = static_cast<char>(rng());
        std::string const path = dir_.file("movie.bin");
        support::writeFile(path, content_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open(path.c_str(), O_RDONLY);
        size_ = static_cast<std::int64_t>(size);
        available_ = available.value_or(size);
    }

    static std::string target(std::string const& name = "a.mp4", std::string const& hash = hash_hex) {
        return "/play?infohash=" + hash + "&file_name=" + utility::url_encode(name);
    }

    void start_pump() { pump_.start(); }
    void stop_pump() { pump_.stop(); }

    std::vector<bool> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<read_call> reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int size_calls() {
        std::lock_guard lock(mutex_);
        return size_calls_;
    }

    support::TempDir dir_;
    std::uint16_t port_ = 0;
    std::string raw_hash_;
    std::string content_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::atomic<std::uint64_t> available_{0};
    std::atomic<int> refusals_{0};

    std::mutex mutex_;
    int size_calls_ = 0;
    std::wstring last_name_;
    std::vector<read_call> reads_;
    std::vector<bool> events_;

    play_test::pipe_pump pump_;
};

class play_range : public PlayServer {};
class play_handler : public PlayServer {};

void expect_safe_headers(play_test::answer const& a) {
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(a.header("Content-Security-Policy"), "sandbox");
}

// ---- Ranges ------------------------------------------------------------------

TEST_F(play_range, RangesOfAThousandByteFile) {
    make_file(1000);
    struct row {
        std::optional<std::string> range;
        int status;
        std::int64_t start, end;     // the bytes served (206/200)
    };
    row const rows[] = {
        {std::nullopt, 200, 0, 999},
        {"bytes=0-", 206, 0, 999},
        {"bytes=-300", 206, 700, 999},
        {"bytes=-5000", 206, 0, 999},
        {"bytes=-", 206, 0, 999},
        {"bytes=100-2000", 206, 100, 999},
        {"bytes=999-999", 206, 999, 999},
        {"bytes=0-99,200-299", 206, 0, 99},
        {"bytes=1000-", 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
        {"bytes=500-100", 416, 0, 0},
        {"bytes=1--5", 416, 0, 0},
        {"bytes=abc-5", 416, 0, 0},
        {"items=0-5", 416, 0, 0},
        {"bytes=7", 416, 0, 0},
        {"bytes=0-abc", 416, 0, 0},
        {"bytes=18446744073709551616-", 416, 0, 0},
    };
    int served = 0;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.range.value_or("(no Range)"));
        auto const a = play_test::get(port_, target(), r.range ? "Range: " + *r.range + "\r\n" : "");
        ASSERT_EQ(a.status, r.status);
        expect_safe_headers(a);
        if (r.status == 416) {
            EXPECT_EQ(a.header("Content-Length"), "0");
            EXPECT_TRUE(a.body.empty());
            continue;
        }
        ++served;
        EXPECT_EQ(a.header("Content-Type"), "video/mp4");
        EXPECT_EQ(a.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(a.header("Content-Length"), std::to_string(r.end - r.start + 1));
        if (r.status == 206)
            EXPECT_EQ(a.header("Content-Range"),
                      "bytes " + std::to_string(r.start) + "-" + std::to_string(r.end) + "/1000");
        else
            EXPECT_FALSE(a.has("Content-Range"));
        EXPECT_EQ(a.body, content_.substr(r.start, r.end - r.start + 1));
    }
    // Only served requests mark the file as played, each start matched by one stop.
    ASSERT_TRUE(wait_until([&] { return events().size() == static_cast<std::size_t>(2 * served); }));
    auto const ev = events();
    for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i], i % 2 == 0) << i;
}

TEST_F(play_range, LargeNumbersStayInsideTheFile) {
    std::int64_t const size = std::int64_t{1} << 40;
    struct row {
        char const* value;
        int result;
        std::int64_t start, end;
    };
    row const rows[] = {
        {"bytes=1099511627775-", 0, size - 1, size - 1},
        {"bytes=-18446744073709551615", 0, 0, size - 1},
        {"bytes=0-99999999999999999999999", 0, 0, size - 1},
        {"bytes=9223372036854775808-", -1, 0, 0},
        {"bytes=-18446744073709551616", -1, 0, 0},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.value);
        byte_range out;
        ASSERT_EQ(web_server_play_handler::parse_range_value(true, r.value, size, out), r.result);
        if (r.result == 0) {
            EXPECT_EQ(out.start, r.start);
            EXPECT_EQ(out.end, r.end);
        }
    }
}

// ---- Content types -----------------------------------------------------------

TEST_F(play_handler, ContentTypeFollowsTheLastDotOfTheName) {
    make_file(1000);
    std::pair<char const*, char const*> const rows[] = {
        {"a.mp4", "video/mp4"},
        {"Movie.MP4", "application/octet-stream"},
        {"notes", "application/octet-stream"},
        {"page.jsp", "text/html"},
        {"index.html", "text/html"},
        {"old.dir/readme", "application/octet-stream"},
        {"clip.flv", "video/x-flv"},
        {"list.m3u8", "application/vnd.apple.mpegurl"},
        {"app.js", "application/x-javascript"},
        {"a.b.txt", "text/plain"},
    };
    for (auto const& [name, type] : rows) {
        SCOPED_TRACE(name);
        auto const a = play_test::get(port_, target(name), "Range: bytes=0-0\r\n");
        ASSERT_EQ(a.status, 206);
        EXPECT_EQ(a.header("Content-Type"), type);
        // Whatever the type, a served page or script gets no origin of its own.
        expect_safe_headers(a);
    }
    // The UTF-8 name reaches the engine as wide text.
    auto const a = play_test::get(port_, target("фильм.mp4"), "Range: bytes=0-0\r\n");
    EXPECT_EQ(a.status, 206);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(last_name_, L"фильм.mp4");
}

// ---- Refusals ----------------------------------------------------------------

TEST_F(play_handler, RefusedRequestsNeverMarkTheFileAsPlayed) {
    make_file(1000);
    struct row {
        char const* what;
        std::string target;
        std::string host;
        int size_requests;
    };
    row const rows[] = {
        {"no file_name", "/play?infohash=" + std::string(hash_hex), "127.0.0.1", 0},
        {"no infohash", "/play?file_name=a.mp4", "127.0.0.1", 0},
        {"foreign Host", target(), "attacker.example", 0},
        // Odd length: an empty raw hash, refused by the pipe before the task layer.
        {"odd-length infohash", target("a.mp4", "abc"), "127.0.0.1", 0},
        {"unknown task", target("a.mp4", "ffffffffffffffffffffffffffffffffffffffff"), "127.0.0.1", 1},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        int const before = size_calls();
        auto const a = play_test::get(port_, r.target, "", r.host);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.header("Content-Length"), "0");
        expect_safe_headers(a);
        EXPECT_EQ(size_calls() - before, r.size_requests);
    }
    EXPECT_TRUE(reads().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(play_handler, ReplyWaitIsBounded) {
    make_file(1000);
    set_deployment("web_reply_wait_ms", "150");
    stop_pump();    // nothing answers
    auto const t0 = std::chrono::steady_clock::now();
    auto const a = play_test::get(port_, target());
    EXPECT_EQ(a.status, 400);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST_F(play_handler, EmptyFileIsAnsweredWithoutReading) {
    make_file(0);
    auto const whole = play_test::get(port_, target());
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), "0");
    EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
    EXPECT_TRUE(whole.body.empty());
    expect_safe_headers(whole);

    auto const ranged = play_test::get(port_, target(), "Range: bytes=0-\r\n");
    EXPECT_EQ(ranged.status, 416);
    EXPECT_EQ(ranged.header("Content-Length"), "0");

    EXPECT_TRUE(reads().empty());
    EXPECT_TRUE(events().empty());
}

// ---- Chunks and stalls -------------------------------------------------------

TEST_F(play_handler, TwoAndAHalfChunksAreThreeReads) {
    make_file(2 * play_chunk_size + play_chunk_size / 2);
    auto const a = play_test::get(port_, target());
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, content_);
    EXPECT_EQ(reads(), (std::vector<read_call>{{0, 262144}, {262144, 262144}, {524288, 131072}}));
}

TEST_F(play_handler, StalledResponseWaitsThenCompletes) {
    make_file(2 * play_chunk_size + 1000, 300000);
    std::string raw;
    // An early end makes the rest of the file available, so the client's read ends.
    play_test::joined_thread client(
        [&] {
            int fd = play_test::connect_to(port_);
            play_test::send_all(fd, play_test::request_text(target()));
            raw = play_test::read_all(fd);
            ::close(fd);
        },
        [&] { available_ = content_.size(); });
    // The second chunk is not there yet: the handler keeps asking, the file is played.
    ASSERT_TRUE(wait_until([&] { return refusals_.load() >= 3; }));
    EXPECT_EQ(events(), std::vector<bool>{true});
    available_ = content_.size();
    client.join();
    auto const a = play_test::parse_answer(raw);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, content_);
    ASSERT_TRUE(wait_until([&] { return events().size() == 2; }));
    EXPECT_EQ(events(), (std::vector<bool>{true, false}));
}

TEST_F(play_handler, ClientLeavingMidStallIsNoticed) {
    make_file(2 * play_chunk_size, 1000);
    // A stall bound far beyond the wait below: only the client's leaving can end it.
    set_deployment("play_stall_ms", "3600000");
    int fd = play_test::connect_to(port_);
    play_test::send_all(fd, play_test::request_text(target()));
    std::string const head = play_test::read_at_least(fd, 1);
    ASSERT_TRUE(wait_until([&] { return refusals_.load() >= 2; }));
    ::close(fd);
    ASSERT_TRUE(wait_until([&] { return events().size() == 2; }, 60s));
    EXPECT_EQ(events(), (std::vector<bool>{true, false}));
    // The handler has stopped asking: its closing play status went through the pipe
    // behind every read it asked for, and nothing follows once the pipe is empty.
    std::size_t const n = reads().size();
    auto* pipe = msg_pipe::message_pipe::instance();
    ASSERT_TRUE(wait_until([&] { return msg_pipe::msg_pipe_peer::pending_requests(*pipe) == 0; }));
    EXPECT_EQ(reads().size(), n);
}

TEST_F(play_handler, StallBoundEndsTheResponseShortAndClosesTheConnection) {
    make_file(2 * play_chunk_size + 1000, play_chunk_size);
    set_deployment("play_stall_ms", "200");
    int fd = play_test::connect_to(port_);
    // Asked to keep the connection: the server closes it once the body ends short.
    play_test::send_all(fd, "GET " + target() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto const t0 = std::chrono::steady_clock::now();
    auto const a = play_test::parse_answer(play_test::read_all(fd));
    ::close(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Length"), std::to_string(content_.size()));
    EXPECT_EQ(a.body, content_.substr(0, play_chunk_size));
    ASSERT_TRUE(wait_until([&] { return events().size() == 2; }));
    EXPECT_EQ(events(), (std::vector<bool>{true, false}));
}

TEST_F(play_handler, PlayerClosingDuringTheStreamEndsIt) {
    std::size_t const chunks = 64;
    make_file(chunks * play_chunk_size);
    int fd = play_test::connect_to(port_);
    play_test::send_all(fd, play_test::request_text(target()));
    std::string const head = play_test::read_at_least(fd, 1024);
    ASSERT_NE(head.find("\r\n\r\n"), std::string::npos);
    ::close(fd);
    ASSERT_TRUE(wait_until([&] { return events().size() == 2; }));
    EXPECT_EQ(events(), (std::vector<bool>{true, false}));
    EXPECT_LT(reads().size(), chunks);
}

// A connection to the server whose receive buffer is small, so that a reader that
// takes nothing stops the server's writes early; -1 on failure.
int small_window_connection(std::uint16_t port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int const size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Slow clients hold no lane for long. Sixteen connections send a "/command" body a
// byte a second, and 200 players ask for a file and take none of it, all at once and
// for the whole test; meanwhile a command is answered (its body's deadline frees the
// command workers), a body above the cap is refused at its header, and a new "/play?"
// is answered (a player that takes nothing loses its worker to those waiting).
TEST_F(play_handler, hardening_SlowClientsDoNotBlockTheLanes) {
    // Larger than what the sockets between the server and a player hold (the server's
    // send buffer grows to 4 MiB at most), so a player that takes nothing stalls it.
    make_file(32 * play_chunk_size);
    libvelmora::logger::config::lvalue(libvelmora::logger::config::force_check_web_token, 0);
    play_test::echo_commands();

    // Every descriptor opened here is closed, and the trickle joined, on any way out.
    std::vector<int> slow_bodies;
    std::vector<int> players;
    struct closer {
        std::vector<int>& a;
        std::vector<int>& b;
        ~closer() {
            for (int fd : a) ::close(fd);
            for (int fd : b) ::close(fd);
        }
    } const close_all{slow_bodies, players};
    for (int i = 0; i < 16; ++i) {
        int const fd = play_test::connect_to(port_);
        ASSERT_GE(fd, 0);
        play_test::send_all(fd, "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nd");
        slow_bodies.push_back(fd);
    }
    std::atomic<bool> stop{false};
    play_test::joined_thread trickle(
        [&] {
            while (!stop) {
                for (int fd : slow_bodies) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                for (int k = 0; k < 20 && !stop; ++k) std::this_thread::sleep_for(50ms);
            }
        },
        [&] { stop = true; });
    for (int i = 0; i < 200; ++i) {
        int const fd = small_window_connection(port_);
        ASSERT_GE(fd, 0);
        play_test::send_all(fd, play_test::request_text(target()));
        players.push_back(fd);
    }

    auto const t0 = std::chrono::steady_clock::now();
    std::string const body = "data=ping";
    std::string const command = support::rawRoundTrip(
        port_,
        "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        "127.0.0.1", 30);
    EXPECT_EQ(play_test::parse_answer(command).status, 200) << command;
    EXPECT_EQ(play_test::parse_answer(command).body, "resp=ping");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);

    std::string const too_long = support::rawRoundTrip(
        port_,
        "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(64 * 1024 * 1024) +
            "\r\n\r\ndata=",
        "127.0.0.1", 30);
    EXPECT_EQ(play_test::parse_answer(too_long).status, 400) << too_long;

    std::string const play = support::rawRoundTrip(
        port_, play_test::request_text(target(), "Range: bytes=0-99\r\n"), "127.0.0.1", 60);
    EXPECT_EQ(play_test::parse_answer(play).status, 206) << play.substr(0, 200);
    EXPECT_EQ(play_test::parse_answer(play).body, content_.substr(0, 100));
    EXPECT_EQ(play_test::get(port_, "/hello").status, 200);

    stop = true;
    trickle.join();
    msg_pipe::message_pipe::instance()->set_json_command_runner({});
    libvelmora::logger::config::lvalue(libvelmora::logger::config::force_check_web_token, 1);
}

// A new player is served at once beside 200 players that asked for a file and take
// none of it: the play lane serves the newest request first, so the new one does not
// wait while the silent ones in front of it are cut in turn (11 to 15 s before). The
// aim is 2 s; the bound is twice that for a loaded machine.
TEST_F(play_handler, hardening_NewPlayerIsServedBesideTwoHundredSilentReaders) {
    make_file(32 * play_chunk_size);
    std::vector<int> players;
    struct closer {
        std::vector<int>& fds;
        ~closer() {
            for (int fd : fds) ::close(fd);
        }
    } const close_all{players};
    for (int i = 0; i < 200; ++i) {
        int const fd = small_window_connection(port_);
        ASSERT_GE(fd, 0);
        play_test::send_all(fd, play_test::request_text(target()));
        players.push_back(fd);
    }
    // Every play worker is streaming to a silent reader, so the rest of them wait.
    ASSERT_TRUE(wait_until([&] {
        auto const e = events();
        return std::count(e.begin(), e.end(), true) >= play_lane_workers;
    }, 60s));

    auto const t0 = std::chrono::steady_clock::now();
    std::string const play = support::rawRoundTrip(
        port_, play_test::request_text(target(), "Range: bytes=0-99\r\n"), "127.0.0.1", 60);
    auto const took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(play_test::parse_answer(play).status, 206) << play.substr(0, 200);
    EXPECT_EQ(play_test::parse_answer(play).body, content_.substr(0, 100));
    EXPECT_LT(took, 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A player that took the start of its answer and then paused (it reads nothing more).
struct paused_player {
    int fd = -1;
    std::string got;   // what it took before it paused
};

// As many paused players as the play lane streams at once, each having taken at least
// `take` bytes of its answer to `request`; closed when the list goes.
struct paused_players {
    paused_players(std::uint16_t port, std::string const& request, std::size_t take) {
        for (int i = 0; i < play_lane_workers; ++i) {
            int const fd = small_window_connection(port);
            if (fd < 0) break;
            open.fds.push_back(fd);
            play_test::send_all(fd, request);
            list.push_back({fd, {}});
        }
        for (auto& p : list) p.got = play_test::read_at_least(p.fd, take);
    }
    play_test::open_fds open;
    std::vector<paused_player> list;
};

// Requests to "/play?" that name no file the engine has, 20 a second, leave paused
// players' streams alone, however long the streams have taken nothing: only a valid
// player waiting for a place makes a stalled stream give way (before, every bad
// request counted as a waiting player, and 9 of 10 paused streams were cut). The bad
// requests are answered meanwhile, and every paused player, reading again, finds its
// stream still there.
TEST_F(play_handler, hardening_BadPlayRequestsLeavePausedStreamsAlone) {
    make_file(32 * play_chunk_size);
    std::size_t const taken = 4096;
    paused_players players(port_, play_test::request_text(target()), taken);
    ASSERT_EQ(players.list.size(), static_cast<std::size_t>(play_lane_workers));
    ASSERT_TRUE(wait_until([&] {
        auto const e = events();
        return std::count(e.begin(), e.end(), true) >= play_lane_workers;
    }, 60s));

    // Three seconds of bad requests: no such task, no file named, a task's hash of the
    // wrong length; each far past the stall a stream may show while one waits.
    std::string const bad[] = {
        target("a.mp4", "ffffffffffffffffffffffffffffffffffffffff"),
        "/play?x=1",
        target("a.mp4", "0123"),
    };
    int answered = 0;
    int sent = 0;
    auto const t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < 3s) {
        auto const next = t0 + sent * 50ms;
        std::this_thread::sleep_until(next);
        auto const a = play_test::parse_answer(
            support::rawRoundTrip(port_, play_test::request_text(bad[sent % 3]), "127.0.0.1", 10));
        ++sent;
        if (a.status == 400) ++answered;
    }
    EXPECT_EQ(answered, sent);
    // No stream ended: the engine heard of no stop.
    auto const e = events();
    EXPECT_EQ(std::count(e.begin(), e.end(), false), 0);

    // Every paused player reads on, a mebibyte past what it had: its stream is still
    // there (a stream given up is closed with a reset, which drops the bytes the server
    // still held for it; the player's own buffer holds a few KiB).
    std::size_t const more = 1 << 20;
    for (std::size_t i = 0; i < players.list.size(); ++i) {
        SCOPED_TRACE(i);
        auto& p = players.list[i];
        auto const a = play_test::parse_answer(p.got + play_test::read_at_least(p.fd, more));
        EXPECT_EQ(a.status, 200);
        ASSERT_GE(a.body.size(), more);
        EXPECT_TRUE(a.body == content_.substr(0, a.body.size()));
    }
}

// The newest-first lane starves no older player: with every place held by a paused
// stream, a player asks for the start of its file, and newer players that take nothing
// keep coming, forty a second (more than the streams they cut in turn can free); the
// older one is answered while they still come (before, it waited until none came; the
// flood stops after 6 s at the latest, when the older player is checked).
TEST_F(play_handler, hardening_OlderPlayerIsServedWhileNewerOnesKeepComing) {
    make_file(32 * play_chunk_size);
    paused_players players(port_, play_test::request_text(target()), 4096);
    ASSERT_EQ(players.list.size(), static_cast<std::size_t>(play_lane_workers));
    ASSERT_TRUE(wait_until([&] {
        auto const e = events();
        return std::count(e.begin(), e.end(), true) >= play_lane_workers;
    }, 60s));

    std::atomic<bool> served{false};
    std::string older;
    play_test::joined_thread older_player(
        [&] {
            older = support::rawRoundTrip(port_, play_test::request_text(target(), "Range: bytes=0-99\r\n"),
                                          "127.0.0.1", 60);
            served = true;
        },
        [] {});
    play_test::open_fds newer;
    auto const t0 = std::chrono::steady_clock::now();
    while (!served && std::chrono::steady_clock::now() - t0 < 6s) {
        std::this_thread::sleep_for(25ms);
        int const fd = small_window_connection(port_);
        ASSERT_GE(fd, 0);
        play_test::send_all(fd, play_test::request_text(target()));
        newer.fds.push_back(fd);
    }
    bool const during_flood = served;
    older_player.join();
    EXPECT_TRUE(during_flood) << "not answered within 6 s of newer players";
    auto const a = play_test::parse_answer(older);
    EXPECT_EQ(a.status, 206) << older.substr(0, 200);
    EXPECT_EQ(a.body, content_.substr(0, 100));
}

// The server stops while a data request is still queued in the pipe: the handler gives
// up and is destroyed; the read carried out afterwards writes into the buffer the
// request still shares (no use-after-free under ASan).
TEST_F(play_handler, ServerStopWithAQueuedReadKeepsTheBufferAlive) {
    make_file(2 * play_chunk_size, 0);
    // An early end stops the server, which ends the client's read.
    play_test::joined_thread client(
        [&] {
            int fd = play_test::connect_to(port_);
            play_test::send_all(fd, play_test::request_text(target()));
            play_test::read_all(fd);
            ::close(fd);
        },
        [] { web_server_release(); });
    ASSERT_TRUE(wait_until([&] { return refusals_.load() >= 2; }));
    stop_pump();
    auto* pipe = msg_pipe::message_pipe::instance();
    ASSERT_TRUE(wait_until([&] { return msg_pipe::msg_pipe_peer::pending_requests(*pipe) >= 1; }));

    web_server_release();
    // The handler has ended once its closing play-status message is queued.
    ASSERT_TRUE(wait_until([&] { return msg_pipe::msg_pipe_peer::pending_requests(*pipe) >= 2; }));
    client.join();
    std::this_thread::sleep_for(50ms);

    available_ = content_.size();
    std::size_t const before = reads().size();
    pipe->do_run();
    EXPECT_EQ(reads().size(), before + 1);
    EXPECT_EQ(events(), (std::vector<bool>{true, false}));
}

}  // namespace
