// The dransel-host program as a whole: it prints its address, serves, hands out tokens
// that its server accepts, and ends with 0 on SIGINT or SIGTERM, also in the middle of
// an HTTP download restarted from a saved record, which then resumes at the next start.
#include "machine_facts.hpp"

#include "host_process.hpp"

#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_types.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/scrambler.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "support/LoopbackServer.hpp"
#include "support/RawHttp.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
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
        libvelmora::utility::detail::scrambler_reset_for_tests();
        result = libvelmora::web_server::check_token_bytes(libvelmora::utility::url_decode(line),
                                                           libvelmora::web_server::default_service_word,
                                                           libvelmora::utility::get_tick_count());
    }
    libvelmora::utility::detail::scrambler_reset_for_tests();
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
        EXPECT_EQ(support::rawRoundTrip(port16, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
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

std::uintmax_t bytes_under(std::string const& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (auto const& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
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

}  // namespace
