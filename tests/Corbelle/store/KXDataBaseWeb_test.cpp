// The WEB_HISTORY and WEB_COLLECT tables: one row per address, delete-then-add to move a
// page, fractional times, and entities with absent texts.
#include "Corbelle/store/KXDataBase.hpp"

#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace corbelle {
namespace {

using test::StoreTest;

// Fills each text field, so a test names only what matters to it and can then set a single field
// to absent.
ZelWebHistoryEntity page(std::string url, double time, std::string title = "title") {
    ZelWebHistoryEntity e;
    e.webURL = std::move(url);
    e.webTitle = std::move(title);
    e.keyword = "kw";
    e.code = "c";
    e.rtype = "r";
    e.time = time;
    return e;
}

// Turns the rows of either table into entities, so the same expectations serve both; the callback
// must have run once before the function returns.
std::vector<ZelWebHistoryEntity> read(KXDataBase& store, bool history) {
    std::vector<ZelWebHistoryEntity> out;
    int calls = 0;
    auto reader = [&](ResultSet& rs) {
        ++calls;
        while (rs.next()) {
            ZelWebHistoryEntity e;
            e.webURL = rs.text("WEB_URL");
            e.webTitle = rs.text("WEB_TITLE");
            e.keyword = rs.text("KEYWORD");
            e.code = rs.text("CODE");
            e.rtype = rs.text("RTYPE");
            // A NULL time becomes -1, a value no test here stores, so it cannot pass for a real
            // time such as 0.
            e.time = rs.doubleValue("TIME").value_or(-1);
            out.push_back(std::move(e));
        }
    };
    if (history) store.queryWebHistory(reader);
    else store.queryWebCollect(reader);
    EXPECT_EQ(calls, 1);
    return out;
}

// Runs each test body against both tables: true selects WEB_HISTORY and false WEB_COLLECT. The
// helpers below hide the choice, so the two tables are held to the same rules.
class WebTableTest : public StoreTest, public ::testing::WithParamInterface<bool> {
protected:
    bool history() const { return GetParam(); }
    void add(const ZelWebHistoryEntity& e) { history() ? store->addWebHistory(e) : store->addWebCollect(e); }
    void remove(const ZelWebHistoryEntity& e) {
        history() ? store->deleteWebHistory(e) : store->deleteWebCollect(e);
    }
    std::vector<ZelWebHistoryEntity> all() { return read(*store, history()); }
};

TEST_P(WebTableTest, OneRowPerAddressMovedByDeleteThenAdd) {
    add(page("http://a/", 1700000000.25));
    add(page("http://b/", 1700000100.5));
    add(page("http://a/", 1800000000, "changed title")); // stored already: nothing changes

    auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].webURL, "http://a/");
    EXPECT_EQ(rows[0].webTitle, "title");
    EXPECT_EQ(rows[0].keyword, "kw");
    EXPECT_EQ(rows[0].code, "c");
    EXPECT_EQ(rows[0].rtype, "r");
    // An exact comparison is sound because .25, like the .5 and .125 used here, is a binary
    // fraction that a double holds without rounding at this size.
    EXPECT_EQ(rows[0].time, 1700000000.25) << "fractions of a second read back unchanged";
    EXPECT_EQ(rows[1].webURL, "http://b/");

    // The web-notes store moves a revisited page by delete, then add with the new time.
    ZelWebHistoryEntity other = page("http://a/", 0, "ignored");
    other.keyword = std::nullopt; // only the address identifies the row
    remove(other);
    add(page("http://a/", 1700000200.125));
    rows = all();
    ASSERT_EQ(rows.size(), 2u);
    // The page at a/ was first before; after the delete and add it follows b/, so a revisit moves
    // it to the end.
    EXPECT_EQ(rows[0].webURL, "http://b/");
    EXPECT_EQ(rows[1].webURL, "http://a/");
    EXPECT_EQ(rows[1].time, 1700000200.125);

    remove(page("http://nowhere/", 0));
    EXPECT_EQ(all().size(), 2u);
}

TEST_P(WebTableTest, AbsentTextsAreNullAndAnAbsentAddressIsRefused) {
    ZelWebHistoryEntity bare;
    bare.webURL = "http://bare/";
    add(bare);
    add(ZelWebHistoryEntity{}); // no address: the key refuses the row
    // Unlike the empty entity above, this one has all its other texts, so the refusal must come
    // from the missing address alone.
    ZelWebHistoryEntity noAddress = page("", 1);
    noAddress.webURL = std::nullopt;
    add(noAddress);

    const auto rows = all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].webURL, "http://bare/");
    EXPECT_EQ(rows[0].webTitle, std::nullopt);
    EXPECT_EQ(rows[0].keyword, std::nullopt);
    EXPECT_EQ(rows[0].code, std::nullopt);
    EXPECT_EQ(rows[0].rtype, std::nullopt);
    // The entity's own default of 0 was stored; a NULL would have been read as -1.
    EXPECT_EQ(rows[0].time, 0);

    remove(ZelWebHistoryEntity{}); // an absent address matches nothing
    EXPECT_EQ(all().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tables, WebTableTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WebHistory" : "WebCollect"; });

TEST_F(StoreTest, UpdateWebHistoryChangesOnlyTheTimeOfAStoredAddress) {
    // The same address goes into both tables so that an update reaching the wrong one would show.
    store->addWebHistory(page("http://a/", 1));
    store->addWebCollect(page("http://a/", 1));
    store->updateWebHistory("http://a/", 1700000000.75);
    // An address that is not stored must add no row, so the history still has one entry below.
    store->updateWebHistory("http://none/", 5);
    const auto history = read(*store, true);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].time, 1700000000.75);
    EXPECT_EQ(history[0].webTitle, "title");
    const auto collect = read(*store, false);
    ASSERT_EQ(collect.size(), 1u);
    EXPECT_EQ(collect[0].time, 1) << "the bookmarks are not touched";
}

} // namespace
} // namespace corbelle
