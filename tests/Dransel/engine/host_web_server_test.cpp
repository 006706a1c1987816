// dransel-host's control server under floods of local clients, each written in Python
// and run as a process of its own: a valid command is answered in time beside 300
// connections that send a "/command" body a byte a second (reconnecting whenever the
// server closes them) and beside 1,000 idle connections under a 1,024-descriptor limit;
// 48 bodies at the body bound without a token leave no memory behind; a token taken
// before a restart is refused after it, while a fresh one passes at once; and tokens
// made across a wall-clock step back or forward (the host's and the token maker's own
// clocks moved by a preloaded library) pass.
#include "host_process.hpp"

#include "libvelmora/utility/url.hpp"

#include "support/RawHttp.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using engine_test::host_process;
using engine_test::wait_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The body bound of the control server (deployment.web_body_cap's default).
constexpr long body_bound = 8L * 1024 * 1024;

// The flooding clients, run at a lower priority than the host and the test, so that on
// a busy core the clients' own scheduling does not pass for the server's slowness.
// Modes:
//   slow PORT N    N connections that each send a "/command" head stating a 4,000,000-byte
//                  body, then a byte a second; one the server closes is opened again.
//   heavy PORT N   N connections that each send a "/command" head stating an 8,000,000-byte
//                  body (near the bound) and 6,000,000 bytes of it at once, then a byte
//                  every 100 ms; one the server closes is opened again.
//   idle PORT N    N connections that send nothing; one the server closes is opened again.
//   byte PORT N    N connections that send one byte and nothing more; one the server
//                  closes is opened again.
//   bodies PORT N LENGTH
//                  N connections at once that each send a whole LENGTH-byte "/command"
//                  form body without a token, then read the answer; prints the count
//                  answered and ends.
// Prints "ready" once N connections have been made (those closed and opened again count).
constexpr char flood_script[] = R"PY(
import os, resource, selectors, socket, sys, threading, time
mode, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.nice(5)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft < hard:
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

if mode == 'bodies':
    length = int(sys.argv[4])
    body = b'data=' + b'a' * (length - 5)
    head = ('POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n'
            'Content-Length: %d\r\n\r\n' % length).encode()
    answered = []
    def one():
        try:
            s = socket.create_connection(('127.0.0.1', port), timeout=60)
            s.sendall(head + body)
            got = s.recv(64)
            if got.startswith(b'HTTP/1.1 '):
                answered.append(got[9:12])
            s.close()
        except OSError:
            pass
    threads = [threading.Thread(target=one) for _ in range(n)]
    print('ready', flush=True)
    for t in threads: t.start()
    for t in threads: t.join()
    print('answered %d' % len(answered), flush=True)
    sys.exit(0)

head = b''
tick = None   # seconds between the bytes each connection sends after its head
if mode == 'slow':
    head = b'POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4000000\r\n\r\nd'
    tick = 1
elif mode == 'heavy':
    head = b'POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8000000\r\n\r\n' + b'd' * 6000000
    tick = 0.1
elif mode == 'byte':
    head = b'P'
sel = selectors.DefaultSelector()
conns = {}   # socket -> the moment its connect began, or None once connected
pending = {}   # socket -> what is left of its head to send
def drop(s):
    try: sel.unregister(s)
    except Exception: pass
    conns.pop(s, None)
    pending.pop(s, None)
    s.close()
def send_pending(s):
    try:
        sent = s.send(pending[s])
    except BlockingIOError:
        return
    except OSError:
        drop(s)
        return
    pending[s] = pending[s][sent:]
    if not pending[s]:
        del pending[s]
        sel.modify(s, selectors.EVENT_READ)
def open_one():
    # Connects without waiting, so that many are under way at once.
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect_ex(('127.0.0.1', port))
    except OSError:
        s.close()
        return False
    sel.register(s, selectors.EVENT_WRITE)
    conns[s] = time.monotonic()
    return True
ready = False
made = 0   # connections made so far
last_tick = time.monotonic()
while True:
    while len(conns) < n:
        if not open_one():
            break
    if not ready and made >= n:
        print('ready', flush=True)
        ready = True
    now = time.monotonic()
    for s, began in list(conns.items()):
        if began is not None and now - began > 3:
            drop(s)
    for key, events in sel.select(timeout=min(0.2, tick or 0.2)):
        s = key.fileobj
        if s not in conns:
            continue
        if conns[s] is not None:
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                drop(s)
                continue
            conns[s] = None
            made += 1
            sel.modify(s, selectors.EVENT_READ | (selectors.EVENT_WRITE if head else 0))
            if head:
                pending[s] = memoryview(head)
                send_pending(s)
            continue
        if s in pending and events & selectors.EVENT_WRITE:
            send_pending(s)
            if s not in conns or not events & selectors.EVENT_READ:
                continue
        try:
            data = s.recv(65536)
        except BlockingIOError:
            continue
        except OSError:
            data = b''
        if not data:
            drop(s)
    if tick is not None and time.monotonic() - last_tick >= tick:
        last_tick = time.monotonic()
        for s, began in list(conns.items()):
            if began is not None or s in pending:
                continue
            try:
                s.send(b'a')
            except BlockingIOError:
                pass
            except OSError:
                drop(s)
)PY";

// A flood script run as a child process; killed (by its pid) when it goes out of scope.
class flood {
public:
    flood(std::string const& dir, std::vector<std::string> const& args) {
        std::string const script = dir + "/flood.py";
        std::ofstream(script) << flood_script;
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<std::string> argv_text = {"/usr/bin/python3", script};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~flood() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    flood(flood const&) = delete;
    flood& operator=(flood const&) = delete;

    // Reads the script's output until it holds `word`, at most `limit`.
    bool wait_for(std::string const& word, std::chrono::seconds limit) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (text_.find(word) == std::string::npos) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[512];
            ssize_t const n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return text_.find(word) != std::string::npos;
            text_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    std::string const& output() const { return text_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string text_;
};

// A HOME whose engine takes commands without a token (floods and memory rows), or with.
std::string make_home(support::TempDir const& dir, bool tokens) {
    std::string const home = dir.path() + "/erin";
    fs::create_directories(home + "/Documents");
    if (!tokens) support::writeFile(home + "/Documents/kxkernel.ini", "[participation]\nforce_check_web_token=0\n");
    return home;
}

// How a command's bytes go out: in one write, or its head and then, `split_pause` later,
// its body (as a client that writes the two apart does).
enum class sending { whole, split };
constexpr auto split_pause = 200ms;

// The allocator of a sanitized build keeps what is freed in a quarantine: a host started
// while this lives keeps none, so that what stays resident is what the program keeps.
support::ScopedEnv without_quarantine() {
    char const* asan = std::getenv("ASAN_OPTIONS");
    std::string const before = asan != nullptr ? asan : "";
    return support::ScopedEnv("ASAN_OPTIONS", before + (before.empty() ? "" : ":") + "quarantine_size_mb=0");
}

// One query command (no token) whose form body is at least `size` bytes long (a "pad"
// field beside "data" makes up the length): the time from its connect to its answer's
// end, or -1 s when it was not answered 200 with a reply.
std::chrono::milliseconds timed_query(int port, std::size_t size = 0, sending how = sending::whole) {
    std::string body = "data=" + libvelmora::utility::url_encode(R"({"cmd":2,"param":{"mode":73,"file_mode":0}})");
    if (size > body.size() + 5) body += "&pad=" + std::string(size - body.size() - 5, 'a');
    std::string const head =
        "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    auto const t0 = std::chrono::steady_clock::now();
    int const fd = support::connectTcp(static_cast<std::uint16_t>(port), "127.0.0.1", 60);
    if (fd < 0) return -1s;
    bool sent = false;
    if (how == sending::whole) {
        sent = support::sendAll(fd, head + body);
    } else {
        sent = support::sendAll(fd, head);
        std::this_thread::sleep_for(split_pause);
        sent = sent && support::sendAll(fd, body);
    }
    std::string const answer = sent ? support::readAll(fd) : std::string();
    ::close(fd);
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    if (answer.rfind("HTTP/1.1 200", 0) != 0 || answer.find("\r\n\r\nresp=") == std::string::npos) return -1s;
    return took;
}

// How long a command may take beside a flood: the aim is 2 s; twice that for a loaded
// machine (the server before this bound refused every command beside 300 slow bodies,
// and took 15 s beside 200).
constexpr auto command_bound = 4s;

// The "Max open files" soft and hard limits of process `pid`.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream words(line.substr(14));
            std::string soft, hard;
            words >> soft >> hard;
            return {soft, hard};
        }
    return {};
}

// A bound on the host's memory growth, `kib` as measured with AddressSanitizer, for the
// build running. Under ThreadSanitizer the host also carries that checker's shadow of
// what it touches, several times its size: two and a half times the bound there (the
// near-bound bodies held 111-148 MiB against 64-73 MiB with AddressSanitizer, and the
// tokenless bodies' peak came to 135-187 MiB against 55-75 MiB).
long memory_bound_here(long kib) { return engine_test::under_thread_checker ? kib * 5 / 2 : kib; }

// A bound on a request's time, `bound` as it holds with AddressSanitizer on a busy core,
// for the build running. ThreadSanitizer's host answers about half as fast again: twice
// the bound there (on two cores beside a machine at load 25, a 64 KiB command beside the
// near-bound bodies took 7.0-9.1 s against 6 s, and one request of forty beside 1,500
// stalled connections took past 4 s).
std::chrono::milliseconds time_bound_here(std::chrono::milliseconds bound) {
    return engine_test::under_thread_checker ? 2 * bound : bound;
}

// A resident or peak size of process `pid` in KiB ("VmRSS", "VmHWM").
long status_kib(pid_t pid, std::string const& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// 300 connections that send a "/command" body a byte a second, opened again whenever
// the server closes them, shut no command out: three commands in a row are each
// answered within the bound.
TEST(host_web_server, hardening_CommandIsAnsweredBesideThreeHundredReconnectingSlowBodies) {
    support::TempDir dir;
    host_process host(make_home(dir, false));
    int const port = host.port();
    ASSERT_NE(port, 0) << host.output();
    flood slow(dir.path(), {"slow", std::to_string(port), "300"});
    ASSERT_TRUE(slow.wait_for("ready", 60s)) << slow.output();
    // Long enough for the first connections to reach the server's request deadline and
    // come back.
    std::this_thread::sleep_for(6s);
    for (int i = 0; i < 3; ++i) {
        auto const took = timed_query(port);
        EXPECT_GE(took.count(), 0) << "command " << i << " failed";
        EXPECT_LT(took, command_bound) << "command " << i;
    }
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// Bodies that fill the gate's 64 MiB budget if each is charged more than it sent, or
// that send most of a body near the bound and then dribble, never cost a command its
// answer or its time: commands of 64 KiB (sent whole, and as a head and a body 200 ms
// apart) are answered within 2 s and one of 3 MB within 5 s, none refused; and the host
// holds for the bodies no more than what they sent (at most the budget). Rows: 1,000
// connections sending a body a byte a second (the server before this charged each
// 64-128 KiB after its first body bytes, held 64 MiB for them, and a 64 KiB command took
// 2.4-6.1 s), and 24 connections that send 6 MB of an 8 MB body at once and then a byte
// every 100 ms (the server before this left commands unread while they held the budget:
// answered 400 at their deadline, or after 5-7 s). The times are bounded at three
// times the aim: a sanitized build on a core shared with two busy loops took up to
// 4.3 s for a 64 KiB command beside the near-bound bodies (0.05-1.3 s on a quiet one);
// twice that under ThreadSanitizer (time_bound_here).
TEST(host_web_server, hardening_CommandsAreAnsweredBesideBodiesThatFillTheBudget) {
    constexpr int stretch = 3;
    struct flood_row {
        char const* what;
        char const* mode;
        int connections;
        long held_bound_kib;   // the host's growth in resident size with the flood on
    };
    struct command_row {
        char const* what;
        std::size_t size;
        sending how;
        std::chrono::milliseconds aim;
    };
    command_row const commands[] = {
        {"64 KiB whole", 64 * 1024, sending::whole, 2s},
        {"64 KiB as head then body", 64 * 1024, sending::split, 2s + split_pause},
        {"3 MB whole", 3'000'000, sending::whole, 5s},
    };
    for (flood_row const f : {flood_row{"1,000 slow bodies", "slow", 1000, 16 * 1024},
                              flood_row{"24 near-bound bodies", "heavy", 24, 96 * 1024}}) {
        support::TempDir dir;
        support::ScopedEnv no_quarantine = without_quarantine();
        host_process host(make_home(dir, false));
        int const port = host.port();
        ASSERT_NE(port, 0) << host.output();
        std::this_thread::sleep_for(2s);
        long const before = status_kib(host.pid(), "VmRSS");
        flood bodies(dir.path(), {f.mode, std::to_string(port), std::to_string(f.connections)});
        ASSERT_TRUE(bodies.wait_for("ready", 60s)) << f.what << ": " << bodies.output();
        // The bodies' first bytes in (the near-bound ones fill the budget several times).
        std::this_thread::sleep_for(3s);
        long const held = status_kib(host.pid(), "VmRSS") - before;
        long const held_bound = memory_bound_here(f.held_bound_kib);
        EXPECT_LT(held, held_bound) << f.what << ": KiB held for the bodies";
        for (int round = 0; round < 3; ++round)
            for (command_row const& c : commands) {
                auto const took = timed_query(port, c.size, c.how);
                EXPECT_GE(took.count(), 0) << f.what << ", " << c.what << ", round " << round << ": not answered";
                EXPECT_LT(took, time_bound_here(c.aim * stretch)) << f.what << ", " << c.what << ", round " << round;
            }
        EXPECT_EQ(host.stop(SIGTERM), 0) << f.what << ": " << host.output();
    }
}

// "/hello" (answered without a token): the time its answer took, or -1 s when it was not
// answered 200.
std::chrono::milliseconds timed_hello(int port) {
    auto const t0 = std::chrono::steady_clock::now();
    std::string const answer = support::rawRoundTrip(
        static_cast<std::uint16_t>(port), "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        "127.0.0.1", 60);
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    return answer.rfind("HTTP/1.1 200", 0) == 0 ? took : -1s;
}

// Under a desktop session's limit of 1,024 descriptors, `connections` connections of the
// flood `mode` (opened again whenever closed) shut no command and no "/hello" out: twenty
// of each in a row, across the connections' deadlines and returns. Rows: the limit is the
// soft one at the host's start (the host raises it to the hard one), and the limit is
// also the hard one (set on the running host: its descriptors run out, and a stalled
// connection or the newest one pays, never the lane nor a request arriving).
void answered_beside_stalled_connections(char const* mode, int connections) {
    rlimit mine{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
    if (mine.rlim_max < 4096) GTEST_SKIP() << "the hard descriptor limit " << mine.rlim_max << " leaves no room";
    struct row {
        char const* what;
        bool hard;
    };
    for (row const r : {row{"soft limit at the start", false}, row{"hard limit while running", true}}) {
        support::TempDir dir;
        std::string const home = make_home(dir, false);
        // The host inherits the soft limit of 1,024; this process gets its own back.
        rlimit low = mine;
        low.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        host_process host(home);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
        int const port = host.port();
        ASSERT_NE(port, 0) << host.output();
        auto const limits = open_files_limits(host.pid());
        if (!r.hard) {
            EXPECT_EQ(limits.first, limits.second) << r.what << ": the soft limit was not raised";
        } else {
            rlimit const fixed{1024, 1024};
            ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, &fixed, nullptr), 0) << r.what;
        }
        flood stalled(dir.path(), {mode, std::to_string(port), std::to_string(connections)});
        ASSERT_TRUE(stalled.wait_for("ready", 60s)) << r.what << ": " << stalled.output();
        int failed = 0;
        int slow = 0;
        // Twice the bound under ThreadSanitizer (time_bound_here), still less than the 15 s
        // a command waited beside slow bodies before the gate.
        auto const bound = time_bound_here(command_bound);
        for (int i = 0; i < 20; ++i) {
            for (auto const took : {timed_query(port), timed_hello(port)}) {
                if (took.count() < 0)
                    ++failed;
                else if (took >= bound)
                    ++slow;
            }
            std::this_thread::sleep_for(250ms);
        }
        EXPECT_EQ(failed, 0) << r.what;
        EXPECT_EQ(slow, 0) << r.what;
        EXPECT_EQ(host.stop(SIGTERM), 0) << r.what << ": " << host.output();
    }
}

// Idle connections (the server before this lost about one command in eight).
TEST(host_web_server, hardening_CommandIsAnsweredBesideAThousandIdleConnectionsUnderADescriptorLimit) {
    answered_beside_stalled_connections("idle", 1000);
}

// Connections that send one byte and stall, more than the host may hold: the server
// before this closed the newest connections first, where real requests sat unread (3 of
// 9 commands and 2 of 9 "/hello" reset). A suite of its own: on a busy core it runs
// for about three minutes.
TEST(host_web_server_descriptors,
     hardening_EveryRequestIsAnsweredBesideFifteenHundredOneByteConnectionsUnderADescriptorLimit) {
    answered_beside_stalled_connections("byte", 1500);
}

// 48 bodies at the body bound, sent at once without a token, are refused without their
// values being decoded, take little more memory at their peak than the gate's budget of
// 64 MiB (all of them at once would take 384 MiB), and leave no more than 50 MiB
// resident once answered. The peak's bound is the budget and a half: a sanitized build
// keeps an eighth more beside the memory it touches (its shadow), and the host's own
// allocations come and go meanwhile (the peak here is 55-75 MiB above the start, on a
// busy core too), stretched under ThreadSanitizer (memory_bound_here: 240 MiB there,
// still far below what the bodies would take all at once, their 384 MiB and its
// shadow). The host runs without the sanitizer's quarantine.
TEST(host_web_server, hardening_TokenlessBodiesAtTheBoundLeaveNoMemoryBehind) {
    constexpr long budget_and_a_half_kib = 96 * 1024;
    long const peak_bound_kib = memory_bound_here(budget_and_a_half_kib);
    support::TempDir dir;
    std::string const home = make_home(dir, true);
    support::ScopedEnv no_quarantine = without_quarantine();
    host_process host(home);
    int const port = host.port();
    ASSERT_NE(port, 0) << host.output();
    // Settled (a busy machine may still see the host starting after seconds), then the
    // size before.
    long before = status_kib(host.pid(), "VmRSS");
    wait_until(
        [&] {
            std::this_thread::sleep_for(1s);
            long const now = status_kib(host.pid(), "VmRSS");
            bool const settled = now - before < 1024 && before - now < 1024;
            before = now;
            return settled;
        },
        30s);
    ASSERT_GT(before, 0);

    flood bodies(dir.path(), {"bodies", std::to_string(port), "48", std::to_string(body_bound)});
    ASSERT_TRUE(bodies.wait_for("answered", 300s)) << bodies.output();
    long const peak = status_kib(host.pid(), "VmHWM");
    // What is given back is given back at once; a moment for the last worker to finish.
    long after = 0;
    wait_until(
        [&] {
            after = status_kib(host.pid(), "VmRSS");
            return after - before < 50 * 1024;
        },
        10s);
    EXPECT_LT(after - before, 50 * 1024) << "KiB before " << before << ", after " << after << ", peak " << peak;
    EXPECT_LT(peak - before, peak_bound_kib) << "KiB before " << before << ", peak " << peak;
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// A query command whose answer shows that the server took the token sent with it.
constexpr char token_query[] = R"({"cmd":2,"param":{"mode":73,"file_mode":0}})";

// One token of "dransel-host token" for `home`, its command line started with `env`
// (variable assignments) when given.
std::string fresh_host_token(std::string const& home, std::string const& env = {}) {
    int code = -1;
    std::string const out =
        support::runCommand(env + " HOME='" + home + "' '" DRANSEL_HOST_PROGRAM "' token 2>/dev/null", &code);
    EXPECT_EQ(code, 0);
    return out.substr(0, out.find('\n'));
}

// Starts the host again on `home`: `taken`, a token the run before took, is refused,
// and a fresh one made by `make` passes at once.
void expect_restart_refuses(std::string const& home, std::string const& taken,
                            std::function<std::string()> const& make) {
    host_process second(home);
    int const port = second.port();
    ASSERT_NE(port, 0) << second.output();
    EXPECT_EQ(engine_test::host_post(port, token_query, taken), "") << "a token taken before the restart passed";
    EXPECT_NE(engine_test::host_post(port, token_query, make()), "") << second.output();
    EXPECT_EQ(second.stop(SIGTERM), 0) << second.output();
}

// A token the server took is refused by the next run of the server on the same HOME
// within the token's minute, while a token made after that start passes at once.
TEST(host_web_server, hardening_ATokenTakenBeforeARestartIsRefusedAfterIt) {
    support::TempDir dir;
    std::string const home = make_home(dir, true);
    std::string taken;
    {
        host_process first(home);
        int const port = first.port();
        ASSERT_NE(port, 0) << first.output();
        taken = fresh_host_token(home);
        ASSERT_NE(engine_test::host_post(port, token_query, taken), "") << first.output();
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
    }
    expect_restart_refuses(home, taken, [&] { return fresh_host_token(home); });
}

// A wall clock the test moves for the processes started with env(): the shift file
// that the preloaded library reads on each clock call (8 bytes, nanoseconds).
class wall_clock_shift {
public:
    explicit wall_clock_shift(std::string path) : path_(std::move(path)) {
        int const fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path_;
        EXPECT_EQ(::ftruncate(fd, sizeof(std::int64_t)), 0);
        void* const p = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        EXPECT_NE(p, MAP_FAILED);
        shift_ = p == MAP_FAILED ? nullptr : static_cast<std::int64_t*>(p);
    }
    ~wall_clock_shift() {
        if (shift_ != nullptr) ::munmap(shift_, sizeof(std::int64_t));
    }
    wall_clock_shift(wall_clock_shift const&) = delete;
    wall_clock_shift& operator=(wall_clock_shift const&) = delete;

    void set(std::chrono::seconds s) {
        if (shift_ != nullptr)
            __atomic_store_n(shift_, std::chrono::nanoseconds(s).count(), __ATOMIC_SEQ_CST);
    }
    // The environment a process's command line starts with to read this clock.
    std::string env() const {
        return "LD_PRELOAD='" WALL_CLOCK_SHIFT_LIBRARY "' WALL_CLOCK_SHIFT_FILE='" + path_ + "'";
    }
    std::string const& path() const { return path_; }

private:
    std::string path_;
    std::int64_t* shift_ = nullptr;
};

// Tokens are made and checked on a clock that setting the wall clock does not move:
// whether the wall clock is set back or forward while the host runs, for the host and
// the token maker alike (the whole machine's clock set) or for one of them, every fresh
// token passes. A token taken before a restart is refused after it even when the wall
// clock was set back in between (its wall time then lies after the new start), and a
// fresh one passes.
TEST(host_web_server, hardening_TokensPassAcrossWallClockStepsAndNoneTakenBeforeARestart) {
    using std::chrono::seconds;
    support::TempDir dir;
    std::string const home = make_home(dir, true);
    wall_clock_shift host_clock(dir.path() + "/host.shift");
    wall_clock_shift maker_clock(dir.path() + "/maker.shift");
    auto fresh_token = [&] { return fresh_host_token(home, maker_clock.env()); };
    // The shift reaches a process started with the clock's environment.
    maker_clock.set(seconds(-600));
    std::string const shifted = support::runCommand(maker_clock.env() + " date +%s");
    std::int64_t const real = std::chrono::duration_cast<seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(std::atoll(shifted.c_str()), real - 600, 60) << shifted;
    // The host reads the shift file named in its environment (host_process passes the
    // test's environment on).
    support::ScopedEnv preload("LD_PRELOAD", std::string(WALL_CLOCK_SHIFT_LIBRARY));
    support::ScopedEnv shift_file("WALL_CLOCK_SHIFT_FILE", host_clock.path());

    struct step {
        char const* what;
        seconds host;
        seconds maker;
    };
    std::vector<step> const steps{
        {"both set back 600 s", seconds(-600), seconds(-600)},
        {"both set back 30 s", seconds(-30), seconds(-30)},
        {"both set forward 600 s", seconds(600), seconds(600)},
        {"the host's set back 600 s", seconds(-600), seconds(0)},
        {"the maker's set forward 600 s", seconds(0), seconds(600)},
        {"both right again", seconds(0), seconds(0)},
    };
    std::string taken;
    {
        host_process first(home);
        int const port = first.port();
        ASSERT_NE(port, 0) << first.output();
        for (step const& s : steps) {
            host_clock.set(s.host);
            maker_clock.set(s.maker);
            EXPECT_NE(engine_test::host_post(port, token_query, fresh_token()), "") << s.what << "\n" << first.output();
        }
        taken = fresh_token();
        ASSERT_NE(engine_test::host_post(port, token_query, taken), "") << first.output();
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
    }
    host_clock.set(seconds(-600));
    maker_clock.set(seconds(-600));
    expect_restart_refuses(home, taken, fresh_token);
}

}  // namespace
