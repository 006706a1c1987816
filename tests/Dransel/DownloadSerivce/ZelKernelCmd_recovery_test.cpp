// The command objects' engine start, link recovery and reports, against a scripted
// stand-in for the engine's local server put in the engine's place through the proxy's
// entry table: one recovery and one re-run per command, refused commands after the
// release, one start per process, and the reports the statistics host receives.
#include "DownloadSerivce/ZelKernelCmd.hpp"

#include "DownloadSerivce/NetworkManager.hpp"

#include "bridge_fixture.hpp"
#include "proxy_fixture.hpp"

#include "support/LoopbackServer.hpp"
#include "support/ProgramHome.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using bridge_test::BridgeGuard;
using bridge_test::valuesStartingWith;

constexpr char kHash[] = "0123456789ABCDEF0123456789ABCDEF01234567";

// A "/command" answer carrying this JSON reply.
std::string replyBody(std::string const& json) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string body = "resp=";
    for (unsigned char c : json) {
        if (std::isalnum(c)) {
            body.push_back(static_cast<char>(c));
        } else {
            body += '%';
            body += hex[c >> 4];
            body += hex[c & 15];
        }
    }
    return body;
}

std::string const kDone = R"({"body": ")" + replyBody(R"({"cmd":103,"status":0,"data":{"error_code":0}})") + R"("})";
constexpr char kReset[] = R"({"reset": true})";
constexpr char kRefused[] = R"({"status": 400})";

// Runs one manage command; the number of completions it made.
int manage() {
    int completions = 0;
    ZelManageTaskCmd command(std::string(kHash), std::nullopt, std::nullopt, 2, false);
    command.completeBlock = [&](bool done) {
        ++completions;
        EXPECT_TRUE(done);
    };
    command.excuse();
    return completions;
}

// Sends one more report with the value `marker` and waits for it: every report sent
// before it has arrived by then. The reports so far.
std::vector<bridge_test::Query> settle(support::RequestRecorder const& statistics, std::string const& marker) {
    NetworkManager::reportKernel(ZelKernelCmd::reportUrl(marker));
    return bridge_test::waitForReport(statistics, marker);
}

class ZelKernelCmdRecovery : public ::testing::Test {
protected:
    // The stand-in with this script, the engine's port pointing at it, the statistics
    // host at the recorder.
    void start(std::string const& script) {
        standin_ = std::make_unique<proxy_test::engine_standin>(script);
        entries_ = std::make_unique<proxy_test::scoped_entries>(standin_->port());
        bridge_test::setStatisticsHost(statistics_.port());
    }
    std::size_t count(std::string const& path) const { return standin_->requests_to(path).size(); }

    BridgeGuard guard_;
    support::RequestRecorder statistics_;
    std::unique_ptr<proxy_test::engine_standin> standin_;
    std::unique_ptr<proxy_test::scoped_entries> entries_;
};

TEST_F(ZelKernelCmdRecovery, AResetCommandIsRunOnceMoreAfterTheLinkRestarts) {
    start(R"({"command": [)" + std::string(kReset) + "], \"command_default\": " + kDone + "}");
    ZelKernelCmd starter;
    ASSERT_EQ(ZelKernelCmd::kernelReturnCode(), 0);
    EXPECT_EQ(manage(), 1) << "one completion, from the re-run";
    EXPECT_EQ(entries_->resets.load(), 1);
    EXPECT_EQ(count("/hello"), 2u) << "the start's check and one after the restart";
    EXPECT_EQ(count("/command"), 2u);
    auto const reports = settle(statistics_, "marker");
    EXPECT_EQ(valuesStartingWith(reports, "1%7C2%7C").size(), 1u) << "the restart is reported";
    EXPECT_EQ(valuesStartingWith(reports, "1%7C2%7C0%7C").size(), 1u);
    // The failed first run still counts as the process's first failed command.
    EXPECT_EQ(valuesStartingWith(reports, "1%7C3%7C1%7C").size(), 1u);
}

TEST_F(ZelKernelCmdRecovery, AServerThatFailsEveryCommandEndsTheCommandAfterOneReRun) {
    start(R"({"command_default": )" + std::string(kReset) + "}");
    ZelKernelCmd starter;
    ASSERT_EQ(ZelKernelCmd::kernelReturnCode(), 0);
    EXPECT_EQ(manage(), 0);
    EXPECT_EQ(count("/command"), 2u) << "the first run and one re-run, no more";
    EXPECT_EQ(entries_->resets.load(), 1);
    // The next command has a recovery of its own.
    EXPECT_EQ(manage(), 0);
    EXPECT_EQ(count("/command"), 4u);
    auto const reports = settle(statistics_, "marker");
    EXPECT_EQ(valuesStartingWith(reports, "1%7C3%7C").size(), 1u) << "only the first failed command is reported";
}

TEST_F(ZelKernelCmdRecovery, ARefusedCommandIsNotRunAgain) {
    start(R"({"command": [)" + std::string(kRefused) + "," + kRefused + "], \"command_default\": " + kDone + "}");
    ZelKernelCmd starter;
    EXPECT_EQ(manage(), 0);
    EXPECT_EQ(manage(), 0);
    EXPECT_EQ(count("/command"), 2u);
    EXPECT_EQ(entries_->resets.load(), 0);
    EXPECT_EQ(manage(), 1);
    auto const reports = settle(statistics_, "marker");
    auto const failures = valuesStartingWith(reports, "1%7C3%7C");
    ASSERT_EQ(failures.size(), 1u) << "one event 3 per process";
    EXPECT_EQ(failures[0].rfind("1%7C3%7C2%7C", 0), 0u) << failures[0];
    EXPECT_TRUE(ZelKernelCmd::isNeedReport());
}

TEST_F(ZelKernelCmdRecovery, TheEngineStartsOnceAndAFailedStartIsTriedAgain) {
    start(R"({"command_default": )" + kDone + "}");
    // The first starts find nothing at the engine's port ("/hello" refused: -9; should
    // another program take that free port meanwhile, its answer fails the check too).
    int const standinPort = entries_->port;
    entries_->port = support::freeTcpPort();
    ZelKernelCmd first;
    EXPECT_LT(ZelKernelCmd::kernelReturnCode(), 0);
    int completions = 0;
    ZelManageTaskCmd command(std::string(kHash), std::nullopt, std::nullopt, 2, false);
    command.completeBlock = [&](bool) { ++completions; };
    EXPECT_EQ(entries_->starts.load(), 2) << "each creation tries the start again";
    // Sent while the proxy is not initialised: status 4, a start, then the re-run.
    entries_->port = standinPort;
    command.excuse();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(ZelKernelCmd::kernelReturnCode(), 0);
    EXPECT_EQ(entries_->starts.load(), 3);
    ZelKernelCmd second;
    ZelKernelCmd third;
    EXPECT_EQ(entries_->starts.load(), 3) << "a running engine is not started again";
    EXPECT_EQ(count("/command"), 1u);
    auto const reports = settle(statistics_, "marker");
    auto const starts = valuesStartingWith(reports, "1%7C1%7C");
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].rfind("1%7C1%7C-", 0), 0u) << starts[0];
    EXPECT_EQ(starts[1].rfind("1%7C1%7C-", 0), 0u) << starts[1];
    EXPECT_EQ(starts[2].rfind("1%7C1%7C0%7C", 0), 0u) << starts[2];
    // The command that met status 4 is the process's first failed one.
    EXPECT_EQ(valuesStartingWith(reports, "1%7C3%7C4%7C").size(), 1u);
}

TEST_F(ZelKernelCmdRecovery, AfterTheReleaseCommandsSendAndCallNothing) {
    start(R"({"command_default": )" + kDone + "}");
    ZelKernelCmd kernel;
    EXPECT_EQ(manage(), 1);
    kernel.release_service();
    EXPECT_EQ(entries_->releases.load(), 1);
    EXPECT_EQ(manage(), 0);
    ZelKernelCmd later;
    EXPECT_EQ(manage(), 0);
    EXPECT_EQ(count("/command"), 1u);
    EXPECT_EQ(entries_->starts.load(), 1) << "nothing starts the engine again";
    EXPECT_FALSE(ZelKernelCmd::isNeedReport());
}

TEST(ZelKernelCmdReport, NoStatisticsHostSendsNothing) {
    BridgeGuard guard;
    bridge_test::setStatisticsHost(0);
    EXPECT_EQ(ZelKernelCmd::reportUrl("1|1|0|5"), "");
    support::RequestRecorder statistics;
    bridge_test::setStatisticsHost(statistics.port());
    std::string const url = ZelKernelCmd::reportUrl("1|1|0|5");
    EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(statistics.port()) +
                            "/vnoV/proxy_communicate?rprotocol=1&dev=imac&mac=",
                        0),
              0u)
        << url;
    EXPECT_NE(url.find("&ver=1.0.1.1&qudid="), std::string::npos) << url;
    EXPECT_EQ(url.substr(url.find("&pver=")), "&pver=1.0.0.2&value=1|1|0|5");
    EXPECT_EQ(ZelKernelCmd::valueRecord(3, -10, 1234), "1|3|-10|1234");
    EXPECT_EQ(ZelKernelCmd::boundleName(), support::programHome().substr(support::programHome().rfind('/') + 1));
}

}  // namespace
