// The ranking replies as the views receive them: envelopes read from JSON texts, the
// two filters, and the wrap rule of the navigation bar fed fitted widths.
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingNaviView.hpp"

#include "Corbelle/remote/ResponseObject.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace brivano;

// The failed expectation prints the text that would not read, but does not stop the helper. For
// such a text std::get then throws std::bad_variant_access, which ends the calling test as a
// failure.
corbelle::Json parse(const std::string& text) {
    auto parsed = corbelle::readJson(text);
    EXPECT_TRUE(std::holds_alternative<corbelle::Json>(parsed)) << text;
    return std::get<corbelle::Json>(parsed);
}

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. The envelope is a local that dies on return, so the filtered data
// must keep its blocks alive by itself: the tests dereference them afterwards.
rankingNaviListData blocks(const std::string& text) {
    auto envelope = rankingNaviEntity::fromResponse({}, parse(text));
    EXPECT_TRUE(envelope.has_value()) << "an envelope never fails";
    return envelope->filtered();
}

rankingContentListData contents(const std::string& text) {
    auto envelope = rankingContentEntity::fromResponse({}, parse(text));
    EXPECT_TRUE(envelope.has_value()) << "an envelope never fails";
    return envelope->filtered();
}

std::vector<std::string> names(const rankingNaviListData& data) {
    std::vector<std::string> out;
    for (const auto& b : data.list.value()) out.push_back(b->name.value_or("<none>"));
    return out;
}

TEST(RankingModel, BlockFilterKeepsExactTemplatesInOrder) {
    struct Case {
        const char* body;
        std::vector<std::string> kept;
    };
    // The template is compared whole and case-sensitively: "Poster", " text" and "text " are all
    // dropped, as is a missing, null or array template. Equal blocks are both kept. In the last
    // body the number, string and null are skipped, and the array is not searched for the valid
    // block inside it, so only "b" remains.
    const Case cases[] = {
        {R"({"blocks":[{"name":"a","template":"poster"},{"name":"b","template":"text"},{"name":"c","template":"video"}]})",
         {"a", "b"}},
        {R"({"blocks":[{"name":"a","template":"Poster"},{"name":"b","template":" text"},{"name":"c","template":"text "}]})", {}},
        {R"({"blocks":[{"name":"a"},{"name":"b","template":null},{"name":"c","template":["poster"]}]})", {}},
        {R"({"blocks":[{"name":"a","template":"text"},{"name":"a","template":"text"}]})", {"a", "a"}},
        {R"({"blocks":[17,"x",null,[{"name":"n","template":"text"}],{"name":"b","template":"poster"}]})", {"b"}},
    };
    for (const auto& c : cases) {
        const rankingNaviListData data = blocks(c.body);
        ASSERT_TRUE(data.list.has_value()) << c.body << ": a built list is present, possibly empty";
        EXPECT_EQ(names(data), c.kept) << c.body;
    }
}

TEST(RankingModel, BlockFieldsAreTakenOnlyFromStrings) {
    // The first block mixes types on purpose: the number 42 and the boolean true leave their
    // fields absent, while the strings beside them are still read and the block itself stays in
    // the list.
    const auto data = blocks(
        R"({"blocks":[{"block_id":42,"name":"n","brief":"b","description":true,"template":"poster"},)"
        R"({"block_id":"7","template":"text"}]})");
    ASSERT_EQ(data.list->size(), 2u);
    const auto& numeric = *(*data.list)[0];
    EXPECT_FALSE(numeric.block_id.has_value()) << "a numeric block id is no block_id";
    // An optional compared with a plain value is equal only when it holds that value, so these
    // lines check presence and content together.
    EXPECT_EQ(numeric.name, "n");
    EXPECT_EQ(numeric.brief, "b");
    EXPECT_FALSE(numeric.description.has_value());
    const auto& second = *(*data.list)[1];
    EXPECT_EQ(second.block_id, "7");
    EXPECT_FALSE(second.name.has_value()) << "no empty-string default";
}

TEST(RankingModel, EnvelopeListOnlyFromAnArray) {
    // None of these bodies has an array under "blocks" in a root object; the root may even be an
    // array, a string or a number. The envelope still has to exist, with only its list absent.
    const char* absent[] = {R"({})", R"({"blocks":"poster"})", R"({"blocks":{"a":1}})", R"({"blocks":null})",
                            R"([{"blocks":[]}])", R"("blocks")", R"(12)"};
    for (const char* body : absent) {
        auto envelope = rankingNaviEntity::fromResponse({}, parse(body));
        ASSERT_TRUE(envelope.has_value()) << body;
        EXPECT_FALSE(envelope->list) << body;
    }
    // An empty array gives a list that is present with size 0, a different state from the absent
    // lists above.
    auto empty = rankingNaviEntity::fromResponse({}, parse(R"({"blocks":[]})"));
    ASSERT_TRUE(empty->list);
    EXPECT_EQ(empty->list->size(), 0u);
    auto contentsEnvelope = rankingContentEntity::fromResponse({}, parse(R"({"blocks":[{}],"contents":"x"})"));
    EXPECT_FALSE(contentsEnvelope->list) << "contents are read from \"contents\" only";
}

TEST(RankingModel, EntryFilterAndFields) {
    // Seven elements go in and three stay, in their order: "douban_media", "baidu_soft" and
    // "baidu_media". Plain "media", the capitalised "Baidu_media", the entry without rtype and the
    // bare string are dropped. The fourth entry carries "content_id" instead of "id" to show that
    // this key is not read.
    const auto data = contents(
        R"({"contents":[)"
        R"({"id":"1","rtype":"douban_media","name":"A","poster":"http://p/a.png","search_index":"99","trend":"up"},)"
        R"({"id":"2","rtype":"media","name":"dropped"},)"
        R"({"id":"3","rtype":"baidu_soft","name":"soft"},)"
        R"({"content_id":"4","rtype":"baidu_media","name":"no id"},)"
        R"({"id":5,"rtype":"Baidu_media","name":"dropped too"},)"
        R"({"id":"6","name":"no rtype"},)"
        R"("not an object"]})");
    ASSERT_TRUE(data.list.has_value());
    ASSERT_EQ(data.list->size(), 3u);
    const auto& first = *(*data.list)[0];
    EXPECT_EQ(first.content_id, "1");
    EXPECT_EQ(first.poster, "http://p/a.png");
    EXPECT_EQ(first.search_index, "99");
    EXPECT_EQ(first.trend, "up");
    EXPECT_FALSE(first.release_date.has_value());
    EXPECT_EQ((*data.list)[1]->name, "soft") << "baidu_soft is kept whatever the block shows";
    EXPECT_EQ((*data.list)[2]->name, "no id");
    EXPECT_FALSE((*data.list)[2]->content_id.has_value()) << "only \"id\" fills content_id";

    // Dropping every entry leaves a present, empty list, not an absent one.
    const auto dropped = contents(R"({"contents":[{"rtype":"media"},{"rtype":"soft"}]})");
    ASSERT_TRUE(dropped.list.has_value());
    EXPECT_TRUE(dropped.list->empty());
}

TEST(RankingNaviLayout, WrapRuleFedWidths) {
    using platform::ui::Point;
    using platform::ui::Rect;
    struct Case {
        std::vector<double> widths;
        long lines;
        std::vector<Point> origins;
        std::vector<Rect> separators;
    };
    // A row holds 906 and neighbours are 41 apart: 432 + 41 + 433 = 906 still fits, while 434
    // makes 907 and wraps. Rows are 20 high with y growing upwards, so the first of three rows
    // sits at y 40. A separator stands only between neighbours in one row, hence none at a wrap. A
    // button wider than 906 gets a row to itself, and no widths at all still count as one line.
    const Case cases[] = {
        {{300, 300, 300}, 2, {{0, 20}, {341, 20}, {0, 0}}, {{300, 20, 41, 20}}},
        {{432, 433}, 1, {{0, 0}, {473, 0}}, {{432, 0, 41, 20}}},
        {{432, 434}, 2, {{0, 20}, {0, 0}}, {}},
        {{120}, 1, {{0, 0}}, {}},
        {{950, 100}, 2, {{0, 20}, {0, 0}}, {}},
        {{100, 950, 100}, 3, {{0, 40}, {0, 20}, {0, 0}}, {}},
        {{}, 1, {}, {}},
    };
    for (const auto& c : cases) {
        const auto layout = ZelRankingNaviLayout::make(c.widths);
        SCOPED_TRACE(::testing::PrintToString(c.widths));
        EXPECT_EQ(layout.lines, c.lines);
        // The sizes are asserted before the loops because both index the layout with the expected
        // count; a shorter result would be read past its end.
        ASSERT_EQ(layout.buttonOrigins.size(), c.origins.size());
        for (std::size_t i = 0; i < c.origins.size(); ++i) {
            EXPECT_EQ(layout.buttonOrigins[i].x, c.origins[i].x) << "button " << i;
            EXPECT_EQ(layout.buttonOrigins[i].y, c.origins[i].y) << "button " << i;
        }
        ASSERT_EQ(layout.separators.size(), c.separators.size());
        for (std::size_t i = 0; i < c.separators.size(); ++i) {
            EXPECT_EQ(layout.separators[i].x, c.separators[i].x);
            EXPECT_EQ(layout.separators[i].y, c.separators[i].y);
            EXPECT_EQ(layout.separators[i].width, 41);
            EXPECT_EQ(layout.separators[i].height, 20);
        }
    }
}

} // namespace
