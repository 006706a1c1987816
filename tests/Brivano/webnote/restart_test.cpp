// Web notes across a relaunch: what one run records through the store, the next run of
// the application (its real start-up, with the engine, in a child process of this test
// on the same HOME) loads newest first.
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "AppFixture.hpp"
#include "WebNoteSupport.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace brivano::testing {
namespace {

using namespace std::chrono_literals;

const char* const kDumpName = "webnotes_after_launch.tsv";

// One line per listed entry: list, address, title, keyword, code, type.
std::string dumpLine(const char* list, const WebEntity& e) {
    return std::string(list) + "\t" + e->webURL.value_or("") + "\t" + e->webTitle.value_or("") + "\t" +
           e->keyword.value_or("") + "\t" + e->code.value_or("") + "\t" + e->rtype.value_or("") + "\n";
}

class WebNotesRelaunch : public brivano_test::AppFixture {};

// The second run (started by the case below, never on its own): the real start-up, then
// the lists as the start-up's load left them.
TEST_F(WebNotesRelaunch, DISABLED_SecondRun) {
    if (!std::getenv("BRIVANO_TEST_HOME")) GTEST_SKIP() << "started only as the relaunch of ListsComeBackNewestFirst";
    launch();
    auto& store = ZelWebNoteManager::shareInstance();
    // The load was queued by the start-up; a step queued after it runs once it is done.
    store.dispatch_currentQueue().sync([] {});
    std::ofstream out(std::string(std::getenv("HOME")) + "/" + kDumpName);
    for (const auto& e : store.historyArray()) out << dumpLine("history", e);
    for (const auto& e : store.collectArray()) out << dumpLine("collect", e);
}

TEST_F(WebNotesRelaunch, ListsComeBackNewestFirst) {
    launchScreens();
    emptyWebTables();
    auto& store = ZelWebNoteManager::shareInstance();
    store.collectThisWebAddress("老", "c1", "First title", "http://again.example/", "1", true);
    store.collectThisWebAddress("k", "c2", "Other", "http://other.example/", "2", true);
    drain(store);
    advance(5s);
    store.collectThisWebAddress("新", "c9", "Second title", "http://again.example/", "9", true);
    store.collectThisWebAddress("书签", "c3", "Older bookmark", "http://mark1.example/", "3", false);
    store.collectThisWebAddress("书签", "c4", "Newer bookmark 'x' 100%", "http://mark2.example/?q=\"中\"", "4", false);
    drain(store);
    // One row for the page visited twice.
    EXPECT_EQ(urlsOf(tableRows("WEB_HISTORY")), (std::vector<std::string>{"http://other.example/", "http://again.example/"}));

    const std::string home = std::getenv("HOME");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int rc = -1;
    const std::string output = support::runCommand(
        "BRIVANO_TEST_HOME=" + corbelle::test::shellQuote(home) + " " + corbelle::test::shellQuote(self) +
            " --gtest_also_run_disabled_tests --gtest_filter=WebNotesRelaunch.DISABLED_SecondRun 2>&1",
        &rc);
    ASSERT_EQ(rc, 0) << output;
    EXPECT_EQ(support::readFile(home + "/" + kDumpName),
              "history\thttp://again.example/\tFirst title\t老\tc1\t1\n"
              "history\thttp://other.example/\tOther\tk\tc2\t2\n"
              "collect\thttp://mark2.example/?q=\"中\"\tNewer bookmark 'x' 100%\t书签\tc4\t4\n"
              "collect\thttp://mark1.example/\tOlder bookmark\t书签\tc3\t3\n");
    std::filesystem::remove(home + "/" + kDumpName);
}

} // namespace
} // namespace brivano::testing
