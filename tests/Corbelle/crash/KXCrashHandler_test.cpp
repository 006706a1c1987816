// Crash-log files: names, the atomic write and zip, the pending-report hand-over at
// the next start, and the date texts.
#include "Corbelle/crash/KXCrashHandler.hpp"

#include "CrashTestSupport.hpp"
#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/crash/KXLocalFilePathManager.hpp"
#include "Corbelle/device/KXUtility_UDID.hpp"
#include "base/CrashHooks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace {

using corbelle::KXCrashHandler;
using corbelle::KXLocalFilePathManager;
using crashtest::listFolder;
using Date = KXCrashHandler::Date;

// Local time is UTC+3 for the scope ("XYZ-3" in POSIX TZ terms).
class FixedZone {
public:
    // The member tz_ is built before this body runs, so tzset() already reads the new TZ value.
    // POSIX counts the offset westward, which is why -3 means three hours ahead of UTC.
    FixedZone() : tz_("TZ", "XYZ-3") { ::tzset(); }
    ~FixedZone() { ::tzset(); }

private:
    support::ScopedEnv tz_;
};

// Gives each case a home folder of its own and a path manager built afresh. The members are
// constructed before SetUp() and destroyed after TearDown(), so home and zone cover the whole
// case.
class CrashLogFiles : public ::testing::Test {
protected:
    // A path manager left from an earlier case would keep pointing into that case's home; after
    // the release, the next sharedInstance() call builds one for this home.
    void SetUp() override { KXLocalFilePathManager::releaseInstance(); }
    void TearDown() override { KXLocalFilePathManager::releaseInstance(); }
    std::string folder() const { return home.path() + "/Documents/CrashLog"; }

    support::TempHome home;
    FixedZone zone;
};

// One day plus 1 h 1 min 1 s; under FixedZone it reads 04:01:01, hence the stamp 19700102040101 in
// the expected names.
const Date kDay2 = Date(std::chrono::seconds(86400 + 3661)); // 1970-01-02 01:01:01 UTC

TEST_F(CrashLogFiles, PathManagerMakesTheFolderUnderDocuments) {
    const auto paths = KXLocalFilePathManager::sharedInstance();
    EXPECT_EQ(paths->crashLogSavingPath(), folder());
    EXPECT_TRUE(corbelle::KXUtility_File::directoryExistsAtPath(folder()));
    EXPECT_EQ(paths->crashLogFullFileName("a.log"), folder() + "/a.log");
    EXPECT_EQ(KXLocalFilePathManager::alloc(), paths) << "allocation yields the shared instance";
    KXLocalFilePathManager::releaseInstance();
    EXPECT_NE(KXLocalFilePathManager::sharedInstance(), paths);
}

TEST_F(CrashLogFiles, NameCarriesVersionIdentifierLocalDateAndEntryCount) {
    const std::string id = corbelle::KXUtility_UDID::udid();
    EXPECT_EQ(KXCrashHandler::generateCrashFileName(kDay2), "iMac_1.0.1.1_" + id + "_19700102040101_0.log");
    support::writeFile(folder() + "/other", "x");
    // The last number counts whatever lies in the folder, not just logs: the unrelated file
    // "other" moves it from 0 to 1.
    EXPECT_EQ(KXCrashHandler::generateCrashFileName(kDay2), "iMac_1.0.1.1_" + id + "_19700102040101_1.log");
}

TEST_F(CrashLogFiles, SavedLogBecomesOneZipHoldingTheBytes) {
    const std::string text = "\nDev:\nx\n\xC3\xA9\n";
    const auto archive = KXCrashHandler::saveCrashLog(text, kDay2);
    ASSERT_TRUE(archive);
    const auto names = listFolder(folder());
    ASSERT_EQ(names.size(), 1u) << "the .log is removed once zipped";
    EXPECT_EQ(folder() + "/" + names[0], *archive);
    // Cutting the four characters of ".zip" leaves the log's own name, which must be the archive's
    // single entry.
    const std::string entry = names[0].substr(0, names[0].size() - 4);
    EXPECT_EQ(crashtest::unzipNames(*archive), entry + "\n");
    EXPECT_EQ(crashtest::unzipContent(*archive), text);

    // Same second again: the entry count makes a new name.
    const auto second = KXCrashHandler::saveCrashLogFromCache(std::string("raw\0bytes", 9), kDay2);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *archive);
    // The explicit length 9 (3 + 1 + 5) keeps the zero byte inside the string; without it the text
    // would end at "raw".
    EXPECT_EQ(crashtest::unzipContent(*second), std::string("raw\0bytes", 9));
    EXPECT_EQ(listFolder(folder()).size(), 2u);
}

TEST_F(CrashLogFiles, TakenNameDropsTheLog) {
    // One entry in the folder, named as the next log would be ("_1"): taken.
    KXLocalFilePathManager::sharedInstance();
    const std::string takenName = "iMac_1.0.1.1_" + corbelle::KXUtility_UDID::udid() + "_19700102040101_1.log";
    support::writeFile(folder() + "/" + takenName, "older");
    // A taken name yields no archive path, and the checks below show that the older file is
    // neither overwritten nor zipped.
    EXPECT_FALSE(KXCrashHandler::saveCrashLog("new", kDay2));
    EXPECT_EQ(listFolder(folder()), std::vector<std::string> {takenName});
    EXPECT_EQ(support::readFile(folder() + "/" + takenName), "older");
}

TEST_F(CrashLogFiles, PendingReportIsSavedAsLogThenPurged) {
    ASSERT_TRUE(KXCrashHandler::prepareCrashHooks());
    const std::string pending = KXCrashHandler::pendingReportFolder();
    const std::string report = "\nDev:\nd\n...report bytes\n\n";
    // The digits in the file name are the crash moment in epoch seconds: 90061 is kDay2, so the
    // log's stamp must be 19700102040101.
    support::writeFile(pending + "/crash-" + std::to_string(86400 + 3661) + ".pending", report);

    // Named by the crash moment (own handlers).
    KXCrashHandler::handleCrashReport(true);
    EXPECT_TRUE(listFolder(pending).empty());
    auto names = listFolder(folder());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], ::testing::MatchesRegex(".*_19700102040101_0\\.log\\.zip"));
    EXPECT_EQ(crashtest::unzipContent(folder() + "/" + names[0]), report);

    // Named by the moment of saving (crash reporter).
    support::writeFile(pending + "/crash-5.pending", "two");
    // Adding three hours and splitting with gmtime_r gives the UTC+3 calendar without using the
    // local zone. Only the year is pinned; the other ten digits are matched by pattern because the
    // clock moves on.
    const std::time_t now = std::time(nullptr) + 3 * 3600;
    std::tm local {};
    ::gmtime_r(&now, &local);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &local);
    KXCrashHandler::handleCrashReport(false);
    names = listFolder(folder());
    ASSERT_EQ(names.size(), 2u);
    // Sorting puts the 1970 log first, so the new one is names[1]. Its count is 1 because the
    // first zip is already there, and the 5 in "crash-5" must not show up as a 1970 date.
    EXPECT_THAT(names[1], ::testing::MatchesRegex(std::string(".*_") + year + "[0-9]{10}_1\\.log\\.zip"));
    EXPECT_TRUE(listFolder(pending).empty());
}

TEST_F(CrashLogFiles, UnreadablePendingReportIsPurgedWithoutLog) {
    ASSERT_TRUE(KXCrashHandler::prepareCrashHooks());
    const std::string pending = KXCrashHandler::pendingReportFolder();
    // mkdir creates just the last path component, so the pending folder must exist by now, after
    // prepareCrashHooks().
    ASSERT_EQ(::mkdir((pending + "/crash-9.pending").c_str(), 0700), 0); // a folder, not a report
    KXCrashHandler::handleCrashReport(false);
    EXPECT_TRUE(listFolder(folder()).empty());
}

TEST(CrashDates, FixedFormatsInLocalTime) {
    FixedZone zone;
    EXPECT_EQ(KXCrashHandler::currentTimeString(kDay2, true), "19700102040101");
    EXPECT_EQ(KXCrashHandler::currentTimeString(kDay2, false), "1970-01-02T04:01:01+0300");

    using S = KXCrashHandler::DateStyle;
    struct Row {
        S date, time;
        const char* pattern;
    };
    // MatchesRegex has to match the whole text, so the empty pattern demands an empty string when
    // both styles are none.
    const Row rows[] = {
        {S::none, S::none, ""},
        {S::shortStyle, S::none, "[0-9]{2}/[0-9]{2}/[0-9]{2}"},
        {S::medium, S::none, "[A-Z][a-z]{2} [0-9]{2}, [0-9]{4}"},
        {S::longStyle, S::shortStyle, "[A-Z][a-z]+ [0-9]{2}, [0-9]{4}, [0-9]{2}:[0-9]{2}"},
        {S::full, S::medium, "[A-Z][a-z]+day, [A-Z][a-z]+ [0-9]{2}, [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}"},
        {S::none, S::full, "[0-9]{2}:[0-9]{2}:[0-9]{2} XYZ"},
    };
    for (const auto& row : rows)
        EXPECT_THAT(KXCrashHandler::dateStringWithIntervalFromNow(3600, row.date, row.time),
                    ::testing::MatchesRegex(row.pattern));
    // 1e300 seconds lies far beyond what a 64-bit clock count can hold; the expected answer is
    // empty text.
    EXPECT_EQ(KXCrashHandler::dateStringWithIntervalFromNow(1e300, S::full, S::full), "");
}

} // namespace
