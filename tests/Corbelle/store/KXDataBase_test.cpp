// The store's file, schema, schema version, open count and Config table, seen from the
// store and from the sqlite3 program.
#include "Corbelle/store/KXDataBase.hpp"
#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"

#include <algorithm>
#include <filesystem>
#include <latch>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"
#include "support/TempDir.hpp"

namespace corbelle {
namespace {

using test::sqliteCli;
using test::StoreTest;

// Splits at line ends and drops them. A final line end adds no empty entry: "a\nb\n" gives two
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The tables as the store must create them, in creation order, spelled independently here.
const std::vector<std::pair<std::string, std::string>> kSchema = {
    {"Config", " (KEY TEXT PRIMARY KEY NOT NULL, VALUE TEXT);"},
    {"Download",
     "(HASH_ID VARCHAR(200) PRIMARY KEY NOT NULL,CODE VARCHAR, TYPE VARCHAR, NAME VARCHAR, TASK_REFERURL VARCHAR, "
     "TASK_CACHEURL VARCHAR,FILE_PATH VARCHAR, SIZE DOUBLE Default 0, DLD_PROGRESS INTEGER Default 0, DLD_STATUS "
     "INTEGER Default 0,FILE_LIST BLOB);"},
    {"PlayList",
     "(FULL_PATH VARCHAR,SAVE_PATH VARCHAR,FILE_NAME VARCHAR, FILE_ID VARCHAR, PLAY_URL VARCHAR,SIZE VARCHAR,"
     "INFOHASH VARCHAR,INSERT_DATE VARCHAR, INSERT_TIME VARCHAR);"},
    {"PlayHistory", "(FULL_PATH VARCHAR,SAVE_PATH VARCHAR,FILE_NAME VARCHAR, FILE_ID VARCHAR, POSITION_TIME VARCHAR);"},
    {"BOOKMARK", "(PATH VARCHAR,BOOKMARK BLOB);"},
    {"WEB_HISTORY",
     "(WEB_URL VARCHAR PRIMARY KEY NOT NULL,WEB_TITLE VARCHAR,KEYWORD VARCHAR,CODE VARCHAR,TIME DOUBLE Default 0,"
     "RTYPE VARCHAR);"},
    {"WEB_COLLECT",
     "(WEB_URL VARCHAR PRIMARY KEY NOT NULL,WEB_TITLE VARCHAR,KEYWORD VARCHAR,CODE VARCHAR,TIME DOUBLE Default 0,"
     "RTYPE VARCHAR);"},
};

// Checks a new database through the sqlite3 program in three steps: the exact CREATE texts, the
// order of creation, and a Config table whose only row is the schema version.
void expectFreshSchema(const std::string& path) {
    std::vector<std::string> expected;
    // SQLite keeps the text of each CREATE statement, so spacing counts: Config has a blank before
    // its bracket and the other tables have none. Changing the blanks in the store's SQL fails
    // this test, even with the same columns.
    for (const auto& [name, columns] : kSchema) expected.push_back("CREATE TABLE " + name + columns);
    std::vector<std::string> printed = lines(sqliteCli(path, ".schema"));
    // Both lists are sorted, so this comparison does not depend on the order in which .schema
    // prints the tables.
    std::sort(expected.begin(), expected.end());
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, expected);

    std::string order;
    for (const auto& [name, columns] : kSchema) order += name + "\n";
    // Each new table gets the next row in sqlite_master, so on a fresh file the rowid order is the
    // creation order that the sorting above discarded.
    EXPECT_EQ(sqliteCli(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), order);
    EXPECT_EQ(sqliteCli(path, "SELECT KEY, VALUE FROM Config"), "DBVERSION|1\n");
}

TEST_F(StoreTest, FirstStartCreatesTheSchemaAndASecondLeavesTheFileAsItWas) {
    EXPECT_EQ(store->kCount(), 1);
    expectFreshSchema(path);

    // Destroying the store ends its use of the file, so the bytes and the time read next are
    // final.
    store.reset();
    const std::string before = support::readFile(path);
    const auto mtime = std::filesystem::last_write_time(path);
    store = std::make_unique<KXDataBase>(path);
    // Shows that the second store really opened the file and read from it, without which an
    // unchanged file would prove little.
    EXPECT_EQ(store->findConfig("DBVERSION"), "1");
    store.reset();
    EXPECT_EQ(support::readFile(path), before);
    // Equal bytes alone would also result from rewriting the same content; the unchanged time
    // rules that out.
    EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
}

TEST(KXDataBaseStart, SchemaVersionIsSetOnlyWhenMissingOrNotPositive) {
    struct Case {
        const char* stored; // SQL literal of the stored VALUE, or nullptr for no row
        const char* after;
    };
    // The stored text is judged by its leading integer: 'abc' and '' read as 0 and become "1",
    // while '12abc' reads as 12 and ' 5' as 5, and both are kept exactly as written, letters and
    // blank included.
    const Case cases[] = {
        {nullptr, "1"}, {"'0'", "1"},   {"'-3'", "1"},      {"'abc'", "1"}, {"NULL", "1"},
        {"''", "1"},    {"'7'", "7"},   {"'12abc'", "12abc"}, {"' 5'", " 5"},
    };
    for (const Case& c : cases) {
        test::FastTempDir dir;
        const std::string path = dir.file("kestrel.sqlite");
        std::string setup = "CREATE TABLE Config (KEY TEXT PRIMARY KEY NOT NULL, VALUE TEXT);";
        // The row is in place before the store first opens the file, as it would be in a database
        // from an earlier run.
        if (c.stored) setup += std::string("INSERT INTO Config VALUES ('DBVERSION', ") + c.stored + ");";
        sqliteCli(path, setup);
        KXDataBase store(path);
        // The SELECT has no WHERE, so it also shows that Config holds one row: a version added
        // beside the old one would print a second line.
        EXPECT_EQ(sqliteCli(path, "SELECT VALUE FROM Config"), std::string(c.after) + "\n")
            << (c.stored ? c.stored : "no row");
    }
}

TEST_F(StoreTest, ConfigFindAndSet) {
    EXPECT_EQ(store->findConfig("absent"), "");
    EXPECT_EQ(store->findConfig("absent", "dflt"), "dflt");
    EXPECT_EQ(store->findIntConfig("absent"), 0);
    EXPECT_EQ(store->findIntConfig("absent", -42), -42);

    EXPECT_TRUE(store->setConfig("k", "first"));
    EXPECT_TRUE(store->setConfig("k", "second"));
    EXPECT_EQ(store->findConfig("k"), "second");
    // Setting a stored key again must replace its value; KEY is the primary key, so a second row
    // is impossible.
    EXPECT_EQ(cli("SELECT count(*) FROM Config WHERE KEY = 'k'"), "1\n");

    EXPECT_TRUE(store->setIntConfig("n", -17));
    // Integers are stored as decimal text, so both finders can read the same entry.
    EXPECT_EQ(store->findConfig("n"), "-17");
    EXPECT_TRUE(store->setIntConfig("n", 9));
    EXPECT_EQ(store->findConfig("n"), "9");

    // Integers are read as leading blanks, a sign and digits.
    struct IntCase {
        const char* stored;
        std::int64_t read;
    };
    // Reading stops at the first character that does not fit: "3.9" gives 3, and "- 4" gives 0
    // because a blank follows the sign. Twenty nines exceed 64 bits and give the nearest limit
    // instead of wrapping round.
    const IntCase ints[] = {
        {"12", 12}, {"12abc", 12}, {"abc", 0},  {"", 0},   {"  \t-8x", -8}, {"+4", 4},
        {"- 4", 0}, {"3.9", 3},    {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
    };
    for (const IntCase& c : ints) {
        // If the write failed, the value of the previous case would still be there and would be
        // compared by mistake, so the test stops.
        ASSERT_TRUE(store->setConfig("i", c.stored));
        // The fallback 77 must not appear: "abc" and "" are stored values that read as 0, and the
        // fallback is only for an absent one.
        EXPECT_EQ(store->findIntConfig("i", 77), c.read) << c.stored;
    }

    // A NULL VALUE written by other software reads as absent.
    cli("INSERT INTO Config VALUES ('nul', NULL)");
    EXPECT_EQ(store->findConfig("nul", "d"), "d");
    EXPECT_EQ(store->findIntConfig("nul", 5), 5);
}

TEST_F(StoreTest, OpenCountKeepsTheDirectConnectionOpenUntilZero) {
    ASSERT_EQ(store->kCount(), 1);
    // A second open only raises the count from 1 to 2, so the first close below must leave the
    // connection usable.
    EXPECT_TRUE(store->openDatabase());
    EXPECT_EQ(store->kCount(), 2);
    store->closeDatabase();
    EXPECT_EQ(store->kCount(), 1);
    EXPECT_TRUE(store->kDatabase().isOpen());
    EXPECT_TRUE(store->setConfig("k", "v"));

    // This close takes the count from 1 to 0, and only now is the direct connection shut.
    store->closeDatabase();
    EXPECT_EQ(store->kCount(), 0);
    EXPECT_FALSE(store->kDatabase().isOpen());
    // Direct-connection operations fail quietly; queue operations go on.
    EXPECT_EQ(store->findConfig("k", "d"), "d");
    EXPECT_FALSE(store->setConfig("k", "w"));
    // The insert succeeds since queue writes do not use the closed direct connection, but the row
    // cannot be read back below until that connection is open again.
    EXPECT_TRUE(store->addPlayList("/a", "", "", "", "", "", "", "", ""));
    int calls = 0;
    store->queryPLayList([&](std::vector<ZelPlayListModel> models) {
        ++calls;
        EXPECT_TRUE(models.empty()) << "its SELECT runs on the closed direct connection";
    });
    EXPECT_EQ(calls, 1);

    // The count is not held at zero: one close too many takes it to -1.
    store->closeDatabase();
    EXPECT_EQ(store->kCount(), -1);
    EXPECT_FALSE(store->kDatabase().isOpen());

    // openDatabase and createTable count opens again.
    store->setKCount(0);
    store->createTable();
    EXPECT_EQ(store->kCount(), 1);
    // Still "v": the refused write of "w" above changed nothing.
    EXPECT_EQ(store->findConfig("k"), "v");
    // The result is the count after the addition: 1 + 2 = 3.
    EXPECT_EQ(store->addToKCount(2), 3);
}

TEST(KXDataBaseStart, UnusableFolderPrintsOneLineAndEveryOperationFailsQuietly) {
    test::FastTempDir dir;
    // A path that runs through a regular file can be neither opened nor created, whatever rights
    // the test runs with.
    support::writeFile(dir.file("afile"), "x"); // a file where a folder should be
    // Capture starts before the store is built and ends after the inner block, so output from the
    // constructor, each operation and the destructor is all counted.
    testing::internal::CaptureStderr();
    {
        KXDataBase store(dir.file("afile/kestrel.sqlite"));
        EXPECT_EQ(store.kCount(), 0);
        EXPECT_FALSE(store.openDatabase());
        // A failed open must not be counted, or later closes would no longer balance the opens.
        EXPECT_EQ(store.kCount(), 0);
        EXPECT_EQ(store.findConfig("DBVERSION", "d"), "d");
        EXPECT_EQ(store.findIntConfig("DBVERSION", 3), 3);
        EXPECT_FALSE(store.setConfig("k", "v"));
        EXPECT_FALSE(store.addPlayList("/a", "", "", "", "", "", "", "", ""));
        store.addDownloadTask("h", "", "", "", "", "", "", 0, 0, 0, {});
        store.addNewColumnNameForTable("v", "h", "TASK_RTYPE");
        store.addWebHistory(ZelWebHistoryEntity{});
        int calls = 0;
        // The same reader serves the four row queries; here failed() must be true, since the
        // reason for having no row is an error.
        auto noRow = [&](ResultSet& rs) {
            ++calls;
            EXPECT_FALSE(rs.next());
            EXPECT_TRUE(rs.failed());
        };
        store.queryDownloadTaskTable(noRow);
        store.queryBookmarkTable(noRow);
        store.queryWebCollect(noRow);
        store.queryWebHistory(noRow);
        store.queryPLayList([&](std::vector<ZelPlayListModel> m) { calls += m.empty() ? 1 : 100; });
        store.queryPLayHistory([&](std::vector<ZelPlayHistoryModel> m) { calls += m.empty() ? 1 : 100; });
        store.createTable();
        store.closeDatabase();
        // Four row readers and two empty model lists add 1 each, so callers get their callback
        // even when nothing can be opened.
        EXPECT_EQ(calls, 6);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // One line end means one message for the whole life of the store, although more than a dozen
    // operations failed after it was built.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("kestrel.sqlite"), std::string::npos) << err;
}

TEST(KXDataBaseShared, RacingFirstCallsMakeOneStoreInTheDocumentsFolder) {
    // Set up before the threads start, so the first shareInstance call already finds this home.
    support::TempHome home;
    constexpr int kThreads = 16;
    // Holds each thread until all sixteen have arrived, so that their first calls overlap as
    // closely as possible.
    std::latch start(kThreads);
    // Sized in advance so that each thread writes only its own slot. No lock is needed, and the
    // joins make the slots readable afterwards.
    std::vector<KXDataBase*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = &KXDataBase::shareInstance();
        });
    }
    for (auto& t : threads) t.join();
    for (KXDataBase* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(seen[0]->kCount(), 1) << "the direct connection was opened once";

    const std::string path = home.path() + "/Documents/kestrel.sqlite";
    ASSERT_TRUE(std::filesystem::exists(path));
    expectFreshSchema(path);
    EXPECT_TRUE(seen[0]->setConfig("shared", "yes"));
    EXPECT_EQ(sqliteCli(path, "SELECT VALUE FROM Config WHERE KEY = 'shared'"), "yes\n");
}

// The shared play list and history write on queues of their own, which the process
// never ends: the wait made for its end (and for a test's removal of its home) returns
// only when every write queued before it is in the table, and makes no store when no
// shared list was made.
TEST(SharedListWrites, TheWaitReturnsWithEveryQueuedWriteStored) {
    support::TempHome home;
    // Called before either manager exists: the wait must then return at once and must not create
    // the database as a side effect, which the missing file shows.
    waitForSharedListWrites();
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Documents/kestrel.sqlite"));

    auto history = ZelPlayHistoryManager::shareInstance();
    auto list = ZelPlayListManager::shareInstance();
    constexpr int kWrites = 300;
    // Each round queues one write on each manager, with a distinct path per round, so the final
    // counts show a loss in either table.
    for (int i = 0; i < kWrites; ++i) {
        const std::string path = "/m/clip" + std::to_string(i) + ".mp4";
        history->addPlayHistory(path, "/m", "clip.mp4", "", std::to_string(i * 1000));
        list->addPlayList(path, "/m", "clip.mp4", "", "", "1000", "", "", "");
    }
    // Without this wait the counts below could be taken while writes were still queued.
    waitForSharedListWrites();
    // They start at zero so that a query whose callback did not run fails the comparison. Each
    // callback has finished when its query returns, so the values can be read straight after.
    std::size_t historyRows = 0, listRows = 0;
    KXDataBase::shareInstance().queryPLayHistory([&](std::vector<ZelPlayHistoryModel> rows) { historyRows = rows.size(); });
    KXDataBase::shareInstance().queryPLayList([&](std::vector<ZelPlayListModel> rows) { listRows = rows.size(); });
    EXPECT_EQ(historyRows, std::size_t(kWrites));
    EXPECT_EQ(listRows, std::size_t(kWrites));
}

} // namespace
} // namespace corbelle
