// The search history store against the run's own standard user defaults file: what the
// list holds after each operation and what a fresh reader of the file sees.
#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"

#include "base/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using brivano::ZelSearchHistoryHelper;
using corbelle::ZelSearchMindEntity;

ZelSearchMindEntity entity(std::optional<std::string> name, std::optional<std::string> code) {
    ZelSearchMindEntity e;
    e.name = std::move(name);
    e.code = std::move(code);
    e.id = "1";
    e.rtype = "media";
    e.release_date = "";
    e.area = "";
    return e;
}

std::vector<std::string> names(const std::vector<ZelSearchMindEntity>& entities) {
    std::vector<std::string> out;
    for (const auto& e : entities) out.push_back(e.name.value_or("<none>"));
    return out;
}

// The stored value as a fresh reader of the defaults file sees it: the names of the
// archived entries, or nothing when the key is absent.
std::optional<std::vector<std::string>> storedNames() {
    platform::UserDefaults reader(platform::UserDefaults::standardPath());
    const auto value = reader.object(ZelSearchHistoryHelper::kHistoryKey);
    if (!value) return std::nullopt;
    std::vector<std::string> out;
    if (const auto* array = value->arrayValue())
        for (const auto& element : *array)
            out.push_back(element.stringValue() ? ZelSearchMindEntity::initWithCoder(*element.stringValue()).name.value_or("<none>")
                                                : "<not text>");
    return out;
}

class HistoryStore : public ::testing::Test {
protected:
    void SetUp() override {
        store.setHistoryInfo({});
        platform::UserDefaults::standard().remove(ZelSearchHistoryHelper::kHistoryKey);
    }
    void TearDown() override { SetUp(); }

    // Saves entities named n0..n(count-1) with codes c0..; the last saved is first.
    void saveNumbered(int count) {
        for (int i = 0; i < count; ++i)
            store.saveSearchHistoryInfo(entity("n" + std::to_string(i), "c" + std::to_string(i)));
    }

    ZelSearchHistoryHelper& store = ZelSearchHistoryHelper::shareInstance();
};

TEST_F(HistoryStore, KeepsTheTenNewestFirstAndWritesThemThrough) {
    saveNumbered(10);
    store.saveSearchHistoryInfo(entity("eleventh", "c10"));
    const std::vector<std::string> expected{"eleventh", "n9", "n8", "n7", "n6", "n5", "n4", "n3", "n2", "n1"};
    EXPECT_EQ(names(store.getHistoryInfoModel()), expected);
    EXPECT_EQ(storedNames(), expected);

    // A store starting from the file (as after a restart) shows the same entries.
    store.setHistoryInfo({});
    store.fetchHistoryInfoInLocal();
    EXPECT_EQ(names(store.getHistoryInfoModel()), expected);
}

TEST_F(HistoryStore, SameEntityMovesTheStoredEntryFirstWithItsOwnValues) {
    struct Case {
        const char* what;
        ZelSearchMindEntity saved;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"code of the third entry", entity("renamed", "c0"), {"n0", "n2", "n1"}},
        {"code of the first entry", entity("renamed", "c2"), {"n2", "n1", "n0"}},
        {"a new code", entity("new", "c9"), {"new", "n2", "n1", "n0"}},
        // Entries without a code match on their names only.
        {"code-less, a new name", entity("n1", std::nullopt), {"n1", "n2", "n1", "n0"}},
        // A code on one side only never matches.
        {"code-less against coded entries with that name", entity("n2", std::nullopt), {"n2", "n2", "n1", "n0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        saveNumbered(3);
        store.saveSearchHistoryInfo(c.saved);
        EXPECT_EQ(names(store.getHistoryInfoModel()), c.expected);
        EXPECT_EQ(storedNames(), c.expected);
    }
}

TEST_F(HistoryStore, SecondCodeLessSearchIsStoredUnlessItsNameIsKnown) {
    store.saveSearchHistoryInfo(entity("hot one", std::nullopt));
    store.saveSearchHistoryInfo(entity("hot two", std::nullopt));
    EXPECT_EQ(names(store.getHistoryInfoModel()), (std::vector<std::string>{"hot two", "hot one"}));
    EXPECT_TRUE(store.isHaveSameEntity(entity("hot one", std::nullopt)));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"hot one", "hot two"}));
    EXPECT_FALSE(store.isHaveSameEntity(entity("hot three", std::nullopt)));
}

TEST_F(HistoryStore, SameEntryFirstRewritesTheStoredValue) {
    saveNumbered(2);
    // The in-memory list gains an entry the file has not seen; the hit on the first
    // entry writes the whole list.
    auto info = store.historyInfo();
    info.push_back(entity("memory only", "m").encodeWithCoder());
    store.setHistoryInfo(info);
    EXPECT_TRUE(store.isHaveSameEntity(entity("n1", "c1")));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"n1", "n0", "memory only"}));
}

TEST_F(HistoryStore, DeletesOneEntryOrAll) {
    saveNumbered(3);
    store.deleteHistoryInfoAtIndex(0);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"n1", "n0"}));
    store.deleteHistoryInfoAtIndex(2);  // outside the list: nothing changes
    EXPECT_EQ(names(store.getHistoryInfoModel()), (std::vector<std::string>{"n1", "n0"}));

    store.deleteAllHistoryInfo();
    EXPECT_TRUE(store.getHistoryInfoModel().empty());
    EXPECT_EQ(storedNames(), std::nullopt);
    store.saveSearchHistoryInfo(entity("again", "a"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"again"}));
}

TEST_F(HistoryStore, ModelDecodesTheFirstTenReadableEntries) {
    std::vector<std::string> info;
    info.push_back("not an archive");
    info.push_back(entity(std::nullopt, "no name").encodeWithCoder());
    for (int i = 0; i < 12; ++i) info.push_back(entity("e" + std::to_string(i), "c" + std::to_string(i)).encodeWithCoder());
    store.setHistoryInfo(info);
    const auto model = store.getHistoryInfoModel();
    ASSERT_EQ(model.size(), 10u);
    EXPECT_EQ(*model.front().name, "e0");
    EXPECT_EQ(*model.back().name, "e9");
    EXPECT_TRUE(model.front().isLoadPage);
    EXPECT_EQ(*model.front().rtype, "media");
    EXPECT_EQ(*model.front().release_date, "");
    // Unreadable entries never match and go at the next rearrangement.
    EXPECT_FALSE(store.isHaveSameEntity(entity(std::nullopt, "no name")));
    EXPECT_TRUE(store.isHaveSameEntity(entity("x", "c3")));
    EXPECT_EQ(names(store.getHistoryInfoModel()).front(), "e3");
    EXPECT_EQ(store.historyInfo().size(), 10u);
}

TEST_F(HistoryStore, LoadTakesAStoredArrayAndIgnoresAnythingElse) {
    auto& defaults = platform::UserDefaults::standard();
    saveNumbered(2);
    // A second load leaves each stored entry once.
    store.fetchHistoryInfoInLocal();
    EXPECT_EQ(names(store.getHistoryInfoModel()), (std::vector<std::string>{"n1", "n0"}));

    defaults.set(ZelSearchHistoryHelper::kHistoryKey, platform::JsonValue("not a list"));
    store.fetchHistoryInfoInLocal();
    EXPECT_EQ(names(store.getHistoryInfoModel()), (std::vector<std::string>{"n1", "n0"}));
    store.saveSearchHistoryInfo(entity("next", "c7"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"next", "n1", "n0"}));

    // Elements of another type are unreadable entries, skipped by the model.
    defaults.set(ZelSearchHistoryHelper::kHistoryKey,
                 platform::JsonValue(platform::JsonValue::Array{platform::JsonValue(3), platform::JsonValue(entity("kept", "k").encodeWithCoder())}));
    store.fetchHistoryInfoInLocal();
    EXPECT_EQ(names(store.getHistoryInfoModel()), (std::vector<std::string>{"kept"}));
}

}  // namespace
