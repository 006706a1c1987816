// The database queue: blocks run on its own thread with its own connection while the
// caller waits; a nested call runs in place; an exception reaches the caller.
#include "Corbelle/store/DatabaseQueue.hpp"

#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace corbelle {
namespace {

// Each test opens a queue on a file in its own temporary folder and passes lambdas to inDatabase.
// The lambdas write to locals captured by reference, and the test reads those locals as soon as
// the call returns, which works only because the caller is held until its block has finished.
TEST(DatabaseQueue, OpensAtOnceAndRunsBlocksOnItsThreadWhileTheCallerWaits) {
    test::FastTempDir dir;
    DatabaseQueue queue(dir.file("q.sqlite"));
    EXPECT_TRUE(queue.isOpen());
    EXPECT_TRUE(std::filesystem::exists(dir.file("q.sqlite")));
    EXPECT_FALSE(queue.isCurrent());

    std::thread::id blockThread;
    bool created = false;
    queue.inDatabase([&](Database& db) {
        blockThread = std::this_thread::get_id();
        EXPECT_TRUE(queue.isCurrent());
        created = db.executeUpdate("CREATE TABLE t (v)");
    });
    EXPECT_TRUE(created) << "the caller sees the block's effect on return";
    EXPECT_NE(blockThread, std::this_thread::get_id());
}

TEST(DatabaseQueue, NestedCallRunsInPlaceInsteadOfWaitingOnItself) {
    test::FastTempDir dir;
    DatabaseQueue queue(dir.file("q.sqlite"));
    int order = 0;
    queue.inDatabase([&](Database& outer) {
        // ASSERT_TRUE leaves only this lambda when it fails; the order check after the call then
        // reports the skipped steps.
        ASSERT_TRUE(outer.executeUpdate("CREATE TABLE t (v)"));
        queue.inDatabase([&](Database& inner) {
            EXPECT_EQ(&inner, &outer);
            // The nested block must see 0 and the outer block 1 afterwards, leaving 2. A nested
            // call that was merely queued for later would let the outer check see 0 first.
            EXPECT_EQ(order++, 0);
            EXPECT_TRUE(inner.executeUpdate("INSERT INTO t VALUES (1)"));
        });
        EXPECT_EQ(order++, 1);
    });
    EXPECT_EQ(order, 2);
}

TEST(DatabaseQueue, ExceptionFromABlockReachesTheCaller) {
    test::FastTempDir dir;
    DatabaseQueue queue(dir.file("q.sqlite"));
    EXPECT_THROW(queue.inDatabase([](Database&) { throw std::runtime_error("boom"); }), std::runtime_error);
    bool ran = false;
    queue.inDatabase([&](Database&) { ran = true; });
    EXPECT_TRUE(ran) << "the queue goes on after a throwing block";
}

TEST(DatabaseQueue, UnopenableFileStillRunsBlocksWhoseStatementsFail) {
    test::FastTempDir dir;
    // SQLite creates a missing database file but not a missing folder, so this path cannot be
    // opened.
    DatabaseQueue queue(dir.file("missing/q.sqlite"));
    EXPECT_FALSE(queue.isOpen());
    EXPECT_FALSE(queue.lastOpenError().empty());
    bool ran = false;
    queue.inDatabase([&](Database& db) {
        ran = true;
        EXPECT_FALSE(db.executeUpdate("CREATE TABLE t (v)"));
    });
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace corbelle
