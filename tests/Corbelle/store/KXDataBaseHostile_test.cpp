// Hostile values through every table: quotes, statement text, LIKE patterns, embedded
// NUL and a megabyte are stored, found, updated and deleted unchanged, and never change
// the schema.
#include "Corbelle/store/KXDataBase.hpp"

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace corbelle {
namespace {

using namespace std::string_literals;
using test::StoreTest;

// Repeats a nine-byte cycle over 1,048,576 bytes, so the large value also holds quotes, a
// semicolon, both LIKE wildcards, a backslash and line ends.
std::string megabyte() {
    std::string s(1 << 20, '\0');
    // The literal has eight characters, so index 8 reads its terminating NUL. Offsets 8, 17, 26
    // and so on therefore hold NUL bytes, and a length taken from a C string would cut the value
    // there.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>("'\";%_\\x\n"[i % 9]);
    return s;
}

struct Hostile {
    const char* name;
    std::string value;
};

// gtest finds this by argument-dependent lookup and prints the short name in place of the value,
// which keeps a megabyte of bytes out of the failure output.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// gtest builds a new fixture for each value. The counts below, such as exactly one play list row,
// rely on starting from empty tables.
class HostileValueTest : public StoreTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileValueTest, PassesEveryTableUnchanged) {
    // Taken before the first write, as the baseline for the comparison at the end.
    const std::string schema = cli(".schema");
    const std::string& v = GetParam().value;
    const std::string v2 = v + "2";
    const Bytes bytes(v.begin(), v.end());

    // Config
    EXPECT_TRUE(store->setConfig(v, v));
    EXPECT_EQ(store->findConfig(v), v);
    EXPECT_TRUE(store->setConfig(v, v2));
    EXPECT_EQ(store->findConfig(v), v2);
    // v2 was stored as a value but not as a key, so only the fallback may come back.
    EXPECT_EQ(store->findConfig(v2, "absent"), "absent") << "no pattern matching";

    // Download
    const FileList list{{v, std::int64_t{1}, v, v}};
    store->addDownloadTask(v, v, v, v, v, v, v, 1.5, 2, 3, list);
    // The fresh Download table has no TASK_BACKUP_URL, so this one call must both add the column
    // and fill it in the row whose hash is v.
    store->addNewColumnNameForTable(v, v, "TASK_BACKUP_URL");
    store->updateStringDownloadTask(v, "NAME", v2);
    int found = 0;
    store->queryDownloadTaskTable([&](ResultSet& rs) {
        while (rs.next()) {
            // Rows are matched here by comparing whole strings, and the counter makes the test
            // fail if the callback sees no such row.
            if (rs.text("HASH_ID") != v) continue;
            ++found;
            EXPECT_EQ(rs.text("CODE"), v);
            EXPECT_EQ(rs.text("NAME"), v2);
            EXPECT_EQ(rs.text("FILE_PATH"), v);
            EXPECT_EQ(rs.text("TASK_BACKUP_URL"), v);
            EXPECT_EQ(FileListCodec::decode(rs.bytes("FILE_LIST").value_or(Bytes{})), list);
        }
    });
    EXPECT_EQ(found, 1);
    store->deleteDownloadTask(v);
    store->queryDownloadTaskTable([&](ResultSet& rs) { EXPECT_FALSE(rs.next()); });

    // PlayList
    EXPECT_TRUE(store->addPlayList(v, v, v, v, v, v, v, v, v));
    store->queryPLayList([&](std::vector<ZelPlayListModel> m) {
        // A failed ASSERT leaves only this lambda, not the test; it is needed before m[0] is
        // touched.
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0], (ZelPlayListModel{v, v, v, v, v, v, v, v, v}));
    });
    store->deletePlayList(v);
    store->queryPLayList([&](std::vector<ZelPlayListModel> m) { EXPECT_TRUE(m.empty()); });

    // PlayHistory
    store->addPlayHistory(v, v, v, v, v);
    store->updatePositonTime(v, v2);
    store->queryPLayHistory([&](std::vector<ZelPlayHistoryModel> m) {
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.back(), (ZelPlayHistoryModel{v, v, v, v, v2}));
    });

    // BOOKMARK
    store->addBookmark(v, bytes);
    store->queryBookmarkTable([&](ResultSet& rs) {
        bool seen = false;
        while (rs.next()) seen = seen || (rs.text("PATH") == v && rs.bytes("BOOKMARK") == bytes);
        EXPECT_TRUE(seen);
    });

    // WEB_HISTORY and WEB_COLLECT
    ZelWebHistoryEntity e;
    e.webURL = e.webTitle = e.keyword = e.code = e.rtype = v;
    e.time = 2.5;
    store->addWebHistory(e);
    store->addWebCollect(e);
    // Only the history row gets 3.5; the WEB_COLLECT row must keep 2.5, which the shared check
    // tells apart by its flag.
    store->updateWebHistory(v, 3.5);
    for (bool history : {true, false}) {
        auto check = [&](ResultSet& rs) {
            ASSERT_TRUE(rs.next());
            EXPECT_EQ(rs.text("WEB_URL"), v);
            EXPECT_EQ(rs.text("WEB_TITLE"), v);
            EXPECT_EQ(rs.text("KEYWORD"), v);
            EXPECT_EQ(rs.text("CODE"), v);
            EXPECT_EQ(rs.text("RTYPE"), v);
            EXPECT_EQ(rs.doubleValue("TIME"), history ? 3.5 : 2.5);
            EXPECT_FALSE(rs.next());
        };
        history ? store->queryWebHistory(check) : store->queryWebCollect(check);
    }
    // The entity still carries 2.5 while the history row now has 3.5, so the delete must find the
    // row without comparing times.
    store->deleteWebHistory(e);
    store->deleteWebCollect(e);
    store->queryWebHistory([](ResultSet& rs) { EXPECT_FALSE(rs.next()); });
    store->queryWebCollect([](ResultSet& rs) { EXPECT_FALSE(rs.next()); });
    // The schema is what it was, apart from the one column the saves added.
    EXPECT_EQ(store->findConfig("DBVERSION"), "1");
    // SQLite adds a column by editing the stored CREATE text before its closing bracket. Only
    // Download ends in this tail, so one replacement gives the expected text; if the tail were not
    // found, replace would throw.
    std::string expected = schema;
    const std::string tail = "FILE_LIST BLOB)";
    expected.replace(expected.find(tail), tail.size(), "FILE_LIST BLOB, TASK_BACKUP_URL VARCHAR)");
    EXPECT_EQ(cli(".schema"), expected);
}

// The s suffix keeps embedded NULs: "a\0b"s has three characters, where a plain literal would stop
// after the first. Tests are named from the name field, as gtest allows no quotes or percent signs
// in test names.
INSTANTIATE_TEST_SUITE_P(Values, HostileValueTest,
                         ::testing::Values(Hostile{"Quote", "'"}, Hostile{"Statement", "'); DROP TABLE Config;--"},
                                           Hostile{"Percent", "%"}, Hostile{"Underscore", "_"},
                                           Hostile{"EmbeddedNul", "a\0b"s}, Hostile{"OnlyNul", "\0"s},
                                           Hostile{"NonAscii", "é ☃ 😀"}, Hostile{"Megabyte", megabyte()}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corbelle
