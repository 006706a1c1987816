// The proxy with the real engine: in this process (the engine's own entry functions)
// and as a dransel-host child under the same HOME or another one.
#include "libvelmora/proxy/proxy_utility.hpp"

#include "proxy_fixture.hpp"

#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/utility/scrambler.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace proxy = libvelmora::proxy;
using proxy_test::init_with_facts;
using proxy_test::proxy_guard;

using proxy_test::query;

// What the engine answers to the query with no tasks (status 0 and the task list).
void expect_engine_reply(std::string const& reply) {
    EXPECT_EQ(reply.rfind("{", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"task_info_list\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"status\""), std::string::npos) << reply;
}

TEST(proxy_engine, StartsCommandsStopsAndStartsAgainInProcess) {
    proxy_guard guard;
    ASSERT_EQ(init_with_facts(), 0);
    expect_engine_reply(proxy::sync_request(query));

    std::mutex mutex;
    std::condition_variable done;
    std::string async_reply;
    proxy::asyn_request(query, [&](std::string& reply) {
        std::lock_guard lock(mutex);
        async_reply = reply;
        done.notify_all();
        return 0;
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return !async_reply.empty(); }));
    }
    expect_engine_reply(async_reply);

    // The server link restarted: new port, new "/hello".
    EXPECT_EQ(proxy::reconnect_service(), 0);
    expect_engine_reply(proxy::sync_request(query));

    EXPECT_EQ(proxy::release_service(), 0);
    EXPECT_EQ(proxy::sync_request(query), proxy::proxy_uninitial);
    ASSERT_EQ(init_with_facts(), 0);
    expect_engine_reply(proxy::sync_request(query));
    EXPECT_EQ(proxy::release_service(), 0);
}

TEST(proxy_engine, BackToBackCommandsAllPassTheTokenCheck) {
    proxy_guard guard;
    ASSERT_EQ(init_with_facts(), 0);
    for (int i = 0; i < 200; ++i) {
        std::string const reply = proxy::sync_request(query);
        ASSERT_NE(reply.rfind("{\"status\": ", 0), 0u) << "command " << i << ": " << reply;
    }
    // Two threads at once, each with its own commands.
    std::vector<std::string> failures[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 50; ++i) {
                std::string const reply = proxy::sync_request(query);
                if (reply.rfind("{\"status\": ", 0) == 0) failures[t].push_back(reply);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(failures[0].empty() && failures[1].empty());
}

TEST(proxy_engine, HostUnderTheSameHomeAcceptsTheProxysTokens) {
    proxy_guard guard;
    // Make this process's key table first, so the child finds the key file.
    ASSERT_FALSE(proxy::get_token(libvelmora::web_server::service_word()).empty());
    proxy_test::host_child host(proxy_test::program_home());
    ASSERT_NE(host.start(), 0) << host.output();
    proxy_test::scoped_entries engine(host.port());
    engine.on_reset = [&] {
        engine.port = 0;
        engine.port = host.start();
    };

    ASSERT_EQ(init_with_facts(), 0);
    expect_engine_reply(proxy::sync_request(query));
    EXPECT_EQ(proxy::reconnect_service(), 0);
    EXPECT_EQ(engine.resets.load(), 1);
    expect_engine_reply(proxy::sync_request(query));
    EXPECT_EQ(proxy::release_service(), 0);
}

// Another engine runs on this HOME (a dransel-host child holding the engine folder): the
// in-process engine refuses to start and the proxy's start says so at once, with no
// wait for a port; once the other engine has gone, the start succeeds.
TEST(proxy_engine, AStartOnAHomeAnotherEngineRunsOnFailsAtOnce) {
    proxy_guard guard;
    proxy_test::host_child host(proxy_test::program_home());
    ASSERT_NE(host.start(), 0) << host.output();
    auto const begun = std::chrono::steady_clock::now();
    EXPECT_EQ(init_with_facts(), proxy::start_folder_in_use);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << "it waited for a port";
    EXPECT_EQ(proxy::sync_request(query), proxy::proxy_uninitial);
    host.stop();
    ASSERT_EQ(init_with_facts(), 0);
    expect_engine_reply(proxy::sync_request(query));
    EXPECT_EQ(proxy::release_service(), 0);
}

TEST(proxy_engine, HostUnderAnotherHomeRefusesTheProxysTokens) {
    proxy_guard guard;
    support::TempDir other;
    proxy_test::host_child host(other.path());
    ASSERT_NE(host.start(), 0) << host.output();
    proxy_test::scoped_entries engine(host.port());

    ASSERT_EQ(init_with_facts(), 0);  // "/hello" needs no token
    EXPECT_EQ(proxy::sync_request(query), proxy::request_invalid);
    EXPECT_EQ(proxy::release_service(), 0);
}

}  // namespace
