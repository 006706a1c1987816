// The dransel-host program as a whole: it prints its address, serves, hands out tokens
// that its server accepts, and ends with 0 on SIGINT or SIGTERM, also in the middle of
// an HTTP download restarted from a saved record, which then resumes at the next start;
// a start and stop rewrites only the saved records whose content changes; a second
// host on one HOME, or one whose engine folder cannot be locked or is another user's,
// does not start; a host whose engine folder is replaced or moved while it runs stops
// writing, and a second host started on the path never spoils its file; idle, with its
// default settings, it runs exactly the named threads the architecture page's thread
// table lists.
#include "machine_facts.hpp"

#include "host_process.hpp"

#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/sub_file_info.hpp"
#include "libvelmora/task/task_types.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/scrambler.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "support/BtSeeders.hpp"
#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/RawHttp.hpp"
#include "support/TempDir.hpp"
#include "support/ThreadNames.hpp"
#include "support/scrambler_peer.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using engine_test::host_process;
using engine_test::wait_until;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The token that "dransel-host token" prints for `home`, checked as the server checks
// it: with that HOME's key table and the default service word.
libvelmora::web_server::token_result check_host_token(std::string const& home) {
    int code = -1;
    std::string const token =
        support::runCommand("HOME='" + home + "' '" DRANSEL_HOST_PROGRAM "' token", &code);
    EXPECT_EQ(code, 0);
    std::string const line = token.substr(0, token.find('\n'));
    libvelmora::web_server::token_result result;
    {
        support::ScopedEnv use_home("HOME", home);
        libvelmora::utility::scrambler_peer::forget_keys();
        result = libvelmora::web_server::check_token_bytes(libvelmora::utility::url_decode(line),
                                                           libvelmora::web_server::default_service_word,
                                                           libvelmora::web_server::token_clock_ms());
    }
    libvelmora::utility::scrambler_peer::forget_keys();
    return result;
}

TEST(engine_host, ServesUntilAStopSignalAndExitsWithZero) {
    for (int const signal_number : {SIGINT, SIGTERM}) {
        support::TempDir dir;
        std::string const home = dir.path() + "/carol";
        fs::create_directories(home);
        host_process host(home);
        int const port = host.port();
        ASSERT_NE(port, 0) << host.output();

        auto const port16 = static_cast<std::uint16_t>(port);
        std::string const greeting = support::rawRoundTrip(
            port16, "GET /hello?ver=1.0.1.1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_NE(greeting.find("HTTP/1.1 200"), std::string::npos) << greeting;
        EXPECT_NE(greeting.find("Server: KxKernel/2.0.0.37Beta\r\n"), std::string::npos) << greeting;
        EXPECT_EQ(check_host_token(home), libvelmora::web_server::token_result::valid);

        EXPECT_EQ(host.stop(signal_number), 0) << host.output();
        EXPECT_TRUE(std::regex_search(host.output(), std::regex("kxkernel destroy uses \\d+ milliseconds\\.\\.\\.\n")))
            << host.output();
        // The host has exited (stop reaped it), so its listening socket is closed. The port
        // itself is not asked again: the listening socket takes its port while old
        // connections wait out TIME-WAIT, so another host of the same test run may
        // already listen there.
        // The stop saved the settings, with the machine facts the host started with.
        std::string const ini = support::readFile(home + "/Documents/kxkernel.ini");
        EXPECT_NE(ini.find("record_ios_sandbox_name=carol"), std::string::npos) << ini;
    }
}

TEST(engine_host, TokenCommandPrintsOneFreshToken) {
    support::TempDir dir;
    EXPECT_EQ(check_host_token(dir.path()), libvelmora::web_server::token_result::valid);
    int code = 0;
    support::runCommand("HOME='" + dir.path() + "' '" DRANSEL_HOST_PROGRAM "' nonsense 2>/dev/null", &code);
    EXPECT_NE(code, 0);
}

// "token N": N tokens, one a line, which the server's checker takes one after the
// other (each a token of its own); a count that is no number from 1 to
// 1000 is refused.
TEST(engine_host, TokenCommandPrintsAStockOfTokensTheServerTakesInTurn) {
    support::TempDir dir;
    int code = -1;
    std::string const out =
        support::runCommand("HOME='" + dir.path() + "' '" DRANSEL_HOST_PROGRAM "' token 5", &code);
    ASSERT_EQ(code, 0) << out;
    std::vector<std::string> tokens;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) tokens.push_back(line);
    ASSERT_EQ(tokens.size(), 5u) << out;
    {
        support::ScopedEnv use_home("HOME", dir.path());
        libvelmora::utility::scrambler_peer::forget_keys();
        libvelmora::web_server::token_checker checker;
        for (auto const& token : tokens)
            EXPECT_EQ(checker.check(libvelmora::utility::url_decode(token), libvelmora::web_server::default_service_word,
                                    libvelmora::web_server::token_clock_ms()),
                      libvelmora::web_server::token_result::valid)
                << token;
    }
    libvelmora::utility::scrambler_peer::forget_keys();
    for (char const* count : {"0", "3x", "1001"}) {
        support::runCommand("HOME='" + dir.path() + "' '" DRANSEL_HOST_PROGRAM "' token " + count + " 2>/dev/null",
                            &code);
        EXPECT_EQ(code, 2) << count;
    }
}

// A token whose key could not be stored for the server to read is useless: with
// Documents unusable (a file in its place) the command says so and exits non-zero.
TEST(engine_host, hardening_TokenCommandFailsWhenItsKeyCannotBeStored) {
    support::TempDir dir;
    support::writeFile(dir.path() + "/Documents", "not a folder");
    int code = 0;
    std::string const out = support::runCommand(
        "HOME='" + dir.path() + "' '" DRANSEL_HOST_PROGRAM "' token 2>&1", &code);
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(out.find("token key"), std::string::npos) << out;
}

// The tokens "dransel-host token N" prints for `home` (as `user` when given: setpriv
// runs it under that uid), one a line.
std::vector<std::string> host_tokens(std::string const& home, int count, char const* user = nullptr) {
    std::string const as = user == nullptr ? std::string()
                                           : std::string("setpriv --reuid=") + user + " --regid=" + user +
                                                 " --clear-groups ";
    int code = -1;
    std::string const out = support::runCommand(
        as + "env HOME='" + home + "' '" DRANSEL_HOST_PROGRAM "' token " + std::to_string(count) + " 2>/dev/null",
        &code);
    std::vector<std::string> tokens;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) tokens.push_back(line);
    return tokens;
}

// A running host takes a token of "dransel-host token" once: the same token sent again
// is refused, and so is one made from it with its time rewritten to the present (the
// time stands in clear at its head); a fresh token passes.
TEST(engine_host, hardening_HostTakesEachTokenOnceAndNoneMadeFromAnObservedOne) {
    support::TempDir dir;
    std::string const home = dir.path() + "/dora";
    fs::create_directories(home);
    host_process host(home);
    int const port = host.port();
    ASSERT_NE(port, 0) << host.output();
    std::vector<std::string> const tokens = host_tokens(home, 2);
    ASSERT_EQ(tokens.size(), 2u);
    std::string const query = R"({"cmd":2,"param":{"mode":73,"file_mode":0}})";
    ASSERT_NE(engine_test::host_post(port, query, tokens[0]), "") << host.output();

    std::string forged = tokens[0];
    char stamp[17];
    std::snprintf(stamp, sizeof stamp, "%016llx",
                  static_cast<unsigned long long>(libvelmora::web_server::token_clock_ms()));
    forged.replace(0, 16, stamp);
    struct row { char const* what; std::string token; bool taken; };
    std::vector<row> const rows{
        {"replayed", tokens[0], false},
        {"time rewritten", forged, false},
        {"fresh", tokens[1], true},
        {"fresh, replayed", tokens[1], false},
    };
    for (auto const& r : rows)
        EXPECT_EQ(engine_test::host_post(port, query, r.token) != "", r.taken) << r.what;
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// Another local user cannot make a token that this user's server takes: this user's
// key file is theirs to neither read nor replace, so "dransel-host token" run by them
// with this HOME makes none that passes, and a token made with a key of their own in
// their own HOME does not pass either.
TEST(engine_host, hardening_AnotherUserCannotMakeATokenTheServerTakes) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    support::TempDir dir(support::TempDir::Reach::otherUsers);
    std::string const victim = dir.path() + "/victim";
    std::string const other = dir.path() + "/other";
    fs::create_directories(victim + "/Documents");
    fs::create_directories(other);
    // Homes as Debian makes them: others may pass through and list them.
    for (std::string const& d : {dir.path(), victim, victim + "/Documents"}) ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    ASSERT_EQ(check_host_token(victim), libvelmora::web_server::token_result::valid);   // the key exists

    for (std::string const& home : {victim, other}) {
        std::vector<std::string> const made = host_tokens(home, 1, "65534");
        support::ScopedEnv use_home("HOME", victim);
        libvelmora::utility::scrambler_peer::forget_keys();
        for (auto const& token : made)
            EXPECT_NE(libvelmora::web_server::check_token_bytes(libvelmora::utility::url_decode(token),
                                                                libvelmora::web_server::default_service_word,
                                                                libvelmora::web_server::token_clock_ms()),
                      libvelmora::web_server::token_result::valid)
                << home;
        if (home == other) EXPECT_EQ(made.size(), 1u) << "a token of the other user's own key";
    }
    libvelmora::utility::scrambler_peer::forget_keys();
}

std::uintmax_t bytes_under(std::string const& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto const& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
}

// One row of the architecture page's thread table: the name ("-N" at its end stands
// for a number from 0) and how many an idle host runs.
struct documented_thread {
    std::string name;
    int idle = 0;

    bool matches(std::string const& comm) const {
        if (name.size() < 2 || name.compare(name.size() - 2, 2, "-N") != 0) return comm == name;
        std::string const prefix = name.substr(0, name.size() - 1);
        if (comm.size() <= prefix.size() || comm.compare(0, prefix.size(), prefix) != 0) return false;
        return std::all_of(comm.begin() + static_cast<std::ptrdiff_t>(prefix.size()), comm.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }
};

// The rows of the table under "## Threads and who stops them": "| `name` | idle | ...".
std::vector<documented_thread> documented_threads() {
    std::string const page = support::readFile(ARCHITECTURE_PAGE);
    std::size_t const begin = page.find("## Threads and who stops them");
    if (begin == std::string::npos) return {};
    std::size_t const end = page.find("\n## ", begin + 1);
    std::string const section = page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::vector<documented_thread> rows;
    std::regex const row("\\| `([^`]+)` \\| (\\d+) \\|.*");
    std::istringstream lines(section);
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, row)) rows.push_back({m[1].str(), std::atoi(m[2].str().c_str())});
    return rows;
}

using engine_test::under_address_checker;
using engine_test::under_thread_checker;
// A sanitizer slows an engine's stop some fourfold (about 1 s here with ASan and UBSan
// instead of a quarter of that).
constexpr bool under_sanitizer = under_address_checker || under_thread_checker;

// Empty when the threads are those the table gives an idle host, else what differs.
std::string compare_with_table(std::vector<documented_thread> const& table, std::map<std::string, int> const& names) {
    std::string differences;
    std::vector<int> counts(table.size(), 0);
    for (auto const& [name, count] : names) {
        std::string const& comm = name;
        auto const row = std::find_if(table.begin(), table.end(), [&](auto const& r) { return r.matches(comm); });
        if (row == table.end())
            differences += "undocumented thread \"" + comm + "\" x" + std::to_string(count) + "\n";
        else
            counts[static_cast<std::size_t>(row - table.begin())] += count;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        int expected = table[i].idle;
        // The thread checker's own background thread carries the program's name.
        if (under_thread_checker && table[i].name == "dransel-host") ++expected;
        if (counts[i] != expected)
            differences += "\"" + table[i].name + "\": " + std::to_string(counts[i]) + " running, the table says " +
                           std::to_string(expected) + "\n";
    }
    return differences;
}

// Every thread an idle host runs has a name of its own that the thread table lists, in
// the number the table gives (a thread left unnamed would carry its maker's name and
// show as one too many); the threads of the start (the saved-task loader, the remote
// settings download) have ended once it is idle. The table counts a host with its
// default settings, UPnP on: it runs in a private network namespace (loopback only), so
// its gateway search stays there.
TEST(engine_host, IdleHostRunsOnlyTheDocumentedThreads) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    std::vector<documented_thread> const table = documented_threads();
    ASSERT_GT(table.size(), 1u) << "no thread table found in " ARCHITECTURE_PAGE;
    for (auto const& row : table) {
        // A numbered name is checked with a two-digit number.
        std::string const two_digits = row.name.substr(0, row.name.size() - 1) + "99";
        std::string const shown = row.matches(two_digits) ? two_digits : row.name;
        EXPECT_LE(shown.size(), 15u) << row.name << " is cut short in /proc";
    }

    support::TempDir dir;
    host_process host(dir.path(), engine_test::upnp_setting::as_configured);
    ASSERT_NE(host.port(), 0) << host.output();
    std::string differences;
    bool const idle = wait_until(
        [&] {
            differences = compare_with_table(table, support::threadNames(host.pid()));
            return differences.empty();
        },
        // The peer tracker worker starts 25 s after the service when no NAT type is found.
        std::chrono::seconds(60));
    EXPECT_TRUE(idle) << differences;
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

TEST(engine_host, StopDuringADownloadThenResumeAtTheNextStart) {
    constexpr std::size_t content_size = 1u << 20;
    support::TempDir served;
    support::TempDir logs;
    fs::create_directories(served.path() + "/slow");
    std::string content(content_size, '\0');
    std::mt19937 random(17);
    for (auto& c : content) c = static_cast<char>(random());
    support::writeFile(served.path() + "/slow/content.bin", content);
    // The first request (no range) is throttled so the stop meets a running transfer;
    // a request that resumes from an offset is served at full speed.
    support::NginxServer nginx(served.path(),
                               "    access_log " + logs.file("ranges.log") + " ranges;\n"
                               "    location /slow/ { limit_rate $host_test_rate; }\n",
                               "  map $http_range $host_test_rate { default 128k; \"~^bytes=[1-9]\" 0; }\n"
                               "  log_format ranges '$request_uri range=$http_range status=$status';\n");

    support::TempDir dir;
    std::string const home = dir.path() + "/dave";
    std::string const save = dir.path() + "/save";
    fs::create_directories(home);
    fs::create_directories(save);
    {
        // The record of a running HTTP task, placed before the first start.
        namespace task = libvelmora::task;
        support::ScopedEnv use_home("HOME", home);
        std::wstring const hash = L"E16A000000000000000000000000000000000001";
        task::persist_imp record(task::task_type_http,
                                 libvelmora::utility::string2wstring(nginx.url("/slow/content.bin")), hash,
                                 libvelmora::utility::get_control_path() + hash + L".dat",
                                 libvelmora::utility::string2wstring(save), task::task_state_running, 0, "", L"");
    }

    {
        host_process host(home);
        ASSERT_NE(host.port(), 0) << host.output();
        ASSERT_TRUE(wait_until([&] { return bytes_under(save) >= 64 * 1024; }, std::chrono::seconds(30)))
            << "no download started; bytes so far " << bytes_under(save);
        EXPECT_LT(bytes_under(save), content_size);
        EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
    }
    std::uintmax_t const kept = bytes_under(save);
    EXPECT_GT(kept, 0u);

    {
        host_process host(home);
        ASSERT_NE(host.port(), 0) << host.output();
        std::string const done = save + "/content.bin";
        bool const complete = wait_until(
            [&] { return fs::exists(done) && fs::file_size(done) == content_size && support::readFile(done) == content; },
            std::chrono::seconds(60));
        EXPECT_TRUE(complete) << "files in the save folder hold " << bytes_under(save) << " bytes";
        EXPECT_EQ(host.stop(SIGINT), 0) << host.output();
    }
    // The second start asked only for the rest.
    std::string const requests = support::readFile(logs.file("ranges.log"));
    EXPECT_TRUE(std::regex_search(requests, std::regex("range=bytes=[1-9]\\d*-"))) << requests;
}

// A start and stop of the host over a folder of saved records rewrites none that did
// not change: HTTP and torrent records, one with chosen sub-files, all stopped and
// saving under the home, keep their files (inode and modification time) and their
// backup copies. One record saving under another home's velmoraVideo folder is rebased
// onto this home at load: that one, and only that one, is written.
TEST(engine_host, AStartWritesOnlyTheSavedRecordsThatChange) {
    namespace task = libvelmora::task;
    using libvelmora::utility::string2wstring;
    support::TempDir dir;
    std::string const home = dir.path() + "/erin";
    std::string const films = home + "/Documents/velmoraVideo/films";
    fs::create_directories(films);
    support::writeFile(home + "/Documents/kxkernel.ini", "[participation]\nforce_check_web_token=0\n");

    std::string control;
    std::string moved;   // the record saving under another home
    {
        support::ScopedEnv use_home("HOME", home);
        control = libvelmora::utility::wstring2string(libvelmora::utility::get_control_path());
        auto const record = [&](int n, std::int32_t type, std::string const& media) {
            char hash[41];
            std::snprintf(hash, sizeof hash, "%040X", 0xE16B00 + n);
            std::wstring const whash = string2wstring(hash);
            auto made = std::make_unique<task::persist_imp>(
                type, string2wstring("http://127.0.0.1:9/" + std::string(hash)), whash,
                libvelmora::utility::get_control_path() + whash + L".dat", string2wstring(media),
                task::task_state_stopped, 0, "", L"");
            return std::pair(std::string(hash), std::move(made));
        };
        for (int n = 0; n < 3; ++n) {
            auto [hash, http] = record(n, task::task_type_http, films);
            http->set_file_name("f" + std::to_string(n) + ".bin");
            http->set_task_size(1000 + static_cast<std::uint64_t>(n));
            http->set_error(n == 2 ? 7 : 0);
        }
        record(3, task::task_type_torrent_url, films);
        {
            auto [hash, torrent] = record(4, task::task_type_torrent_url, films);
            task::sub_file_info file;
            file.name = L"film.mkv";
            file.len = 10 * 262144;
            file.bits = std::make_shared<libvelmora::utility::bitfield>(10);
            file.bits->set_bit(3);
            torrent->set_piece_size(262144);
            torrent->set_task_size(file.len);
            torrent->set_subfiles({file});
        }
        auto [hash, elsewhere] = record(5, task::task_type_http, "/Users/bob/Documents/velmoraVideo/films");
        moved = control + hash + ".dat";
    }
    std::map<std::string, std::pair<ino_t, std::int64_t>> before;
    auto const identities = [&control] {
        std::map<std::string, std::pair<ino_t, std::int64_t>> seen;
        for (auto const& entry : fs::directory_iterator(control)) {
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) == 0)
                seen[entry.path().string()] = {st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
        }
        return seen;
    };
    before = identities();
    ASSERT_EQ(before.size(), 12u) << "six records and their backup copies";

    host_process host(home);
    int const port = host.port();
    ASSERT_NE(port, 0) << host.output();
    std::string listed;
    std::regex const task_entry("\"infohash\"");
    bool const all = wait_until(
        [&] {
            listed = engine_test::host_post(port, "{\"cmd\":2,\"param\":{\"mode\":73,\"file_mode\":0}}", "-");
            std::ptrdiff_t const tasks =
                std::distance(std::sregex_iterator(listed.begin(), listed.end(), task_entry), std::sregex_iterator());
            return listed.find("\"load_task_finished\": true") != std::string::npos && tasks == 6;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(all) << listed;
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();

    auto const after = identities();
    for (auto const& [file, seen] : before) {
        bool const rebased = file == moved || file == moved + ".bak";
        ASSERT_EQ(after.count(file), 1u) << file;
        if (rebased)
            EXPECT_NE(after.at(file), seen) << file << " was not written";
        else
            EXPECT_EQ(after.at(file), seen) << file << " was rewritten";
    }
    EXPECT_NE(support::readFile(moved).find("\"m_path\":\"" + films + "\""), std::string::npos)
        << support::readFile(moved);
    EXPECT_EQ(support::readFile(moved + ".bak"), support::readFile(moved));
}

// The user "nobody", for hosts run as a user other than root; nothing when the test
// does not run as root (it cannot switch) or there is no such user.
std::optional<engine_test::host_user> other_user() {
    if (::geteuid() != 0) return std::nullopt;
    struct passwd const* pw = ::getpwnam("nobody");
    if (pw == nullptr || pw->pw_uid == 0) return std::nullopt;
    return engine_test::host_user{static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid)};
}

// Hands `path` and everything under it to `user` (links themselves, not their targets).
void give_to(std::string const& path, engine_test::host_user user) {
    ASSERT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0) << path;
    for (auto const& e : fs::recursive_directory_iterator(path))
        ASSERT_EQ(::lchown(e.path().c_str(), user.uid, user.gid), 0) << e.path();
}

// How the engine folder's lock file stands when a second host starts beside a first.
struct lock_case {
    char const* name;
    // Both hosts run as a user other than root (the file was left by a run as root).
    bool other_user;
    // Done to the lock file before the first host starts, and once it downloads.
    std::function<void(std::string const& lock_file)> before;
    std::function<void(std::string const& lock_file)> while_held;
    // Whether the refused host can name the first host's process.
    bool names_the_holder;
};

// Two hosts on one HOME would both load the saved HTTP task and write one file from two
// offsets: whatever stands at the lock file's name (nothing but the first host's note,
// a file left owned by root, a folder, a symbolic link, or nothing, removed while the
// first host runs), the second refuses to start (it says why, exits with 3 and sends
// no request), and the first one's download ends with the source's bytes.
TEST(engine_host, ASecondHostOnTheSameHomeRefusesAndTheFirstDownloadsIntact) {
    constexpr std::size_t content_size = 1u << 20;
    support::TempDir served;
    support::TempDir logs;
    fs::create_directories(served.path() + "/slow");
    std::string content(content_size, '\0');
    std::mt19937 random(29);
    for (auto& c : content) c = static_cast<char>(random());
    support::writeFile(served.path() + "/slow/content.bin", content);
    support::NginxServer nginx(served.path(),
                               "    access_log " + logs.file("requests.log") + " requests;\n"
                               "    location /slow/ { limit_rate 256k; }\n",
                               "  log_format requests '$request_uri range=$http_range status=$status';\n");

    auto const nothing = [](std::string const&) {};
    std::vector<lock_case> const cases = {
        {"held by the first host", false, nothing, nothing, true},
        {"left owned by root, the hosts run as another user", true,
         [](std::string const& lock_file) {
             support::writeFile(lock_file, "1\n");
             ASSERT_EQ(::chmod(lock_file.c_str(), 0600), 0);
         },
         nothing, true},
        {"a folder", false, [](std::string const& lock_file) { fs::create_directories(lock_file + "/inside"); },
         nothing, false},
        {"a symbolic link", false,
         [](std::string const& lock_file) {
             support::writeFile(lock_file + ".target", "kept\n");
             fs::create_symlink(lock_file + ".target", lock_file);
         },
         nothing, true},
        {"removed while the first host runs", false, nothing,
         [](std::string const& lock_file) { ASSERT_EQ(::unlink(lock_file.c_str()), 0); }, false},
    };
    std::optional<engine_test::host_user> const other = other_user();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        lock_case const& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.other_user && !other) {
            std::printf("skipped \"%s\": needs root and the user nobody\n", c.name);
            continue;
        }
        engine_test::host_user const user = c.other_user ? *other : engine_test::host_user{};
        support::TempDir dir(c.other_user ? support::TempDir::Reach::otherUsers : support::TempDir::Reach::thisUser);
        std::string const home = dir.path() + "/erin";
        std::string const save = dir.path() + "/save";
        fs::create_directories(home);
        fs::create_directories(save);
        std::wstring const hash = L"E16A00000000000000000000000000000000000" + std::to_wstring(i);
        {
            namespace task = libvelmora::task;
            support::ScopedEnv use_home("HOME", home);
            task::persist_imp record(task::task_type_http,
                                     libvelmora::utility::string2wstring(nginx.url("/slow/content.bin")), hash,
                                     libvelmora::utility::get_control_path() + hash + L".dat",
                                     libvelmora::utility::string2wstring(save), task::task_state_running, 0, "", L"");
        }
        support::engineHomeWithoutUpnp(home);
        if (c.other_user) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            give_to(home, user);
            give_to(save, user);
        }
        std::string const folder = home + "/Documents/kxkernel";
        std::string const lock_file = folder + "/kxkernel.lock";
        c.before(lock_file);
        std::size_t const requests_before = [&] {
            std::string const r = support::readFile(logs.file("requests.log"));
            return static_cast<std::size_t>(std::count(r.begin(), r.end(), '\n'));
        }();

        host_process first(home, engine_test::upnp_setting::as_configured, engine_test::host_streams::stdout_only,
                           user);
        ASSERT_NE(first.port(), 0) << first.output();
        ASSERT_TRUE(wait_until([&] { return bytes_under(save) >= 64 * 1024; }, std::chrono::seconds(30)))
            << "no download started; bytes so far " << bytes_under(save);
        c.while_held(lock_file);

        host_process second(home, engine_test::upnp_setting::as_configured,
                            engine_test::host_streams::stdout_and_stderr, user);
        EXPECT_EQ(second.wait_exit(std::chrono::seconds(30)), 3) << second.output();
        std::string const holder =
            c.names_the_holder ? " (process " + std::to_string(first.pid()) + ", dransel-host)" : "";
        EXPECT_NE(second.output().find("kxkernel: not started: another engine runs on " + folder + holder + ";"),
                  std::string::npos)
            << second.output();
        EXPECT_EQ(second.output().find("listening"), std::string::npos) << second.output();

        std::string const done = save + "/content.bin";
        bool const complete = wait_until(
            [&] { return fs::exists(done) && fs::file_size(done) == content_size && support::readFile(done) == content; },
            std::chrono::seconds(60));
        EXPECT_TRUE(complete) << "files in the save folder hold " << bytes_under(save) << " bytes";
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
        // One request, the first host's: the second never loaded the task.
        std::string const requests = support::readFile(logs.file("requests.log"));
        EXPECT_EQ(static_cast<std::size_t>(std::count(requests.begin(), requests.end(), '\n')), requests_before + 1)
            << requests;
        // A link in the lock file's place is never written through.
        if (fs::exists(lock_file + ".target")) EXPECT_EQ(support::readFile(lock_file + ".target"), "kept\n");
    }
}

// A host whose engine folder cannot be locked or used (a file in its place; a folder of
// root's that the host's user cannot open; one it can open but that root owns, as a run
// as root leaves it, or whose records folder root owns, also through a link of the
// host's user, or whose records folder is a file: the host could save nothing in them;
// one that cannot be made in root's Documents) does not start: it says why and exits
// with 3.
TEST(engine_host, AHostThatCannotLockItsEngineFolderDoesNotStart) {
    struct unlockable {
        char const* name;
        bool other_user;
        std::function<void(std::string const& folder)> make;
        // What the host says after "kxkernel: not started: ", given the folder and the
        // host's user id.
        std::function<std::string(std::string const& folder, int uid)> cause;
    };
    auto const owned_by_root = [](std::string const& folder, int uid) {
        return "the engine folder " + folder + " belongs to another user (uid 0, this user is uid " +
               std::to_string(uid) + "), so this engine could save nothing in it";
    };
    auto const root_records = [](std::string const& folder, int uid) {
        return "the engine folder's records folder " + folder + "/control belongs to another user (uid 0, this "
               "user is uid " + std::to_string(uid) + "), so this engine could save nothing in it";
    };
    std::vector<unlockable> const cases = {
        {"a file in the folder's place", false,
         [](std::string const& folder) { support::writeFile(folder, "not a folder"); },
         [](std::string const& folder, int) { return "cannot open the engine folder " + folder + ": Not a directory"; }},
        {"root's folder, closed to the host's user", true,
         [](std::string const& folder) {
             fs::create_directories(folder);
             ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
         },
         [](std::string const& folder, int) { return "cannot open the engine folder " + folder + ": Permission denied"; }},
        {"root's folder, open to the host's user (left by a run as root)", true,
         [](std::string const& folder) {
             fs::create_directories(folder + "/control");
             ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
         },
         owned_by_root},
        {"the host's folder with root's records folder", true,
         [](std::string const& folder) {
             fs::create_directories(folder + "/control");
             ASSERT_EQ(::chown((folder + "/control").c_str(), 0, 0), 0);
             ASSERT_EQ(::chmod((folder + "/control").c_str(), 0755), 0);
         },
         root_records},
        {"the host's link named control to root's folder", true,
         [](std::string const& folder) {
             // The link itself is the host's user's, as one the user made would be:
             // what it leads to is root's.
             std::string const target = folder + ".records";
             fs::create_directories(target);
             ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
             struct stat owner {};
             ASSERT_EQ(::stat(folder.c_str(), &owner), 0);
             fs::create_directory_symlink(target, folder + "/control");
             ASSERT_EQ(::lchown((folder + "/control").c_str(), owner.st_uid, owner.st_gid), 0);
         },
         root_records},
        {"a regular file named control", false,
         [](std::string const& folder) {
             fs::create_directories(folder);
             support::writeFile(folder + "/control", "not a folder");
         },
         [](std::string const& folder, int) {
             return "the engine folder's records folder " + folder +
                    "/control is not a folder, so this engine could save nothing in it";
         }},
        {"root's Documents without an engine folder", true,
         [](std::string const& folder) {
             std::string const documents = fs::path(folder).parent_path().string();
             fs::remove_all(folder);
             ASSERT_EQ(::chown(documents.c_str(), 0, 0), 0);
             ASSERT_EQ(::chmod(documents.c_str(), 0755), 0);
         },
         [](std::string const& folder, int) { return "cannot make the engine folder " + folder + ": Permission denied"; }},
    };
    std::optional<engine_test::host_user> const other = other_user();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_user && !other) {
            std::printf("skipped \"%s\": needs root and the user nobody\n", c.name);
            continue;
        }
        engine_test::host_user const user = c.other_user ? *other : engine_test::host_user{};
        support::TempDir dir(c.other_user ? support::TempDir::Reach::otherUsers : support::TempDir::Reach::thisUser);
        std::string const home = dir.path() + "/erin";
        support::engineHomeWithoutUpnp(home);
        std::string const folder = home + "/Documents/kxkernel";
        if (c.other_user) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            // The host's user owns its HOME and the engine folder; the case then makes
            // root's parts.
            fs::create_directories(folder);
            give_to(home, user);
        }
        c.make(folder);
        host_process host(home, engine_test::upnp_setting::as_configured,
                          engine_test::host_streams::stdout_and_stderr, user);
        EXPECT_EQ(host.wait_exit(std::chrono::seconds(30)), 3) << host.output();
        int const uid = user.uid >= 0 ? user.uid : static_cast<int>(::geteuid());
        EXPECT_NE(host.output().find("kxkernel: not started: " + c.cause(folder, uid)), std::string::npos)
            << host.output();
        EXPECT_EQ(host.output().find("listening"), std::string::npos) << host.output();
    }
}

// What is done to the engine's folder while a host downloads into a file outside it.
struct folder_change {
    char const* name;
    // The change, given the HOME; after it the path names a folder the first host did not lock.
    std::function<void(std::string const& home)> make;
    // Whether the second host finds the first one's task record (the folder was copied).
    bool copied;
};

// `text` is `whole`'s first bytes.
bool prefix_of(std::string const& text, std::string const& whole) {
    return text.size() <= whole.size() && whole.compare(0, text.size(), text) == 0;
}

// The folder at `path` replaced by a copy of itself (the original kept beside it).
void replace_by_copy(std::string const& path) {
    int code = -1;
    support::runCommand("cp -a '" + path + "' '" + path + ".copy'", &code);
    ASSERT_EQ(code, 0) << path;
    fs::rename(path, path + ".old");
    fs::rename(path + ".copy", path);
}

// The ways the engine's folder leaves its path while a host runs.
std::vector<folder_change> const& folder_changes() {
    static std::vector<folder_change> const changes = {
        {"the engine folder replaced by a copy",
         [](std::string const& home) { replace_by_copy(home + "/Documents/kxkernel"); }, true},
        {"Documents replaced by a copy", [](std::string const& home) { replace_by_copy(home + "/Documents"); }, true},
        {"the engine folder moved away",
         [](std::string const& home) { fs::rename(home + "/Documents/kxkernel", home + "/Documents/kxkernel.old"); },
         false},
    };
    return changes;
}

// nginx on loopback serving `content` as "/slow/content.bin" at 128 KiB a second.
struct slow_source {
    support::TempDir served;
    support::NginxServer nginx{served.path(), "    location /slow/ { limit_rate 128k; }\n"};
    explicit slow_source(std::string const& content) {
        fs::create_directories(served.path() + "/slow");
        support::writeFile(served.path() + "/slow/content.bin", content);
    }
    std::string url() const { return nginx.url("/slow/content.bin"); }
};

// In a fresh folder, the HOME of `user`, whose engine checks no token and holds one
// HTTP task record `hash`, running, that downloads `url` into `save`.
struct http_task_home {
    support::TempDir dir;
    std::string const home, save;
    http_task_home(std::string const& user, std::string const& hash, std::string const& url)
        : home(dir.path() + "/" + user), save(dir.path() + "/save") {
        fs::create_directories(home + "/Documents");
        fs::create_directories(save);
        support::writeFile(home + "/Documents/kxkernel.ini", "[participation]\nforce_check_web_token=0\n");
        namespace task = libvelmora::task;
        support::ScopedEnv use_home("HOME", home);
        std::wstring const whash = libvelmora::utility::string2wstring(hash);
        task::persist_imp record(task::task_type_http, libvelmora::utility::string2wstring(url), whash,
                                 libvelmora::utility::get_control_path() + whash + L".dat",
                                 libvelmora::utility::string2wstring(save), task::task_state_running, 0, "", L"");
    }
};

// The task's progress (per mille) and last error as the host at `port` reports them;
// {-1, -1} when it does not list the task.
std::pair<long long, long long> task_progress(int port, std::string const& hash) {
    std::string const reply = engine_test::host_post(
        port, "{\"cmd\":2,\"param\":{\"mode\":17,\"file_mode\":0,\"infohash_list\":[{\"infohash\":\"" + hash + "\"}]}}",
        "-");
    std::size_t const at = reply.find("\"infohash\": \"" + hash + "\"");
    if (at == std::string::npos) return {-1, -1};
    std::size_t const from = reply.rfind('{', at);
    return {engine_test::json_int(reply, "download_progress", -1, from), engine_test::json_int(reply, "last_error", -1, from)};
}

// The engine locks its folder and then reaches it by path. A host runs an HTTP download
// (into a folder outside its engine folder) while its engine folder, or the Documents
// folder holding it, is replaced by a copy or moved away; a second host then starts on
// the same HOME, finds a folder no one locks and, with the copy, the first one's task.
// The first host says its folder is gone and stops writing; never do both write the
// file, and the file holds the source's bytes only: whole when a host reports it done,
// a prefix of them otherwise.
TEST(engine_host, AnEngineWhoseFolderIsReplacedOrMovedStopsWritingAndNoSecondEngineSpoilsItsFile) {
    constexpr std::size_t content_size = 2u << 20;
    std::string content(content_size, '\0');
    std::mt19937 random(31);
    for (auto& c : content) c = static_cast<char>(random());
    slow_source source(content);

    std::vector<folder_change> const& cases = folder_changes();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        folder_change const& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string const hash = "E16C00000000000000000000000000000000000" + std::to_string(i);
        http_task_home const made("erin", hash, source.url());
        std::string const& home = made.home;
        std::string const& save = made.save;
        std::string const folder = home + "/Documents/kxkernel";
        std::string const done = save + "/content.bin";

        host_process first(home, engine_test::upnp_setting::off, engine_test::host_streams::stdout_and_stderr);
        int const first_port = first.port();
        ASSERT_NE(first_port, 0) << first.output();
        ASSERT_TRUE(wait_until([&] { return bytes_under(save) >= 64 * 1024; }, std::chrono::seconds(30)))
            << "no download started; bytes so far " << bytes_under(save);
        c.make(home);

        host_process second(home, engine_test::upnp_setting::off, engine_test::host_streams::stdout_and_stderr);
        int const second_port = second.port();
        EXPECT_NE(second_port, 0) << second.output();
        // The first host sees that its path names another folder while it downloads.
        EXPECT_FALSE(first.wait_for(std::regex("kxkernel: stopped writing: the engine folder " + folder +
                                               " is no longer the folder this engine locked"),
                                    std::chrono::seconds(60))
                         .empty())
            << first.output();

        // Each host's view of the task settles: done, or failed (the first host stops;
        // the second finds the file held, or resumes it once the first let it go).
        std::pair<long long, long long> seen_first, seen_second;
        auto const settled = [](std::pair<long long, long long> const& seen) {
            return seen.first == 1000 || seen.second > 0;
        };
        EXPECT_TRUE(wait_until([&] { return settled(seen_first = task_progress(first_port, hash)); },
                               std::chrono::seconds(60)))
            << "first host: progress " << seen_first.first << ", error " << seen_first.second;
        if (c.copied && second_port != 0)
            EXPECT_TRUE(wait_until([&] { return settled(seen_second = task_progress(second_port, hash)); },
                                   std::chrono::seconds(90)))
                << "second host: progress " << seen_second.first << ", error " << seen_second.second;
        std::string const written = fs::exists(done) ? support::readFile(done) : std::string();
        std::printf("%s: first host %lld per mille, error %lld; second host %lld per mille, error %lld; file %zu of "
                    "%zu bytes\n",
                    c.name, seen_first.first, seen_first.second, seen_second.first, seen_second.second, written.size(),
                    content.size());
        EXPECT_TRUE(prefix_of(written, content)) << written.size() << " bytes, not the source's first ones";
        for (auto const& [host, seen] : {std::pair{"first", seen_first}, std::pair{"second", seen_second}}) {
            if (seen.first == 1000 && seen.second == 0)
                EXPECT_EQ(written == content, true) << "the " << host << " host reports done over " << written.size()
                                                    << " bytes that are not the source's";
        }
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
        EXPECT_EQ(second.stop(SIGTERM), 0) << second.output();
        // The first host's stop saved nothing into the folder now at the path.
        if (!c.copied) EXPECT_FALSE(fs::exists(folder + "/control/" + hash + ".dat")) << "the first host's record";
    }
}

// Once the engine folder has moved away and a second host locked the folder now at its
// path, the first host writes nothing there: its add of a local torrent copies no
// .torrent into the second one's records folder (and fails as an add whose record
// cannot be made, 9), while the second host's own add of that torrent copies it.
TEST(engine_host, AMovedEngineCopiesNoTorrentIntoTheFolderNowAtItsPath) {
    support::TestTorrent torrent;
    support::TempDir dir;
    std::string const home = dir.path() + "/erin";
    fs::create_directories(home + "/Documents");
    support::writeFile(home + "/Documents/kxkernel.ini", "[participation]\nforce_check_web_token=0\n");
    std::string const records = home + "/Documents/kxkernel/control";
    auto const torrent_copies = [&records] {
        std::vector<std::string> names;
        if (fs::is_directory(records))
            for (auto const& e : fs::directory_iterator(records))
                if (e.path().extension() == ".torrent") names.push_back(e.path().filename().string());
        return names;
    };
    std::string const add = R"({"cmd":1,"param":{"task_list":[{"task_type":10,"url":)" +
                            engine_test::quoted(torrent.torrentPath()) + R"(,"type":0}]}})";

    host_process first(home, engine_test::upnp_setting::off, engine_test::host_streams::stdout_and_stderr);
    int const first_port = first.port();
    ASSERT_NE(first_port, 0) << first.output();
    fs::rename(home + "/Documents/kxkernel", home + "/Documents/kxkernel.old");
    host_process second(home, engine_test::upnp_setting::off, engine_test::host_streams::stdout_and_stderr);
    int const second_port = second.port();
    ASSERT_NE(second_port, 0) << second.output();

    std::string const refused = engine_test::host_post(first_port, add, "-");
    EXPECT_EQ(engine_test::json_int(refused, "error_code"), 9) << refused;
    EXPECT_EQ(torrent_copies(), std::vector<std::string>()) << "copied by the first host";
    EXPECT_FALSE(first.wait_for(std::regex("kxkernel: stopped writing: "), std::chrono::seconds(10)).empty())
        << first.output();

    std::string const taken = engine_test::host_post(second_port, add, "-");
    EXPECT_EQ(engine_test::json_int(taken, "error_code"), 0) << taken;
    EXPECT_EQ(torrent_copies().size(), 1u) << taken;
    EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
    EXPECT_EQ(second.stop(SIGTERM), 0) << second.output();
}

// Whether the kernel holds a TCP socket in `state` (as /proc/net/tcp writes it: "06"
// TIME-WAIT, "0A" listening) whose local end is 127.0.0.1:`port`.
bool tcp_state_on(int port, char const* state) {
    std::istringstream table(support::readFile("/proc/net/tcp"));
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, here, there, seen;
        if (fields >> slot >> here >> there >> seen && here == local && seen == state) return true;
    }
    return false;
}

// A host stopped while a connection it closed sits in TIME-WAIT on its port: the next
// host on that HOME listens on the same port again, and a host started beside it on
// another HOME takes another port (two servers never share one). Other tests' engines
// look for a free port from 9909 too: when one of them took the port in the moment
// between the stop and the restart, or freed a lower one, the round is made again (at
// most five).
TEST(engine_host, ARestartedHostTakesItsPortAgainWhileAnOldConnectionWaits) {
    for (int round = 1;; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        support::TempDir dir;
        std::string const home = dir.path() + "/erin";
        int port = 0;
        {
            host_process host(home);
            port = host.port();
            ASSERT_NE(port, 0) << host.output();
            // "Connection: close": the server closes first, so the TIME-WAIT is on its side.
            std::string const greeting = support::rawRoundTrip(
                static_cast<std::uint16_t>(port), "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            ASSERT_NE(greeting.find("HTTP/1.1 200"), std::string::npos) << greeting;
            ASSERT_EQ(host.stop(SIGTERM), 0) << host.output();
        }
        ASSERT_TRUE(tcp_state_on(port, "06")) << "no connection waits on port " << port;

        host_process again(home);
        int const taken = again.port();
        ASSERT_NE(taken, 0) << again.output();
        // A port below the old one freed meanwhile is the first free one now; one taken
        // by another server is not free. Neither says anything of the TIME-WAIT, which
        // could only push the restart to a higher port.
        if (taken != port && (taken < port || tcp_state_on(port, "0A")) && round < 5) {
            std::printf("port %d was not the first free one at the restart (took %d); again\n", port, taken);
            continue;
        }
        EXPECT_EQ(taken, port) << again.output();
        host_process beside(dir.path() + "/fred");
        int const other = beside.port();
        EXPECT_NE(other, 0) << beside.output();
        EXPECT_NE(other, taken);
        EXPECT_EQ(again.stop(SIGTERM), 0) << again.output();
        EXPECT_EQ(beside.stop(SIGTERM), 0) << beside.output();
        return;
    }
}

// A host stopped while its DHT routers' names are being looked up from a name server
// that never answers (each look-up would last some ten seconds) exits soon after the
// stop signal: the look-up is left behind. The host runs in a private network namespace
// whose name server is a silent socket of the test's on 127.0.0.1:53 (a private mount
// namespace puts a resolv.conf naming it in place). The whole stop is bound by 1.5 s,
// stretched fourfold under a sanitizer (still far below the look-up's ten seconds), and
// the exit follows the stop line within 1.5 s.
TEST(engine_host, AStopNeverWaitsOnTheRoutersNameLookup) {
    if (!support::inNetNamespaceChild()) {
        support::TempDir conf;
        support::writeFile(conf.file("resolv.conf"), "nameserver 127.0.0.1\n");
        return support::runCurrentTestInNetNamespace(
            std::string(support::kLoopbackAndDummySetup) +
            " && exec unshare -m sh -c 'mount --make-rprivate / && mount --bind " + conf.file("resolv.conf") +
            " /etc/resolv.conf && exec \"$0\" \"$1\"' \"$0\" \"$1\"");
    }
    int const silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in name_server{};
    name_server.sin_family = AF_INET;
    name_server.sin_port = htons(53);
    name_server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr const*>(&name_server), sizeof name_server), 0)
        << std::strerror(errno);

    support::TempDir dir;
    std::string const home = dir.path() + "/erin";
    fs::create_directories(home + "/Documents");
    support::writeFile(home + "/Documents/kxkernel.ini",
                       "[deployment]\ndht_routers=router.velmora-test.example:6881,dht.velmora-test.example:6881\n");
    host_process host(home);
    ASSERT_NE(host.port(), 0) << host.output();
    // The first router's look-up has asked the name server.
    pollfd asked{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&asked, 1, 30000), 1) << "no name server query came";

    auto const signalled = clock_type::now();
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    EXPECT_FALSE(host.wait_for(std::regex("kxkernel destroy uses \\d+ milliseconds"), std::chrono::seconds(30)).empty())
        << host.output();
    auto const stop_line = clock_type::now();
    EXPECT_EQ(host.wait_exit(std::chrono::seconds(30)), 0) << host.output();
    auto const exited = clock_type::now();
    auto const ms = [](clock_type::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); };
    std::printf("the stop took %lld ms, the exit %lld ms after the stop line\n",
                static_cast<long long>(ms(exited - signalled).count()),
                static_cast<long long>(ms(exited - stop_line).count()));
    EXPECT_LT(ms(exited - signalled), std::chrono::milliseconds(under_sanitizer ? 6000 : 1500)) << host.output();
    EXPECT_LT(ms(exited - stop_line), std::chrono::milliseconds(1500)) << host.output();
    ::close(silent);
}

// A torrent task started on a host with no route (a private network namespace with
// loopback alone: the host reports the network unreachable) has no peer to ask for
// anything; its halt still gets one "network down" line in the kernel's diagnostic log
// when the task starts, and no more while it stays halted.
TEST(engine_host, ATaskStartedWithNoRouteWritesOneNetworkDownLine) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    support::TestTorrent::Options made;
    made.privateTorrent = true;
    support::TestTorrent torrent(made);
    support::TempDir dir;
    std::string const home = dir.path() + "/erin";
    std::string const save = dir.path() + "/save";
    fs::create_directories(home + "/Documents");
    fs::create_directories(save);
    support::writeFile(home + "/Documents/kxkernel.ini",
                       "[participation]\nforce_check_web_token=0\nenable_kernel_dump=1\n");
    std::string const diagnose = home + "/Documents/kxkernel.diagnose";
    host_process host(home);
    int const port = host.port();
    ASSERT_NE(port, 0) << host.output();
    auto const command = [port](std::string const& json) { return engine_test::host_post(port, json, "-"); };

    std::string const added = command(R"({"cmd":1,"param":{"task_list":[{"task_type":10,"url":)" +
                                      engine_test::quoted(torrent.torrentPath()) + R"(,"type":0}]}})");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(added, m, std::regex("\"infohash\":\\s*\"([0-9A-Fa-f]{40})\""))) << added;
    std::string const hash = m[1].str();
    ASSERT_EQ(engine_test::json_int(command(R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":8,"save_path":)" +
                                            engine_test::quoted(save) + R"(,"file_list":[)" +
                                            engine_test::quoted(torrent.name()) + "]}}"),
                                    "error_code"),
              0);
    ASSERT_EQ(engine_test::json_int(command(R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":1}})"),
                                    "error_code"),
              0);
    EXPECT_TRUE(wait_until([&] { return task_progress(port, hash).second == 11; }, std::chrono::seconds(30)))
        << "the task does not report the network down";

    // The scheduler names a task by the first two bytes of its info-hash.
    std::regex const line("\\|ih=" + hash.substr(0, 4) + "\\|reason=network down\\|", std::regex::icase);
    auto const lines = [&] {
        std::string const log = support::readFile(diagnose);
        return std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
    };
    EXPECT_TRUE(wait_until([&] { return lines() >= 1; }, std::chrono::seconds(30))) << support::readFile(diagnose);
    // Many passes later (a pass every few hundred milliseconds) there is still one.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(lines(), 1) << support::readFile(diagnose);
    EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// The task's state (task_status), speed and last error as the host at `port` reports
// them; all -1 when it does not list the task.
struct task_report {
    long long status = -1, speed = -1, error = -1;
};
task_report task_state_of(int port, std::string const& hash) {
    std::string const reply = engine_test::host_post(
        port, "{\"cmd\":2,\"param\":{\"mode\":26,\"file_mode\":0,\"infohash_list\":[{\"infohash\":\"" + hash + "\"}]}}",
        "-");
    std::size_t const at = reply.find("\"infohash\": \"" + hash + "\"");
    if (at == std::string::npos) return {};
    std::size_t const from = reply.rfind('{', at);
    return {engine_test::json_int(reply, "task_status", -1, from), engine_test::json_int(reply, "download_speed", -1, from),
            engine_test::json_int(reply, "last_error", -1, from)};
}

// A download the engine folder guard stops reads as a stop by the user does, stopped
// (1282) with no speed, and keeps the file error (7) that says why; not running on
// with its speed fading. Each way the folder leaves its path: replaced by a copy,
// Documents replaced by a copy, moved away. The bound from the guard's line to
// the stopped state covers the guard's half-second looks and the transfer's end on a
// busy sanitizer build; the state, once stopped, stays so.
TEST(engine_host, ADownloadTheFolderGuardStopsReportsStoppedWithItsError) {
    slow_source const source(std::string(4u << 20, 'g'));
    for (folder_change const& c : folder_changes()) {
        SCOPED_TRACE(c.name);
        std::string const hash = "57090000000000000000000000000000000000" + std::to_string(10 + (&c - &folder_changes()[0]));
        http_task_home const made("fern", hash, source.url());
        host_process host(made.home, engine_test::upnp_setting::off, engine_test::host_streams::stdout_and_stderr);
        int const port = host.port();
        ASSERT_NE(port, 0) << host.output();
        task_report seen;
        ASSERT_TRUE(wait_until(
            [&] {
                seen = task_state_of(port, hash);
                return seen.status == 1281 && seen.speed > 0;
            },
            std::chrono::seconds(30)))
            << "no download under way: status " << seen.status << ", speed " << seen.speed;
        c.make(made.home);
        EXPECT_FALSE(host.wait_for(std::regex("kxkernel: stopped writing"), std::chrono::seconds(60)).empty())
            << host.output();
        EXPECT_TRUE(wait_until([&] { return (seen = task_state_of(port, hash)).status != 1281; },
                               std::chrono::seconds(10)))
            << "still running: speed " << seen.speed << ", error " << seen.error;
        EXPECT_EQ(seen.status, 1282);
        EXPECT_EQ(seen.speed, 0);
        EXPECT_EQ(seen.error, 7);
        // Every answer of the next second agrees, not only one at its end.
        EXPECT_FALSE(wait_until(
            [&] {
                seen = task_state_of(port, hash);
                return seen.status != 1282 || seen.speed != 0 || seen.error != 7;
            },
            std::chrono::seconds(1)))
            << "an answer differs";
        EXPECT_EQ(seen.status, 1282);
        EXPECT_EQ(seen.speed, 0);
        EXPECT_EQ(seen.error, 7);
        EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
    }
}

}  // namespace
