// The SQLite layer: bound values of every kind, reading by column name, the column check,
// closed connections and the busy wait between two connections.
#include "Corbelle/store/Database.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace corbelle {
namespace {

using namespace std::string_literals;

// These tests drive a Database on a fresh temporary file: open it, run statements with bound
// arguments, then step through a ResultSet with next and read the current row by column name. A
// read gives an empty optional for NULL, for an unknown column and when there is no current row.
// Failures show up as false from the statement calls or as failed on the result set. The last test
// uses two connections to one file to check the wait on a lock.
TEST(Database, BoundValuesComeBackAsTheirOwnKind) {
    // The folder is declared before the connection, so it is destroyed after it and outlives the
    // open file.
    test::FastTempDir dir;
    Database db(dir.file("t.sqlite"));
    ASSERT_TRUE(db.open());
    // The column has no declared type, so SQLite stores each value as it was bound. A TEXT or
    // INTEGER column could convert some of them and spoil the typeof check.
    ASSERT_TRUE(db.executeStatements("CREATE TABLE t (v)"));

    // The s suffix builds a three-byte string that keeps the NUL; a plain literal converted to a
    // string would stop after the a.
    const std::string withNul = "a\0b"s;
    const Bytes blob{0, 1, 2, 255};
    const Bytes noBytes;
    struct Case {
        SqlArg arg;
        const char* kind;
    };
    // The text and blob cases are made from views, so the strings and byte vectors above have to
    // stay alive until the inserts are done. The order matters too: the reads at the end of the
    // test follow it row by row.
    const Case cases[] = {
        {nullptr, "null"},
        {std::int64_t{0}, "integer"},
        {std::string_view(""), "text"},
        {std::string_view(), "text"}, // a view with no storage is still the empty text
        {std::span<const std::uint8_t>(noBytes), "blob"},
        {std::string_view(withNul), "text"},
        {std::numeric_limits<std::int64_t>::min(), "integer"},
        {std::numeric_limits<std::int64_t>::max(), "integer"},
        {0.5, "real"},
        {std::span<const std::uint8_t>(blob), "blob"},
    };
    for (const Case& c : cases) ASSERT_TRUE(db.executeUpdate("INSERT INTO t (v) VALUES (?)", {c.arg}));

    // Rowid order is insertion order here, which pairs row number n with cases[n].
    ResultSet rs = db.executeQuery("SELECT v, typeof(v) AS kind FROM t ORDER BY rowid");
    for (const Case& c : cases) {
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.text("kind"), c.kind);
        const bool isNull = std::holds_alternative<std::nullptr_t>(c.arg);
        EXPECT_EQ(rs.isNull("v"), isNull);
        // Reading as text or bytes works for any kind except NULL. The empty text and the empty
        // blob are the delicate cases: both have length zero and must still come back as present
        // values.
        EXPECT_EQ(rs.text("v").has_value(), !isNull);
        EXPECT_EQ(rs.bytes("v").has_value(), !isNull);
    }
    EXPECT_FALSE(rs.next());
    EXPECT_FALSE(rs.failed());

    // The values themselves, read as their own kind.
    rs = db.executeQuery("SELECT v FROM t ORDER BY rowid");
    ASSERT_TRUE(rs.next()); // NULL
    EXPECT_EQ(rs.int64("v"), std::nullopt);
    EXPECT_EQ(rs.doubleValue("v"), std::nullopt);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.int64("v"), 0);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.text("v"), "");
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.text("v"), "");
    ASSERT_TRUE(rs.next());
    // An empty blob comes back as an empty byte vector, not as an absent value.
    EXPECT_EQ(rs.bytes("v"), Bytes{});
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.text("v"), withNul);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.int64("v"), std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.int64("v"), std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.doubleValue("v"), 0.5);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.bytes("v"), blob);
}

TEST(Database, ColumnsAreFoundByNameIgnoringCase) {
    test::FastTempDir dir;
    Database db(dir.file("t.sqlite"));
    ASSERT_TRUE(db.open());
    ResultSet rs = db.executeQuery("SELECT 7 AS Alpha, 'x' AS beta");
    // Column names belong to the statement, so they can be read before the first call to next,
    // unlike values.
    EXPECT_EQ(rs.columnNames(), (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(rs.int64("alpha"), std::nullopt) << "no value before the first row";
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.int64("ALPHA"), 7);
    EXPECT_EQ(rs.text("Beta"), "x");
    EXPECT_TRUE(rs.hasColumn("BETA"));
    EXPECT_FALSE(rs.hasColumn("gamma"));
    EXPECT_EQ(rs.text("gamma"), std::nullopt);
    // An unknown column counts as NULL, so hasColumn is the way to tell a missing column from a
    // NULL value.
    EXPECT_TRUE(rs.isNull("gamma"));
    EXPECT_FALSE(rs.next());
    EXPECT_EQ(rs.text("beta"), std::nullopt) << "no value after the end";
}

TEST(Database, ColumnExistsIgnoresCaseAndFailsAsMissing) {
    test::FastTempDir dir;
    Database db(dir.file("t.sqlite"));
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeStatements("CREATE TABLE Download (HASH_ID TEXT, TASK_S_ID INTEGER)"));
    EXPECT_TRUE(db.columnExists("task_s_id", "Download"));
    EXPECT_TRUE(db.columnExists("TASK_S_ID", "download"));
    EXPECT_FALSE(db.columnExists("TASK_RTYPE", "Download"));
    EXPECT_FALSE(db.columnExists("HASH_ID", "NoSuchTable"));
    // The table name is treated as plain data: the quote in it matches no table, and the text
    // after it does not run.
    EXPECT_FALSE(db.columnExists("HASH_ID", "Download'); DROP TABLE Download;--"));
    db.close();
    // A closed connection gives the same false as a missing column, so false alone does not prove
    // that the column is absent.
    EXPECT_FALSE(db.columnExists("HASH_ID", "Download"));
}

TEST(Database, ClosedConnectionFailsEveryStatementAndReopens) {
    test::FastTempDir dir;
    Database db(dir.file("t.sqlite"));
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.executeUpdate("CREATE TABLE t (v)"));
    EXPECT_FALSE(db.executeStatements("CREATE TABLE t (v)"));
    // A query on a closed connection still returns a ResultSet; failed marks the error, while next
    // just returns false as it would at the end of the rows.
    ResultSet rs = db.executeQuery("SELECT 1");
    EXPECT_TRUE(rs.failed());
    EXPECT_FALSE(rs.next());

    ASSERT_TRUE(db.open());
    EXPECT_TRUE(db.open()) << "an open connection stays open";
    EXPECT_TRUE(db.executeUpdate("CREATE TABLE t (v)"));
    EXPECT_FALSE(db.executeUpdate("INSERT INTO nowhere VALUES (1)"));
    EXPECT_TRUE(db.executeQuery("SELECT * FROM nowhere").failed());
    EXPECT_TRUE(db.close());
    // close returns true only when there was an open connection to close, so the second call gives
    // false.
    EXPECT_FALSE(db.close());
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (1)"));
}

TEST(Database, OpenInMissingFolderFailsWithReason) {
    test::FastTempDir dir;
    Database db(dir.file("no/such/folder/t.sqlite"));
    EXPECT_FALSE(db.open());
    EXPECT_FALSE(db.lastOpenError().empty());
}

TEST(Database, ResultSetClosedByTheReaderStaysReadableAfterConnectionClose) {
    test::FastTempDir dir;
    Database db(dir.file("t.sqlite"));
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeStatements("CREATE TABLE t (v); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"));
    ResultSet rs = db.executeQuery("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(rs.next());
    EXPECT_TRUE(db.close()); // on the same thread: the open statement keeps it alive
    EXPECT_EQ(rs.int64("v"), 1);
    ASSERT_TRUE(rs.next());
    EXPECT_EQ(rs.int64("v"), 2);
    rs.close();
    // Closing a result set again is harmless, and next then returns false.
    rs.close();
    EXPECT_FALSE(rs.next());
}

// A write that finds the file locked by another connection waits instead of failing.
TEST(Database, WriteWaitsForAnotherConnectionsLock) {
    test::FastTempDir dir;
    Database a(dir.file("t.sqlite"));
    Database b(dir.file("t.sqlite"));
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(a.executeStatements("CREATE TABLE t (v)"));
    // BEGIN EXCLUSIVE takes the file lock at once and keeps it until COMMIT, so the other
    // connection's insert cannot go through in between.
    ASSERT_TRUE(a.executeStatements("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);"));

    std::atomic<bool> written{false};
    // The writer thread uses only connection b while this thread uses only a, so the two meet at
    // the file lock and not inside a shared connection.
    std::thread writer([&] { written = b.executeUpdate("INSERT INTO t VALUES (?)", {std::int64_t{2}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well inside the 2 s wait
    EXPECT_TRUE(a.executeStatements("COMMIT"));
    // Joining before the check guarantees that the result of the insert has been stored in
    // written.
    writer.join();
    EXPECT_TRUE(written);
    ResultSet rs = a.executeQuery("SELECT count(*) AS n FROM t");
    ASSERT_TRUE(rs.next());
    // One row came from each connection, so 2 shows that both the held transaction and the waiting
    // insert were committed.
    EXPECT_EQ(rs.int64("n"), 2);
}

} // namespace
} // namespace corbelle
