// Search result entities: every reply shape of the golden table (golden/<family>/*.json,
// each {"reply", "expect"}) mapped and dumped; grapheme cluster counting against the
// Unicode consortium's GraphemeBreakTest.txt and on invalid UTF-8; the archived form of
// a suggestion; replies that are not objects; the factories on the application's maps.
#include "Corbelle/remote/GraphemeClusters.hpp"
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelBaseEntity.hpp"

#include "SearchEntityDump.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>
#include <utf8proc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corbelle {
namespace {

namespace fs = std::filesystem;
using test::dump;

// Built from a source directory fixed at compile time, so the tests find their data whatever the
// working directory is.
fs::path goldenRoot() { return fs::path(VELMORA_SOURCE_DIR) / "tests/Corbelle/remote/golden"; }

// Reads the bytes unchanged. A file that cannot be opened gives an empty text and no error here;
// parse then reports it as not being JSON.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Records a failure and returns an empty value, because ASSERT cannot be used in a function that
// returns something. The caller goes on with that empty value.
Json parse(const std::string& text) {
    auto parsed = readJson(text);
    if (std::holds_alternative<JsonReadError>(parsed)) {
        ADD_FAILURE() << "not JSON: " << text;
        return Json();
    }
    return std::get<Json>(parsed);
}

// The family folder names the entity class that reads the reply.
Poco::JSON::Object::Ptr mapReply(const std::string& family, const Json& reply) {
    // Two folders share one entity class. A new folder needs a line here, otherwise its cases end
    // in the failure below.
    if (family == "status" || family == "software") return dump(ZelSearchAppResultEntity::initWithJson(reply));
    if (family == "hot") return dump(ZelSearchHotResultEntity::initWithJson(reply));
    if (family == "sniffer") return dump(ZelWebSnifferResultEntity::initWithJson(reply));
    if (family == "btaddress") return dump(ZelBTAddressEntity::initWithJson(reply));
    if (family == "suggestion") return dump(ZelSearchMindResultEntity::initWithJson(reply));
    if (family == "media") return dump(ZelSearchMediaResultEntity::initWithJson(reply));
    ADD_FAILURE() << "no entity class for folder " << family;
    return new Poco::JSON::Object;
}

struct Golden {
    std::string family;
    std::string name;
    fs::path path;
};

// Collects the cases, one for each .json file one level below the root. With the error code
// overload a missing root gives an empty list instead of an exception.
std::vector<Golden> goldens() {
    std::vector<Golden> all;
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator(goldenRoot(), ec)) {
        if (!dir.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(dir.path())) {
            if (file.path().extension() != ".json") continue;
            all.push_back({dir.path().filename().string(), file.path().stem().string(), file.path()});
        }
    }
    // The order of a directory listing is unspecified; sorting keeps the order of the tests the
    // same on each machine.
    std::sort(all.begin(), all.end(), [](const Golden& a, const Golden& b) { return a.path < b.path; });
    return all;
}

// Shown in test names and messages as "<family>/<case>".
void PrintTo(const Golden& g, std::ostream* os) { *os << g.family << "/" << g.name; }

class search_entities_golden : public ::testing::TestWithParam<Golden> {};

TEST_P(search_entities_golden, maps_reply_onto_entity) {
    const Golden& g = GetParam();
    const Json file = parse(readFile(g.path));
    // The type is checked first because extract throws on any other type. The raw pointer stays
    // valid as long as "file", which holds the object.
    const auto* object = file.type() == typeid(Poco::JSON::Object::Ptr)
                             ? file.extract<Poco::JSON::Object::Ptr>().get()
                             : nullptr;
    ASSERT_TRUE(object && object->has("reply") && object->has("expect")) << g.path;
    // Both sides pass through the same printer, so spacing and key order in a golden file do not
    // matter, while the order of array elements does.
    const std::string expected = printJson(object->get("expect"));
    const std::string actual = printJson(Json(mapReply(g.family, object->get("reply"))));
    EXPECT_EQ(actual, expected) << g.path;
}

INSTANTIATE_TEST_SUITE_P(, search_entities_golden, ::testing::ValuesIn(goldens()),
                         [](const ::testing::TestParamInfo<Golden>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so folder and file names of the golden table have to keep to
                             // them.
                             return info.param.family + "_" + info.param.name;
                         });

// ---- grapheme clusters -------------------------------------------------------------

std::string utf8(char32_t cp) {
    // Four bytes are the longest UTF-8 form. The buffer has no closing zero, so the string is
    // built from the returned length.
    utf8proc_uint8_t bytes[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// Every line of the consortium's test file splits as the file says. Lines holding a
// surrogate code point are skipped: UTF-8 cannot carry one.
TEST(search_entities_clusters, grapheme_break_test_file) {
    const fs::path path = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
    std::ifstream in(path);
    // A missing data file fails the test instead of silently skipping it.
    ASSERT_TRUE(in) << path << " is missing (Debian package unicode-data)";
    const std::string divide = "\xC3\xB7";  // ÷: a break
    const std::string join = "\xC3\x97";    // ×: no break
    std::string line;
    int lines = 0;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Cuts off the remark after '#'. Without one, find returns npos and the whole line is
        // kept.
        line = line.substr(0, line.find('#'));
        std::istringstream tokens(line);
        std::string token;
        std::string text;
        std::vector<std::size_t> expected;
        bool surrogate = false;
        bool any = false;
        while (tokens >> token) {
            if (token == divide) {
                // Records the byte offset at which a cluster ends. The break sign that opens each
                // line comes before any text and is not an end. For example "÷ 0061 × 0301 ÷"
                // builds one byte plus two bytes and expects the single end 3.
                if (!text.empty()) expected.push_back(text.size());
            } else if (token == join) {
            } else {
                const auto cp = static_cast<char32_t>(std::stoul(token, nullptr, 16));
                if (cp >= 0xD800 && cp <= 0xDFFF) surrogate = true;
                text += utf8(cp);
                any = true;
            }
        }
        // Blank lines and pure remarks have no code point and are passed over. They still raise
        // "number", so a failure names the real line of the file.
        if (!any || surrogate) continue;
        ++lines;
        EXPECT_EQ(graphemeClusterEnds(text), expected) << "line " << number;
    }
    // Guards against passing on an empty or shortened file, where the loop would have little or
    // nothing to compare.
    EXPECT_GT(lines, 500);  // Unicode 15.0's file holds 602
}

TEST(search_entities_clusters, invalid_bytes_count_one_each_and_never_split_sequences) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> ends;
    };
    // Ends are byte offsets just past each cluster. A three-byte sequence cut after two bytes
    // counts as two clusters, so "ab" plus E2 82 ends at 1, 2, 3 and 4. Some literals are split in
    // two because a hex escape takes in all hex digits that follow, and "\x80b" would swallow the
    // b.
    const std::vector<Case> cases = {
        {"stray continuation byte", "a\x80" "b", {1, 2, 3}},
        {"lead byte cut short at the end", "ab\xE2\x82", {1, 2, 3, 4}},
        {"lead byte followed by ASCII", "\xE2" "a", {1, 2}},
        {"overlong form", "\xC0\xAF", {1, 2}},
        {"encoded surrogate", "\xED\xA0\x80", {1, 2, 3}},
        {"byte 0xFF", "\xFF\xFE", {1, 2}},
        {"mark after an invalid byte starts its own cluster", "\x80\xCC\x81", {1, 3}},
        {"valid four-byte sequence stays whole", "\xF0\x9F\x98\x80" "a", {4, 5}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(graphemeClusterEnds(c.text), c.ends) << c.what;

    // The first N clusters: never past the text, invalid bytes counted one by one.
    EXPECT_EQ(firstGraphemeClusters("ab\xE2\x82", 3), std::optional<std::string_view>("ab\xE2"));
    // The text has only four clusters, so asking for five gives no value rather than a shorter
    // text.
    EXPECT_EQ(firstGraphemeClusters("ab\xE2\x82", 5), std::nullopt);
    // The letter and its combining mark are one cluster of three bytes.
    EXPECT_EQ(firstGraphemeClusters("e\xCC\x81x", 1), std::optional<std::string_view>("e\xCC\x81"));
    // Asking for zero clusters succeeds with an empty view, which differs from having no value.
    EXPECT_EQ(firstGraphemeClusters("abc", 0), std::optional<std::string_view>(""));
}

// A magnet link whose hash holds invalid bytes: each counts as one character.
TEST(search_entities_clusters, infohash_from_link_with_invalid_bytes) {
    // 38 letters and two invalid bytes make exactly the 40 characters of a hash. The cut-short
    // sequence added behind them in the link must not become part of it.
    const std::string hash = std::string(38, 'a') + "\xFF\x80";
    ZelWebSnifferEntity e = ZelWebSnifferEntity::initWithJson(
        TextMap{{"type", "magnet"}, {"referurl", "magnet:?xt=urn:btih:" + hash + "\xE2\x82"}});
    EXPECT_EQ(e.infohash, hash);

    // 37 characters and a cut-short sequence of two bytes: 39, too few.
    ZelWebSnifferEntity shortLink = ZelWebSnifferEntity::initWithJson(
        TextMap{{"type", "magnet"}, {"referurl", "magnet:?xt=urn:btih:" + std::string(37, 'a') + "\xE2\x82"}});
    EXPECT_EQ(shortLink.infohash, std::nullopt);
}

// ---- archive -----------------------------------------------------------------------

TEST(search_entities_archive, suggestion_without_area_round_trips) {
    // The name holds a quote, a backslash and a line break, which the archive has to escape. The
    // empty release_date must come back empty and the unset area must come back absent, so the two
    // stay distinct.
    ZelSearchMindEntity s = ZelSearchMindEntity::initWithJson(
        TextMap{{"name", "周 杰\"\\\n"}, {"id", "7"}, {"rtype", "media"}, {"release_date", ""}, {"code", "c"}});
    // This flag is not restored from the archive: a decoded suggestion starts with true again. The
    // expected copy is therefore changed to true before the comparison.
    s.isLoadPage = false;
    const std::string archive = s.encodeWithCoder();
    const ZelSearchMindEntity back = ZelSearchMindEntity::initWithCoder(archive);
    EXPECT_EQ(printJson(Json(dump(back))), printJson(Json(dump([&] {
                  ZelSearchMindEntity expected = s;
                  expected.isLoadPage = true;
                  return expected;
              }()))));
    EXPECT_EQ(back.area, std::nullopt);
    EXPECT_TRUE(back.isLoadPage);
    // The six keys are always there; absent is written as null.
    EXPECT_NE(archive.find("\"area\":null"), std::string::npos) << archive;
}

TEST(search_entities_archive, decoder_takes_strings_only_and_objects_only) {
    const auto numberName = ZelSearchMindEntity::initWithCoder(R"({"name":5,"id":"1","code":null})");
    // A number is not turned into a text and null counts as absent. One unusable field does not
    // spoil the others, so id is still read.
    EXPECT_EQ(numberName.name, std::nullopt);
    EXPECT_EQ(numberName.id, "1");
    EXPECT_EQ(numberName.code, std::nullopt);
    EXPECT_TRUE(numberName.isLoadPage);

    // Arrays, fragments, an empty text, cut-off JSON and an invalid byte all give a default entity
    // without an exception. The dump leaves out absent fields, so only the flag remains.
    for (const char* notObject : {"[\"name\",\"x\"]", "\"x\"", "5", "null", "", "{\"name\":", "\xFF"}) {
        const auto empty = ZelSearchMindEntity::initWithCoder(notObject);
        EXPECT_EQ(printJson(Json(dump(empty))), R"({"isLoadPage":true})") << notObject;
    }
}

// ---- replies that are not objects, and the factories on the application's maps ------

TEST(search_entities_factories, non_object_replies_give_empty_entities) {
    // Compared as JSON values (the printer sorts keys).
    const auto same = [](const Poco::JSON::Object::Ptr& dumped, const std::string& expected) {
        return printJson(Json(dumped)) == printJson(parse(expected));
    };
    // The part common to all dumps below: without a retcode the reply is no success, and the
    // message is the default one.
    const std::string none = R"("retcodeSuccess":false,"retmsgFormat":"资源不存在")";
    // An object inside an array is not unwrapped, and a bare 200 is not taken for a retcode,
    // whether text or number.
    for (const char* text : {"[]", "[{\"retcode\":\"200\"}]", "\"200\"", "200", "null", "true"}) {
        SCOPED_TRACE(text);
        const Json reply = parse(text);
        EXPECT_TRUE(same(dump(ZelSearchHotResultEntity::initWithJson(reply)), "{" + none + R"(,"words":null})"));
        EXPECT_TRUE(same(dump(ZelSearchAppResultEntity::initWithJson(reply)), "{" + none + R"(,"softlist":null})"));
        // The sniffer result is the exception here: it gets an empty list, while the dumps of the
        // other result classes show null or no list at all.
        EXPECT_TRUE(same(dump(ZelWebSnifferResultEntity::initWithJson(reply)), "{" + none + R"(,"resources":[]})"));
        EXPECT_TRUE(same(dump(ZelBTAddressEntity::initWithJson(reply)), "{" + none + "}"));
        EXPECT_TRUE(same(dump(ZelSearchMindResultEntity::initWithJson(reply)), "{" + none + R"(,"resourcelist":null})"));
        EXPECT_TRUE(same(dump(ZelSearchMediaResultEntity::initWithJson(reply)), "{" + none + R"(,"medialist":null})"));
    }
    // An empty value (no reply at all) reads the same way.
    EXPECT_TRUE(ZelWebSnifferResultEntity::initWithJson(Json()).resources.has_value());
}

TEST(search_entities_factories, item_factories_on_text_maps) {
    const auto mind = ZelSearchMindEntity::initWithJson(TextMap{{"name", "x"}});
    EXPECT_EQ(printJson(Json(dump(mind))), R"({"isLoadPage":true,"name":"x"})");

    // The field is filled from the key "sitename"; the key "siteName" is ignored. The "open" entry
    // does not set the flag.
    const auto app = ZelSearchAppEntity::initWithJson(TextMap{{"sitename", "s"}, {"siteName", "t"}, {"open", "1"}});
    EXPECT_EQ(app.siteName, "s");
    EXPECT_FALSE(app.open);

    // The reply spells the key "cachurl", and that is the one read into cacheurl; a "cacheurl" key
    // has no effect. Correcting the spelling in the mapping would lose the value.
    const auto media = ZelSearchMediaEntity::initWithJson(TextMap{{"cachurl", "c"}, {"cacheurl", "d"}, {"siteName", "s"}});
    EXPECT_EQ(media.cacheurl, "c");
    EXPECT_EQ(media.siteName, std::nullopt);

    // An empty text is kept as a value, while a key that is not there leaves the field absent.
    const auto hot = ZelSearchHotEntity::initWithJson(TextMap{{"hotword", "h"}, {"poster", ""}});
    EXPECT_EQ(hot.poster, "");
    EXPECT_EQ(hot.id, std::nullopt);

    // A text that merely looks like a list is not parsed, so dllist stays absent.
    const auto site = ZelSearchMediaSiteEntity::initWithJson(TextMap{{"sitename", "A"}, {"dllist", "[]"}});
    EXPECT_EQ(site.sitename, "A");
    EXPECT_EQ(site.dllist, std::nullopt);
}

// The defaults of a freshly made entity of every class.
TEST(search_entities_factories, initial_values) {
    EXPECT_TRUE(ZelSearchMindEntity().isLoadPage);
    EXPECT_FALSE(ZelSearchMediaSiteEntity().isOpen);
    EXPECT_FALSE(ZelSearchMediaSiteEntity().isNeedOpen);
    EXPECT_FALSE(ZelSearchAppEntity().isDetail);
    // Before any reply is read there is no list. After initWithJson, even on an empty value, there
    // is an empty one, so the two states can be told apart.
    EXPECT_FALSE(ZelWebSnifferResultEntity().resources.has_value());
    EXPECT_FALSE(ZelBTAddressEntity().resources.has_value());
    EXPECT_FALSE(ZelBaseEntity().retcodeSuccess());
    EXPECT_EQ(ZelBaseEntity().retmsgFormat(), "资源不存在");
}

}  // namespace
}  // namespace corbelle
