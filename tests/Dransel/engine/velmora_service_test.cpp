// The engine's entry functions with the real components: start and stop orders, the
// refused second start, the silent stop, the web server's port through stop, restart
// and a second start, and the access token against the running server.
#include "libvelmora/engine/velmora_service.hpp"

#include "engine_home.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"
#include "libvelmora/engine/engine_folder_lock.hpp"
#include "libvelmora/engine/engine_steps.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/peer_link/peer_common.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "support/NetNamespaceChild.hpp"
#include "support/RawHttp.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace config = libvelmora::logger::config;
namespace msg_pipe = libvelmora::msg_pipe;
using libvelmora::global_info;

std::vector<std::string> const start_order = {
    "logger::log_init",
    "logger::config::config_init",
    "logger::upload_log::upload_log_init",
    "reporter::report_init",
    "upnp::start_upnp",
    "file_io::init_file_thread",
    "net_io::start_service",
    "upnp::map_listen_ports",
    "web_server::web_server_init",
    "curl_global_init",
    "thread_pool::register_obj(downloader)",
    "thread_pool::register_obj(message_pipe)",
    "thread_pool::start",
    "task::init",
};

std::vector<std::string> const stop_order = {
    "logger::config::config_release",
    "logger::upload_log::upload_log_release",
    "upnp::stop_upnp",
    "thread_pool::stop",
    "thread_pool::release",
    "web_server::web_server_release",
    "reporter::report_release",
    "net_io::stop_service",
    // The teardown, after the stop saved the statistics: the reverse of the start order.
    "task::release",
    "file_io::stop_file_thread",
    "logger::upload_log::upload_log_finalize",
    "logger::config::config_finalize",
    "logger::log_release",
};

std::string hello(int port) {
    return support::rawRoundTrip(static_cast<std::uint16_t>(port),
                                 "GET /hello?ver=1.0.1.1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string command(int port, std::string const& data, std::string const& token) {
    std::string const body = "data=" + libvelmora::utility::url_encode(data) + "&token=" + token;
    return support::rawRoundTrip(static_cast<std::uint16_t>(port),
                                 "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

int status_of(std::string const& answer) {
    return answer.size() < 12 ? 0 : std::atoi(answer.substr(9, 3).c_str());
}

// The command's reply text from the answer's body ("resp=" and the encoded text).
std::string reply_of(std::string const& answer) {
    auto const at = answer.find("\r\n\r\nresp=");
    return at == std::string::npos ? std::string() : libvelmora::utility::url_decode(answer.substr(at + 9));
}

// The port once the server listens (0 after ~10 s without one).
int wait_for_port() {
    for (int i = 0; i < 2000; ++i) {
        if (int const port = get_web_server_port(); port != 0) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

libvelmora::init_st sample_init(std::string sandbox = "ann") {
    libvelmora::init_st init;
    init.client_type = 204;
    init.local_ip = 0xC0A80102;
    init.mac_address = "02005E1000AB";
    init.ui_version = "1.0.1.1";
    init.sandbox_name = std::move(sandbox);
    return init;
}

// Every test starts from a stopped engine, records the steps that run and leaves the
// engine stopped.
class engine_entry : public ::testing::Test {
protected:
    void SetUp() override {
        engine_test::engine_home();
        // UPnP searches for gateways on every interface: only the test of the orders
        // turns it on, inside a network namespace of its own.
        config::lvalue(config::enable_upnp, 0);
        libvelmora::set_engine_step_observer([this](char const* name) {
            std::lock_guard lock(steps_mutex_);
            steps_.emplace_back(name);
        });
    }
    void TearDown() override {
        release_velmora_service();
        libvelmora::set_engine_step_observer({});
        msg_pipe::message_pipe::instance()->set_json_command_runner({});
    }

    std::vector<std::string> take_steps() {
        std::lock_guard lock(steps_mutex_);
        return std::exchange(steps_, {});
    }

    std::mutex steps_mutex_;
    std::vector<std::string> steps_;
};

TEST_F(engine_entry, StartAndStopRunTheirOrders) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    // UPnP starts only when setting 209 is exactly 1 (missing counts as its default 1).
    struct row {
        int upnp;  // -1: setting left out of the file
        bool runs_upnp;
    } const rows[] = {{-1, true}, {1, true}, {0, false}, {2, false}};
    for (auto const& r : rows) {
        if (r.upnp < 0) {
            libvelmora::logger::profile::profile_instance().remove("participation.enable_upnp");
            ASSERT_EQ(config::lvalue_of(config::enable_upnp, 7), 7);
        } else {
            config::lvalue(config::enable_upnp, r.upnp);
        }
        std::vector<std::string> expected = start_order;
        if (!r.runs_upnp) {
            std::erase(expected, std::string("upnp::start_upnp"));
            std::erase(expected, std::string("upnp::map_listen_ports"));
        }

        ::testing::internal::CaptureStdout();
        ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
        std::string const started = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(take_steps(), expected) << "setting 209 = " << r.upnp;
        EXPECT_TRUE(std::regex_search(started, std::regex("VelmoraService Start time_used = \\d+\n")))
            << started;

        ::testing::internal::CaptureStdout();
        ASSERT_EQ(release_velmora_service(), 0);
        std::string const stopped = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(take_steps(), stop_order);
        EXPECT_TRUE(std::regex_search(stopped, std::regex("kxkernel destroy uses \\d+ milliseconds\\.\\.\\.\n")))
            << stopped;
    }
}

TEST_F(engine_entry, SecondStartIsRefusedAndChangesNothing) {
    ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
    int const port = wait_for_port();
    ASSERT_NE(port, 0);
    take_steps();

    libvelmora::init_st other = sample_init("bob");
    other.client_type = 7;
    other.ui_version = "9.9";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(initialize_velmora_service(other), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(take_steps().empty());
    EXPECT_EQ(global_info::get_instance()->get_client_type(), 204u);
    EXPECT_EQ(global_info::get_instance()->ui_version(), "1.0.1.1");
    EXPECT_EQ(get_web_server_port(), port);
    EXPECT_EQ(status_of(hello(port)), 200);
}

// Another engine on the same folder (here: the folder's lock taken through a descriptor
// of its own, as another process would hold it): the start is refused with a line on
// standard error and touches nothing; once the lock is free the engine starts, holds
// the lock while it runs and frees it at its stop.
TEST_F(engine_entry, AStartOnAFolderAnotherEngineHoldsIsRefused) {
    namespace lock = libvelmora::engine_folder_lock;
    ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
    ASSERT_EQ(release_velmora_service(), 0);
    take_steps();
    auto other_lock = [] {
        int const fd = ::open(lock::folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << lock::folder();
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    int const held = other_lock();
    ASSERT_GE(held, 0);
    // A process id above any the kernel gives (at most 2^22): no program to name.
    support::writeFile(lock::lock_path(), "999999999\n");
    auto const settings_before = libvelmora::logger::profile::profile_instance().entries();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(initialize_velmora_service(sample_init("bob")), engine_folder_in_use);
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(err.find("kxkernel: not started: another engine runs on " + lock::folder() + " (process 999999999);"),
              std::string::npos)
        << err;
    libvelmora::start_refusal const why = get_start_refusal();
    EXPECT_TRUE(why.held_by_another);
    EXPECT_EQ(why.holder_pid, "999999999");
    EXPECT_EQ(why.holder_program, "");
    EXPECT_NE(err.find("kxkernel: not started: " + why.message + "\n"), std::string::npos) << err;
    EXPECT_TRUE(take_steps().empty());
    EXPECT_EQ(get_web_server_port(), 0);
    EXPECT_EQ(libvelmora::logger::profile::profile_instance().entries(), settings_before);
    EXPECT_FALSE(lock::holding());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(release_velmora_service(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a refused start has nothing to stop";

    ::close(held);
    ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
    EXPECT_TRUE(lock::holding());
    EXPECT_EQ(get_start_refusal().message, "") << "a start that succeeded forgets the refusal";
    EXPECT_EQ(other_lock(), -1) << "the running engine holds the folder";
    EXPECT_EQ(support::readFile(lock::lock_path()), std::to_string(::getpid()) + "\n");
    ASSERT_EQ(release_velmora_service(), 0);
    EXPECT_FALSE(lock::holding());
    int const after = other_lock();
    EXPECT_GE(after, 0) << "the stop frees the folder";
    if (after >= 0) ::close(after);
}

// An engine start installs the product's makers: BitTorrent tasks get the manager's
// download tasks, and their peers pools make real peer objects for their connections.
TEST_F(engine_entry, StartInstallsTheDownloadTaskAndPeerMakers) {
    namespace dl = libvelmora::downloader;
    ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
    dl::pool_peer_maker const peers = dl::set_pool_peer_maker({});
    dl::set_pool_peer_maker(peers);
    using peer_maker_fn = decltype(&libvelmora::peer::create_peer);
    ASSERT_NE(peers.target<peer_maker_fn>(), nullptr);
    EXPECT_EQ(*peers.target<peer_maker_fn>(), &libvelmora::peer::create_peer);
    dl::downloader_maker const tasks = dl::set_downloader_maker({});
    dl::set_downloader_maker(tasks);
    using task_maker_fn = decltype(&dl::init_downloader_task);
    ASSERT_NE(tasks.target<task_maker_fn>(), nullptr);
    EXPECT_EQ(*tasks.target<task_maker_fn>(), &dl::init_downloader_task);
}

TEST_F(engine_entry, StopOfAStoppedEngineIsSilent) {
    for (int round = 0; round < 2; ++round) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(release_velmora_service(), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(take_steps().empty());
        if (round == 0) {
            ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
            ASSERT_EQ(release_velmora_service(), 0);
            take_steps();
        }
    }
    EXPECT_EQ(get_web_server_port(), 0);
}

TEST_F(engine_entry, StartFillsTheGlobalInformation) {
    // The sandbox name is stored as setting 181 even when it is empty.
    for (std::string const sandbox : {"ann", ""}) {
        config::svalue(config::record_ios_sandbox_name, L"before");
        ASSERT_EQ(initialize_velmora_service(sample_init(sandbox)), 0);
        auto* info = global_info::get_instance();
        EXPECT_EQ(info->get_client_type(), 204u);
        EXPECT_EQ(libvelmora::utility::get_client_type(), 204);
        EXPECT_EQ(info->get_local_ip(), 0xC0A80102u);
        EXPECT_EQ(std::memcmp(info->mac_address(), "\x02\x00\x5e\x10\x00\xab", 6), 0);
        EXPECT_EQ(info->ui_version(), "1.0.1.1");
        std::wstring stored;
        config::svalue_of(config::record_ios_sandbox_name, L"missing", stored);
        EXPECT_EQ(stored, libvelmora::utility::string2wstring(sandbox));
        ASSERT_EQ(release_velmora_service(), 0);
    }
}

// In a network namespace of its own: other tests' engines look for a port from 9909 too,
// and one of them could take a port this engine gave up, which would then still serve.
TEST_F(engine_entry, PortFollowsStopRestartAndSecondStart) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    // The message pipe answers echo commands once the pool's worker runs it.
    msg_pipe::message_pipe::instance()->set_json_command_runner([](msg_pipe::json_msg const& req) {
        auto* reply = new msg_pipe::json_resp();
        reply->handler_id = req.handler_id;
        reply->json_text = req.json_text;
        msg_pipe::message_pipe::instance()->recv_resp(reply);
        return 0;
    });

    ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
    int const first = wait_for_port();
    ASSERT_NE(first, 0);
    std::string const greeting = hello(first);
    EXPECT_EQ(status_of(greeting), 200);
    EXPECT_NE(greeting.find("Server: KxKernel/2.0.0.37Beta\r\n"), std::string::npos) << greeting;

    // Restart of the server: a port that serves again (the old one, if it differs, no
    // longer does).
    EXPECT_EQ(reset_velmora_service_io(), 0);
    int const second = wait_for_port();
    ASSERT_NE(second, 0);
    EXPECT_EQ(status_of(hello(second)), 200);
    if (second != first) {
        EXPECT_EQ(hello(first), "");
    }

    ASSERT_EQ(release_velmora_service(), 0);
    EXPECT_EQ(get_web_server_port(), 0);
    EXPECT_EQ(hello(second), "");

    // A stopped engine's server is not restarted: a restart would have made the server
    // thread before returning.
    std::size_t const threads = engine_test::thread_count();
    EXPECT_EQ(reset_velmora_service_io(), 0);
    EXPECT_EQ(engine_test::thread_count(), threads) << engine_test::thread_names();
    EXPECT_EQ(get_web_server_port(), 0);
    EXPECT_EQ(hello(second), "");

    // Start, stop, start in one process: the server, the pool's worker and the pipe
    // serve again.
    ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
    int const third = wait_for_port();
    ASSERT_NE(third, 0);
    EXPECT_EQ(status_of(hello(third)), 200);
    std::string const answer = command(third, R"({"cmd":1})", get_web_server_token());
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_EQ(reply_of(answer), R"({"cmd":1})");
}

TEST_F(engine_entry, RestartWaitsForARunningStart) {
    // A restart asked for while the start is still running waits for its end, so it
    // never meets a half-started server.
    std::atomic<bool> reset_done{false};
    std::atomic<bool> done_during_start{false};
    std::atomic<bool> seen_blocked{false};
    std::atomic<pid_t> resetter_tid{0};
    std::thread resetter;
    libvelmora::set_engine_step_observer([&](char const* name) {
        if (std::strcmp(name, "task::init") != 0) return;
        resetter = std::thread([&] {
            resetter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
            reset_velmora_service_io();
            reset_done = true;
        });
        // The start goes on only once the restart is blocked (on the entry lock) or, if
        // the lock let it through, has finished.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!reset_done && std::chrono::steady_clock::now() < end) {
            pid_t const tid = resetter_tid.load();
            if (tid != 0 && engine_test::blocked_in_futex(tid)) {
                seen_blocked = true;
                break;
            }
            std::this_thread::yield();
        }
        done_during_start = reset_done.load();
    });
    int const started = initialize_velmora_service(sample_init());
    if (resetter.joinable()) resetter.join();
    ASSERT_EQ(started, 0);
    EXPECT_TRUE(seen_blocked.load());
    EXPECT_FALSE(done_during_start.load());
    EXPECT_TRUE(reset_done.load());
    int const port = wait_for_port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(status_of(hello(port)), 200);
}

TEST_F(engine_entry, TokenPassesTheServersCheck) {
    // The token's word is the deployment's service word, which the server checks too.
    auto& store = libvelmora::logger::profile::profile_instance();
    for (std::string const word : {"", "AbCdEfGh"}) {
        if (word.empty())
            store.remove("deployment.web_service_word");
        else
            store.setString("deployment.web_service_word", word);
        std::int64_t const before = libvelmora::web_server::token_clock_ms();
        std::string const token = get_web_server_token();
        ASSERT_FALSE(token.empty());
        std::string const packet = libvelmora::utility::url_decode(token);
        EXPECT_EQ(packet, token);   // hexadecimal: the URL encoding leaves it as it is
        EXPECT_EQ(packet.size(), libvelmora::web_server::token_size);
        EXPECT_GE(std::stoll(packet.substr(0, 16), nullptr, 16), before);
        std::string const expected_word = word.empty() ? libvelmora::web_server::default_service_word : word;
        EXPECT_EQ(libvelmora::web_server::check_token_bytes(packet, expected_word,
                                                            libvelmora::web_server::token_clock_ms()),
                  libvelmora::web_server::token_result::valid);
    }

    msg_pipe::message_pipe::instance()->set_json_command_runner([](msg_pipe::json_msg const& req) {
        auto* reply = new msg_pipe::json_resp();
        reply->handler_id = req.handler_id;
        reply->json_text = "ok";
        msg_pipe::message_pipe::instance()->recv_resp(reply);
        return 0;
    });
    config::lvalue(config::force_check_web_token, 1);
    ASSERT_EQ(initialize_velmora_service(sample_init()), 0);
    int const port = wait_for_port();
    ASSERT_NE(port, 0);
    std::string const good = command(port, "{}", get_web_server_token());
    EXPECT_EQ(status_of(good), 200) << good;
    EXPECT_EQ(reply_of(good), "ok");
    EXPECT_EQ(status_of(command(port, "{}", "")), 400);
    store.remove("deployment.web_service_word");
}

TEST(engine_entry_misc, FeedbackAndRecordHookDoNothing) {
    EXPECT_EQ(upload_user_feedback(), 0);
    record_initialize_info(12345);
}

}  // namespace
