// The PlayList, PlayHistory and BOOKMARK tables: models from rows, order, duplicate
// paths, NULL columns, and the query callbacks on empty and missing tables.
#include "Corbelle/store/KXDataBase.hpp"

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace corbelle {
namespace {

using test::StoreTest;

// Copies the models out of the callback so that tests can index them after the query. This works
// because the callback has run by the time queryPLayList returns; the call count checks that on
// each use.
std::vector<ZelPlayListModel> playList(KXDataBase& store) {
    std::vector<ZelPlayListModel> out;
    int calls = 0;
    store.queryPLayList([&](std::vector<ZelPlayListModel> m) {
        ++calls;
        out = std::move(m);
    });
    EXPECT_EQ(calls, 1);
    return out;
}

// Does for PlayHistory what playList does for PlayList, with the same check that the callback ran
// once.
std::vector<ZelPlayHistoryModel> playHistory(KXDataBase& store) {
    std::vector<ZelPlayHistoryModel> out;
    int calls = 0;
    store.queryPLayHistory([&](std::vector<ZelPlayHistoryModel> m) {
        ++calls;
        out = std::move(m);
    });
    EXPECT_EQ(calls, 1);
    return out;
}

TEST(PlayRecords, NewRecordsHaveEveryFieldAbsent) {
    EXPECT_EQ(ZelPlayListModel{}, ZelPlayListModel{});
    const ZelPlayListModel list;
    // Each operand asks whether the optional holds a value, not whether its text is empty, so a
    // field that started as an empty string would fail here.
    EXPECT_FALSE(list.full_path || list.save_path || list.file_name || list.file_Id || list.playUrl || list.size ||
                 list.insert_date || list.insert_time || list.infoHash);
    const ZelPlayHistoryModel history;
    EXPECT_FALSE(history.full_path || history.save_path || history.file_name || history.file_Id ||
                 history.position_time);
}

TEST_F(StoreTest, PlayListRowsBecomeModelsInInsertionOrder) {
    EXPECT_TRUE(playList(*store).empty());
    // The b path goes in before the a path, so a result sorted by path would fail the index checks
    // below.
    EXPECT_TRUE(store->addPlayList("/m/b.mkv", "/m", "b.mkv", "1", "http://p/b", "2048", "HASHB", "1700000000",
                                   "12:30"));
    EXPECT_TRUE(store->addPlayList("/m/a.mkv", "/m", "a.mkv", "0", "http://p/a", "1024", "", "1700000001", "12:31"));
    EXPECT_TRUE(store->addPlayList("/m/b.mkv", "/m", "b.mkv", "1", "http://p/b", "2048", "HASHB", "1700000002",
                                   "12:32"))
        << "the table has no key: a path stored already is added again";

    const auto models = playList(*store);
    // Stops the test before the indexing below if a row is missing.
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].full_path, "/m/b.mkv");
    EXPECT_EQ(models[0].save_path, "/m");
    EXPECT_EQ(models[0].file_name, "b.mkv");
    EXPECT_EQ(models[0].file_Id, "1");
    EXPECT_EQ(models[0].playUrl, "http://p/b");
    EXPECT_EQ(models[0].size, "2048");
    EXPECT_EQ(models[0].infoHash, "HASHB");
    EXPECT_EQ(models[0].insert_date, "1700000000");
    EXPECT_EQ(models[0].insert_time, "12:30");
    EXPECT_EQ(models[1].full_path, "/m/a.mkv");
    EXPECT_EQ(models[1].infoHash, "") << "an empty text stays empty, not absent";
    EXPECT_EQ(models[2].insert_time, "12:32");

    // Two of the three rows have this path, at indexes 0 and 2, so one delete must leave exactly
    // the a row.
    store->deletePlayList("/m/b.mkv");
    auto left = playList(*store);
    ASSERT_EQ(left.size(), 1u) << "both rows with the path go";
    EXPECT_EQ(left[0].full_path, "/m/a.mkv");
    // Deleting a path that is not stored must leave the count at 1.
    store->deletePlayList("/nowhere");
    EXPECT_EQ(playList(*store).size(), 1u);
    store->clearPlayList();
    EXPECT_TRUE(playList(*store).empty());
}

TEST_F(StoreTest, NullColumnsGiveAbsentFields) {
    // Written by the sqlite3 program because addPlayList takes a text for each column; here SIZE
    // is left out and, having no default, becomes NULL.
    cli("INSERT INTO PlayList (FULL_PATH, SAVE_PATH, FILE_NAME, FILE_ID, PLAY_URL, INFOHASH, INSERT_DATE, INSERT_TIME)"
        " VALUES ('/f', '/', 'f', '3', 'u', 'h', 'd', 't')");
    cli("INSERT INTO PlayHistory (FULL_PATH) VALUES ('/g')");
    const auto list = playList(*store);
    ASSERT_EQ(list.size(), 1u);
    // SIZE lies between PLAY_URL and INFOHASH in the table, so the check of insert_time below also
    // shows that the NULL did not shift the later columns.
    EXPECT_EQ(list[0].size, std::nullopt);
    EXPECT_EQ(list[0].full_path, "/f");
    EXPECT_EQ(list[0].file_Id, "3");
    EXPECT_EQ(list[0].insert_time, "t");
    const auto history = playHistory(*store);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].full_path, "/g");
    // A NULL position is an absent field, which differs from both an empty text and "0".
    EXPECT_EQ(history[0].position_time, std::nullopt);
}

TEST_F(StoreTest, PositionUpdatesChangeEveryRowOfThePathAndAddNone) {
    // The path /v.mkv is stored twice with /w.mkv between them, so an update that stopped at the
    // first match would leave index 2 at "11".
    store->addPlayHistory("/v.mkv", "/", "v.mkv", "0", "10.5");
    store->addPlayHistory("/w.mkv", "/", "w.mkv", "1", "3");
    store->addPlayHistory("/v.mkv", "/", "v.mkv", "0", "11");
    store->updatePositonTime("/v.mkv", "99.25");
    // An unknown path must not insert a row: the size check below still expects 3.
    store->updatePositonTime("/none.mkv", "1");
    const auto history = playHistory(*store);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].position_time, "99.25");
    EXPECT_EQ(history[1].position_time, "3");
    EXPECT_EQ(history[2].position_time, "99.25");
    EXPECT_EQ(history[1].file_name, "w.mkv");
    EXPECT_EQ(history[1].file_Id, "1");
    EXPECT_EQ(history[1].save_path, "/");
}

TEST_F(StoreTest, BookmarksKeepTheirBytes) {
    // Zero bytes at both ends and 0xFF in the middle would be lost or changed if the blob were
    // handled as C text or converted between encodings.
    const Bytes mark{0, 1, 2, 0xFF, 0};
    store->addBookmark("/Users/me/Movies", mark);
    store->addBookmark("/empty", Bytes{});
    int calls = 0;
    store->queryBookmarkTable([&](ResultSet& rs) {
        ++calls;
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.text("PATH"), "/Users/me/Movies");
        EXPECT_EQ(rs.bytes("BOOKMARK"), mark);
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.text("PATH"), "/empty");
        // An empty blob must come back as present but empty; an absent value would not compare
        // equal to Bytes{}.
        EXPECT_EQ(rs.bytes("BOOKMARK"), Bytes{});
        EXPECT_FALSE(rs.next());
        rs.close(); // the reader closes it, as the folder bookmarks do
    });
    EXPECT_EQ(calls, 1);
}

// Every query calls its callback once, with no row, on an empty table and on a table
// dropped behind the store's back; writes to the dropped tables fail quietly.
TEST_F(StoreTest, QueriesCallBackOnceOnEmptyAndDroppedTables) {
    // Runs all six queries and adds up their callbacks. The four row readers add 1 per call, and
    // the two model queries add 1 for an empty list but 100 otherwise, so a single stray play list
    // row would give 105 instead of 6.
    auto countCalls = [&](bool expectFailed) {
        int calls = 0;
        auto noRow = [&](ResultSet& rs) {
            ++calls;
            EXPECT_FALSE(rs.next());
            // next() is false for an empty table and for a missing one; failed() is what tells a
            // reader which of the two it has.
            EXPECT_EQ(rs.failed(), expectFailed);
        };
        store->queryDownloadTaskTable(noRow);
        store->queryBookmarkTable(noRow);
        store->queryWebCollect(noRow);
        store->queryWebHistory(noRow);
        store->queryPLayList([&](std::vector<ZelPlayListModel> m) { calls += m.empty() ? 1 : 100; });
        store->queryPLayHistory([&](std::vector<ZelPlayHistoryModel> m) { calls += m.empty() ? 1 : 100; });
        return calls;
    };
    EXPECT_EQ(countCalls(false), 6);

    // The sqlite3 program drops the tables through its own connection while the store stays open,
    // so the store meets the loss only when its next statements run.
    cli("DROP TABLE Download; DROP TABLE PlayList; DROP TABLE PlayHistory; DROP TABLE BOOKMARK; "
        "DROP TABLE WEB_HISTORY; DROP TABLE WEB_COLLECT;");
    EXPECT_EQ(countCalls(true), 6);
    // addPlayList reports the failure in its result. The calls after it return nothing, so for
    // them the test shows only that they come back without throwing.
    EXPECT_FALSE(store->addPlayList("/a", "", "", "", "", "", "", "", ""));
    store->addPlayHistory("/a", "", "", "", "1");
    store->addBookmark("/a", Bytes{1});
    store->addDownloadTask("h", "", "", "", "", "", "", 0, 0, 0, {});
    store->addNewColumnNameForTable("v", "h", "TASK_RTYPE");

    // createTable brings the tables back (and counts an open).
    store->createTable();
    // The count was 1 from the store's start, and createTable adds its own open.
    EXPECT_EQ(store->kCount(), 2);
    EXPECT_TRUE(store->addPlayList("/a", "", "", "", "", "", "", "", ""));
    EXPECT_EQ(playList(*store).size(), 1u);
    // Eleven is the number of columns in a fresh Download table, so the TASK_RTYPE column asked
    // for while the table was missing has left no trace.
    EXPECT_EQ(cli("SELECT count(*) FROM pragma_table_info('Download')"), "11\n");
}

} // namespace
} // namespace corbelle
