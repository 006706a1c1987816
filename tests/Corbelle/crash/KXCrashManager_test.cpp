// The start block in process, with a generate version that installs no hook (2): the
// upload pass runs once per manager, and only when the maker's network is reachable.
#include "Corbelle/crash/KXCrashManager.hpp"

#include "CrashTestSupport.hpp"
#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/crash/KXCrashHandler.hpp"
#include "Corbelle/crash/KXLocalFilePathManager.hpp"
#include "base/CrashHooks.hpp"
#include "base/SerialQueue.hpp"

#include <gtest/gtest.h>

namespace {

using corbelle::KXCrashManager;

class CrashManagerStart : public ::testing::Test {
protected:
    void SetUp() override { corbelle::KXLocalFilePathManager::releaseInstance(); }
    void TearDown() override { corbelle::KXLocalFilePathManager::releaseInstance(); }
    KXCrashManager::Options options(int crashSwitch) {
        KXCrashManager::Options o;
        o.crashLogSwitch = crashSwitch;
        o.generateVersion = 2;
        o.queue = &queue;
        o.reporter.timeout = std::chrono::milliseconds(1500);
        return o;
    }

    support::TempHome home;
    platform::SerialQueue queue {"crash-test"};
};

TEST_F(CrashManagerStart, UploadPassRunsOncePerManager) {
    crashtest::UploadStandIn standIn("200");
    ASSERT_NE(standIn.port(), 0);
    const auto first = corbelle::KXCrashHandler::saveCrashLog("one\n", std::chrono::system_clock::now());
    ASSERT_TRUE(first);
    auto o = options(1);
    o.reporter.host = standIn.host();
    o.reporter.isAvailable = [] { return true; };
    auto manager = KXCrashManager::create(o);

    manager->initlizeCrashHandler();
    queue.sync([] {});
    EXPECT_FALSE(platform::CrashHooks::sharedInstance().isEnabled()) << "version 2 installs no hook";
    ASSERT_TRUE(manager->logReporter());
    EXPECT_TRUE(manager->logReporter()->isReported());
    EXPECT_EQ(standIn.requests().size(), 1u);
    EXPECT_FALSE(corbelle::KXUtility_File::fileExistsAtPath(*first));

    // A later log waits for the next launch: this manager's uploader has made its pass.
    const auto second = corbelle::KXCrashHandler::saveCrashLog("two\n", std::chrono::system_clock::now());
    ASSERT_TRUE(second);
    manager->reportCrashLog();
    EXPECT_EQ(standIn.requests().size(), 1u);
    EXPECT_TRUE(corbelle::KXUtility_File::justfileExistsAtPath(*second));
}

// Without an injected check the web-site host setting decides; its placeholder
// default is not reachable, so nothing is sent.
TEST_F(CrashManagerStart, PlaceholderWebHostMeansNoUpload) {
    crashtest::UploadStandIn standIn("200");
    ASSERT_NE(standIn.port(), 0);
    const auto log = corbelle::KXCrashHandler::saveCrashLog("one\n", std::chrono::system_clock::now());
    ASSERT_TRUE(log);
    auto o = options(1);
    o.reporter.host = standIn.host();
    auto manager = KXCrashManager::create(o);
    manager->initlizeCrashHandler();
    queue.sync([] {});
    EXPECT_TRUE(standIn.requests().empty());
    EXPECT_TRUE(corbelle::KXUtility_File::justfileExistsAtPath(*log));
}

TEST_F(CrashManagerStart, SwitchOffQueuesNothing) {
    auto manager = KXCrashManager::create(options(0));
    manager->initlizeCrashHandler();
    queue.sync([] {});
    EXPECT_FALSE(manager->logReporter());
}

} // namespace
