// The HTTP kind of stdp_task against servers the tests start on 127.0.0.1: nginx (with
// an access log that shows each request's Range header), Python stand-ins (scripted
// answers, silence, resets) and an HTTPS nginx with a self-signed certificate; a file
// another writer holds is not written.
#include "libvelmora/task/stdp_task.hpp"

#include "stdp_task_fixture.hpp"

#include "libvelmora/logger/profile.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_factory.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"
#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/PythonStandIn.hpp"
#include "support/RequestRecorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace task = libvelmora::task;
using namespace stdp_test;
namespace fs = std::filesystem;

support::ScriptedHttpServer::Options options_of(support::ScriptedHttpServer::Mode mode) {
    support::ScriptedHttpServer::Options options;
    options.mode = mode;
    return options;
}

// nginx over the content folder with the locations the tests use; its access log holds
// one "uri|status|range" line per request.
class HttpTask : public StdpFixture {
protected:
    static void SetUpTestSuite() {
        StdpFixture::SetUpTestSuite();
        log_dir = new support::TempDir();
        std::string const log = log_dir->file("ranges.log");
        server = new support::NginxServer(
            content().path(),
            "    access_log " + log + " ranges;\n"
            "    location /slow/ { if ($http_range = \"\") { set $limit_rate 1m; } }\n"
            "    location /norange/ { max_ranges 0; limit_rate 1m; }\n"
            // Through nginx's own 32 KiB buffers: the body comes in pieces the task gathers.
            "    location /pieces/ { alias " + content().path() + "/; sendfile off; limit_rate 1m; }\n"
            "    location = /c1 { return 302 /c2; }\n"
            "    location = /c2 { return 302 /small.bin; }\n"
            "    location = /m301 { return 301 /small.bin; }\n"
            "    location = /s303 { return 303 /small.bin; }\n"
            "    location = /t307 { return 307 /small.bin; }\n"
            "    location = /p308 { return 308 /small.bin; }\n"
            "    location = /loop { return 302 /loop; }\n"
            "    location = /m300 { return 300 \"choose\"; }\n"
            "    location = /err500 { return 500; }\n"
            "    location = /toftp { return 302 ftp://127.0.0.1:9/small.bin; }\n"
            "    location = /tofile { return 302 file:///etc/passwd; }\n",
            "  log_format ranges '$uri|$status|$http_range';\n");
    }
    static void TearDownTestSuite() {
        delete server;
        delete log_dir;
        StdpFixture::TearDownTestSuite();
    }

    // Access log lines for a URI, in order.
    static std::vector<std::string> log_lines(std::string const& uri) {
        std::vector<std::string> lines;
        std::ifstream in(log_dir->file("ranges.log"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(uri + "|", 0) == 0) lines.push_back(line);
        return lines;
    }

    static support::NginxServer* server;
    static support::TempDir* log_dir;
};
support::NginxServer* HttpTask::server = nullptr;
support::TempDir* HttpTask::log_dir = nullptr;

TEST_F(HttpTask, DownloadsTheWholeFileAndIsDestroyedWithIt) {
    make_big_file();
    auto t = make_task(task::task_type_http, server->url("/big.bin"));
    EXPECT_EQ(t->start({}, true), 0);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }, 60000));
    wait_idle(*t);
    EXPECT_EQ(sha1_of(folder_file("big.bin")), sha1_of(content().file("big.bin")));

    libvelmora::msg_pipe::task_info info;
    t->get_info(info);
    EXPECT_EQ(info.infohash, t->get_task_id());
    EXPECT_EQ(info.last_error, 0);
    EXPECT_EQ(info.download_progress, 1000);
    EXPECT_EQ(info.task_status, task::task_state_running);
    EXPECT_EQ(info.required_download_time, 0u);
    EXPECT_EQ(info.task_type, task::task_type_http);
    EXPECT_FALSE(info.is_playing);
    ASSERT_EQ(info.file_list.size(), 1u);
    EXPECT_EQ(info.file_list.front().file_name, L"big.bin");
    EXPECT_EQ(info.file_list.front().file_size, big_size);
    EXPECT_EQ(t->get_task_size(), big_size);

    // Torrent-only operations do nothing for this kind.
    char byte = 0;
    EXPECT_EQ(t->read_piece(&byte, 0, 0, 1), 0);
    EXPECT_EQ(t->get_metadata(), nullptr);

    std::string const record_file = record_path_of(*t);
    ASSERT_TRUE(fs::exists(record_file));
    EXPECT_EQ(t->destroy(true), 0);
    EXPECT_FALSE(fs::exists(folder_file("big.bin")));
    EXPECT_FALSE(fs::exists(record_file));
}

TEST_F(HttpTask, StopThenStartResumesWithARange) {
    auto t = make_task(task::task_type_http, server->url("/slow/mid.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return file_size(folder_file("mid.bin")) >= 256 * 1024; }));
    t->stop({});
    EXPECT_EQ(t->get_task_state(), task::task_state_stopped);
    auto const partial = file_size(folder_file("mid.bin"));
    ASSERT_LT(partial, mid_size);

    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }));
    wait_idle(*t);
    EXPECT_EQ(sha1_of(folder_file("mid.bin")), sha1_of(content().file("mid.bin")));
    auto const lines = log_lines("/slow/mid.bin");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "/slow/mid.bin|200|-");
    EXPECT_EQ(lines[1], "/slow/mid.bin|206|bytes=" + std::to_string(partial) + "-");
}

// The progress counts only bytes that are in the file: whenever it is read, the file
// already holds at least that much (read after the progress, as the file only grows),
// through a throttled first transfer, a stop and a resumed one, with a body that comes
// in pieces the task gathers before it writes them. 1000 is reached only with the
// whole file on disk, and the finished task stays at 1000.
// A task's file that another writer holds (its lock taken through an open of its own,
// as the same task run by a second engine holds it) is not resumed into: the start ends
// as a file failure (error 7) with the file as it was, never reported done; once the
// other writer lets it go, a start resumes it to the whole file.
TEST_F(HttpTask, hardening_AFileAnotherWriterHoldsIsNotWritten) {
    auto t = make_task(task::task_type_http, server->url("/slow/mid.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return file_size(folder_file("mid.bin")) >= 256 * 1024; }));
    t->stop({});
    std::string const partial = support::readFile(folder_file("mid.bin"));
    ASSERT_LT(partial.size(), mid_size);

    int const other = ::open(folder_file("mid.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    t->start({}, true);
    bool const refused = wait_for([&] { return last_error(*t) == task::task_file_error; }, 60000);
    wait_idle(*t);
    ::close(other);
    EXPECT_TRUE(refused) << "error " << last_error(*t);
    EXPECT_LT(t->get_download_progress(), 1000);
    EXPECT_EQ(support::readFile(folder_file("mid.bin")), partial);

    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }, 60000));
    wait_idle(*t);
    EXPECT_EQ(sha1_of(folder_file("mid.bin")), sha1_of(content().file("mid.bin")));
}

TEST_F(HttpTask, ProgressNeverRunsAheadOfTheFile) {
    auto t = make_task(task::task_type_http, server->url("/pieces/small.bin"));
    std::string const path = folder_file("small.bin");
    int samples = 0;
    std::string first_ahead;
    auto const progress_within_file = [&] {
        int const per_mille = t->get_download_progress();
        std::int64_t const on_disk = std::max<std::int64_t>(file_size(path), 0);
        ++samples;
        // per_mille is rounded down from the counted bytes: what it shows fits in them.
        std::uint64_t const shown = static_cast<std::uint64_t>(per_mille) * small_size / 1000;
        if (first_ahead.empty() && shown > static_cast<std::uint64_t>(on_disk))
            first_ahead = std::to_string(per_mille) + " per mille with " + std::to_string(on_disk) + " bytes on disk";
        return per_mille;
    };
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return progress_within_file() >= 300; }));
    t->stop({});
    progress_within_file();
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return progress_within_file() == 1000; }));
    wait_idle(*t);
    EXPECT_EQ(progress_within_file(), 1000);
    EXPECT_TRUE(first_ahead.empty()) << first_ahead << " (" << samples << " samples)";
    EXPECT_EQ(sha1_of(path), sha1_of(content().file("small.bin")));
}

TEST_F(HttpTask, ServerThatIgnoresTheRangeMakesTheTaskStartOver) {
    auto t = make_task(task::task_type_http, server->url("/norange/small.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return file_size(folder_file("small.bin")) >= 128 * 1024; }));
    t->stop({});
    auto const starts = watch_transfer_starts(*t);
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000 && last_error(*t) == 0; }))
        << t->get_download_progress() << " " << last_error(*t) << " " << t->get_task_size() << " "
        << file_size(folder_file("small.bin"));
    wait_idle(*t);
    // The refused resume shows as error 10 while the transfer from byte 0 runs.
    EXPECT_EQ(starts->seen(), (std::vector<transfer_start>{{true, 0}, {false, task::task_resume_refused}}));
    EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(content().file("small.bin")));
    auto const lines = log_lines("/norange/small.bin");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("bytes="), std::string::npos);
    EXPECT_EQ(lines[2], "/norange/small.bin|200|-");
}

TEST_F(HttpTask, ErrorStatusesGiveError13AndWriteNothing) {
    support::RequestRecorder recorder;
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.statistics_host", "127.0.0.1");
    store.setString("deployment.statistics_port", std::to_string(recorder.port()));
    libvelmora::reporter::report_init();

    for (std::string const name : {"missing.bin", "err500"}) {
        auto t = make_task(task::task_type_http, server->url("/" + name));
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return last_error(*t) == task::task_http_error; })) << name;
        wait_idle(*t);
        EXPECT_FALSE(fs::exists(folder_file(name))) << name;
        EXPECT_EQ(t->get_task_size(), 0u);
        EXPECT_EQ(t->get_download_progress(), 0);
    }
    auto const requests = recorder.waitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    for (auto const& request : requests) {
        std::string const target = support::requestTarget(request);
        EXPECT_EQ(target.rfind("/vnoV/dl_halt?", 0), 0u) << target;
        std::string const value =
            libvelmora::utility::url_decode(target.substr(target.find("&value=") + 7));
        // 1 | public address | task id | type | seconds | halt code | ...
        EXPECT_TRUE(std::regex_search(value, std::regex("^1\\|[^|]*\\|[0-9A-F]{40}\\|2\\|\\d+\\|1000\\|")))
            << value;
    }
    libvelmora::reporter::report_release();
}

TEST_F(HttpTask, RedirectsAreFollowedUpToTheBound) {
    for (std::string const path : {"/c1", "/m301", "/s303", "/t307", "/p308"}) {
        auto t = make_task(task::task_type_http, server->url(path));
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; })) << path;
        wait_idle(*t);
        EXPECT_EQ(last_error(*t), 0) << path;
        EXPECT_EQ(sha1_of(folder_file(path.substr(1))), sha1_of(content().file("small.bin"))) << path;
    }

    auto loop = make_task(task::task_type_http, server->url("/loop"));
    loop->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*loop) == task::task_http_error; }));
    wait_idle(*loop);
    EXPECT_EQ(log_lines("/loop").size(), static_cast<std::size_t>(task::stdp_task::max_redirects + 1));

    // A 3xx that is not a redirect to follow is an error, not a success.
    auto other = make_task(task::task_type_http, server->url("/m300"));
    other->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*other) == task::task_http_error; }));
    wait_idle(*other);
    EXPECT_FALSE(fs::exists(folder_file("m300")));
}

TEST_F(HttpTask, RedirectToAnotherSchemeIsRefused) {
    for (std::string const path : {"/toftp", "/tofile"}) {
        auto t = make_task(task::task_type_http, server->url(path));
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return last_error(*t) == task::task_transfer_error; })) << path;
        wait_idle(*t);
        EXPECT_TRUE(fs::is_empty(folder().path())) << path;
    }
}

// Only the loopback interface, for tests whose server is given a port picked beforehand:
// in a network namespace of the test's own, no other program can take that port first.
constexpr char loopback_only[] = "ip link set lo up";

TEST_F(HttpTask, SelfSignedHttpsGivesError12) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(loopback_only);
    support::TempDir tls;
    int exit_code = -1;
    support::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                            tls.file("key.pem") + " -out " + tls.file("cert.pem") + " 2>/dev/null",
                        &exit_code);
    ASSERT_EQ(exit_code, 0);
    int const port = support::freeTcpPort();
    support::NginxServer https(content().path(), "",
                               "  server { listen 127.0.0.1:" + std::to_string(port) +
                                   " ssl; ssl_certificate " + tls.file("cert.pem") +
                                   "; ssl_certificate_key " + tls.file("key.pem") + "; root " +
                                   content().path() + "; }\n");
    ASSERT_TRUE(support::waitForTcpPort("127.0.0.1", port));
    auto t = make_task(task::task_type_http, "https://127.0.0.1:" + std::to_string(port) + "/small.bin");
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*t) == task::task_transfer_error; }));
    wait_idle(*t);
    EXPECT_FALSE(fs::exists(folder_file("small.bin")));
}

TEST_F(HttpTask, FileOfTheRecordedSizeStartsNoTransfer) {
    support::ScriptedHttpServer silent(options_of(support::ScriptedHttpServer::Mode::silent));
    support::writeFile(folder_file("done.bin"), std::string(1000, 'x'));
    auto t = make_task(task::task_type_http, silent.url("/done.bin"), {}, 1000, true);
    EXPECT_EQ(t->start({}, true), 0);
    EXPECT_EQ(t->get_task_state(), task::task_state_running);
    EXPECT_EQ(t->get_download_progress(), 1000);
    // start made no transfer thread, so nothing can reach the server later.
    EXPECT_FALSE(t->transfer_running());
    EXPECT_TRUE(silent.requests().empty());
}

TEST_F(HttpTask, StopEndsATransferToASilentServer) {
    support::ScriptedHttpServer silent(options_of(support::ScriptedHttpServer::Mode::silent));
    auto t = make_task(task::task_type_http, silent.url("/never.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return !silent.requests().empty(); }));
    // The server never answers and no time-out is set: only the stop can end the
    // transfer (at libcurl's next progress call).
    auto stopping = std::async(std::launch::async, [&] { return t->stop({}); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(stopping.get(), 0);
    EXPECT_FALSE(t->transfer_running());
    EXPECT_EQ(last_error(*t), 0);
    EXPECT_EQ(t->get_task_state(), task::task_state_stopped);
}

TEST_F(HttpTask, ResetEveryTimeEndsWithError12AfterBoundedRetries) {
    support::ScriptedHttpServer reset(options_of(support::ScriptedHttpServer::Mode::reset));
    auto t = make_task(task::task_type_http, reset.url("/r.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*t) == task::task_transfer_error; }));
    wait_idle(*t);
    EXPECT_EQ(reset.requests().size(), static_cast<std::size_t>(task::stdp_task::max_retries + 1));
}

TEST_F(HttpTask, ResetMidBodyOnceIsResumedAndCompletes) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(loopback_only);
    // The first request gets the header and half the body, then a reset; later ones
    // get the rest as a 206 for their Range.
    support::PythonStandIn standin("reset_once_server.py");
    standin.start({content().file("small.bin")});
    auto t = make_task(task::task_type_http, standin.url("/once.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }));
    wait_idle(*t);
    EXPECT_EQ(last_error(*t), 0);
    EXPECT_EQ(sha1_of(folder_file("once.bin")), sha1_of(content().file("small.bin")));
}

// A chunked answer of a scripted server (no Content-Length).
std::string chunked_response(std::string const& body, std::string const& extra_header = {}) {
    std::ostringstream out;
    out << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" << extra_header << "\r\n";
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        std::size_t const n = std::min<std::size_t>(1000, body.size() - at);
        out << std::hex << n << "\r\n" << body.substr(at, n) << "\r\n";
    }
    out << "0\r\n\r\n";
    return out.str();
}

TEST_F(HttpTask, ChunkedBodyOfUnknownSizeReadsCompleteAtItsEnd) {
    std::string const body(12345, 'c');
    support::ScriptedHttpServer::Options options;
    options.response = chunked_response(body);
    support::ScriptedHttpServer scripted(options);
    auto t = make_task(task::task_type_http, scripted.url("/chunked.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }));
    wait_idle(*t);
    EXPECT_EQ(support::readFile(folder_file("chunked.bin")), body);
    EXPECT_EQ(t->get_task_size(), body.size());
    // Complete: a new start makes no transfer thread, so it fetches nothing.
    t->stop({});
    t->start({}, true);
    EXPECT_FALSE(t->transfer_running());
    EXPECT_EQ(scripted.requests().size(), 1u);
}

TEST_F(HttpTask, ContentDispositionNamesStayInsideTheFolder) {
    struct Case {
        std::string target, disposition, expected;
    } const cases[] = {
        {"/u1.bin", "attachment; filename=\"a.bin\"", "a.bin"},
        {"/u2.bin", "attachment; filename=\"../x\"", "x"},
        {"/u3.bin", "attachment; filename=\"/etc/passwd\"", "passwd"},
        {"/u4.bin", "attachment; filename=\"..\"", "u4.bin"},
        {"/u5.bin", "attachment; filename=\"\"", "u5.bin"},
        {"/u6.bin", std::string("attachment; filename=\"a\x01") + "b\"", "u6.bin"},
        {"/u7.bin", "attachment; filename=\"dir/\"", "u7.bin"},
    };
    std::string const body = "payload";
    support::ScriptedHttpServer::Options options;
    for (auto const& c : cases)
        options.routes[c.target] = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nContent-Disposition: " + c.disposition + "\r\n\r\n" + body;
    support::ScriptedHttpServer scripted(options);
    for (auto const& c : cases) {
        support::TempDir outer;
        std::string const save = outer.file("save");
        auto t = make_task(task::task_type_http, scripted.url(c.target), save);
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; })) << c.target;
        wait_idle(*t);
        EXPECT_EQ(support::readFile(save + "/" + c.expected), body) << c.target;
        std::vector<std::string> outside;
        for (auto const& e : fs::directory_iterator(outer.path())) outside.push_back(e.path().filename());
        EXPECT_EQ(outside, std::vector<std::string>{"save"}) << c.target;
        std::size_t inside = 0;
        for ([[maybe_unused]] auto const& e : fs::directory_iterator(save)) ++inside;
        EXPECT_EQ(inside, 1u) << c.target;
    }
}

TEST_F(HttpTask, SymlinkPlantedAtTheNameIsNotFollowed) {
    support::TempDir outer;
    support::writeFile(outer.file("victim"), "keep");
    fs::create_symlink(outer.file("victim"), folder_file("small.bin"));
    // A new task's file is one it creates: the link's name is taken, so the download
    // goes to the next free name and the link's target stays as it was.
    auto t = make_task(task::task_type_http, server->url("/small.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return t->get_download_progress() == 1000; }));
    wait_idle(*t);
    EXPECT_EQ(support::readFile(outer.file("victim")), "keep");
    EXPECT_EQ(sha1_of(folder_file("small.1.bin")), sha1_of(content().file("small.bin")));
    // A task whose record says it owns the name never follows a link planted there.
    fs::create_symlink(outer.file("victim"), folder_file("mid.bin"));
    auto owned = make_task(task::task_type_http, server->url("/mid.bin"), {}, 0, true);
    owned->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*owned) == task::task_file_error; }));
    wait_idle(*owned);
    EXPECT_EQ(support::readFile(outer.file("victim")), "keep");
}

}  // namespace

namespace {

TEST_F(HttpTask, RedirectWithoutLocationIsAnError) {
    support::ScriptedHttpServer::Options options;
    options.response = "HTTP/1.1 302 Found\r\nContent-Length: 4\r\n\r\nbody";
    support::ScriptedHttpServer scripted(options);
    auto t = make_task(task::task_type_http, scripted.url("/nowhere.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*t) == task::task_http_error; }));
    wait_idle(*t);
    EXPECT_EQ(scripted.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(folder_file("nowhere.bin")));
}

TEST_F(HttpTask, StartAfterTheTransferEndedRunsANewOne) {
    support::ScriptedHttpServer::Options options;
    options.response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    support::ScriptedHttpServer scripted(options);
    auto t = make_task(task::task_type_http, scripted.url("/later.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*t) == task::task_http_error; }));
    wait_idle(*t);
    t->start({}, true);   // no stop in between
    ASSERT_TRUE(wait_for([&] { return scripted.requests().size() == 2; }));
    wait_idle(*t);
}

TEST_F(HttpTask, SecondStartWhileATransferRunsStartsNothing) {
    support::ScriptedHttpServer silent(options_of(support::ScriptedHttpServer::Mode::silent));
    auto t = make_task(task::task_type_http, silent.url("/busy.bin"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return silent.requests().size() == 1; }));
    t->start({}, true);
    EXPECT_TRUE(t->transfer_running());   // the first transfer goes on
    // The stop joins every transfer thread of the task; only the first one asked.
    t->stop({});
    EXPECT_FALSE(t->transfer_running());
    EXPECT_EQ(silent.requests().size(), 1u);
}

}  // namespace

namespace {

TEST_F(HttpTask, StopWithoutATransferRecordsStoppedAndClearsTheError) {
    auto t = make_task(task::task_type_http, server->url("/small.bin"));
    t->set_error_code(task::task_http_error);
    EXPECT_EQ(t->stop({}), 0);
    EXPECT_EQ(t->get_task_state(), task::task_state_stopped);
    EXPECT_EQ(last_error(*t), 0);
}

TEST_F(HttpTask, UrlWithoutAFileNameEndsWithError7) {
    support::ScriptedHttpServer::Options options;
    options.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    support::ScriptedHttpServer scripted(options);
    auto t = make_task(task::task_type_http, scripted.url("/dir/"));
    t->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*t) == task::task_file_error; }));
    wait_idle(*t);
    EXPECT_TRUE(fs::is_empty(folder().path()));
}

}  // namespace

// ---- A task touches only files it created; stalls end; errors say what failed ----------

namespace {

std::string file_name_of(task::stdp_task& t) {
    libvelmora::msg_pipe::task_info info;
    t.get_info(info);
    return info.file_list.empty() ? std::string() : libvelmora::utility::wstring2string(info.file_list.front().file_name);
}

// A file already at the task's name (the user's, shorter, as long as or longer than the
// download) is never written: the download goes to "small.1.bin", with and without a
// server that honours Range, and the task reports that name.
TEST_F(HttpTask, hardening_NewTaskNeverWritesIntoAFileItDidNotCreate) {
    std::string const source = content().file("small.bin");
    struct Case {
        std::string what, path, existing;
    } const cases[] = {
        {"shorter, Range", "/small.bin", "user's notes"},
        {"as long, Range", "/small.bin", std::string(small_size, 'u')},
        {"longer, Range", "/small.bin", std::string(small_size + 1000, 'u')},
        {"shorter, no Range", "/norange/small.bin", "user's notes"},
        {"as long, no Range", "/norange/small.bin", std::string(small_size, 'u')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir save;
        support::writeFile(save.file("small.bin"), c.existing);
        auto t = make_task(task::task_type_http, server->url(c.path), save.path());
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return !t->transfer_running(); }));
        EXPECT_EQ(last_error(*t), 0);
        EXPECT_EQ(t->get_download_progress(), 1000);
        EXPECT_EQ(support::readFile(save.file("small.bin")), c.existing);
        EXPECT_EQ(sha1_of(save.file("small.1.bin")), sha1_of(source));
        EXPECT_EQ(file_name_of(*t), "small.1.bin");
        // Removing the task with its files takes only its own file.
        EXPECT_EQ(t->destroy(true), 0);
        EXPECT_FALSE(fs::exists(save.file("small.1.bin")));
        EXPECT_EQ(support::readFile(save.file("small.bin")), c.existing);
    }

    // Another task's finished file of the same name stays as it is; the next free
    // number is used. A restarted task resumes into its own numbered file.
    auto first = make_task(task::task_type_http, server->url("/small.bin"));
    first->start({}, true);
    ASSERT_TRUE(wait_for([&] { return !first->transfer_running() && first->get_download_progress() == 1000; }));
    support::writeFile(folder_file("small.1.bin"), "taken");
    auto second = make_task(task::task_type_http, server->url("/small.bin"));
    second->start({}, true);
    ASSERT_TRUE(wait_for([&] { return !second->transfer_running(); }));
    EXPECT_EQ(file_name_of(*second), "small.2.bin");
    EXPECT_EQ(second->get_download_progress(), 1000);
    EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(source));
    EXPECT_EQ(sha1_of(folder_file("small.2.bin")), sha1_of(source));
    EXPECT_EQ(support::readFile(folder_file("small.1.bin")), "taken");
    // A completed task is not fetched again.
    auto const before = log_lines("/small.bin").size();
    second->start({}, true);
    EXPECT_FALSE(second->transfer_running());
    EXPECT_EQ(log_lines("/small.bin").size(), before);
}

// The task's real record, which copies the record folder and the save folder aside
// before and after each change the task makes to it: each copy is what a SIGKILL at
// that moment leaves on disk (the name claimed, the file made but not yet marked as
// the task's own, the size learned, the last bytes written but the download not yet
// marked done, the download marked done).
class KillMomentsRecord final : public task::persist_imp {
public:
    KillMomentsRecord(std::wstring const& url, std::wstring const& hash, std::wstring const& record_path,
                      std::wstring const& save, std::function<void(std::string const&)> copy_aside)
        : persist_imp(task::task_type_http, url, hash, record_path, save, task::task_state_stopped, 0, "", L""),
          copy_aside_(std::move(copy_aside)) {}

    bool set_state(std::int32_t state) override {
        bool written = false;
        around("state", [&] { written = persist_imp::set_state(state); });
        return written;
    }
    void set_task_size(std::uint64_t size) override {
        around("size", [&] { persist_imp::set_task_size(size); });
    }
    void set_file_claim(std::string const& name) override {
        around("claim", [&] { persist_imp::set_file_claim(name); });
    }
    void set_own_file_name(std::string const& name) override {
        around("own", [&] { persist_imp::set_own_file_name(name); });
    }
    void set_done(bool done) override {
        around("done", [&] { persist_imp::set_done(done); });
    }

private:
    void around(std::string const& what, std::function<void()> const& change) {
        copy_aside_("before " + what);
        change();
        copy_aside_("after " + what);
    }

    std::function<void(std::string const&)> copy_aside_;
};

std::vector<std::string> names_in(std::string const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void replace_contents(std::string const& folder, std::string const& from) {
    for (auto const& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    fs::copy(from, folder, fs::copy_options::recursive);
}

// A task killed at any moment of its download (see KillMomentsRecord) and started
// again from its saved record ends complete with the whole file at its name, and no
// other file in its folder: a file it made before the kill is never left behind as
// someone else's while the download goes to "small.1.bin". An empty file at a claimed
// name is the task's; one with bytes is another's and stays as it is.
TEST_F(HttpTask, hardening_KilledAtAnyMomentEndsWithTheWholeFileAtItsName) {
    using libvelmora::utility::string2wstring;
    std::string const source = content().file("small.bin");
    support::TempDir moments;
    std::vector<std::string> taken;   // the copies, in order
    std::string const record_file = records_.file("00000000000000000000000000000000000000AB.dat");
    {
        auto* record = new KillMomentsRecord(
            string2wstring(server->url("/small.bin")), L"00000000000000000000000000000000000000AB",
            string2wstring(record_file), string2wstring(save_.path()), [&](std::string const& what) {
                std::string const dir = moments.file(std::to_string(taken.size()) + " " + what);
                fs::create_directories(dir);
                fs::copy(records_.path(), dir + "/records", fs::copy_options::recursive);
                fs::copy(save_.path(), dir + "/save", fs::copy_options::recursive);
                taken.push_back(dir);
            });
        std::unique_ptr<task::stdp_task> t(
            static_cast<task::stdp_task*>(task::stdp_task_factory::instance()->create_task(record)));
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return !t->transfer_running() && t->get_download_progress() == 1000; }, 60000));
        EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(source));
    }
    for (std::string const moment : {"before claim", "before own", "before size", "before done", "after done"}) {
        bool const seen = std::any_of(taken.begin(), taken.end(),
                                      [&](std::string const& dir) { return dir.find(" " + moment) != std::string::npos; });
        EXPECT_TRUE(seen) << "the download passed no \"" << moment << "\"";
    }

    // Starts the task again from what a kill left (with `change` made to the save
    // folder first) and waits until it ends.
    auto restart = [&](std::string const& dir, std::function<void()> const& change) {
        replace_contents(records_.path(), dir + "/records");
        replace_contents(save_.path(), dir + "/save");
        if (change) change();
        std::unique_ptr<task::stdp_task> t(static_cast<task::stdp_task*>(
            task::stdp_task_factory::instance()->create_task(new task::persist_imp(string2wstring(record_file)))));
        t->start({}, true);
        EXPECT_TRUE(wait_for([&] { return !t->transfer_running() && t->get_download_progress() == 1000; }, 60000));
        EXPECT_EQ(last_error(*t), 0);
        return file_name_of(*t);
    };
    for (std::string const& dir : taken) {
        SCOPED_TRACE("killed at: " + fs::path(dir).filename().string());
        EXPECT_EQ(restart(dir, {}), "small.bin");
        EXPECT_EQ(sha1_of(folder_file("small.bin")), sha1_of(source));
        EXPECT_EQ(names_in(save_.path()), std::vector<std::string>{"small.bin"});
    }

    // The claimed name holds bytes by the next start: not the task's file.
    auto const claimed = std::find_if(taken.begin(), taken.end(),
                                      [](std::string const& dir) { return dir.find(" before own") != std::string::npos; });
    ASSERT_NE(claimed, taken.end());
    EXPECT_EQ(restart(*claimed, [&] { support::writeFile(folder_file("small.bin"), "user's notes"); }), "small.1.bin");
    EXPECT_EQ(support::readFile(folder_file("small.bin")), "user's notes");
    EXPECT_EQ(sha1_of(folder_file("small.1.bin")), sha1_of(source));
}

// Removing a task with its files leaves a same-named file it never wrote: after a
// 404, and when it never started.
TEST_F(HttpTask, hardening_RemoveWithFilesKeepsFilesTheTaskDidNotWrite) {
    support::writeFile(folder_file("gone.bin"), "user's gone.bin");
    support::writeFile(folder_file("small.bin"), "user's small.bin");
    auto missing = make_task(task::task_type_http, server->url("/gone.bin"));
    missing->start({}, true);
    ASSERT_TRUE(wait_for([&] { return last_error(*missing) == task::task_http_error; }));
    wait_idle(*missing);
    EXPECT_EQ(missing->destroy(true), 0);
    EXPECT_EQ(support::readFile(folder_file("gone.bin")), "user's gone.bin");

    auto idle = make_task(task::task_type_http, server->url("/small.bin"));
    EXPECT_EQ(idle->get_download_progress(), 0);
    EXPECT_EQ(idle->destroy(true), 0);
    EXPECT_EQ(support::readFile(folder_file("small.bin")), "user's small.bin");
}

// A 0-byte body (200 with length 0, 204) completes at 1000 with error 0 and is not
// fetched again at the next start.
TEST_F(HttpTask, hardening_ZeroByteDownloadCompletes) {
    support::ScriptedHttpServer::Options options;
    options.routes["/empty.bin"] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    options.routes["/nothing.bin"] = "HTTP/1.1 204 No Content\r\n\r\n";
    support::ScriptedHttpServer scripted(options);
    std::size_t requests = 0;
    for (std::string const name : {"empty.bin", "nothing.bin"}) {
        SCOPED_TRACE(name);
        auto t = make_task(task::task_type_http, scripted.url("/" + name));
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return !t->transfer_running(); }));
        EXPECT_EQ(last_error(*t), 0);
        EXPECT_EQ(t->get_download_progress(), 1000);
        EXPECT_EQ(file_size(folder_file(name)), 0);
        ASSERT_TRUE(wait_for([&] { return scripted.requests().size() == requests + 1; }));
        ++requests;
        t->stop({});
        t->start({}, true);
        wait_idle(*t);
        EXPECT_EQ(t->get_download_progress(), 1000);
        EXPECT_EQ(scripted.requests().size(), requests);
    }
}

// A server that stops sending mid-body: with the low-speed time-out at one second each
// attempt ends, is retried, and the task ends with error 12 instead of running for
// ever. The part received stays the task's own file.
TEST_F(HttpTask, hardening_StalledTransferEndsWithError12) {
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.transfer_low_speed_timeout_ms", "1000");
    support::PythonStandIn stall("half_body_server.py");
    std::string const body(256 * 1024, 'z');
    support::writeFile(stall.file("body"), body);
    stall.start({stall.file("body"), stall.file("half"), stall.file("go")});
    auto t = make_task(task::task_type_http, stall.url("/stall.bin"));
    t->start({}, true);
    bool const ended = wait_for([&] { return !t->transfer_running(); }, 60000);
    store.remove("deployment.transfer_low_speed_timeout_ms");
    ASSERT_TRUE(ended);
    EXPECT_EQ(last_error(*t), task::task_transfer_error);
    EXPECT_LT(t->get_download_progress(), 1000);
    EXPECT_EQ(support::readFile(folder_file("stall.bin")), body.substr(0, body.size() / 2));
}

// A write refused for lack of space ends the task with 2 (disk full), not 12. The file
// size limit of the process stands in for a full disk.
TEST_F(HttpTask, hardening_DiskFullGivesError2) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 512 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto t = make_task(task::task_type_http, server->url("/mid.bin"));
    t->start({}, true);
    bool const ended = wait_for([&] { return !t->transfer_running(); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(ended);
    EXPECT_EQ(last_error(*t), task::task_disk_full);
    EXPECT_LT(t->get_download_progress(), 1000);
}

// A Content-Disposition the header parser refuses (a value over 8 KiB) leaves the
// URL's name; the download itself completes. (A NUL in a header line is refused by
// libcurl itself, before any header reaches the task.)
TEST_F(HttpTask, hardening_UnusableContentDispositionFallsBackToTheUrlName) {
    std::string const body = "payload";
    support::ScriptedHttpServer::Options options;
    options.routes["/long.bin"] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Disposition: attachment; filename=\"" +
                                  std::string(9000, 'n') + "\"\r\n\r\n" + body;
    support::ScriptedHttpServer scripted(options);
    for (std::string const name : {"long.bin"}) {
        SCOPED_TRACE(name);
        auto t = make_task(task::task_type_http, scripted.url("/" + name));
        t->start({}, true);
        ASSERT_TRUE(wait_for([&] { return !t->transfer_running(); }));
        EXPECT_EQ(last_error(*t), 0);
        EXPECT_EQ(t->get_download_progress(), 1000);
        EXPECT_EQ(support::readFile(folder_file(name)), body);
    }
}

// Stop and remove say when the record could not be written (9): a stop that is not
// saved would run again at the next start, a record left on disk brings the task back.
TEST_F(HttpTask, hardening_StopAndRemoveReportARecordThatCannotBeWritten) {
    support::ScriptedHttpServer silent(options_of(support::ScriptedHttpServer::Mode::silent));
    auto t = make_task(task::task_type_http, silent.url("/held.bin"));
    std::string const record = record_path_of(*t);
    std::string const folder = fs::path(record).parent_path();
    std::string const moved = folder + "-moved";
    fs::rename(folder, moved);
    int const stopped = t->stop({});
    fs::rename(moved, folder);
    EXPECT_EQ(stopped, task::task_dat_create_fail);
    EXPECT_EQ(t->stop({}), 0);

    // A directory in the record's place cannot be unlinked.
    fs::remove(record);
    fs::create_directory(record);
    support::writeFile(record + "/x", "x");
    EXPECT_EQ(t->destroy(false), task::task_dat_create_fail);
    fs::remove_all(record);
}

}  // namespace
