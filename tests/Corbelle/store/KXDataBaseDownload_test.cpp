// The Download table: saving a task twice, the columns added at run time, the fixed list
// of column names, FILE_LIST bytes and the query callback.
#include "Corbelle/store/KXDataBase.hpp"

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace corbelle {
namespace {

using test::StoreTest;

// A Task gathers everything one saved download needs, and saveTask writes it as the insert
// followed by three column writes that find the row by its hash. The tests read the table back in
// two ways: rows goes through the store's own query callback, and cli runs SQL text whose output
// is compared as a string. Using both separates what the store reports from what is in the file.
// The column-adding calls change the table's shape as well as the row, so a table that has never
// seen them has fewer columns.
struct Task {
    std::string hash, code, type, name, refer, cache, path;
    double size;
    std::int64_t progress, status;
    FileList files;
    std::string backup;
    std::int64_t sid;
    std::string rtype;
};

// The save sequence of the task lists: the insert, then the three added columns.
void saveTask(KXDataBase& store, const Task& t) {
    // The insert has to come first, because the three calls after it fill in columns of the row
    // with this hash.
    store.addDownloadTask(t.hash, t.code, t.type, t.name, t.refer, t.cache, t.path, t.size, t.progress, t.status,
                          t.files);
    store.addNewColumnNameForTable(t.backup, t.hash, "TASK_BACKUP_URL");
    store.addIntColumnNameForTable(t.sid, t.hash, "TASK_S_ID");
    store.addNewColumnNameForTable(t.rtype, t.hash, "TASK_RTYPE");
}

// Ids count up from "0" in argument order and every size is 100, so files({"b.mkv", "c.mkv"})
// gives ids "0" and "1".
FileList files(std::initializer_list<const char*> names) {
    FileList out;
    std::int64_t id = 0;
    for (const char* n : names) out.push_back({n, std::int64_t{100}, "http://127.0.0.1/play?f=" + std::string(n),
                                               std::to_string(id++)});
    return out;
}

// Every row, each as column name -> text (absent for NULL), and the FILE_LIST bytes.
struct Row {
    // There are two kinds of absence: a column the table lacks has no key here, while a NULL value
    // has a key with an empty optional.
    std::map<std::string, std::optional<std::string>> text;
    std::optional<Bytes> fileList;
};

std::vector<Row> rows(KXDataBase& store) {
    std::vector<Row> out;
    int calls = 0;
    store.queryDownloadTaskTable([&](ResultSet& rs) {
        ++calls;
        // The callback gets the result set before its first row, so it has to call next itself.
        // Rows are copied out here because the result set is handed over only for the callback.
        while (rs.next()) {
            Row r;
            for (const std::string& c : rs.columnNames()) r.text[c] = rs.text(c);
            r.fileList = rs.bytes("FILE_LIST");
            out.push_back(std::move(r));
        }
    });
    // The callback runs once for the whole result set, not once per row.
    EXPECT_EQ(calls, 1);
    return out;
}

TEST_F(StoreTest, SavingATaskTwiceKeepsItsRowButUpdatesTheAddedColumns) {
    const Task first{"AB12", "c1", "bt", "Name 1", "http://r1", "http://c1", "/save/1", 1.5e9, 10, 1,
                     files({"a.mkv"}), "http://b1", 4, "movie"};
    // Every field except the hash differs from the first task, so each column shows which of the
    // two saves it holds.
    const Task second{"AB12", "c2", "http", "Name 2", "http://r2", "http://c2", "/save/2", 7, 20, 2,
                      files({"b.mkv", "c.mkv"}), "http://b2", 9, "soft"};
    saveTask(*store, first);
    saveTask(*store, second);

    const auto all = rows(*store);
    ASSERT_EQ(all.size(), 1u);
    const Row& r = all[0];
    EXPECT_EQ(r.text.at("HASH_ID"), "AB12");
    // From here to FILE_LIST the first save wins: inserting a hash that is already there leaves
    // the existing row as it was.
    EXPECT_EQ(r.text.at("CODE"), "c1");
    EXPECT_EQ(r.text.at("TYPE"), "bt");
    EXPECT_EQ(r.text.at("NAME"), "Name 1");
    EXPECT_EQ(r.text.at("TASK_REFERURL"), "http://r1");
    EXPECT_EQ(r.text.at("TASK_CACHEURL"), "http://c1");
    EXPECT_EQ(r.text.at("FILE_PATH"), "/save/1");
    // The size was passed as a double into a DOUBLE column, so its text form carries a .0.
    EXPECT_EQ(r.text.at("SIZE"), "1500000000.0");
    EXPECT_EQ(r.text.at("DLD_PROGRESS"), "10");
    EXPECT_EQ(r.text.at("DLD_STATUS"), "1");
    ASSERT_TRUE(r.fileList.has_value());
    EXPECT_EQ(FileListCodec::decode(*r.fileList), first.files);
    // The added columns take the second save, since those calls write the value even when the
    // column already exists. TASK_S_ID, for instance, goes from 4 to 9.
    EXPECT_EQ(r.text.at("TASK_BACKUP_URL"), "http://b2");
    EXPECT_EQ(r.text.at("TASK_S_ID"), "9");
    EXPECT_EQ(r.text.at("TASK_RTYPE"), "soft");

    const std::string columns = cli("SELECT name || ' ' || type FROM pragma_table_info('Download')");
    EXPECT_EQ(columns,
              "HASH_ID VARCHAR(200)\nCODE VARCHAR\nTYPE VARCHAR\nNAME VARCHAR\nTASK_REFERURL VARCHAR\n"
              "TASK_CACHEURL VARCHAR\nFILE_PATH VARCHAR\nSIZE DOUBLE\nDLD_PROGRESS INTEGER\nDLD_STATUS INTEGER\n"
              "FILE_LIST BLOB\nTASK_BACKUP_URL VARCHAR\nTASK_S_ID INTEGER\nTASK_RTYPE VARCHAR\n");

    // A name in another letter case finds the column: nothing is added, the value lands.
    store->addIntColumnNameForTable(11, "AB12", "task_s_id");
    store->addNewColumnNameForTable("music", "AB12", "Task_RType");
    // The count is the 11 columns of the insert plus the 3 added ones; a case-sensitive check
    // would have tried to add them again.
    EXPECT_EQ(cli("SELECT count(*) FROM pragma_table_info('Download')"), "14\n");
    EXPECT_EQ(cli("SELECT TASK_S_ID, TASK_RTYPE FROM Download"), "11|music\n");
}

TEST_F(StoreTest, RowsWrittenBeforeTheAddedColumnsReadThemAsAbsent) {
    store->addDownloadTask("OLD", "c", "bt", "old", "", "", "/p", 1, 2, 3, {});
    auto before = rows(*store);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].text.count("TASK_BACKUP_URL"), 0u);
    EXPECT_EQ(before[0].text.count("TASK_S_ID"), 0u);
    EXPECT_EQ(before[0].text.count("TASK_RTYPE"), 0u);
    store->queryDownloadTaskTable([](ResultSet& rs) {
        ASSERT_TRUE(rs.next());
        EXPECT_FALSE(rs.hasColumn("TASK_S_ID"));
        // Reading a column that does not exist yet gives an empty optional, so a reader needs no
        // special path for older tables.
        EXPECT_EQ(rs.int64("TASK_S_ID"), std::nullopt);
    });

    // Saving this task adds the three columns to the whole table, which changes how the older row
    // reads as well.
    saveTask(*store, Task{"NEW", "", "", "", "", "", "", 0, 0, 0, {}, "http://b", 1, "r"});
    const auto after = rows(*store);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].text.at("HASH_ID"), "OLD") << "rows come in insertion order";
    // The key is now present with a NULL value, whereas before the second save the key itself was
    // missing.
    EXPECT_EQ(after[0].text.at("TASK_BACKUP_URL"), std::nullopt);
    EXPECT_EQ(after[0].text.at("TASK_S_ID"), std::nullopt);
    EXPECT_EQ(after[0].text.at("TASK_RTYPE"), std::nullopt);
    EXPECT_EQ(after[1].text.at("TASK_S_ID"), "1");
}

TEST_F(StoreTest, ColumnNamesOutsideTheFixedListRunNoStatement) {
    // The row for H must exist, so that any statement that did run would have something to change
    // and the comparison below would show it.
    saveTask(*store, Task{"H", "code", "bt", "name", "", "", "/p", 5, 6, 7, files({"f"}), "b", 8, "r"});
    const std::string schemaBefore = cli(".schema Download");
    const std::string rowBefore = cli("SELECT * FROM Download");

    // Some of these would be valid SQL if pasted into a statement, such as "DLD_PROGRESS = 99,
    // NAME" after SET. EXTRA_COLUMN is a well-formed name and is turned down too, because only
    // membership in the list counts.
    const std::string names[] = {
        "",
        "NO_SUCH",
        "TASK_S_ID ",
        "TASK_S_ID INTEGER; DROP TABLE Config",
        "DLD_PROGRESS = 99, NAME",
        "NAME = 'x' --",
        "EXTRA_COLUMN",
        "Config",
    };
    for (const std::string& name : names) {
        store->addNewColumnNameForTable("x", "H", name);
        store->addIntColumnNameForTable(99, "H", name);
        store->updateIntDownloadTask("H", name, 99);
        store->updateStringDownloadTask("H", name, "x");
        store->updateBlobDownloadTask("H", name, {});
    }
    EXPECT_EQ(cli(".schema Download"), schemaBefore);
    EXPECT_EQ(cli("SELECT * FROM Download"), rowBefore);
    // The version row can still be read, so the DROP TABLE Config inside one of the names did not
    // run.
    EXPECT_EQ(store->findConfig("DBVERSION"), "1");

    // Names from the list, in any letter case, are spelled from it.
    store->updateIntDownloadTask("H", "dld_progress", 500);
    store->updateStringDownloadTask("H", "Name", "renamed");
    store->updateIntDownloadTask("H", "DLD_STATUS", 4);
    EXPECT_EQ(cli("SELECT DLD_PROGRESS, NAME, DLD_STATUS FROM Download"), "500|renamed|4\n");
}

TEST_F(StoreTest, FileListRoundTripsThroughTheTable) {
    FileList many;
    // Widening i to 64 bits before multiplying keeps the sizes right: the last one is 9999 *
    // 1048576 = 10484711424, which does not fit in 32 bits.
    for (int i = 0; i < 10000; ++i)
        many.push_back({"file " + std::to_string(i), std::int64_t{i} * 1048576, "http://h/play?f=" + std::to_string(i),
                        std::to_string(i)});
    const std::int64_t big = (std::int64_t{1} << 40) + 1;
    const std::vector<FileList> lists = {
        {},
        many,
        {{"huge.iso", big, "", "0"}},
        {{"huge.iso", static_cast<double>(big), "", "0"}},
        {{"电影 第01集.mkv", std::int64_t{1}, "http://h/play?file_name=%E7%94%B5", "7"},
         {"Ünïcödé ☃ 😀", 2.5, "", ""}},
    };
    int n = 0;
    for (const FileList& list : lists) {
        const std::string hash = "H" + std::to_string(n++);
        store->addDownloadTask(hash, "", "", "", "", "", "", 0, 0, 0, list);
        // The U prefix makes a hash that no row has. The row count checked below also proves that
        // this update does not insert one.
        store->updateBlobDownloadTask("U" + hash, "FILE_LIST", list); // no such row: nothing
    }
    // And the same lists written over other lists by the update.
    for (std::size_t i = 0; i < lists.size(); ++i)
        store->addDownloadTask("X" + std::to_string(i), "", "", "", "", "", "", 0, 0, 0, files({"old"}));
    for (std::size_t i = 0; i < lists.size(); ++i)
        store->updateBlobDownloadTask("X" + std::to_string(i), "file_list", lists[i]);

    const auto all = rows(*store);
    // There is one H row and one X row for each list. A missing update target that created a row
    // would push the count above this.
    ASSERT_EQ(all.size(), 2 * lists.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(all[i].fileList.has_value());
        const auto decoded = FileListCodec::decode(*all[i].fileList);
        ASSERT_TRUE(decoded.has_value()) << i;
        // The H rows come first and the X rows follow in the same list order, so the remainder
        // finds the list: with 5 lists, row 7 is X2 and 7 % 5 = 2.
        EXPECT_EQ(*decoded, lists[i % lists.size()]) << i;
    }
}

TEST_F(StoreTest, DeleteRemovesOnlyThatTaskAndUnknownHashesChangeNothing) {
    saveTask(*store, Task{"A", "", "", "", "", "", "", 0, 0, 0, {}, "", 1, ""});
    saveTask(*store, Task{"B", "", "", "", "", "", "", 0, 0, 0, {}, "", 2, ""});
    store->deleteDownloadTask("nope");
    // An update for an unknown hash is a quiet no-op, so the caller gets no sign that nothing
    // matched.
    store->updateIntDownloadTask("nope", "DLD_STATUS", 3);
    EXPECT_EQ(cli("SELECT HASH_ID FROM Download"), "A\nB\n");
    store->deleteDownloadTask("A");
    EXPECT_EQ(cli("SELECT HASH_ID FROM Download"), "B\n");
    // Column names ignore letter case, but hashes are data and do not, so "b" leaves row B in
    // place.
    store->deleteDownloadTask("b");
    EXPECT_EQ(cli("SELECT HASH_ID FROM Download"), "B\n") << "the hash is matched exactly";
}

} // namespace
} // namespace corbelle
