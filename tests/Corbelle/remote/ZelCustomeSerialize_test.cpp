// ZelCustomeSerialize: the reachability question on the web site host, the listening
// monitor, and the printed configuration init request against a loopback stand-in.
#include "Corbelle/remote/ZelCustomeSerialize.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Corbelle/remote/HttpClient.hpp"

#include "support/HostsFileChild.hpp"
#include "support/LoopbackServer.hpp"
#include "support/MainQueueRun.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"

#include <sstream>

namespace corbelle {
namespace {

using namespace std::chrono_literals;

using support::driveMainQueue;

// Each test starts and ends with the three host settings removed. They live in process-wide
// defaults, so a host left behind by one test would change which host the next one asks about.
class ZelCustomeSerializeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process-wide defaults live under a temporary HOME from their first use on.
        static support::TempHome home;
        // The home is static because the defaults are shared by the whole process, and one made
        // per test would end while they are still in use. It has to exist before this first call.
        platform::UserDefaults::standard();
        clearHosts();
    }
    void TearDown() override { clearHosts(); }

    // Removes the keys instead of storing empty texts, so that a test which sets nothing sees the
    // built-in default hosts.
    static void clearHosts() {
        for (const char* key : {ZelCustomeSerialize::kWebSiteHostKey, ZelCustomeSerialize::kPublicProbeHostKey,
                                ZelCustomeSerialize::kConfigHostKey})
            platform::UserDefaults::standard().remove(key);
    }
    static void setHost(const char* key, const std::string& host) {
        platform::UserDefaults::standard().set(key, platform::JsonValue(host));
    }
};

TEST_F(ZelCustomeSerializeTest, IsAvailibleAsksTheWebSiteHost) {
    // The placeholder default is never looked up.
    auto started = std::chrono::steady_clock::now();
    // No setting is stored yet, so the default host is asked. The 500 ms bound below is what tells
    // an immediate answer from an attempted lookup.
    EXPECT_FALSE(ZelCustomeSerialize::IsAvailible());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);

    // The test starts no listener on 8080, so the true answer speaks for the host being reachable
    // and not for a service on that port.
    setHost(ZelCustomeSerialize::kWebSiteHostKey, "127.0.0.1:8080");
    EXPECT_TRUE(ZelCustomeSerialize::IsAvailible());
    setHost(ZelCustomeSerialize::kWebSiteHostKey, "[::1]:8080");
    const bool v6 = ZelCustomeSerialize::IsAvailible();  // depends on IPv6 on lo; must not crash
    (void)v6;
    setHost(ZelCustomeSerialize::kWebSiteHostKey, support::longHostName("nowhere"));
    // The clock restarts here so that the loopback questions above do not count towards the 3 s
    // limit.
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZelCustomeSerialize::IsAvailible());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ZelCustomeSerializeTest, IsAvailibleIsFalseWithoutANetwork) {
    // The first pass only reruns this test in a child process and returns. The lines below run in
    // that child, where loopback is the one interface brought up.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    // A literal address needs no name lookup, so this case rests on the missing route alone. The
    // host name set next also needs a lookup, which must fail within 3 s.
    setHost(ZelCustomeSerialize::kWebSiteHostKey, "203.0.113.7");
    EXPECT_FALSE(ZelCustomeSerialize::IsAvailible());
    setHost(ZelCustomeSerialize::kWebSiteHostKey, "www.velmora-site.example");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZelCustomeSerialize::IsAvailible());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ZelCustomeSerializeTest, NetListeningKeepsOnlyTheLatestMonitor) {
    setHost(ZelCustomeSerialize::kPublicProbeHostKey, "127.0.0.1");
    ZelCustomeSerialize object;
    EXPECT_EQ(object.manager(), nullptr);
    object.NetListening();
    // A weak pointer is needed: a shared one held here would keep the first monitor alive, and the
    // expired() check after the second NetListening() would fail.
    std::weak_ptr<platform::ReachabilityMonitor> first = object.manager();
    ASSERT_FALSE(first.expired());
    EXPECT_EQ(first.lock()->host(), "127.0.0.1");
    // The main queue has not been driven yet, so the first answer must already be there when
    // NetListening() returns.
    EXPECT_TRUE(first.lock()->lastAnswer());
    object.NetListening();
    EXPECT_TRUE(first.expired()) << "the first monitor is released";
    ASSERT_NE(object.manager(), nullptr);
    object.setManager(nullptr);
    EXPECT_EQ(object.manager(), nullptr);
}

TEST_F(ZelCustomeSerializeTest, TestRequestPrintsTheJsonValueAndTheUser) {
    // The three trailing spaces separate the raw body from the parsed value. The JSON text has 73
    // characters and the body 76 bytes, so the output must show the JSON without the spaces but
    // "76 bytes" on the [Data] line.
    const std::string body = R"({"download":"d","ia":"i","play":"p","retcode":"0","retmsg":"ok","uc":"u"}   )";
    support::ScriptedHttpServer::Options options;
    options.routes = {{"/v5/config/init",
                       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
    options.response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    support::ScriptedHttpServer server(options);
    setHost(ZelCustomeSerialize::kConfigHostKey, "127.0.0.1:" + std::to_string(server.port()));

    HttpClient client;
    // Declared before the object that writes to it, so the stream is still there for output
    // printed while the main queue runs.
    std::ostringstream out;
    ZelCustomeSerialize object;
    object.setOutput(out);
    object.setHttpClient(client);
    object.testRequest();
    // [Result] starts the last line printed, so once it appears the whole text can be compared.
    ASSERT_TRUE(driveMainQueue([&] { return out.str().find("[Result]") != std::string::npos; }));

    const std::string url = server.url("/v5/config/init");
    EXPECT_EQ(out.str(),
              "Request Data from server in Framwork\n"
              R"({"download":"d","ia":"i","play":"p","retcode":"0","retmsg":"ok","uc":"u"})"
              "\n[Request]: GET " + url + "\n[Response]: 200 " + url + "\n[Data]: " + std::to_string(body.size()) + " bytes\n"
              R"([Result]: SUCCESS: User(username: "init", download: "d", ia: "i", play: "p", retcode: "0", )"
              R"(retmsg: "ok", uc: "u"))"
              "\n");
    // The JSON value and the user are both printed from a single request.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /v5/config/init HTTP/1.1");
}

TEST_F(ZelCustomeSerializeTest, TestRequestFailuresAreOnlyPrinted) {
    HttpClient client;
    // The empty text means that no setting is stored and the default host is used. The other host
    // is a loopback port with no listener, where the connection is refused.
    for (const std::string& host : {std::string(), "127.0.0.1:" + std::to_string(support::freeTcpPort())}) {
        if (!host.empty()) setHost(ZelCustomeSerialize::kConfigHostKey, host);
        std::ostringstream out;
        ZelCustomeSerialize object;
        object.setOutput(out);
        object.setHttpClient(client);
        object.testRequest();
        ASSERT_TRUE(driveMainQueue([&] { return out.str().find("[Result]") != std::string::npos; })) << host;
        EXPECT_THAT(out.str(), ::testing::StartsWith("Request Data from server in Framwork\n(no JSON value)\n"));
        EXPECT_THAT(out.str(), ::testing::HasSubstr("[Response]: (none)\n"));
        EXPECT_THAT(out.str(), ::testing::HasSubstr("[Result]: FAILURE: Network: "));
        // Only the default host is refused before a lookup, and the printed failure must name it.
        if (host.empty()) {
            EXPECT_THAT(out.str(), ::testing::HasSubstr("config.velmora.invalid"));
            EXPECT_THAT(out.str(), ::testing::HasSubstr("not looked up"));
        }
    }
}

TEST(ZelCustomeSerializeHosts, HostWithoutPort) {
    struct Case {
        const char* setting;
        const char* host;
    } const cases[] = {
        {"www.example.com", "www.example.com"}, {"127.0.0.1:8080", "127.0.0.1"}, {"[::1]:80", "::1"},
        {"[::1]", "::1"},                       {"::1", "::1"},                   {"", ""},
        {"[broken", "[broken"},
    };
    // Cutting at the last colon would not do: "::1" has colons but no port and stays whole,
    // "[::1]:80" loses its brackets as well as the port, and "[broken" without a closing bracket
    // comes back unchanged.
    for (const auto& c : cases) EXPECT_EQ(ZelCustomeSerialize::hostWithoutPort(c.setting), c.host) << c.setting;
}

}  // namespace
}  // namespace corbelle
